/*
 * End-to-end tests of the plugin's binary upload. A parameter dictionary is encrypted and handed
 * to VelaPluginUploadBinary, which decrypts and unpacks a firmware package, finds the phone in a
 * fake USB tree and sends the images to a target harness. The Upload fixture points the plugin at
 * the fake sysfs and dev roots through environment variables, builds a fresh package from images_
 * for each request, and checks two things: the order of events the EventRecorder saw, and the
 * files the harness stored. ModemPhone plays a phone in normal mode over a pseudo-terminal. The
 * failure tests map each broken input to its exact sequence of failure events.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "platform/archive.h"
#include "platform/clock.h"
#include "platform/file_util.h"
#include "platform/notification_center.h"
#include "vela/common/event_tags.h"
#include "vela/common/plugin_host.h"
#include "vela/common/vela_cipher.h"
#include "vela/dev/tests/dev_fixture.h"
#include "vela/engine/tests/target_harness.h"

namespace brx {
namespace {

namespace fs = std::filesystem;
using test::FakeUsbTree;

const std::string kModel = "VL-100";
const std::string kVersion = "V2.0/V2.0/V2.0/V2.0";
// The package key is built from the same model and version the request sends; the "unpacking" row
// changes ModelName alone and unpacking then fails with 2.
const std::string kKey = "IJM:" + kModel + ":" + kVersion;

// A phone's modem port in normal mode: answers "ATZ" with OK; on "AT+VELA?" either switches to
// download mode (`onSwitch`, then silence) or answers ERROR.
class ModemPhone {
  public:
    // Opens a pseudo-terminal pair and puts the slave side in raw mode so no echo or line editing
    // alters the bytes. path() gives the slave's name for the fake USB tree, and the serving
    // thread reads the master. Throws if openpty fails.
    ModemPhone(bool switches, std::function<void()> onSwitch)
        : switches_(switches), onSwitch_(std::move(onSwitch)) {
        char name[128] = {};
        if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0)
            throw std::runtime_error("pty");
        struct termios t;
        ::tcgetattr(slave_, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(slave_, TCSANOW, &t);
        path_ = name;
        thread_ = std::thread([this] { serve(); });
    }
    // Stops and joins the serving thread before closing the descriptors it reads. Because serve()
    // polls with a 20 ms timeout, the join waits only that long plus any command in progress.
    ~ModemPhone() {
        stop_ = true;
        thread_.join();
        ::close(master_);
        ::close(slave_);
    }
    const std::string& path() const { return path_; }
    int atzCount() const { return atz_; }

  private:
    // Gathers bytes until each CRLF and handles every complete line; a command split across reads
    // is joined first, and bytes after the last CRLF wait for more input. Lines other than ATZ and
    // AT+VELA? get no answer.
    void serve() {
        std::string input;
        while (!stop_) {
            struct pollfd p = {master_, POLLIN, 0};
            // The timeout lets the loop notice stop_ even when nothing arrives.
            if (::poll(&p, 1, 20) <= 0) continue;
            char buf[256];
            ssize_t n = ::read(master_, buf, sizeof buf);
            if (n <= 0) continue;
            input.append(buf, static_cast<size_t>(n));
            size_t end;
            while ((end = input.find("\r\n")) != std::string::npos) {
                std::string line = input.substr(0, end);
                input.erase(0, end + 2);
                if (line == "ATZ") {
                    ++atz_;
                    ::write(master_, "\r\nOK\r\n", 6);
                } else if (line == "AT+VELA?") {
                    // onSwitch_ runs on this serving thread, and nothing is written back, which
                    // gives the silence that follows a switch.
                    if (switches_)
                        onSwitch_();
                    else
                        ::write(master_, "\r\nERROR\r\n", 9);
                }
            }
        }
    }
    bool switches_;
    std::function<void()> onSwitch_;
    int master_ = -1, slave_ = -1;
    std::string path_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    // Atomic because the serving thread increments it while the test thread reads it.
    std::atomic<int> atz_{0};
};

class Upload : public ::testing::Test {
  protected:
    // The sysfs and dev roots are set before the bundle is loaded and before any upload, and the
    // plugin uses the virtual clock. PDA and CSC are large enough that sending takes many steps.
    // info_ names which image fills each role, with phone.pit as the PIT.
    Upload() : dir_("upload"), usb_(dir_ / "usb") {
        setenv("BRX_SYSFS_ROOT", usb_.sysfsRoot().c_str(), 1);
        setenv("BRX_DEV_ROOT", usb_.devRoot().c_str(), 1);
        plugin_ = DevicePlugin::load(std::string(BRX_STAGE_DIR) + "/VELADEV.bundle");
        plugin_.get()->setClock(&clock_);
        images_ = {{"PDA.tar.md5", test::randomBytes(700 * 1024 + 5, 1)},
                   {"CSC.tar.md5", test::randomBytes(90 * 1024, 2)},
                   {"BOOT.tar", test::randomBytes(1000, 3)},
                   {"phone.pit", test::randomBytes(2048, 4)}};
        info_ = {{"device_pda_code1_file", "PDA.tar.md5"},
                 {"device_csc_code2_file", "CSC.tar.md5"},
                 {"device_boot_file", "BOOT.tar"},
                 {"device_pit_file", "phone.pit"}};
        // The harness writes the received files here, and expectImagesOnThePhone reads them back.
        options_.storeFolder = dir_ / "phone-store";
    }
    ~Upload() override {
        unsetenv("BRX_SYSFS_ROOT");
        unsetenv("BRX_DEV_ROOT");
    }

    // Builds a new encrypted package from images_ with `keyText` and returns a complete, valid
    // request; failure rows erase or change single entries. LocationId is the fake tree's, so the
    // plugin finds the phone there.
    nlohmann::json params(std::string keyText = kKey) {
        std::string file =
            test::makeEncryptedPackage(dir_.path(), "FW_V2.7z.enc4", images_, keyText);
        return {{"LocationId", FakeUsbTree::kLocationId},
                {"ModelName", kModel},
                {"Version", kVersion},
                {"FilePath", file},
                {"FactoryBinary", true},
                {"RepairMode", true},
                {"MTPSerial", false},
                {"DelayTime", 0.05},
                {"BinaryInfo", info_}};
    }
    // The dictionary is encrypted before it is handed over. If completion never comes, waitDone
    // fails the test, but the recorder is still returned.
    std::shared_ptr<test::EventRecorder> upload(const nlohmann::json& dict) {
        auto recorder = std::make_shared<test::EventRecorder>();
        plugin_.VelaPluginUploadBinary(recorder, *velaEncryptDictionary(dict));
        EXPECT_TRUE(recorder->waitDone());
        return recorder;
    }
    // Checks the whole successful sequence: 33s from 0 to 100, 34s from 0 to 100, with
    // `switched` the steps of the switch into download mode (36s) up to their total, 35s adding
    // up to the total of the images, then 16 alone.
    void expectSuccessfulSequence(const std::vector<test::Event>& events, bool switched) {
        ASSERT_FALSE(events.empty());
        size_t i = 0;
        // Consumes the longest run of consecutive events with `tag`, so the phases must come in
        // exactly this order with no interleaving. Anything out of place is left over and breaks
        // the final check.
        auto run = [&](int tag) {
            std::vector<double> values;
            while (i < events.size() && events[i].tag == tag) {
                values.push_back(events[i].value1.get<double>());
                EXPECT_TRUE(events[i].value2.is_number());
                ++i;
            }
            return values;
        };
        auto dec = run(VELADEVICE_UPLOAD_DEC_PRGS);
        auto zip = run(VELADEVICE_UPLOAD_ZIP_PRGS);
        auto mode = run(VELADEVICE_UPLOAD_MODE_PRGS);
        if (switched) {
            ASSERT_FALSE(mode.empty());
            EXPECT_TRUE(std::is_sorted(mode.begin(), mode.end()));
            // The last mode event has value1 equal to value2: its step count has reached the
            // total.
            EXPECT_EQ(events[i - 1].value1, events[i - 1].value2);  // the switch is over
        } else {
            EXPECT_TRUE(mode.empty());
        }
        auto send = run(VELADEVICE_UPLOAD_SEND_PRGS);
        ASSERT_GE(dec.size(), 2u);
        EXPECT_EQ(dec.front(), 0);
        EXPECT_EQ(dec.back(), 100);
        ASSERT_GE(zip.size(), 2u);
        EXPECT_EQ(zip.front(), 0);
        EXPECT_EQ(zip.back(), 100);
        // With these images the total is 716805 + 92160 + 1000 + 2048 = 812013 bytes. The last
        // send value must equal it, and so must every send event's value2.
        double total = 0;
        for (const auto& [name, data] : images_) total += static_cast<double>(data.size());
        ASSERT_GE(send.size(), 2u);
        EXPECT_EQ(send.front(), 0);
        EXPECT_EQ(send.back(), total);
        EXPECT_TRUE(std::is_sorted(send.begin(), send.end()));
        for (size_t k = 0; k < events.size(); ++k)
            if (events[k].tag == VELADEVICE_UPLOAD_SEND_PRGS) {
                EXPECT_EQ(events[k].value2, total);
            }
        // Exactly one event may remain after the phases, and it must be the success.
        ASSERT_EQ(i + 1, events.size());
        EXPECT_EQ(events[i].tag, VELADEVICE_UPLOAD_SUCCESS);
    }
    // The PIT is named separately and left out of the image list, which must be PDA, CSC, BOOT in
    // that order. Every file in images_, the PIT included, must still arrive byte for byte.
    void expectImagesOnThePhone(const TargetReport& report) {
        EXPECT_EQ(report.outcome, TargetReport::Outcome::Completed) << report.error;
        EXPECT_EQ(report.firmwareVersion, kVersion);
        EXPECT_EQ(report.pitName, "phone.pit");
        EXPECT_EQ(report.images,
                  (std::vector<std::string>{"PDA.tar.md5", "CSC.tar.md5", "BOOT.tar"}));
        for (const auto& [name, data] : images_)
            EXPECT_EQ(readFile(joinPath(options_.storeFolder, name)), data) << name;
    }

    test::TempDir dir_;
    FakeUsbTree usb_;
    VirtualClock clock_;
    DevicePlugin plugin_;
    std::map<std::string, Bytes> images_;
    nlohmann::json info_;
    DownloadTarget::Options options_;
};

// With RepairMode set and the download-mode port 0x0008 already present, no switch happens, so no
// mode events are allowed.
TEST_F(Upload, PhoneInRepairModeIsFlashedWithoutModeChange) {
    ASSERT_TRUE(plugin_.present());
    test::TargetHarness phone(options_);
    usb_.setPhone(0x0008, phone.slavePath());
    auto recorder = upload(params());
    expectSuccessfulSequence(recorder->events(), false);
    expectImagesOnThePhone(phone.report());
}

// Only the normal-mode port 0x0007 exists at first. The modem adds 0x0008 when asked to switch,
// and the plugin then finds it and flashes.
TEST_F(Upload, NormalPhoneIsSwitchedWithAtCommands) {
    test::TargetHarness phone(options_);
    ModemPhone modem(true, [&] { usb_.setPhone(0x0008, phone.slavePath()); });
    usb_.setPhone(0x0007, modem.path());
    auto dict = params();
    dict["RepairMode"] = false;
    const double start = clock_.now();
    auto recorder = upload(dict);
    expectSuccessfulSequence(recorder->events(), true);
    expectImagesOnThePhone(phone.report());
    EXPECT_EQ(modem.atzCount(), 3);        // all three rounds run even after the first OK
    EXPECT_GE(clock_.now() - start, 6.0);  // the 2-second pauses, in virtual time
}

TEST_F(Upload, PhoneOnTheMtpSerialPathIsSwitchedByTheHost) {
    test::TargetHarness phone(options_);
    // Only present as the normal-mode port; with MTPSerial the host, not AT commands, does the
    // switch.
    test::TargetHarness normal({});  // the normal-mode port, never written to
    usb_.setPhone(0x0007, normal.slavePath());
    auto& center = NotificationCenter::defaultCenter();
    std::atomic<int> asked{0};
    // Stands in for the host: it adds the download-mode port, then posts the result the plugin
    // waits for.
    auto id = center.addObserver("KITE_CHANGE_VELA", [&](const Notification&) {
        ++asked;
        usb_.setPhone(0x0008, phone.slavePath());
        center.post("KITE_CHANGE_VELA_RESULT", nullptr, {{"VELAResult", true}});
    });
    auto dict = params();
    dict["RepairMode"] = false;
    dict["MTPSerial"] = true;
    auto recorder = upload(dict);
    // Removed once the upload is over so the shared default center holds no observer into this
    // test's locals.
    center.removeObserver(id);
    EXPECT_EQ(asked, 1);
    expectSuccessfulSequence(recorder->events(), true);
    expectImagesOnThePhone(phone.report());
    bool logged = false;
    for (const auto& line : recorder->logLines())
        logged |=
            line.find("receive KITE_CHANGE_VELA_RESULT success notification") != std::string::npos;
    EXPECT_TRUE(logged);
}

// Each row breaks one thing. Progress events are dropped and the remaining ones must match `want`
// exactly, in order. For a mode failure value1 must be the location and value2 is compared; for
// other failures value1 is compared. "unzip  fail" is matched with its two spaces.
TEST_F(Upload, EachFailureRowRaisesItsEventsInOrder) {
    const std::string loc = FakeUsbTree::kLocationId;
    struct Row {
        const char* name;
        std::function<void(nlohmann::json&)> arrange;
        TargetFault fault;
        bool downloadPort;
        std::vector<std::pair<int, nlohmann::json>> want;  // tag, value1 or value2 of 19
    } rows[] = {
        {"missing version",
         [](nlohmann::json& d) { d.erase("Version"); },
         {},
         true,
         {{VELADEVICE_UPLOAD_MODE_FAIL, "invalid parameter"}}},
        {"decryption",
         [](nlohmann::json& d) {
             // Replaces the package with 100 bytes of 7, which no longer decrypts.
             writeFileAtomically(d["FilePath"].get<std::string>(), Bytes(100, 7));
         },
         {},
         true,
         {{VELADEVICE_UPLOAD_DEC_FAIL, -2}, {VELADEVICE_UPLOAD_MODE_FAIL, "unzip  fail"}}},
        {"unpacking",
         [](nlohmann::json& d) { d["ModelName"] = "VL-999"; },
         {},
         true,
         {{VELADEVICE_UPLOAD_ZIP_FAIL, 2}, {VELADEVICE_UPLOAD_MODE_FAIL, "unzip  fail"}}},
        {"no download-mode port",
         [](nlohmann::json&) {},
         {},
         false,
         {{VELADEVICE_UPLOAD_MODE_FAIL, "mode change fail"}}},
        {"engine start",
         [](nlohmann::json& d) { d["BinaryInfo"]["device_pit_file"] = "absent.pit"; },
         {},
         true,
         {{VELADEVICE_UPLOAD_SEND_FAIL, -1}}},
        {"engine cancel",
         [](nlohmann::json&) {},
         {TargetFault::Kind::UserCancel, 100 * 1024},
         true,
         {{VELADEVICE_UPLOAD_SEND_FAIL, -2}}},
        {"engine error",
         [](nlohmann::json&) {},
         {TargetFault::Kind::Vanish, 100 * 1024},
         true,
         {{VELADEVICE_UPLOAD_SEND_FAIL, -3}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row's harness starts with an empty store.
        fs::remove_all(options_.storeFolder);
        test::TargetHarness phone(options_, row.fault);
        if (row.downloadPort)
            usb_.setPhone(0x0008, phone.slavePath());
        else
            usb_.removePhone();
        // A new package is written for every row, so an earlier row's overwrite does not carry
        // over.
        nlohmann::json dict = params();
        row.arrange(dict);
        auto recorder = upload(dict);
        std::vector<std::pair<int, nlohmann::json>> got;
        for (const auto& e : recorder->events()) {
            if (e.tag == VELADEVICE_UPLOAD_DEC_PRGS || e.tag == VELADEVICE_UPLOAD_ZIP_PRGS ||
                e.tag == VELADEVICE_UPLOAD_SEND_PRGS || e.tag == VELADEVICE_UPLOAD_MODE_PRGS)
                continue;
            if (e.tag == VELADEVICE_UPLOAD_MODE_FAIL) {
                EXPECT_EQ(e.value1, loc);
                got.push_back({e.tag, e.value2});
            } else {
                got.push_back({e.tag, e.value1});
            }
        }
        EXPECT_EQ(got, row.want);
        // Nothing of a failed preparation is left beside the download.
        if (row.want.size() == 2) {
            EXPECT_FALSE(fs::exists(dir_ / "FW_V2.7z"));
            EXPECT_FALSE(fs::exists(dir_ / "FW_V2"));
        }
    }
}

// Blobs that are not a parameter dictionary (or carry its values in the wrong types) end with 19
// "invalid parameter" alone, before anything is decrypted or the phone is touched; the same
// dictionary in the right shape flashes the phone that is waiting in repair mode.
TEST_F(Upload, BlobsThatAreNoParameterDictionaryAreInvalidParameters) {
    // The phone waits in repair mode throughout, so the final good request shows that the rejected
    // blobs left it untouched.
    test::TargetHarness phone(options_);
    usb_.setPhone(0x0008, phone.slavePath());
    nlohmann::json good = params();
    nlohmann::json numbers = good;
    // Numbers where the request needs text, in the same otherwise valid dictionary.
    numbers["LocationId"] = 1200000;
    numbers["Version"] = 2;
    struct Row {
        const char* name;
        Bytes blob;
        nlohmann::json location;
    } rows[] = {
        {"not encrypted", toBytes("not a parameter blob at all"), ""},
        {"empty", Bytes{}, ""},
        {"encrypted text", *velaEncrypt(toBytes("plain words, no archive")), ""},
        {"encrypted array", *velaEncrypt(archiveValue(nlohmann::json::array({good}))), ""},
        {"values of the wrong type", *velaEncryptDictionary(numbers), ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto recorder = std::make_shared<test::EventRecorder>();
        plugin_.VelaPluginUploadBinary(recorder, row.blob);
        ASSERT_TRUE(recorder->waitDone());
        auto events = recorder->events();
        // A single event: nothing else starts before the parameters are rejected, and value1 is
        // empty because no location could be read.
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].tag, VELADEVICE_UPLOAD_MODE_FAIL);
        EXPECT_EQ(events[0].value1, row.location);
        EXPECT_EQ(events[0].value2, "invalid parameter");
        EXPECT_FALSE(fs::exists(dir_ / "FW_V2.7z"));
        EXPECT_FALSE(fs::exists(dir_ / "FW_V2"));
    }
    expectSuccessfulSequence(upload(good)->events(), false);
    expectImagesOnThePhone(phone.report());
}

TEST_F(Upload, PhoneThatRefusesTheSwitchIsAModeChangeFailure) {
    // Answers ERROR to AT+VELA?, so the download-mode port never appears.
    ModemPhone modem(false, [] {});
    usb_.setPhone(0x0007, modem.path());
    auto dict = params();
    dict["RepairMode"] = false;
    auto recorder = upload(dict);
    // Only the mode failure ends the upload; no success follows it.
    EXPECT_EQ(recorder->terminalTags(), (std::vector<std::int32_t>{VELADEVICE_UPLOAD_MODE_FAIL}));
    EXPECT_EQ(recorder->events().back().value2, "mode change fail");
}

}  // namespace
}  // namespace brx
