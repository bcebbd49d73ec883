// Wren's MTP operations against phonesim over its per-phone socket.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "common/mtp/profile_cipher.h"
#include "common/registry/wren_device_manager.h"
#include "platform/file_util.h"
#include "platform/log.h"
#include "platform/plist.h"
#include "tools/phonesim/phonesim_process.h"

namespace brx {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The phonesim binary built alongside the tests.
const std::string kPhonesim = std::string(BRX_BUILD_DIR) + "/bin/phonesim";

// Log lines of the process, kept while the test runs.
class LogCapture {
  public:
    // setLogSink returns the sink it replaces, and the destructor puts it back, so each capture
    // records only while it exists. Lines can arrive from other threads, such as an async request,
    // so both the sink and has() take the mutex.
    LogCapture() {
        old_ = setLogSink([this](const std::string& line) {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
        });
    }
    ~LogCapture() { setLogSink(old_); }
    // True if any captured line contains text anywhere in it.
    bool has(const std::string& text) const {
        std::lock_guard lock(mutex_);
        for (const auto& l : lines_) {
            if (l.find(text) != std::string::npos) return true;
        }
        return false;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    LogSink old_;
};

class WrenMtp : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/brx-mtp-XXXXXX";
        base = ::mkdtemp(tmpl);
        // HOME is saved so TearDown can put it back; an unset HOME is restored as an empty value.
        oldHome = ::getenv("HOME") ? ::getenv("HOME") : "";
        ::setenv("HOME", base.c_str(), 1);  // the ".tmp" copies go below the home folder
        settings = std::make_unique<WrenGlobalSettings>(
            config, Folders{base, joinPath(base, kAppSupportFolderName), base}, json::object());
    }
    void TearDown() override {
        // The manager is released while phonesim still runs; then phonesim is stopped, HOME
        // restored and the folder removed.
        manager.reset();
        sim.stop();
        ::setenv("HOME", oldHome.c_str(), 1);
        fs::remove_all(base);
    }
    // phonesim with these phones; Wren's registry on its tree.
    void start(const json& phones) {
        // phonesim reads its phones from a file of the form {"phones": [...]} and keeps their tree
        // under base/sim. The manager then scans that tree's sysfs and dev roots instead of the
        // real ones.
        const std::string file = joinPath(base, "phones.json");
        std::ofstream(file) << json{{"phones", phones}}.dump();
        ASSERT_TRUE(sim.start(kPhonesim, {"--config", file, "--root", joinPath(base, "sim")}));
        manager = std::make_unique<wren::DeviceManager>(
            *settings, nullptr, UsbScanner(sim.sysfsRoot(), sim.devRoot()), main);
    }
    // A phone's storage as files in phonesim's tree, so tests can check or change what the phone
    // holds.
    std::string storage(const std::string& phone, const std::string& description = "Phone") {
        return joinPath(base, "sim/phones/" + phone + "/storage/" + description);
    }
    json mtpState(const std::string& phone) { return (*sim.phoneState(phone))["mtp"]; }
    // A missing cache file reads as the empty string, so tests check absence with empty().
    std::string cached(const std::string& model, const std::string& name) {
        auto bytes = readFile(joinPath(manager->profileCacheFolder(model), name));
        return bytes ? toString(*bytes) : std::string();
    }

    std::string base, oldHome;
    Configuration config = Configuration::fromInfoPlist(
        readPlistFile(std::string(BRX_STAGE_DIR) + "/VELADEV.bundle/Contents/Info.plist")
            .value_or(nlohmann::json::object()));  // the USB ids the build configured
    std::unique_ptr<WrenGlobalSettings> settings;
    VirtualClock clock;
    ManualMainThread main{clock};
    PhonesimProcess sim;
    std::unique_ptr<wren::DeviceManager> manager;
};

TEST_F(WrenMtp, OpensByLocationAndNotWhenLockedOrAbsent) {
    // phone1 is found at location 1210000 and phone2 at 1220000; phone2 has no modem port and
    // starts locked.
    start({{{"id", "phone1"}}, {{"id", "phone2"}, {"hasTty", false}, {"locked", true}}});
    EXPECT_TRUE(manager->openMTPDevice("1210000"));
    EXPECT_EQ(manager->mtpModelName(), "BRX-A100");  // the phone says "HALVARD-BRX-A100"
    manager->closeMTPDevice();
    // Closing clears the model name along with the session.
    EXPECT_FALSE(manager->mtpModelName());
    // A locked phone answers but shows no storage; nothing is at 1230000; "xyz" is no location.
    EXPECT_FALSE(manager->openMTPDevice("1220000"));
    EXPECT_FALSE(manager->mtpDevice());
    EXPECT_FALSE(manager->openMTPDevice("1230000"));
    EXPECT_FALSE(manager->openMTPDevice("xyz"));
    // Unlocked, the phone without a modem port opens over MTP alone.
    ASSERT_TRUE(sim.control("unlock phone2"));
    EXPECT_TRUE(manager->openMTPDevice("1220000"));
}

TEST_F(WrenMtp, ExtensionSupportedOrRefused) {
    // Each phone varies one thing: the default extension, version 1.5, no extension at all, and
    // extension id 5. The supported one yields its version text. The others yield nothing and log
    // why, with one message when the extension is missing and another when its id or version is
    // refused.
    start({{{"id", "p20"}, {"portPath", "2.1"}},
           {{"id", "p15"}, {"portPath", "2.2"}, {"mtpExtension", "1.5"}},
           {{"id", "none"}, {"portPath", "2.3"}, {"mtpExtension", nullptr}},
           {{"id", "id5"}, {"portPath", "2.4"}, {"mtpExtensionId", 5}}});
    struct Case {
        const char* location;
        std::optional<std::string> version;
        const char* log;
    };
    const Case cases[] = {
        {"1210000", "2.0", "Signal"},  // anything: the answer is what counts
        {"1220000", std::nullopt, "not supported MTP extension ID or version, halvard.example:1.5"},
        {"1230000", std::nullopt, "MTP extension is not supported, mtp.example: 1.0;"},
        {"1240000", std::nullopt, "not supported MTP extension ID or version, halvard.example:2.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location);
        LogCapture log;
        // Each case opens another phone without closing the previous one first.
        ASSERT_TRUE(manager->openMTPDevice(c.location));
        EXPECT_EQ(manager->isSupportHalvardMTPExtension(), c.version);
        if (!c.version) {
            EXPECT_TRUE(log.has(c.log));
        }
    }
    // The extension can change while the phone is plugged.
    ASSERT_TRUE(sim.control("mtp p20 extension missing"));
    ASSERT_TRUE(manager->openMTPDevice("1210000"));
    EXPECT_FALSE(manager->isSupportHalvardMTPExtension());
}

TEST_F(WrenMtp, ProfileIsReadAndDecryptedWithAFreshNonceEachTime) {
    // Each round removes the cache so the profile is fetched again from the phone, once with whole
    // containers and once split into 7-byte frames. The decrypted files land in the cache under
    // their cached names, and the identity read from them cuts the IMEI to 14 digits. The phone
    // records the nonce it was sent, and the two rounds must use different 8-character nonces.
    start({{{"id", "phone1"}, {"imei", "356789012345678"}, {"platformVersion", "10"}}});
    ASSERT_TRUE(manager->openMTPDevice("1210000"));
    std::vector<std::string> nonces;
    for (const char* split : {"off", "on"}) {  // "on": every container in 7-byte frames
        SCOPED_TRACE(split);
        ASSERT_TRUE(sim.control(std::string("mtp phone1 split ") + split));
        fs::remove_all(manager->profileCacheFolder("BRX-A100"));
        ASSERT_TRUE(manager->saveDynamicProfile("BRX-A100"));
        nonces.push_back(mtpState("phone1").value("lastNonce", ""));
        EXPECT_NE(cached("BRX-A100", "DeviceInfo.xml").find("<IMEI>356789012345678</IMEI>"),
                  std::string::npos);
        EXPECT_NE(cached("BRX-A100", "Capability.xml").find("<Backup>1</Backup>"),
                  std::string::npos);
        // profile.ver is cached as its raw text, trailing newline included.
        EXPECT_EQ(cached("BRX-A100", "profile.ver"), "1\n");
        EXPECT_EQ(manager->checkAndroidOSVersion("BRX-A100"), "10");
        auto identity = manager->checkDeviceInfoUsingDynamicProfile("BRX-A100");
        ASSERT_TRUE(identity);
        EXPECT_EQ(identity->at("IMEI"), "35678901234567");
        EXPECT_EQ(identity->at("CON"), "MTP");
        EXPECT_EQ(identity->at("MN"), "BRX-A100");
        // The folder is gone from the phone and the local copies from ".tmp".
        EXPECT_FALSE(fs::exists(storage("phone1") + "/FerrylinkProfile"));
        // The copies go below HOME, which SetUp pointed at base.
        EXPECT_TRUE(sortedFolderEntries(joinPath(base,
                                                 "Brellix Software Update/.tmp/BRX-A100/Phone/"
                                                 "FerrylinkProfile"))
                        .empty());
    }
    ASSERT_EQ(nonces.size(), 2u);
    EXPECT_EQ(nonces[0].size(), 8u);
    EXPECT_NE(nonces[0], nonces[1]);
}

TEST_F(WrenMtp, ProfileThatAppearsLateIsFoundInALaterRound) {
    // The phone shows the profile only after two folder listings, so the first round finds nothing
    // and waits before trying again; the load must still succeed in under five virtual seconds.
    start({{{"id", "phone1"}, {"profileAfterListings", 2}}});
    ASSERT_TRUE(manager->openMTPDevice("1210000"));
    const double before = clock.now();
    ASSERT_TRUE(manager->saveDynamicProfile("BRX-A100"));
    EXPECT_GE(clock.now() - before, 1.0);  // at least one round found nothing and paused
    EXPECT_LT(clock.now() - before, 5.0);
    EXPECT_FALSE(cached("BRX-A100", "DeviceInfo.xml").empty());
}

TEST_F(WrenMtp, ProfileThatNeverCompletesIsGivenUpAfterFiveRounds) {
    // A profile left partial and one never written both fail after five rounds a second apart,
    // exactly five seconds on the virtual clock, and the give-up is logged.
    start({{{"id", "phone1"}, {"profile", "partial"}}, {{"id", "phone2"}, {"profile", "never"}}});
    for (const char* location : {"1210000", "1220000"}) {
        SCOPED_TRACE(location);
        LogCapture log;
        ASSERT_TRUE(manager->openMTPDevice(location));
        const double before = clock.now();
        EXPECT_FALSE(manager->saveDynamicProfile("BRX-A100"));
        EXPECT_NEAR(clock.now() - before, 5.0, 1e-6);  // five rounds, a second apart
        EXPECT_TRUE(log.has("no profile from the phone after 5 rounds"));
    }
    // The partial profile was written, then deleted with its folder when Wren gave up.
    EXPECT_EQ(mtpState("phone1").value("profilesWritten", 0), 1);
    EXPECT_FALSE(fs::exists(storage("phone1") + "/FerrylinkProfile"));
    EXPECT_TRUE(cached("BRX-A100", "DeviceInfo.xml").empty());
}

TEST_F(WrenMtp, ShortProfileFileStopsTheLoad) {
    // A profile file shorter than expected fails the read; nothing is cached and the profile
    // folder is still removed from the phone.
    start({{{"id", "phone1"}, {"profile", "short"}}});
    ASSERT_TRUE(manager->openMTPDevice("1210000"));
    LogCapture log;
    EXPECT_FALSE(manager->saveDynamicProfile("BRX-A100"));
    EXPECT_TRUE(log.has("failed to read profile data"));
    EXPECT_TRUE(cached("BRX-A100", "DeviceInfo.xml").empty());
    EXPECT_FALSE(fs::exists(storage("phone1") + "/FerrylinkProfile"));
}

TEST_F(WrenMtp, HungTransactionIsCancelledByItsWatchdogAtItsTimeOut) {
    start({{{"id", "phone1"}}});
    ASSERT_TRUE(manager->openMTPDevice("1210000"));
    // The phone leaves the transaction named by 0x9503 unanswered. The request runs on another
    // thread, and the test waits until phonesim reports it hung before moving the clock.
    ASSERT_TRUE(sim.control("mtp phone1 hang 0x9503"));
    LogCapture log;
    const double start = clock.now();
    auto request = std::async(std::launch::async,
                              [&] { return manager->showProfile(mtp::kProfileFolderName); });
    ASSERT_TRUE(sim.waitForPhoneState(
        "phone1", [](const json& s) { return !s["mtp"].value("hungTransaction", "").empty(); }));
    clock.advance(9.5);
    // Half a second early: the watchdog (which reads the clock every 50 ms) leaves it alone.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(mtpState("phone1").value("cancels", -1), 0);
    EXPECT_EQ(request.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    // Ten seconds after the request began, the watchdog cancels it. The request returns false, and
    // the phone counts one cancel and clears the hung transaction. Both the cancel status and the
    // response code 2002 are logged.
    clock.advance(0.5);
    EXPECT_FALSE(request.get());
    EXPECT_EQ(mtpState("phone1").value("cancels", 0), 1);
    EXPECT_EQ(mtpState("phone1").value("hungTransaction", "?"), "");
    EXPECT_TRUE(log.has("Raise timeout vendorMTPExtCancel Status : 0"));
    EXPECT_TRUE(log.has("MTPExtResponse errorcode = 2002"));
    // Only the test moved the clock, by 9.5 and then 0.5, so the elapsed time is exactly 10.
    EXPECT_NEAR(clock.now() - start, 10.0, 1e-6);
    // The session goes on: the next request is answered.
    EXPECT_TRUE(manager->showProfile(mtp::kProfileFolderName));
}

TEST_F(WrenMtp, VendorRequestCarriesItsDataPhase) {
    start({{{"id", "phone1"}}});
    ASSERT_TRUE(manager->openMTPDevice("1210000"));
    wren::MTPExtRequest request;
    request.opParams = {7, 8, 9, 10, 11, 12};  // at most five go out
    // The data is 100000 bytes, each holding i * 13 + 5 kept to its low byte; byte 20, for
    // example, holds 265 - 256 = 9.
    request.data.resize(100000);
    for (size_t i = 0; i < request.data.size(); ++i)
        request.data[i] = static_cast<std::uint8_t>(i * 13 + 5);
    // The CRC-32 is computed one bit at a time. 0u - (crc & 1) is all ones when the low bit is set
    // and zero otherwise, so the polynomial is mixed in only then; the phone's value is compared
    // with the inverted result.
    std::uint32_t crc = 0xFFFFFFFF;
    for (std::uint8_t b : request.data) {
        crc ^= b;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    // Besides the error code 0x2001, the response parameters must be the full size and the
    // checksum, which shows the whole data phase arrived.
    const wren::MTPExtResponse response = manager->send(request, false, 10.0);
    EXPECT_EQ(response.errorCode, 0x2001);
    // The phone answers a request with the size and CRC-32 of the data it received.
    EXPECT_EQ(response.responseParams, (std::vector<std::uint32_t>{100000, ~crc}));
}

TEST_F(WrenMtp, DiskInformationSkipsOspAndTypesTheCard) {
    // The storage called OSP is left out, and the card is numbered among the disks kept, so it
    // gets index 1 though it is the third storage. UsedSize is capacity minus free: 1000000 -
    // 600000 = 400000 for the phone and 0 for the card. The phone's diskType is 1 and the card's
    // is 2, and each volumePath is the model followed by the storage description.
    start({{{"id", "phone1"},
            {"storages",
             {{{"description", "Phone"}, {"capacity", 1000000}, {"free", 600000}},
              {{"description", "OSP"}, {"capacity", 5000}, {"free", 5000}},
              {{"description", "Card"}, {"capacity", 8000000}, {"free", 8000000}}}},
            {"userData", false}}});
    ASSERT_TRUE(manager->openMTPDevice("1210000"));
    auto disks = manager->diskInformation();
    ASSERT_TRUE(disks);
    ASSERT_EQ(disks->size(), 2u);
    EXPECT_EQ((*disks)[0], (json{{"volumePath", "/BRX-A100/Phone"},
                                 {"TotalSpace", 1000000},
                                 {"UsedSize", 400000},
                                 {"diskType", 1},
                                 {"diskIndex", 0}}));
    EXPECT_EQ((*disks)[1], (json{{"volumePath", "/BRX-A100/Card"},
                                 {"TotalSpace", 8000000},
                                 {"UsedSize", 0},
                                 {"diskType", 2},
                                 {"diskIndex", 1}}));
    manager->closeMTPDevice();
    // With the session closed, there is no information at all rather than an empty list.
    EXPECT_FALSE(manager->diskInformation());
}

TEST_F(WrenMtp, FilesAreListedAndReadThroughTheTmpFolder) {
    // Model and storage in the path match regardless of case. Reading a file copies it under the
    // .tmp folder below HOME, returns its bytes and removes the copy.
    start({{{"id", "phone1"}, {"card", true}}});
    ASSERT_TRUE(manager->openMTPDevice("1210000"));
    auto files = manager->fileLists("/brx-a100/PHONE/DCIM/Camera");  // model and storage: any case
    ASSERT_TRUE(files);
    ASSERT_EQ(files->size(), 2u);
    EXPECT_EQ((*files)[0]["FileName"], "IMG_0001.jpg");
    EXPECT_EQ((*files)[0]["FileSize"], 48 * 1024);
    const std::string local = storage("phone1") + "/Movies/clip01.mp4";  // 300 KiB
    EXPECT_EQ(manager->readFileData("/BRX-A100/Phone/Movies/clip01.mp4"), readFile(local));
    EXPECT_FALSE(fs::exists(joinPath(base,
                                     "Brellix Software Update/.tmp/BRX-A100/Phone/Movies/"
                                     "clip01.mp4")));

    // A folder with ".nomedia", a folder without files, a folder path read as a file, a missing
    // file, and a path that tries to leave its folder.
    std::ofstream(storage("phone1") + "/Music/.NoMedia") << "";
    // The marker is written as ".NoMedia", in mixed case, and still hides the folder.
    EXPECT_FALSE(manager->fileLists("/BRX-A100/Phone/Music"));
    EXPECT_FALSE(manager->fileLists("/BRX-A100/Card"));
    EXPECT_FALSE(manager->readFileData("/BRX-A100/Phone/DCIM"));
    EXPECT_FALSE(manager->readFileData("/BRX-A100/Phone/DCIM/none.jpg"));
    // The .. segments would leave the storage; the read fails and nothing is written at
    // base/escape.
    EXPECT_FALSE(manager->readFileData("/BRX-A100/Phone/../../../escape"));
    EXPECT_FALSE(manager->readFileData(""));
    EXPECT_FALSE(fs::exists(joinPath(base, "escape")));
}

TEST_F(WrenMtp, ProfileNamesFromThePhoneStayInTheCache) {
    // File names containing .. and a model of "../x" are both refused, and nothing appears outside
    // the profile cache where those names would point.
    start({{{"id", "phone1"}}});
    ASSERT_TRUE(manager->openMTPDevice("1210000"));
    const json list = {{{"FileName", "../../evil.exml"}}, {{"FileName", "..."}}};
    EXPECT_FALSE(manager->loadProfile("BRX-A100", "/BRX-A100/Phone/FerrylinkProfile",
                                      list.get<std::vector<json>>(), "00000001"));
    EXPECT_FALSE(manager->loadProfile("../x", "/BRX-A100/Phone/FerrylinkProfile", {}, "00000001"));
    EXPECT_FALSE(fs::exists(joinPath(base, "Brellix Software Update/evil.xml")));
    EXPECT_FALSE(fs::exists(joinPath(base, "Brellix Software Update/profile/x")));
}

}  // namespace
}  // namespace brx
