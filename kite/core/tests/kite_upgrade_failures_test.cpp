// Upgrades that fail, end to end: what the user sees, what the registry and the firmware cache
// keep, and which result code reaches the server's download log.
#include "kite/core/tests/kite_e2e_fixture.h"

namespace brx::kite::test {
namespace {

constexpr const char* kImei = "356789012345678";

bool removedFromList(const RecordingScreens& screens, const std::string& loc) {
    for (const auto& c : screens.callsNamed("removeDeviceItem"))
        if (c["location"] == loc) return true;
    return false;
}

// Only the package and its download information may stay in the cache after a failed run:
// the decrypted file and the unpacked folder are work files.
void expectNoWorkFiles(const std::vector<std::string>& files) {
    for (const auto& f : files) {
        const bool package = f.ends_with(".enc4") || f.ends_with(".enc4.info");
        EXPECT_TRUE(package) << "work file left in the cache: " << f;
    }
}

struct FailureCase {
    const char* name;
    // Rows print their names in listings and failures.
    friend void PrintTo(const FailureCase& row, std::ostream* os) { *os << row.name; }
    json phone;                       // keys added to the demonstration phone
    json serverFault;                 // a velasim fault, or null
    json homePackage;                 // keys changed in velasim's home package, or null
    int shownCode;                    // the code of flowFailed, or -1 when the run ends without it
    std::vector<std::string> logged;  // result codes at velasim
    bool marksRepair;                 // the registry record turns into a repair device's
    RunStep step;                     // the failed step the result view names
    int retries = 0;                  // download attempts started again before the failure
};

class KiteUpgradeFailure : public KiteE2E, public ::testing::WithParamInterface<FailureCase> {
  protected:
    KiteUpgradeFailure() {
        if (!GetParam().homePackage.is_null())
            velasimCatalog_ = demoCatalog(GetParam().homePackage);
    }
};

TEST_P(KiteUpgradeFailure, EndsWithItsResultCode) {
    const auto& c = GetParam();
    auto phone = demoPhone("p1", kImei);
    phone.update(c.phone);
    if (!c.serverFault.is_null()) {
        ASSERT_TRUE(sim_->setFault(c.serverFault));
    }
    const auto loc = offerUpgrade(json::array({phone}), "p1");
    ASSERT_FALSE(loc.empty()) << "the upgrade was never offered";

    delegate_->didClickStartUpdateButton();
    // A broken-off download is started again after a pause on the main thread's clock: the
    // clock is moved on by exactly that pause each time Kite says it reconnects.
    int pauses = 0;
    auto reconnects = [&] {
        const auto all = screens_.statuses();
        return static_cast<int>(std::count(all.begin(), all.end(), "Kite_StatusReconnecting"));
    };
    for (;;) {
        ASSERT_TRUE(pumpUntil(
            [&] {
                return sawStatus("Kite_StatusUpdateSuccessful") || screens_.saw("result") ||
                       removedFromList(screens_, loc) || reconnects() > pauses;
            },
            120));
        if (reconnects() == pauses) break;
        ASSERT_LT(pauses, UpgradeFlow::kDownloadRetries);
        main_.advance(UpgradeFlow::kDownloadRetryPause[pauses++]);
    }
    EXPECT_EQ(pauses, c.retries);
    ASSERT_TRUE(pumpUntil([&] { return screens_.saw("result"); }, 60)) << "no result view";
    ASSERT_FALSE(sawStatus("Kite_StatusUpdateSuccessful"));
    EXPECT_TRUE(sawStatus("Kite_StatusDownloadingUpdate"));
    // Every result code the run uploads is there once the last one is.
    if (!c.logged.empty()) {
        ASSERT_TRUE(pumpUntil([&] { return logCodes().size() >= c.logged.size(); }, 30));
    }
    main_.runPending();

    const auto failed = screens_.callsNamed("flowFailed");
    if (c.shownCode >= 0) {
        ASSERT_EQ(failed.size(), 1u);
        EXPECT_EQ(failed[0]["code"], c.shownCode);
    } else {
        EXPECT_TRUE(failed.empty()) << failed[0].dump();
    }
    // The run ends on its result view on the upgrade screen, not on the device list: it names
    // the failed step, what it means for the phone, and offers the next step.
    const auto results = screens_.callsNamed("result");
    ASSERT_EQ(results.size(), 1u);
    const auto& result = results[0];
    EXPECT_EQ(result["outcome"], static_cast<int>(RunOutcome::Failed));
    EXPECT_EQ(result["step"], static_cast<int>(c.step));
    EXPECT_EQ(result["title"], "Kite_ResultUpdateFailed");
    {
        const auto calls = screens_.calls();
        auto at = std::find_if(calls.begin(), calls.end(),
                               [](const json& call) { return call["call"] == "result"; });
        for (auto it = at; it != calls.end(); ++it)
            EXPECT_FALSE((*it)["call"] == "showScreen")
                << "the result view was left: " << it->dump();
    }
    if (c.marksRepair) {
        EXPECT_EQ(result["phone"], "Kite_ResultPhoneNeedsRecovery");
        EXPECT_EQ(result["actions"], json::array({"Kite_ActionRecover", "Kite_ActionClose"}));
    } else {
        EXPECT_EQ(result["phone"], "Kite_ResultPhoneUnchanged");
        EXPECT_EQ(result["actions"], json::array({"Kite_ActionTryAgain", "Kite_ActionClose"}));
    }
    EXPECT_EQ(logCodes(), c.logged);
    EXPECT_FALSE(delegate_->state().isUpgrading);
    EXPECT_FALSE(delegate_->state().isDeviceDownloading);
    EXPECT_TRUE(delegate_->phoneDockRunning());
    expectNoWorkFiles(cachedFiles());

    const auto record = savedRecord(kImei);
    EXPECT_EQ(record.currentBinayrVersion, kOldVersion);
    if (c.marksRepair) {
        EXPECT_EQ(record.repairStatus, "FAIL");
        EXPECT_EQ(record.isEmergency, "YES");
        EXPECT_TRUE(delegate_->state().runDevice().upgradeFail);
        // The entry leaves the lists; the phone comes back in download mode and is offered
        // for repair.
        EXPECT_TRUE(removedFromList(screens_, loc));
        EXPECT_TRUE(screens_.saw("disconnectedDevice", "location", loc));
        // A phone that left the bus is plugged in again; one that stayed is seen anew.
        const auto now = phones_.phoneState("p1");
        ASSERT_TRUE(now);
        if (now->value("state", "") == "unplugged") {
            ASSERT_TRUE(phones_.control("plug p1"));
        }
        ASSERT_TRUE(pumpUntil([&] { return screens_.saw("connectedDevice", "repair", true); }, 30))
            << "the phone was not offered for repair";
        for (const auto& call : screens_.callsNamed("connectedDevice")) {
            if (call["repair"] == true) {
                EXPECT_EQ(call["entry"]["ui_locationId"], loc);
            }
        }
    } else {
        EXPECT_NE(record.repairStatus, "FAIL");
        EXPECT_NE(record.isEmergency, "YES");
        EXPECT_FALSE(delegate_->state().runDevice().upgradeFail);
        auto state = phones_.phoneState("p1");
        ASSERT_TRUE(state);
        EXPECT_EQ(state->value("flashes", -1), 0);
        EXPECT_EQ(state->value("version", ""), kOldVersion);
        // Only the mode-change row gets as far as asking the phone to switch.
        const auto switches = state->value("atCommands", json::object()).value("AT+VELA?", 0);
        EXPECT_EQ(switches > 0, c.shownCode == 2) << state->dump();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, KiteUpgradeFailure,
    ::testing::Values(
        // The firmware download breaks off at every attempt.
        FailureCase{"WebDownload",
                    json::object(),
                    json{{"path", "ZUV_DownloadBinaryForMass.do"},
                         {"fault", "drop_after"},
                         {"bytes", 1000},
                         {"times", -1}},
                    nullptr,
                    3,
                    {},
                    false,
                    RunStep::Download,
                    UpgradeFlow::kDownloadRetries},
        // The server refuses the download's init at every attempt: the same end as a broken
        // download, and nothing is reported to the server.
        FailureCase{"DownloadInitRefused",
                    json::object(),
                    json{{"path", "ZUV_DownloadBinaryInitForMass.do"},
                         {"fault", "status"},
                         {"status", 403},
                         {"times", -1}},
                    nullptr,
                    3,
                    {},
                    false,
                    RunStep::Download},
        // The server refuses the transfer itself: another attempt would get the same answer, so
        // the failure is shown at once.
        FailureCase{"DownloadRefused",
                    json::object(),
                    json{{"path", "ZUV_DownloadBinaryForMass.do"},
                         {"fault", "status"},
                         {"status", 403},
                         {"times", -1}},
                    nullptr,
                    3,
                    {},
                    false,
                    RunStep::Download},
        // The package downloads and decrypts, but the archive inside it is corrupt.
        FailureCase{"Unpacking",
                    json::object(),
                    nullptr,
                    json{{"content", "corrupt_archive"}},
                    5,
                    {"6"},
                    false,
                    RunStep::Prepare},
        // The phone answers the switch command and stays in normal mode.
        FailureCase{"ModeChange",
                    json{{"modeChangeFault", "refuse"}},
                    nullptr,
                    nullptr,
                    2,
                    {"J"},
                    false,
                    RunStep::Switch},
        // The phone leaves the bus in the middle of the flash.
        FailureCase{"FlashVanishes",
                    json{{"flashFault", {{"kind", "vanish"}, {"afterBytes", 65536}}}},
                    nullptr,
                    nullptr,
                    -1,
                    {"7"},
                    true,
                    RunStep::Write},
        // The phone answers a block with a bad checksum in the middle of the flash.
        FailureCase{"FlashChecksum",
                    json{{"flashFault", {{"kind", "bad-checksum"}, {"afterBytes", 65536}}}},
                    nullptr,
                    nullptr,
                    -1,
                    {"7"},
                    true,
                    RunStep::Write}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brx::kite::test

namespace brx::kite::test {
namespace {

// The phone stops answering in the middle of the flash: no flashing progress comes any more and
// the watchdog ends the run after 360 s (virtual), not a second earlier.
TEST_F(KiteE2E, FlashingWatchdogEndsAFlashThatMakesNoProgress) {
    auto phone = demoPhone("p1", kImei);
    phone["flashFault"] = {{"kind", "silent"}, {"afterBytes", 65536}};
    const auto loc = offerUpgrade(json::array({phone}), "p1");
    ASSERT_FALSE(loc.empty());
    delegate_->didClickStartUpdateButton();
    ASSERT_TRUE(pumpUntil([&] { return delegate_->state().isDeviceFlashing.load(); }, 120));
    // Wait until the flashing progress has stopped for good (the phone went silent).
    size_t seen = 0;
    for (int quiet = 0; quiet < 15;) {
        main_.runUntil([] { return false; }, 0.1);
        const auto n = screens_.progress().size();
        quiet = n == seen ? quiet + 1 : 0;
        seen = n;
    }
    ASSERT_TRUE(logCodes().empty());
    main_.advance(359);
    EXPECT_FALSE(screens_.saw("flowFailed"));
    EXPECT_TRUE(delegate_->state().isUpgrading);
    main_.advance(1);
    const auto failed = screens_.callsNamed("flowFailed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0]["code"], 6);
    EXPECT_EQ(failed[0]["name"], "VELA ttmeout");
    ASSERT_TRUE(pumpUntil([&] { return !logCodes().empty(); }, 30));
    EXPECT_EQ(logCodes(), std::vector<std::string>{"7"});
    EXPECT_FALSE(delegate_->state().isUpgrading);
    // The result view says that writing stopped and that the phone needs recovering.
    const auto results = screens_.callsNamed("result");
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0]["step"], static_cast<int>(RunStep::Write));
    EXPECT_EQ(results[0]["what"], "Kite_ResultWriteStalled");
    EXPECT_EQ(results[0]["actions"], json::array({"Kite_ActionRecover", "Kite_ActionClose"}));
    for (const auto& f : cachedFiles())
        EXPECT_TRUE(f.ends_with(".enc4") || f.ends_with(".enc4.info")) << "work file left: " << f;
    EXPECT_EQ(savedRecord(kImei).currentBinayrVersion, kOldVersion);

    // The hung flash ends when the phone is pulled: the phone is left in download mode and its
    // record turns into a repair device's; the run stays over.
    ASSERT_TRUE(phones_.control("unplug p1"));
    EXPECT_TRUE(pumpUntil([&] { return savedRecord(kImei).isEmergency == "YES"; }, 30));
    main_.runPending();
    EXPECT_EQ(screens_.callsNamed("flowFailed").size(), 1u);
    EXPECT_EQ(screens_.callsNamed("result").size(), 1u);
    EXPECT_FALSE(sawStatus("Kite_StatusUpdateSuccessful"));
}

}  // namespace
}  // namespace brx::kite::test

namespace brx::kite::test {
namespace {

// The first byte a download request asked for ("bytes=N-..."), 0 without a Range.
long long rangeStart(const json& request) {
    const auto range = request.value("range", std::string());
    if (range.rfind("bytes=", 0) != 0) return 0;
    return std::stoll(range.substr(6));
}

class KiteDownloadResume : public KiteE2E {
  protected:
    int reconnects() {
        const auto all = screens_.statuses();
        return static_cast<int>(std::count(all.begin(), all.end(), "Kite_StatusReconnecting"));
    }
    // Pumps until Kite says it reconnects for the n-th time, or the run ended.
    bool untilReconnect(int n) {
        return pumpUntil(
            [&] {
                return reconnects() >= n || screens_.saw("result") ||
                       sawStatus("Kite_StatusUpdateSuccessful");
            },
            120);
    }
};

// Two cut connections: Kite starts the download again by itself after growing pauses (not a
// moment earlier), each request resumes from the bytes already saved, the bar holds its place
// and the upgrade ends on its success view.
TEST_F(KiteDownloadResume, CutDownloadResumesByItselfFromTheSavedBytes) {
    ASSERT_TRUE(sim_->setFault({{"path", "ZUV_DownloadBinaryForMass.do"},
                                {"fault", "drop_after"},
                                {"bytes", 4096},
                                {"times", 2}}));
    const auto loc = offerUpgrade(json::array({demoPhone("p1", kImei)}), "p1");
    ASSERT_FALSE(loc.empty());
    delegate_->didClickStartUpdateButton();
    for (int attempt = 1; attempt <= 2; ++attempt) {
        ASSERT_TRUE(untilReconnect(attempt));
        ASSERT_EQ(reconnects(), attempt) << "the run ended instead of reconnecting";
        EXPECT_FALSE(screens_.saw("result"));
        EXPECT_FALSE(screens_.saw("flowFailed"));
        // Cancel stays possible during the pause.
        const auto cancel = screens_.callsNamed("cancelButton");
        ASSERT_FALSE(cancel.empty());
        EXPECT_EQ(cancel.back()["on"], true);
        const auto requests = downloadRequests().size();
        const double pause = UpgradeFlow::kDownloadRetryPause[attempt - 1];
        main_.advance(pause - 0.5);
        main_.runPending();
        EXPECT_EQ(downloadRequests().size(), requests) << "started again before the pause ended";
        main_.advance(0.5);
        ASSERT_TRUE(pumpPolling([&] { return downloadRequests().size() > requests; }, 30))
            << "attempt " << attempt + 1 << " never started";
    }
    ASSERT_TRUE(pumpUntil([&] { return screens_.saw("result"); }, 120));
    const auto result = screens_.callsNamed("result").at(0);
    EXPECT_EQ(result["outcome"], static_cast<int>(RunOutcome::Succeeded));
    EXPECT_FALSE(screens_.saw("flowFailed"));

    // velasim logged the resumed requests' ranges: each starts where the last one broke off.
    const auto requests = downloadRequests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(rangeStart(requests[0]), 0);
    EXPECT_GT(rangeStart(requests[1]), 0) << requests[1].dump();
    EXPECT_GT(rangeStart(requests[2]), rangeStart(requests[1])) << requests[2].dump();
    // The bar never stepped back over the three attempts.
    auto progress = screens_.progress();
    auto from = std::find(progress.begin(), progress.end(), 0.0);
    EXPECT_TRUE(std::is_sorted(from, progress.end())) << ::testing::PrintToString(progress);
    const auto run = delegate_->state().runDevice();
    EXPECT_TRUE(phones_.waitForPhoneState(
        "p1", [&](const json& s) { return s.value("version", "") == run.latestVersion; }, 30))
        << "the phone does not report " << run.latestVersion;
}

// Every attempt is cut: the failure is shown after the last one; Try again on the result view
// starts a new run whose first request resumes from the saved bytes.
TEST_F(KiteDownloadResume, TryAgainAfterTheFailureResumesFromThePartialBytes) {
    ASSERT_TRUE(sim_->setFault({{"path", "ZUV_DownloadBinaryForMass.do"},
                                {"fault", "drop_after"},
                                {"bytes", 4096},
                                {"times", UpgradeFlow::kDownloadRetries + 1}}));
    const auto loc = offerUpgrade(json::array({demoPhone("p1", kImei)}), "p1");
    ASSERT_FALSE(loc.empty());
    delegate_->didClickStartUpdateButton();
    for (int attempt = 1; attempt <= UpgradeFlow::kDownloadRetries; ++attempt) {
        ASSERT_TRUE(untilReconnect(attempt));
        ASSERT_EQ(reconnects(), attempt);
        main_.advance(UpgradeFlow::kDownloadRetryPause[attempt - 1]);
    }
    ASSERT_TRUE(pumpUntil([&] { return screens_.saw("result"); }, 120));
    const auto failed = screens_.callsNamed("result").at(0);
    EXPECT_EQ(failed["outcome"], static_cast<int>(RunOutcome::Failed));
    EXPECT_EQ(failed["step"], static_cast<int>(RunStep::Download));
    EXPECT_EQ(failed["actions"], json::array({"Kite_ActionTryAgain", "Kite_ActionClose"}));
    EXPECT_EQ(screens_.callsNamed("flowFailed").at(0)["code"], 3);
    const auto before = downloadRequests();
    ASSERT_EQ(before.size(), static_cast<size_t>(UpgradeFlow::kDownloadRetries + 1));
    const auto saved = rangeStart(before.back()) + 4096;

    screens_.clear();
    delegate_->didClickResultAction(RunAction::TryAgain);
    ASSERT_TRUE(pumpUntil([&] { return screens_.saw("result"); }, 120));
    EXPECT_EQ(screens_.callsNamed("result").at(0)["outcome"],
              static_cast<int>(RunOutcome::Succeeded));
    const auto after = downloadRequests();
    ASSERT_GT(after.size(), before.size());
    EXPECT_EQ(rangeStart(after[before.size()]), saved) << after[before.size()].dump();
}

// Start on a phone unplugged meanwhile: the user is told to connect it and the window is back on
// the list, where Next works again (before, the update view stayed with nothing running and
// neither Cancel nor Finish usable).
TEST_F(KiteE2E, StartOnAPhoneUnpluggedMeanwhileSaysSoAndReturnsToTheList) {
    const auto loc = offerUpgrade(json::array({demoPhone("p1", kImei)}), "p1");
    ASSERT_FALSE(loc.empty());
    ASSERT_TRUE(phones_.control("unplug p1"));
    ASSERT_TRUE(pumpUntil([&] { return delegate_->state().runDevice().locationId.empty(); }, 30));
    screens_.clear();
    delegate_->didClickStartUpdateButton();
    main_.runPending();
    EXPECT_EQ(screens_.popups(), std::vector<std::string>{"popupDeviceNotConnectedWarning"});
    const auto screens = screens_.callsNamed("showScreen");
    ASSERT_FALSE(screens.empty()) << "the update view stayed";
    EXPECT_EQ(screens.back()["screen"], static_cast<int>(Screen::DeviceList));
    const auto next = screens_.callsNamed("nextButton");
    ASSERT_FALSE(next.empty());
    EXPECT_EQ(next.back()["on"], true);
    EXPECT_FALSE(delegate_->state().isUpgrading);
}

// The phone unplugged during the download: the result view says that the update stopped, that
// nothing on the phone changed and that starting again resumes the download; the phone plugged in
// again and started again downloads on from the saved bytes and is updated.
TEST_F(KiteDownloadResume, UnplugDuringTheDownloadIsSaidAndStartingAgainResumes) {
    for (const char* path : {"ZUV_DownloadBinary.do", "ZUV_DownloadBinaryForMass.do"}) {
        ASSERT_TRUE(sim_->setFault(
            {{"path", path}, {"fault", "throttle"}, {"bytes_per_second", 20000}, {"times", -1}}));
    }
    const auto loc = offerUpgrade(json::array({demoPhone("p1", kImei)}), "p1");
    ASSERT_FALSE(loc.empty());
    delegate_->didClickStartUpdateButton();
    ASSERT_TRUE(pumpUntil(
        [&] {
            const auto p = screens_.progress();
            return !p.empty() && p.back() > 0 && sawStatus("Kite_StatusDownloadingUpdate");
        },
        60))
        << "the download never made progress";
    ASSERT_TRUE(phones_.control("unplug p1"));
    ASSERT_TRUE(pumpUntil([&] { return screens_.saw("result"); }, 30))
        << "the unplug during the download was not said";
    const auto result = screens_.callsNamed("result").at(0);
    EXPECT_EQ(result["outcome"], static_cast<int>(RunOutcome::Failed));
    EXPECT_EQ(result["step"], static_cast<int>(RunStep::Download));
    EXPECT_EQ(result["title"], "Kite_ResultUpdateStopped");
    EXPECT_EQ(result["what"], "Kite_ResultPhoneDisconnected");
    EXPECT_EQ(result["phone"], "Kite_ResultPhoneUnchanged");
    EXPECT_EQ(result["next"], "Kite_ResultNextPlugInAndStart");
    // It stays: nothing returns to the list behind it.
    main_.runUntil([] { return false; }, 1.0);
    EXPECT_EQ(screens_.callsNamed("result").size(), 1u);
    EXPECT_FALSE(screens_.saw("flowFailed"));
    EXPECT_EQ(phones_.phoneState("p1").value_or(json::object()).value("flashes", -1), 0);
    const auto before = downloadRequests();
    ASSERT_FALSE(before.empty());

    ASSERT_TRUE(sim_->clearFaults());
    ASSERT_TRUE(phones_.control("plug p1"));
    ASSERT_TRUE(pumpUntil([&] { return delegate_->devices().device(loc).has_value(); }, 30))
        << "the phone was not listed again";
    delegate_->didClickResultAction(RunAction::Close);
    screens_.clear();
    delegate_->chooseDevice(loc, true);
    ASSERT_TRUE(pumpUntil([&] { return sawStatus("Kite_StatusUpgradeAvailable"); }, 40));
    delegate_->didClickStartUpdateButton();
    ASSERT_TRUE(pumpUntil([&] { return screens_.saw("result"); }, 120));
    EXPECT_EQ(screens_.callsNamed("result").at(0)["outcome"],
              static_cast<int>(RunOutcome::Succeeded));
    const auto after = downloadRequests();
    ASSERT_GT(after.size(), before.size());
    EXPECT_GT(rangeStart(after[before.size()]), 0) << after[before.size()].dump();
}

// A cancel in the pause before another attempt ends the run at once as cancelled; nothing is
// started any more.
TEST_F(KiteDownloadResume, CancelDuringThePauseEndsTheRunAsCancelled) {
    ASSERT_TRUE(sim_->setFault({{"path", "ZUV_DownloadBinaryForMass.do"},
                                {"fault", "drop_after"},
                                {"bytes", 4096},
                                {"times", -1}}));
    const auto loc = offerUpgrade(json::array({demoPhone("p1", kImei)}), "p1");
    ASSERT_FALSE(loc.empty());
    delegate_->didClickStartUpdateButton();
    ASSERT_TRUE(untilReconnect(1));
    ASSERT_EQ(reconnects(), 1);
    const auto requests = downloadRequests().size();
    delegate_->didClickCancelButton();
    main_.runPending();
    const auto results = screens_.callsNamed("result");
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0]["outcome"], static_cast<int>(RunOutcome::Cancelled));
    EXPECT_EQ(results[0]["actions"], json::array({"Kite_ActionTryAgain", "Kite_ActionClose"}));
    EXPECT_FALSE(screens_.saw("flowFailed"));
    main_.advance(UpgradeFlow::kDownloadRetryPause[0] + 1);
    main_.runPending();
    EXPECT_EQ(downloadRequests().size(), requests);
    EXPECT_FALSE(delegate_->state().isUpgrading);
    EXPECT_FALSE(delegate_->state().isWebDownloading);
}

// A cancel while the server is slow to answer the download's first request, when the server
// plugin has no download to stop yet: the cancel is not lost. A crawling download is stopped once
// it runs; a download that completes anyway is kept but not written to the phone. Either way
// the run ends as cancelled and the phone keeps its software.
struct EarlyCancelCase {
    const char* name;
    int bytesPerSecond;  // the download's pace; 0: as fast as it goes
};

void PrintTo(const EarlyCancelCase& c, std::ostream* os) {
    *os << c.name;
}

class KiteEarlyCancel : public KiteE2E, public ::testing::WithParamInterface<EarlyCancelCase> {};

TEST_P(KiteEarlyCancel, EndsTheRunAsCancelledWithoutWritingThePhone) {
    ASSERT_TRUE(sim_->setFault({{"path", "ZUV_DownloadBinaryInitForMass.do"},
                                {"fault", "delay"},
                                {"ms", 3000},
                                {"times", 1}}));
    if (GetParam().bytesPerSecond > 0) {
        ASSERT_TRUE(sim_->setFault({{"path", "ZUV_DownloadBinaryForMass.do"},
                                    {"fault", "throttle"},
                                    {"bytes_per_second", GetParam().bytesPerSecond},
                                    {"times", 1}}));
    }
    const auto loc = offerUpgrade(json::array({demoPhone("p1", kImei)}), "p1");
    ASSERT_FALSE(loc.empty());
    delegate_->didClickStartUpdateButton();
    ASSERT_TRUE(pumpUntil([&] {
        const auto cancel = screens_.callsNamed("cancelButton");
        return !cancel.empty() && cancel.back()["on"] == true;
    }));
    ASSERT_TRUE(downloadRequests().empty()) << "the first request was answered already";
    delegate_->didClickCancelButton();
    EXPECT_TRUE(delegate_->state().webDownloadCancelPending) << "the plugin had a download to stop";
    ASSERT_TRUE(pumpUntil([&] { return screens_.saw("result"); }, 120));
    const auto results = screens_.callsNamed("result");
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0]["outcome"], static_cast<int>(RunOutcome::Cancelled));
    EXPECT_FALSE(screens_.saw("flowFailed"));
    EXPECT_FALSE(delegate_->state().isUpgrading);
    EXPECT_FALSE(delegate_->state().webDownloadCancelPending);
    auto state = phones_.phoneState("p1");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->value("flashes", -1), 0);
    EXPECT_EQ(state->value("version", ""), kOldVersion);
    EXPECT_EQ(state->value("mode", ""), "normal") << "asked to switch for writing";
}

INSTANTIATE_TEST_SUITE_P(Rows, KiteEarlyCancel,
                         ::testing::Values(EarlyCancelCase{"CrawlingDownload", 1000},
                                           EarlyCancelCase{"DownloadCompletesAnyway", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// After a successful update the result view stays until Close; back on the list, Next can be
// used again (and also once the restart time is over without Close).
TEST_F(KiteE2E, NextComesBackAfterASuccessfulUpdate) {
    const auto loc = offerUpgrade(json::array({demoPhone("p1", kImei)}), "p1");
    ASSERT_FALSE(loc.empty());
    screens_.clear();
    delegate_->didClickStartUpdateButton();
    ASSERT_TRUE(pumpUntil([&] { return screens_.saw("result"); }, 120));
    const auto result = screens_.callsNamed("result").at(0);
    EXPECT_EQ(result["outcome"], static_cast<int>(RunOutcome::Succeeded));
    EXPECT_EQ(result["actions"], json::array({"Kite_ActionClose"}));
    ASSERT_FALSE(screens_.callsNamed("nextButton").empty());
    EXPECT_EQ(screens_.callsNamed("nextButton").back()["on"], false);
    main_.advance(RebootWait::kUpgradeCompletion + 1);
    EXPECT_EQ(screens_.callsNamed("nextButton").back()["on"], true);
    // The result view is still there: the completion time does not leave it.
    for (const auto& c : screens_.callsNamed("showScreen"))
        EXPECT_NE(c["screen"], static_cast<int>(Screen::DeviceList));
    delegate_->didClickResultAction(RunAction::Close);
    EXPECT_TRUE(screens_.saw("showScreen", "screen", static_cast<int>(Screen::DeviceList)));
    EXPECT_EQ(screens_.callsNamed("nextButton").back()["on"], true);
}

}  // namespace
}  // namespace brx::kite::test

namespace brx::kite::test {
namespace {

// The last state the flow gave a button (null when it never did).
json lastButton(const RecordingScreens& screens, const std::string& call) {
    const auto calls = screens.callsNamed(call);
    return calls.empty() ? json() : calls.back()["on"];
}

struct ButtonState {
    const char* state;
    json cancel, finish, next;  // null: never set in this state
};

// Cancel, Finish and the list's Next over the states of one update and of a failed one: each is
// enabled exactly when its action is possible.
TEST_F(KiteE2E, ButtonsAreEnabledExactlyWhenTheirActionIsPossible) {
    ASSERT_TRUE(sim_->setFault({{"path", "ZUV_DownloadBinaryForMass.do"},
                                {"fault", "throttle"},
                                {"bytes_per_second", 200000},
                                {"times", 1}}));
    // The phone holds its commit until released, so that the writing state lasts until it is
    // looked at (a small flash may otherwise begin and end between two looks).
    auto phone = demoPhone("p1", kImei);
    phone["flashFault"] = {{"kind", "hold-commit"}};
    const auto loc = offerUpgrade(json::array({phone}), "p1");
    ASSERT_FALSE(loc.empty());
    std::vector<std::pair<ButtonState, ButtonState>> seen;  // expected, actual
    auto check = [&](ButtonState expected) {
        main_.runPending();
        seen.push_back({expected, ButtonState{expected.state, lastButton(screens_, "cancelButton"),
                                              lastButton(screens_, "finishButton"),
                                              lastButton(screens_, "nextButton")}});
    };
    screens_.clear();
    delegate_->didClickStartUpdateButton();
    ASSERT_TRUE(pumpUntil([&] { return !screens_.callsNamed("cancelButton").empty(); }, 60));
    check({"downloading", true, nullptr, nullptr});
    ASSERT_TRUE(pumpUntil([&] { return delegate_->state().isDeviceFlashing.load(); }, 120));
    check({"writing", false, nullptr, nullptr});
    ASSERT_TRUE(phones_.control("release p1"));
    ASSERT_TRUE(pumpUntil([&] { return screens_.saw("result"); }, 120));
    check({"succeeded", false, true, false});
    delegate_->didClickResultAction(RunAction::Close);
    check({"back on the list", false, false, true});

    for (const auto& [expected, actual] : seen) {
        EXPECT_EQ(actual.cancel, expected.cancel) << "Cancel when " << expected.state;
        if (!expected.finish.is_null()) {
            EXPECT_EQ(actual.finish, expected.finish) << "Finish when " << expected.state;
        } else {
            EXPECT_NE(actual.finish, json(true)) << "Finish when " << expected.state;
        }
        if (!expected.next.is_null()) {
            EXPECT_EQ(actual.next, expected.next) << "Next when " << expected.state;
        }
    }
}

}  // namespace
}  // namespace brx::kite::test
