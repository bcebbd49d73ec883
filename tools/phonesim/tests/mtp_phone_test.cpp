// phonesim's MTP side through our own initiator over the phone's socket: storages, objects,
// locked phones, a hung transaction and its cancel, and the phone's user data.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <thread>

#include "common/mtp/mtp_device_finder.h"
#include "common/mtp/mtp_ext_records.h"
#include "common/mtp/mtp_session.h"
#include "platform/file_util.h"
#include "tools/phonesim/phone_data.h"
#include "tools/phonesim/phonesim_process.h"

namespace brx::phonesim {
namespace {

namespace fs = std::filesystem;
using namespace brx::mtp;
using nlohmann::json;

// Path of the phonesim binary in the build tree; every test here runs it as a separate process.
const std::string kPhonesim = std::string(BRX_BUILD_DIR) + "/bin/phonesim";

// Each test gets a fresh temporary folder that holds the phone config and the simulator's root,
// one phonesim process, and at most one open MTP session.
class PhonesimMtp : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/psmtp-XXXXXX";
        // mkdtemp replaces the XXXXXX in place, so the template must be a writable array; base_
        // then holds the new folder's path.
        base_ = ::mkdtemp(tmpl);
    }
    void TearDown() override {
        // The session is dropped before the simulator that serves its socket stops, and the folder
        // goes last because phonesim keeps the phones' storage inside it.
        session_.reset();
        sim_.stop();
        fs::remove_all(base_);
    }
    void start(const json& phones) {
        const std::string file = base_ + "/phones.json";
        // The phone list is wrapped as {"phones": [...]} in phones.json; phonesim reads it through
        // --config and keeps each phone's files under base_/sim.
        std::ofstream(file) << json{{"phones", phones}}.dump();
        ASSERT_TRUE(sim_.start(kPhonesim, {"--config", file, "--root", base_ + "/sim"}));
    }
    // A session with the phone at `location`, opened.
    void connect(std::uint32_t location) {
        // The finder scans the simulator's own sysfs and dev trees, not the host's, so only
        // simulated phones are listed.
        SimMtpDeviceFinder finder(UsbScanner(sim_.sysfsRoot(), sim_.devRoot()));
        std::string problem;
        for (auto& entry : finder.connectedDevices(problem)) {
            // Entries at other locations are skipped; if several match, each is opened and the
            // last one replaces the earlier session.
            if (entry.locationId != location) continue;
            std::string error;
            auto transport = entry.open(error);
            ASSERT_TRUE(transport) << error;
            // The session borrows clock_; clock_ is declared before session_, so it is destroyed
            // after it.
            session_ = std::make_unique<MtpSession>(std::move(transport), clock_);
        }
        // When no entry matched, session_ is still null and the helper stops here; otherwise the
        // session is opened, and every later operation needs that.
        ASSERT_TRUE(session_) << "no MTP phone at " << std::hex << location;
        ASSERT_EQ(session_->openSession(), kMtpOk);
    }
    // Host-side path of one of a phone's storages in the simulator's tree, so tests can compare
    // MTP results with the real file; e.g. storage("phone1", "Card") is
    // base_/sim/phones/phone1/storage/Card.
    std::string storage(const std::string& id, const std::string& description = "Phone") const {
        return base_ + "/sim/phones/" + id + "/storage/" + description;
    }
    std::vector<std::string> dataLines(const std::string& id) {
        // A failed control call yields a single sentinel line, so an emptiness check cannot pass
        // just because the control channel failed.
        auto lines = sim_.control("mtp " + id + " data");
        return lines ? *lines : std::vector<std::string>{"control failed"};
    }
    // Handle of the object `name` below `parent` of the first storage.
    std::optional<std::uint32_t> find(std::uint32_t parent, const std::string& name) {
        std::vector<std::uint32_t> handles;
        // Lists only the direct children of `parent` on storage 0x10001, then fetches each child's
        // info and returns the first whose filename equals `name` exactly; it gives nullopt if the
        // listing fails or nothing matches.
        if (session_->getObjectHandles(0x10001, parent, handles) != kMtpOk) return std::nullopt;
        for (auto h : handles) {
            MtpObjectInfo info;
            if (session_->getObjectInfo(h, info) == kMtpOk && info.filename == name) return h;
        }
        return std::nullopt;
    }

    std::string base_;
    PhonesimProcess sim_;
    VirtualClock clock_;
    std::unique_ptr<MtpSession> session_;
};

TEST_F(PhonesimMtp, StoragesObjectsAndTransfers) {
    // One phone with a card and no tty; the assertions below expect exactly two storages, 0x10001
    // and then 0x20001 for the card.
    start({{{"id", "phone1"}, {"card", true}, {"hasTty", false}}});
    connect(0x01210000);
    MtpDeviceInfo info;
    ASSERT_EQ(session_->getDeviceInfo(info), kMtpOk);
    EXPECT_EQ(info.model, "HALVARD-BRX-A100");
    EXPECT_EQ(info.vendorExtensionId, 6u);
    EXPECT_EQ(info.vendorExtensionDesc, "mtp.example: 1.0; halvard.example: 2.0;");

    std::vector<std::uint32_t> ids;
    ASSERT_EQ(session_->getStorageIds(ids), kMtpOk);
    ASSERT_EQ(ids, (std::vector<std::uint32_t>{0x10001, 0x20001}));
    MtpStorageInfo card;
    ASSERT_EQ(session_->getStorageInfo(0x20001, card), kMtpOk);
    EXPECT_EQ(card.description, "Card");
    // An id that is not in the list gets the protocol's InvalidStorageId response, not a transport
    // failure.
    EXPECT_EQ(session_->getStorageInfo(0x30001, card), kRespInvalidStorageId);

    // A restore writes a folder and a file larger than a frame's worth of packets.
    Bytes clip(1536 * 1024 + 3);
    // The size is 1.5 MiB plus 3 bytes, so the last piece is short. The bytes vary with their
    // offset, e.g. byte 9 is 9*31=279, stored as 23.
    for (size_t i = 0; i < clip.size(); ++i) clip[i] = static_cast<std::uint8_t>(i * 31);
    MtpObjectInfo folder;
    folder.format = kFormatAssociation;
    folder.associationType = kAssociationGenericFolder;
    folder.filename = "Restored";
    std::uint32_t folderHandle = 0, fileHandle = 0;
    // The folder carries no data; its returned handle becomes the parent of the file.
    ASSERT_EQ(session_->sendObject(0x10001, kRootParent, folder, Bytes{}, folderHandle), kMtpOk);
    MtpObjectInfo file;
    file.filename = "clip.mp4";
    ASSERT_EQ(session_->sendObject(0x10001, folderHandle, file, clip, fileHandle), kMtpOk);
    // The bytes must land on disk under the folder's name, and listing the folder must give back
    // the same handle that sendObject returned.
    EXPECT_EQ(readFile(storage("phone1") + "/Restored/clip.mp4"), clip);
    EXPECT_EQ(find(folderHandle, "clip.mp4"), fileHandle);
    // The phone tells of new objects on its interrupt pipe.
    std::set<std::uint32_t> added;
    // Up to 200 polls, sleeping 10 ms whenever no event is waiting. The loop stops at the file's
    // ObjectAdded event, so the folder's event is counted only if it arrived before that.
    for (int i = 0; i < 200 && !added.count(fileHandle); ++i) {
        Bytes event;
        if (!session_->transport().pollEvent(event)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        std::string error;
        // Every event must parse as an Event container; only ObjectAdded events that carry a
        // parameter add their params[0] handle.
        auto c = parseContainer(event.data(), event.size(), error);
        ASSERT_TRUE(c) << error;
        EXPECT_EQ(c->header.type, ContainerType::Event);
        if (c->header.code == kEventObjectAdded && !c->params.empty()) added.insert(c->params[0]);
    }
    EXPECT_TRUE(added.count(folderHandle));
    EXPECT_TRUE(added.count(fileHandle));
    BytesSink back;
    ASSERT_EQ(session_->getObject(fileHandle, back), kMtpOk);
    EXPECT_EQ(back.bytes, clip);
    // Names that would leave the folder are refused.
    file.filename = "../outside";
    std::uint32_t refused = 0;
    EXPECT_EQ(session_->sendObject(0x10001, folderHandle, file, Bytes{1}, refused),
              kRespInvalidParameter);
    // Deleting the folder removes it and its file from disk, and the file's old handle is then
    // invalid.
    ASSERT_EQ(session_->deleteObject(folderHandle), kMtpOk);
    EXPECT_FALSE(fs::exists(storage("phone1") + "/Restored"));
    EXPECT_EQ(session_->getObjectInfo(fileHandle, file), kRespInvalidObjectHandle);

    // Locked: the phone answers but shows no storage.
    ASSERT_TRUE(sim_.control("lock phone1"));
    ASSERT_EQ(session_->getStorageIds(ids), kMtpOk);
    EXPECT_TRUE(ids.empty());
    EXPECT_EQ(session_->getStorageInfo(0x10001, card), kRespInvalidStorageId);
}

TEST_F(PhonesimMtp, HungTransactionEndsWithTheHostsCancel) {
    start({{{"id", "phone1"}}});
    connect(0x01210000);
    auto handle = find(kRootParent, "Documents");
    ASSERT_TRUE(handle);
    auto pdf = find(*handle, "notes.pdf");
    ASSERT_TRUE(pdf);
    // The phone stops answering transactions with operation code 0x1009, and the getObject below
    // is expected to run into that.
    ASSERT_TRUE(sim_.control("mtp phone1 hang 0x1009"));
    // getObject blocks on the hung phone, so it runs on another thread while this one cancels. The
    // lambda holds references to pdf and session_, which is why pending.get() is reached before
    // the test ends.
    auto pending = std::async(std::launch::async, [&] {
        BytesSink sink;
        return session_->getObject(*pdf, sink);
    });
    // The cancel waits until phonesim reports a hung transaction, so it arrives while the request
    // is really pending, not before it.
    ASSERT_TRUE(sim_.waitForPhoneState(
        "phone1", [](const json& s) { return !s["mtp"].value("hungTransaction", "").empty(); }));
    // The cancel makes the blocked call return Cancelled, and the phone counts exactly one cancel.
    EXPECT_EQ(session_->cancel(), kMtpOk);
    EXPECT_EQ(pending.get(), kMtpErrCancelled);
    EXPECT_EQ((*sim_.phoneState("phone1"))["mtp"].value("cancels", 0), 1);
    BytesSink sink;
    // The same session stays usable after the cancel: a fresh read of the same object comes back
    // whole.
    ASSERT_EQ(session_->getObject(*pdf, sink), kMtpOk);
    EXPECT_EQ(sink.bytes, readFile(storage("phone1") + "/Documents/notes.pdf"));
}

// A read fault takes one named object: its reads fail (until cleared), the others are read whole.
TEST_F(PhonesimMtp, ReadFaultFailsTheNamedObjectOnly) {
    start({{{"id", "phone1"}}});
    connect(0x01210000);
    auto documents = find(kRootParent, "Documents");
    ASSERT_TRUE(documents);
    auto pdf = find(*documents, "notes.pdf");
    ASSERT_TRUE(pdf);
    auto camera = find(*find(kRootParent, "DCIM"), "Camera");
    ASSERT_TRUE(camera);
    auto photo = find(*camera, "IMG_0001.jpg");
    ASSERT_TRUE(photo);
    // The fault names the object by its path relative to the storage root.
    ASSERT_TRUE(sim_.control("mtp phone1 read-fault Documents/notes.pdf"));
    // There are two reads to show the fault stays armed: each returns GeneralError with nothing in
    // the sink, and the phone counts both as hits.
    for (int i = 0; i < 2; ++i) {
        BytesSink sink;
        EXPECT_EQ(session_->getObject(*pdf, sink), kRespGeneralError);
        EXPECT_TRUE(sink.bytes.empty());
    }
    BytesSink other;
    ASSERT_EQ(session_->getObject(*photo, other), kMtpOk);
    EXPECT_EQ(other.bytes, readFile(storage("phone1") + "/DCIM/Camera/IMG_0001.jpg"));
    EXPECT_EQ((*sim_.phoneState("phone1"))["mtp"].value("readFaultsHit", 0), 2);
    ASSERT_TRUE(sim_.control("mtp phone1 read-fault clear"));
    BytesSink again;
    ASSERT_EQ(session_->getObject(*pdf, again), kMtpOk);
    EXPECT_EQ(again.bytes, readFile(storage("phone1") + "/Documents/notes.pdf"));
    // Arguments unlike the ones the parameterized test uses below (a byte count, then "read" or
    // "write") are refused by the control channel.
    EXPECT_FALSE(sim_.control("mtp phone1 unplug-at many"));
    EXPECT_FALSE(sim_.control("mtp phone1 hang-at 10 sideways"));
}

// An unplug or a hang at a byte of a transfer, either way: the phone leaves the bus at that byte,
// or stops answering there until the host cancels; a write that ends early leaves what arrived
// on the phone, as a real phone keeps a half-written file.
struct TransferFaultCase {
    // Gives the gtest test name and what PrintTo shows.
    const char* name;
    // Chooses "unplug-at" over "hang-at".
    bool unplug;
    // Chooses the write direction (sendObject) over the read direction (getObject).
    bool write;
};
// Lets gtest print a failing case by its name instead of its raw bytes.
void PrintTo(const TransferFaultCase& c, std::ostream* os) {
    *os << c.name;
}

class PhonesimTransferFault : public PhonesimMtp,
                              public ::testing::WithParamInterface<TransferFaultCase> {};

TEST_P(PhonesimTransferFault, StrikesAtTheByte) {
    const auto& c = GetParam();
    // 1,000,000 lies inside the 3 MiB + 5 clip (3,145,733 bytes), so the fault strikes
    // mid-transfer.
    constexpr std::uint64_t kAt = 1000000;
    start({{{"id", "phone1"}}});
    connect(0x01210000);
    Bytes clip(3 * 1024 * 1024 + 5);
    for (size_t i = 0; i < clip.size(); ++i) clip[i] = static_cast<std::uint8_t>(i * 7 + 3);
    auto music = find(kRootParent, "Music");
    ASSERT_TRUE(music);
    std::uint32_t handle = 0;
    MtpObjectInfo file;
    file.filename = "clip.mp3";
    // Read cases upload the clip first, before the fault is armed, so the upload is not hit by it.
    if (!c.write) {
        ASSERT_EQ(session_->sendObject(0x10001, *music, file, clip, handle), kMtpOk);
    }
    // Unplug plus write, for example, builds "mtp phone1 unplug-at 1000000 write".
    ASSERT_TRUE(sim_.control(std::string("mtp phone1 ") + (c.unplug ? "unplug-at " : "hang-at ") +
                             std::to_string(kAt) + (c.write ? " write" : " read")));
    BytesSink sink;
    // The transfer runs on another thread so this thread can wait for the fault and cancel. sink
    // and handle are captured by reference; in write cases sendObject sets handle.
    auto pending = std::async(std::launch::async, [&] {
        if (c.write) return session_->sendObject(0x10001, *music, file, clip, handle);
        return session_->getObject(handle, sink);
    });
    const std::string onPhone = storage("phone1") + "/Music/clip.mp3";
    // The phone leaves the bus, so the call fails in some way, and a read cannot have delivered
    // more than the first kAt bytes.
    if (c.unplug) {
        EXPECT_TRUE(sim_.waitForState("phone1", "unplugged"));
        EXPECT_NE(pending.get(), kMtpOk);
        if (!c.write) {
            EXPECT_LE(sink.bytes.size(), kAt);
        }
    } else {
        // A hung phone is not unplugged and stays in the "normal" state; only the host's cancel
        // ends the transfer.
        ASSERT_TRUE(sim_.waitForPhoneState(
            "phone1", [](const json& s) { return !s["mtp"].value("hungTransaction", "").empty(); }));
        EXPECT_EQ((*sim_.phoneState("phone1"))["state"], "normal");
        EXPECT_EQ(session_->cancel(), kMtpOk);
        EXPECT_EQ(pending.get(), kMtpErrCancelled);
    }
    if (c.write) {
        // What arrived stays, no more.
        ASSERT_TRUE(fs::exists(onPhone));
        EXPECT_EQ(fs::file_size(onPhone), kAt);
        auto bytes = readFile(onPhone);
        ASSERT_TRUE(bytes);
        EXPECT_TRUE(std::equal(bytes->begin(), bytes->end(), clip.begin()));
    } else if (!c.unplug) {
        // Once cancelled, the phone answers again, and the object reads whole (on a new
        // session: the cancelled data phase ended in the middle of a container).
        session_.reset();
        connect(0x01210000);
        BytesSink whole;
        ASSERT_EQ(session_->getObject(handle, whole), kMtpOk);
        EXPECT_EQ(whole.bytes, clip);
    }
    // After any of the four cases, phonesim no longer shows a transfer fault in its state.
    EXPECT_TRUE((*sim_.phoneState("phone1"))["mtp"]["transferFault"].is_null());
}

// The name lambda yields test names such as
// Faults/PhonesimTransferFault.StrikesAtTheByte/HangWrite.
INSTANTIATE_TEST_SUITE_P(Faults, PhonesimTransferFault,
                         ::testing::Values(TransferFaultCase{"UnplugRead", true, false},
                                           TransferFaultCase{"UnplugWrite", true, true},
                                           TransferFaultCase{"HangRead", false, false},
                                           TransferFaultCase{"HangWrite", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The modem over MTP (the MTP serial path): a command line, then its answer; a locked phone
// refuses all but "ATZ"; "AT+VELA?" takes the phone to download mode without an answer.
TEST_F(PhonesimMtp, ModemLinesOverMtp) {
    // The battery and platform values set here reappear in the answers below; the short delays
    // keep the test quick.
    start({{{"id", "phone1"},
            {"hasTty", false},
            {"batteryLevel", 41},
            {"batteryVoltage", 3777},
            {"platformVersion", "11"},
            {"answerDelayMs", 5},
            {"modeChangeDelayMs", 100}}});
    connect(0x01210000);
    // Sends the line as a vendor control message with parameter 2, then fetches the modem's answer
    // with a second transaction; nullopt if either step fails.
    auto ask = [&](const std::string& line) -> std::optional<std::string> {
        MTPExtControlInfo info;
        info.messageID = kMsgModemLine;
        info.messageString = line;
        const Bytes data = info.data();
        if (session_->transact(kOpVendorExtControl, {2}, &data, nullptr) != kMtpOk)
            return std::nullopt;
        BytesSink sink;
        if (session_->transact(kOpVendorModemAnswer, {}, nullptr, &sink) != kMtpOk)
            return std::nullopt;
        return toString(sink.bytes);
    };
    // No line sent: nothing to read.
    BytesSink none;
    // Asking for an answer before any line was sent is a GeneralError.
    EXPECT_EQ(session_->transact(kOpVendorModemAnswer, {}, nullptr, &none), kRespGeneralError);
    EXPECT_EQ(ask("AT+BATGETLEVEL?"), "\r\nBATGETLEVEL=41 VOLT=3777\r\n\r\nOK\r\n");
    // Lower-case input is accepted, and the answer still uses the upper-case keyword.
    EXPECT_EQ(ask("at+platformver?"), "\r\n+PLATFORMVER:11\r\n\r\nOK\r\n");
    ASSERT_TRUE(sim_.control("lock phone1"));
    EXPECT_EQ(ask("ATZ"), "\r\nOK\r\n");
    EXPECT_EQ(ask("AT+DEVCONINFO"), "\r\nERROR\r\n");
    EXPECT_EQ(ask("AT+VELA?"), "\r\nERROR\r\n");  // a locked phone never switches
    ASSERT_TRUE(sim_.control("unlock phone1"));
    // Only the prefix is checked, since the rest carries the phone's own identity values.
    EXPECT_NE(ask("AT+DEVCONINFO")->find("+DEVCONINFO: MN("), std::string::npos);
    // An empty answer means the phone took the switch; it then reaches "download" state.
    EXPECT_EQ(ask("AT+VELA?"), "");
    EXPECT_TRUE(sim_.waitForState("phone1", "download", 5));
}

TEST_F(PhonesimMtp, UserDataByCategoryWipedAndSeeded) {
    // "bare" sets userData to false, so it must list no data lines.
    start({{{"id", "phone1"}, {"card", true}},
           {{"id", "phone2"}},
           {{"id", "bare"}, {"userData", false}}});
    const auto before = dataLines("phone1");
    std::set<std::string> categories;
    // Each data line is a JSON object with a "category" field; together they must cover exactly
    // the categories dataCategories() defines.
    for (const auto& line : before) categories.insert(json::parse(line).value("category", ""));
    std::set<std::string> all;
    for (const auto& c : dataCategories()) all.insert(c.name);
    EXPECT_EQ(categories, all);
    EXPECT_NE(dataLines("phone2"), before);  // each phone has its own bytes
    EXPECT_TRUE(dataLines("bare").empty());

    // A file placed on the card before the wipe must survive it.
    std::ofstream(storage("phone1", "Card") + "/keep.txt") << "on the card";
    // Wiping clears the user data but keeps the storage folders and the card's files. Seeding then
    // restores lines equal to the first listing, so a phone's seed is repeatable.
    ASSERT_TRUE(sim_.control("mtp phone1 wipe"));
    EXPECT_TRUE(dataLines("phone1").empty());
    EXPECT_TRUE(fs::is_directory(storage("phone1") + "/DCIM/Camera"));
    EXPECT_TRUE(fs::exists(storage("phone1", "Card") + "/keep.txt"));
    ASSERT_TRUE(sim_.control("mtp phone1 seed"));
    EXPECT_EQ(dataLines("phone1"), before);
}

}  // namespace
}  // namespace brx::phonesim
