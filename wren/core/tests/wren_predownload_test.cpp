// The firmware check and pre-download against velasim through the real server plugin.
#include <chrono>

#include "common/registry/predownload_info.h"
#include "wren/core/tests/wren_fixture.h"

namespace brx::wren::test {
namespace {

constexpr const char* kImei1 = "35678901234561";
constexpr const char* kImei2 = "35678901234562";
constexpr const char* kImei3 = "35678901234563";

class PreDownload : public WrenE2E {
  protected:
    json package() {
        auto catalog = sim_->catalog();
        return catalog ? (*catalog)["packages"][0] : json();
    }
    // The requests velasim saw on one endpoint, in any server mode ("ZUV_DownloadBinaryInit"
    // counts "ZUV_DownloadBinaryInitForMass.do" too).
    int requestsTo(const std::string& path) {
        int n = 0;
        if (auto requests = sim_->requests())
            for (const auto& r : *requests)
                n += r["path"].get<std::string>().rfind("/" + path, 0) == 0;
        return n;
    }
    FirmwareDownController::Request silent() {
        FirmwareDownController::Request r;
        r.silent = true;
        return r;
    }
};

TEST_F(PreDownload, OneDownloadServesEveryPhoneOfItsVersionAndKiteFindsIt) {
    Device skipped = registryPhone("BRX-A100", kImei3, kA100Old);
    skipped.isLastConenctedWithKite = "NO";
    savePhones({registryPhone("BRX-A100", kImei1, kA100Old),
                registryPhone("BRX-A100", kImei2, kA100Other), skipped});
    // An older download of the model and its information go once the new one is in.
    makeDirectories(modelFolder("BRX-A100"));
    for (const char* old : {"BRX-A100_HOME_OLD.7z.enc4", "BRX-A100_HOME_OLD.7z.enc4.info"})
        ASSERT_TRUE(writeFileAtomically(joinPath(modelFolder("BRX-A100"), old), Bytes{1, 2}));
    freeBytes_ = kPreDownloadFreeBytes;  // exactly enough

    ASSERT_TRUE(run(silent()));
    const json p = package();
    const std::string file = joinPath(modelFolder("BRX-A100"), p["binary_name"]);
    EXPECT_EQ(requestsTo("ZUV_DownloadBinaryInit"), 1);
    ASSERT_TRUE(fileExists(file));
    EXPECT_EQ(fs::file_size(file), p["binary_size"].get<std::uintmax_t>());
    EXPECT_EQ(sortedFolderEntries(modelFolder("BRX-A100")),
              (std::vector<std::string>{p["binary_name"],
                                        p["binary_name"].get<std::string>() + ".info"}));
    // The information Kite reads: both installed versions, the newest version.
    const std::string info = predownload::infoPath(file);
    EXPECT_TRUE(predownload::verifyDownloadInfo(info, kA100Old));
    EXPECT_TRUE(predownload::verifyDownloadInfo(info, kA100Other));
    EXPECT_FALSE(predownload::verifyDownloadInfo(info, kA100New));
    EXPECT_EQ(predownload::latestVersion(info), std::optional<std::string>(kA100New));
    for (const char* imei : {kImei1, kImei2}) {
        Device* d = record(imei);
        ASSERT_TRUE(d) << imei;
        EXPECT_EQ(d->latestDownloadBinaryFileName, p["binary_name"]) << imei;
        EXPECT_EQ(d->latestDownloadBinaryVersion, kA100New) << imei;
        EXPECT_EQ(d->status, "Upgrade Available") << imei;
        EXPECT_TRUE(d->isUpgradeReady) << imei;
        EXPECT_GT(d->lastUpgradeCheckTime, 0) << imei;
    }
    EXPECT_EQ(record(kImei3)->lastUpgradeCheckTime, 0);  // never connected with Kite
    EXPECT_EQ(record(kImei3)->latestDownloadBinaryFileName, "");
    // Silent until the download is done; then the user starts Kite.
    EXPECT_EQ(
        screens_.calls,
        (std::vector<std::string>{"askUpgradeNow downloaded WREN_FirmDownComplete BRX-A100"}));
    EXPECT_EQ(kiteLaunches_,
              (std::vector<std::vector<std::string>>{{"CALLER:WREN", "MESSAGE:NORMAL"}}));
    EXPECT_FALSE(screens_.progress.empty());

    // The next check finds it downloaded already: silent runs end quietly, the menu's check
    // offers to upgrade, and nothing is downloaded again.
    ASSERT_TRUE(sim_->clearRequests());
    screens_.calls.clear();
    ASSERT_TRUE(run(silent()));
    EXPECT_TRUE(screens_.calls.empty());
    screens_.answers = {false};
    ASSERT_TRUE(run({}));
    EXPECT_EQ(screens_.calls,
              (std::vector<std::string>{
                  "showChecking WREN_CheckDeviceBinary",
                  "askUpgradeNow downloaded WREN_FirmDownComplete BRX-A100 & BRX-A100"}));
    EXPECT_EQ(requestsTo("ZUV_DownloadBinaryInit"), 0);
    EXPECT_EQ(kiteLaunches_.size(), 1u);  // "later" starts nothing
}

TEST_F(PreDownload, ResultsWithoutDownload) {
    struct Case {
        const char* name;
        std::vector<Device> phones;
        json fault;  // on the inform request
        bool silent;
        std::vector<std::string> calls;
        std::string status;  // the first phone's registry status afterwards
    };
    const std::vector<Case> cases = {
        {"up to date",
         {registryPhone("BRX-A100", kImei1, kA100New)},
         nullptr,
         false,
         {"showChecking WREN_CheckDeviceBinary", "showResult upToDate WREN_PhoneUpToDate"},
         ""},
        {"refused by the server",
         {registryPhone("BRX-A100", kImei1, kA100Old)},
         {{"path", "ZUV_DownloadBinaryInform.do"}, {"fault", "xml_status"}, {"status", "400"}},
         false,
         {"showChecking WREN_CheckDeviceBinary", "showResult notAvailable WREN_NotAvailableDevice"},
         "NOTAVAILABLE"},
        {"refused, silent",
         {registryPhone("BRX-A100", kImei1, kA100Old)},
         {{"path", "ZUV_DownloadBinaryInform.do"}, {"fault", "xml_status"}, {"status", "400"}},
         true,
         {},
         "NOTAVAILABLE"},
        // A check the user started ends on a window naming the error; the silent one says
        // nothing.
        {"server error ends the run",
         {registryPhone("BRX-A100", kImei1, kA100Old)},
         {{"path", "ZUV_DownloadBinaryInform.do"}, {"fault", "status"}, {"status", 500}},
         false,
         {"showChecking WREN_CheckDeviceBinary", "showResult serverError WREN_ServerError -4"},
         ""},
        {"server error, silent",
         {registryPhone("BRX-A100", kImei1, kA100Old)},
         {{"path", "ZUV_DownloadBinaryInform.do"}, {"fault", "status"}, {"status", 500}},
         true,
         {},
         ""},
        {"unknown model",
         {registryPhone("BRX-Z9", kImei1, kA100Old)},
         nullptr,
         false,
         {"showChecking WREN_CheckDeviceBinary", "showResult serverError WREN_ServerError 404"},
         ""},
        {"no registered phone",
         {},
         nullptr,
         false,
         {"showChecking WREN_CheckDeviceBinary", "showResult noPhoneKnown WREN_NoPhoneKnown"},
         ""},
        // The phone Kite saw last was in download mode: not asked about (it has no version), and
        // the window says so instead of "no phone known".
        {"only a phone seen in download mode",
         {registryPhone("BRX-A100", kImei1, "")},
         nullptr,
         false,
         {"showChecking WREN_CheckDeviceBinary", "showResult noPhoneKnown WREN_PhoneInDownloadMode"},
         ""},
        // A phone seen only in download mode has no version: not asked about, the others are.
        {"a phone seen in download mode beside one up to date",
         {registryPhone("BRX-A100", kImei1, kA100New), registryPhone("BRX-A100", kImei2, "")},
         nullptr,
         false,
         {"showChecking WREN_CheckDeviceBinary", "showResult upToDate WREN_PhoneUpToDate"},
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        savePhones(c.phones);
        ASSERT_TRUE(sim_->clearFaults());
        if (!c.fault.is_null()) {
            ASSERT_TRUE(sim_->setFault(c.fault));
        }
        screens_.calls.clear();
        FirmwareDownController::Request request;
        request.silent = c.silent;
        ASSERT_TRUE(run(request));
        EXPECT_EQ(screens_.calls, c.calls);
        if (!c.phones.empty()) {
            EXPECT_EQ(record(kImei1)->status, c.status);
        }
        EXPECT_FALSE(fs::exists(modelFolder("BRX-A100")));
    }
    // A phone refused earlier is cleared once the server names a newest version for it.
    Device refused = registryPhone("BRX-A100", kImei1, kA100New);
    refused.status = "NOTAVAILABLE";
    savePhones({refused});
    ASSERT_TRUE(sim_->clearFaults());
    ASSERT_TRUE(run(silent()));
    EXPECT_EQ(record(kImei1)->status, "");
}

TEST_F(PreDownload, TooLittleSpaceDownloadsNothing) {
    savePhones({registryPhone("BRX-A100", kImei1, kA100Old)});
    freeBytes_ = kPreDownloadFreeBytes - 1;
    ASSERT_TRUE(run(silent()));  // shown even when silent
    EXPECT_EQ(screens_.calls,
              (std::vector<std::string>{"showResult notEnoughSpace WREN_NoDiskSpace3 15"}));
    EXPECT_EQ(requestsTo("ZUV_DownloadBinaryInit"), 0);
    EXPECT_EQ(record(kImei1)->latestDownloadBinaryFileName, "");
}

TEST_F(PreDownload, WithoutNetwork) {
    savePhones({registryPhone("BRX-A100", kImei1, kA100Old)});
    internet_ = false;
    ASSERT_TRUE(run(silent()));
    EXPECT_TRUE(screens_.calls.empty());
    screens_.answers = {false};  // Cancel
    ASSERT_TRUE(run({}));
    EXPECT_EQ(screens_.calls,
              (std::vector<std::string>{"showChecking WREN_CheckDeviceBinary",
                                        "askContinueWithoutNetwork WREN_NoInternetConnection2"}));
    EXPECT_EQ(requestsTo("ZUV_DownloadGenerateNonce"), 0);
}

TEST_F(PreDownload, CancelEndsTheRunAndKeepsNoInformation) {
    savePhones({registryPhone("BRX-A100", kImei1, kA100Old)});
    ASSERT_TRUE(sim_->setFault({{"fault", "throttle"}, {"bytes_per_second", 1024}, {"times", -1}}));
    controller_ = FirmwareDownController::create(environment(), silent());
    controller_->setFinished([this] { ++finished_; });
    controller_->start();
    ASSERT_TRUE(main_.runUntil([this] { return controller_->isDownloading(); }, 30));
    ASSERT_TRUE(main_.runUntil(
        [this] { return !screens_.progress.empty() && screens_.progress.back() > 0.1; }, 30));
    controller_->downloadCancel();
    EXPECT_EQ(finished_, 1);
    EXPECT_FALSE(controller_->isDownloading());
    main_.runUntil([] { return false; }, 0.3);
    EXPECT_EQ(finished_, 1);              // once, also after the plugin's end event
    EXPECT_TRUE(screens_.calls.empty());  // silent: no window
    const std::string file = joinPath(modelFolder("BRX-A100"), package()["binary_name"]);
    EXPECT_FALSE(fileExists(predownload::infoPath(file)));
    EXPECT_EQ(record(kImei1)->latestDownloadBinaryFileName, "");
}

// A cancel while the server is slow to answer the download's first request, when the server
// plugin has no download to stop yet: the cancel is not lost, and the download is stopped once it
// runs (a download left going on would fill the folder Kite downloads into, behind the user's
// Cancel). A download that completes anyway before the cancel reaches it is kept.
struct EarlyCancelCase {
    const char* name;
    int bytesPerSecond;  // the download's pace; 0: as fast as it goes
};

void PrintTo(const EarlyCancelCase& c, std::ostream* os) {
    *os << c.name;
}

class PreDownloadEarlyCancel : public PreDownload,
                               public ::testing::WithParamInterface<EarlyCancelCase> {};

TEST_P(PreDownloadEarlyCancel, StopsTheDownloadOnceItRuns) {
    savePhones({registryPhone("BRX-A100", kImei1, kA100Old)});
    for (const char* init : {"ZUV_DownloadBinaryInit.do", "ZUV_DownloadBinaryInitForMass.do"})
        ASSERT_TRUE(sim_->setFault({{"path", init}, {"fault", "delay"}, {"ms", 3000}}));
    if (GetParam().bytesPerSecond > 0) {
        ASSERT_TRUE(sim_->setFault(
            {{"fault", "throttle"}, {"bytes_per_second", GetParam().bytesPerSecond}, {"times", -1}}));
    }
    controller_ = FirmwareDownController::create(environment(), silent());
    controller_->setFinished([this] { ++finished_; });
    controller_->start();
    ASSERT_TRUE(main_.runUntil([this] { return controller_->isDownloading(); }, 30));
    const auto bodyRequests = [this] {
        return requestsTo("ZUV_DownloadBinary.do") + requestsTo("ZUV_DownloadBinaryForMass.do");
    };
    ASSERT_EQ(bodyRequests(), 0) << "the first request was answered already";
    controller_->downloadCancel();
    EXPECT_EQ(finished_, 1);

    const json p = package();
    const std::string file = joinPath(modelFolder("BRX-A100"), p["binary_name"]);
    const auto size = [&] { return fileExists(file) ? fs::file_size(file) : 0; };
    ASSERT_TRUE(main_.runUntil([&] { return bodyRequests() > 0; }, 30)) << "the download never ran";
    // The file stops growing: unchanged for two seconds, within half a minute.
    std::uintmax_t last = size();
    auto changed = std::chrono::steady_clock::now();
    ASSERT_TRUE(main_.runUntil(
        [&] {
            const auto now = size();
            if (now != last) changed = std::chrono::steady_clock::now();
            last = now;
            return std::chrono::steady_clock::now() - changed >= std::chrono::seconds(2);
        },
        30))
        << "the download went on after the cancel: " << last << " bytes";
    if (GetParam().bytesPerSecond > 0) {
        EXPECT_LT(last, p["binary_size"].get<std::uintmax_t>());
        EXPECT_FALSE(fileExists(predownload::infoPath(file)));
        EXPECT_EQ(record(kImei1)->latestDownloadBinaryFileName, "");
    } else {
        EXPECT_EQ(last, p["binary_size"].get<std::uintmax_t>());
    }
    EXPECT_EQ(finished_, 1);
    EXPECT_TRUE(screens_.calls.empty());  // silent: no window, not even after the run's end
}

INSTANTIATE_TEST_SUITE_P(Rows, PreDownloadEarlyCancel,
                         ::testing::Values(EarlyCancelCase{"CrawlingDownload", 400},
                                           EarlyCancelCase{"DownloadCompletesAnyway", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PreDownload, BootstrapChecksOnlyItsPhone) {
    Device other = registryPhone("BRX-A100", kImei2, kA100Other);
    Device phone = registryPhone("BRX-A100", kImei1, kA100Old);
    phone.isLastConenctedWithKite = "NO";  // not needed for the bootstrap's phone
    savePhones({other, phone});
    phoneConnected_ = true;
    FirmwareDownController::Request request;
    request.caller = "BOOTSTRAP";
    request.info = std::vector<std::string>{std::string("BRX-A100:") + kImei1 + "9"};  // 15 digits
    ASSERT_TRUE(run(request));
    EXPECT_EQ(screens_.calls, (std::vector<std::string>{
                                  "showChecking WREN_CheckDeviceBinary",
                                  "showProgress WREN_DownloadFirmware BRX-A100 / WREN_Downloading",
                                  "askUpgradeNow bootstrapDownloaded WREN_DeviceBinDownloaded"}));
    const std::string file = joinPath(modelFolder("BRX-A100"), package()["binary_name"]);
    EXPECT_TRUE(predownload::verifyDownloadInfo(predownload::infoPath(file), kA100Old));
    EXPECT_FALSE(predownload::verifyDownloadInfo(predownload::infoPath(file), kA100Other));
    EXPECT_EQ(record(kImei2)->latestDownloadBinaryFileName, "");
}

TEST(FirmwareDownNames, JoinedAsMessagesShowThem) {
    struct Case {
        std::vector<std::string> names;
        std::string joined;
    } cases[] = {{{}, ""}, {{"A"}, "A"}, {{"A", "B"}, "A & B"}, {{"A", "B", "C"}, "A, B & C"}};
    for (const auto& c : cases)
        EXPECT_EQ(FirmwareDownController::joinDeviceNames(c.names), c.joined);
}

TEST(FirmwareDownNames, AnswerCodes) {
    EXPECT_EQ(FirmwareDownController::answerCode(std::nullopt), 0);
    EXPECT_EQ(FirmwareDownController::answerCode(json("400")), 400);
    EXPECT_EQ(FirmwareDownController::answerCode(json(-4)), -4);
    EXPECT_EQ(FirmwareDownController::answerCode(json::object()), 0);
}

}  // namespace
}  // namespace brx::wren::test
