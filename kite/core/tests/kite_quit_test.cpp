// Quitting Kite end to end: refused while firmware is written, postponed until the log uploads
// have answered, the question about backups that were never restored, and an end that comes as a
// flash ends.
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <thread>

#include "kite/core/session_status.h"
#include "kite/core/tests/kite_e2e_fixture.h"

namespace brx::kite::test {
namespace {

constexpr const char* kImei = "356789012345678";

bool terminated(const RecordingScreens& screens) {
    return screens.saw("terminate");
}

// A firmware server that takes connections and never answers; closing it resets every waiting
// request, which the server plugin reports as a failed upload.
class SilentServer {
  public:
    SilentServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(fd_, 16) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            return;
        port_ = ntohs(addr.sin_port);
    }
    ~SilentServer() { close(); }
    // Hangs up on every request that is waiting, then stops listening.
    void close() {
        if (fd_ < 0) return;
        ::fcntl(fd_, F_SETFL, O_NONBLOCK);
        for (int c; (c = ::accept(fd_, nullptr, nullptr)) >= 0;) ::close(c);
        ::close(fd_);
        fd_ = -1;
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    bool ok() const { return port_ != 0; }

  private:
    int fd_ = -1;
    int port_ = 0;
};

// Quitting is refused while the phone is being flashed; once the flash has ended and its report
// has been answered, Kite ends at once.
TEST_F(KiteE2E, QuittingIsRefusedWhileFirmwareIsWritten) {
    auto phone = demoPhone("p1", kImei);
    phone["flashFault"] = {{"kind", "silent"}, {"afterBytes", 65536}};
    const auto loc = offerUpgrade(json::array({phone}), "p1");
    ASSERT_FALSE(loc.empty());
    delegate_->didClickStartUpdateButton();
    ASSERT_TRUE(pumpUntil([&] { return delegate_->state().isDeviceFlashing.load(); }, 120));
    ASSERT_TRUE(delegate_->state().isDeviceDownloading);
    EXPECT_FALSE(delegate_->applicationShouldTerminate());
    main_.runPending();
    EXPECT_FALSE(terminated(screens_));
    EXPECT_FALSE(delegate_->state().exitAfterLogUpload);
    EXPECT_TRUE(screens_.popups().empty());

    // The phone is pulled: the flash fails and is reported; then Kite may end.
    ASSERT_TRUE(phones_.control("unplug p1"));
    ASSERT_TRUE(pumpPolling(
        [&] {
            return !delegate_->state().isDeviceDownloading && !logCodes().empty() &&
                   delegate_->report().logUploadCount() == 0;
        },
        60));
    main_.runPending();
    EXPECT_FALSE(terminated(screens_));
    EXPECT_TRUE(delegate_->applicationShouldTerminate());
    EXPECT_TRUE(terminated(screens_));
    EXPECT_FALSE(delegate_->phoneDockRunning());
}

// Kite ends (its event loop stopped by a signal) just as a flash ends: the device plugin's event
// thread waits to hand the flash's end to the main thread, while the main thread, ending, waits
// for the flow step that waits for that event thread. The end must not wait on itself, and the
// phone is left with its new version.
TEST_F(KiteE2E, EndingAsAFlashEndsDoesNotWaitOnItself) {
    // The phone holds its commit until released: the flash is surely still going on when the
    // main thread stops (a small flash may otherwise begin and end between two looks).
    auto phone = demoPhone("p1", kImei);
    phone["flashFault"] = {{"kind", "hold-commit"}};
    const auto loc = offerUpgrade(json::array({phone}), "p1");
    ASSERT_FALSE(loc.empty());
    delegate_->didClickStartUpdateButton();
    ASSERT_TRUE(pumpUntil([&] { return delegate_->state().isDeviceFlashing.load(); }, 120));
    const auto latest = delegate_->state().runDevice().latestVersion;
    ASSERT_FALSE(latest.empty());
    // The main thread runs nothing from here on: the flash's end stays with the event thread.
    ASSERT_TRUE(phones_.control("release p1"));
    for (int i = 0; i < 1200 && delegate_->state().isDeviceFlashing; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_FALSE(delegate_->state().isDeviceFlashing) << "the flash did not end";
    delegate_.reset();
    auto back = phones_.waitForPhoneState(
        "p1", [&](const json& s) { return s.value("version", "") == latest; }, 60);
    EXPECT_TRUE(back) << "the phone does not report " << latest;
}

// With a log upload outstanding Kite stays (false) and ends when the upload answers.
TEST_F(KiteE2E, QuittingWaitsForTheOutstandingLogUpload) {
    SilentServer server;
    ASSERT_TRUE(server.ok());
    // The server plugin takes the silent server's address; without internet the phone is not
    // asked about, so only the report goes there.
    setenv("BRX_SERVER_BASE_URL", server.url().c_str(), 1);
    internet_ = false;
    start(json::array({demoPhone("p1", kImei)}));
    UIDeviceInfo run;
    run.model = kModel;
    run.IMEI = kImei;
    run.version = kOldVersion;
    run.latestVersion = "B200XXU3CCC3/B200BRX3CCC3/B200XXU3CCC3/B200XXU3CCC3";
    delegate_->state().setRunDevice(run);
    delegate_->state().isUpgrading = true;
    delegate_->sendLog("7");
    delegate_->state().isUpgrading = false;
    ASSERT_EQ(delegate_->report().logUploadCount(), 1);

    EXPECT_FALSE(delegate_->applicationShouldTerminate());
    EXPECT_TRUE(delegate_->state().exitAfterLogUpload);
    main_.runUntil([] { return false; }, 0.3);
    EXPECT_FALSE(terminated(screens_)) << "ended before the upload answered";

    // The server goes away: the upload fails, is kept as a fail log, and Kite ends.
    server.close();
    ASSERT_TRUE(pumpUntil([&] { return terminated(screens_); }, 10))
        << "Kite did not end after the upload answered";
    EXPECT_EQ(delegate_->report().logUploadCount(), 0);
    EXPECT_EQ(screens_.callsNamed("terminate").size(), 1u);
    bool failLog = false;
    std::error_code ec;
    for (const auto& entry :
         fs::directory_iterator(fs::path(settings_->appSupportDir) / "SendingFailLog", ec))
        failLog |= entry.path().filename().string().starts_with("Log_");
    EXPECT_TRUE(failLog) << "the unanswered report was not kept as a fail log";
}

// A backup was taken but the repair ended before its flash ended. When the repair had begun to
// write the phone, quitting asks, and keeps the backup and its session record whatever the answer
// (the restore is offered when the phone is back). When it had not (the phone still holds its
// data), nothing waits to go back: quitting does not ask, and the backup stays as a kept one.
struct PendingCase {
    const char* name;
    // Rows print their names in listings and failures.
    friend void PrintTo(const PendingCase& row, std::ostream* os) { *os << row.name; }
    int answer;          // to popupincompletedWarning
    bool ends;           // Kite ends
    bool written = true;  // the repair had begun writing the phone
};

class KiteQuitPending : public KiteE2E, public ::testing::WithParamInterface<PendingCase> {};

TEST_P(KiteQuitPending, AsksAboutTheBackupThatWasNeverRestored) {
    const auto& c = GetParam();
    // The factory image never downloads, so the repair ends after the backup.
    ASSERT_TRUE(sim_->setFault(json{{"path", "ZUV_DownloadBinaryForMass.do"},
                                    {"fault", "drop_after"},
                                    {"bytes", 1000},
                                    {"times", -1}}));
    start(json::array({demoPhone("p1", kImei)}));
    const auto loc = location("p1");
    ASSERT_TRUE(pumpUntil([&] { return listed(loc); }, 30)) << "the phone was never listed";
    screens_.onCall = [this](const json& call) {
        if (call["call"] == "showView" &&
            call["view"] == static_cast<int>(ScreenView::GoogleAccountNotice))
            main_.post([this] { delegate_->didClickNextOnGoogleAccountNotice(); });
        if (call["call"] == "showBackupChoice")
            main_.post([this] { delegate_->repairContinue(0, json::array({"memo"})); });
    };
    screens_.answers["popupEraseAfterBackup"] = 0;
    delegate_->chooseDevice(loc, false);
    delegate_->didClickStartRepairButton();
    ASSERT_TRUE(pumpUntil([&] { return screens_.saw("flowFailed"); }, 60))
        << "the factory download did not fail";
    main_.runPending();
    const SessionStatus sessions(settings_->appSupportDir);
    const auto imei = delegate_->state().runDevice().IMEI;
    ASSERT_EQ(sessions.readSessionInfoForModel(kModel, imei), 1);
    std::vector<fs::path> backups;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(root_ / "backups", ec))
        backups.push_back(entry.path());
    ASSERT_EQ(backups.size(), 1u);
    ASSERT_EQ(delegate_->report().logUploadCount(), 0);

    // A flash that broke off after its first write leaves the record so.
    if (c.written) {
        ASSERT_TRUE(SessionStatus(settings_->appSupportDir).markErased(kModel, imei, 1e9));
    }
    const int recorded = c.written ? 2 : 1;

    screens_.answers["popupincompletedWarning"] = c.answer;
    EXPECT_EQ(delegate_->applicationShouldTerminate(), c.ends);
    main_.runPending();
    if (c.written) {
        EXPECT_EQ(screens_.popups().back(), "popupincompletedWarning");
    } else {
        EXPECT_FALSE(screens_.saw("popup", "id", "popupincompletedWarning"));
    }
    EXPECT_EQ(terminated(screens_), c.ends);
    EXPECT_TRUE(fs::exists(backups[0]));
    EXPECT_TRUE(fs::exists(backups[0] / "memo"));
    EXPECT_EQ(sessions.readSessionInfoForModel(kModel, imei), recorded);
    bool listed = false;
    for (const auto& entry : dock_->backupFileList(nullptr))
        listed = listed || entry.value("BackupPath", "") == backups[0].string();
    EXPECT_TRUE(listed);
}

INSTANTIATE_TEST_SUITE_P(Rows, KiteQuitPending,
                         ::testing::Values(PendingCase{"CancelKeepsKite", 0, false},
                                           PendingCase{"ClosedQuestionKeepsKite",
                                                       RecordingScreens::kClosed, false},
                                           PendingCase{"ExitKeepsTheBackup", 1, true},
                                           PendingCase{"NotWrittenQuitsWithoutAsking", 1, true,
                                                       false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brx::kite::test

namespace brx::kite::test {
namespace {

// Quitting in the middle of a web download cancels it: the server plugin ends the transfer
// (reported as a failed download) long before the slow server would have sent the file.
TEST_F(KiteE2E, QuittingCancelsTheWebDownload) {
    ASSERT_TRUE(sim_->setFault({{"path", "ZUV_DownloadBinaryForMass.do"},
                                {"fault", "throttle"},
                                {"bytes_per_second", 2048},
                                {"times", -1}}));
    const auto loc = offerUpgrade(json::array({demoPhone("p1", kImei)}), "p1");
    ASSERT_FALSE(loc.empty());
    delegate_->didClickStartUpdateButton();
    ASSERT_TRUE(pumpUntil([&] { return delegate_->state().isWebDownloading.load(); }, 60));
    ASSERT_TRUE(pumpPolling([&] { return !downloadRequests().empty(); }, 30));
    main_.runPending();
    screens_.clear();
    EXPECT_TRUE(delegate_->applicationShouldTerminate());
    EXPECT_TRUE(terminated(screens_));
    // The transfer ends within seconds: cancelled, not finished.
    const auto requests = downloadRequests().size();
    ASSERT_TRUE(pumpPolling(
        [&] {
            for (const auto& c : screens_.callsNamed("cancelButton"))
                if (c["on"] == false) return true;
            return false;
        },
        20))
        << "the download was not cancelled";
    EXPECT_EQ(downloadRequests().size(), requests) << "a new attempt started after quitting";
}

// Repair images marked for deletion when Kite closes are deleted when it quits.
TEST_F(KiteE2E, QuittingDeletesTheRepairImagesMarkedForDeletion) {
    start(json::array({demoPhone("p1", kImei)}));
    const auto loc = location("p1");
    ASSERT_TRUE(pumpUntil([&] { return listed(loc); }, 30));
    registry_->reLoadDeviceInfoFile();
    Device* record = findRecord(*registry_, kModel, kImei);
    ASSERT_NE(record, nullptr);
    record->isBinaryNeedToDeleteWhenClose = "YES";
    record->latestDownloadBinaryFileName = "factory.zip.enc4";
    registry_->saveDeviceLog();
    const fs::path folder = fs::path(settings_->facotryFirmwareDownDir) / kModel;
    fs::create_directories(folder);
    const auto package = folder / "factory.zip.enc4";
    std::ofstream(package) << "image";
    std::ofstream(package.string() + ".info") << "info";

    EXPECT_TRUE(delegate_->applicationShouldTerminate());
    EXPECT_FALSE(fs::exists(package));
    EXPECT_FALSE(fs::exists(package.string() + ".info"));
    EXPECT_EQ(savedRecord(kImei).isBinaryNeedToDeleteWhenClose, "NO");
}

}  // namespace
}  // namespace brx::kite::test
