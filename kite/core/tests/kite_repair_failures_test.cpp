// Repairs that fail or never see their phone again, end to end: the popups after a failed
// repair flash (first and further attempt) and the reboot wait that runs out.
#include "kite/core/session_status.h"
#include "kite/core/tests/kite_e2e_fixture.h"

namespace brx::kite::test {
namespace {

constexpr const char* kImei = "356789012345678";

class KiteRepairFailure : public KiteE2E {
  protected:
    std::vector<json> popupsNamed(const std::string& id) {
        std::vector<json> out;
        for (const auto& c : screens_.callsNamed("popup"))
            if (c["id"] == id) out.push_back(c);
        return out;
    }
    // Picks the listed repair device and starts its repair (through the warning).
    void repairListedDevice(const std::string& loc) {
        screens_.answers["popupEmergencyRepairWarning"] = 0;
        delegate_->chooseDevice(loc, false);
        main_.runPending();
        delegate_->didClickStartRepairButton();
    }
};

// A repair device whose flash fails twice: the first failure offers another attempt, the
// second only lets the user leave. The phone stays in download mode and is listed again.
TEST_F(KiteRepairFailure, SecondFailedRepairShowsTheFurtherAttemptPopup) {
    auto phone = demoPhone("p1", kImei);
    phone["mode"] = "download";
    phone["flashFault"] = {{"kind", "bad-checksum"}};
    start(json::array({phone}));
    const auto loc = location("p1");
    ASSERT_FALSE(loc.empty());
    ASSERT_TRUE(pumpUntil([&] { return screens_.saw("connectedDevice", "repair", true); }, 30));

    // First attempt: "DON'T REPAIR" (answer 1) leaves the phone alone.
    screens_.answers["popupDeviceDisconnectedWarningRepair"] = 1;
    repairListedDevice(loc);
    ASSERT_TRUE(pumpUntil(
        [&] {
            return !popupsNamed("popupDeviceDisconnectedWarningRepair").empty() ||
                   screens_.saw("flowFailed");
        },
        60))
        << "no popup after the failed repair flash";
    ASSERT_FALSE(screens_.saw("flowFailed")) << screens_.callsNamed("flowFailed")[0].dump();
    auto first = popupsNamed("popupDeviceDisconnectedWarningRepair");
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0]["text"], "MSG_RepairUnsuccessfulFirstAttemptNoBackedUp");
    EXPECT_EQ(first[0]["buttons"], json({"DON'T REPAIR", "START REPAIR"}));
    ASSERT_TRUE(pumpPolling([&] { return logCodes().size() >= 1; }, 30));
    EXPECT_EQ(logCodes(), std::vector<std::string>{"7"});
    auto failed = phones_.phoneState("p1");
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->value("state", ""), "download");
    EXPECT_NE((*failed)["lastFlash"].value("outcome", ""), "completed");
    EXPECT_FALSE(delegate_->state().isRepairing);
    EXPECT_FALSE(delegate_->state().isDeviceDownloading);
    EXPECT_TRUE(delegate_->phoneDockRunning());

    // The phone in download mode is listed again; the second attempt fails as well.
    ASSERT_TRUE(phones_.control("fault p1 flash-bad-checksum"));
    screens_.clear();
    ASSERT_TRUE(pumpUntil([&] { return screens_.saw("connectedDevice", "repair", true); }, 30))
        << "the phone was not listed again";
    repairListedDevice(loc);
    ASSERT_TRUE(pumpUntil(
        [&] {
            return !popupsNamed("popupDeviceDisconnectedWarningRepair").empty() ||
                   screens_.saw("flowFailed");
        },
        60))
        << "no popup after the second failed repair flash";
    auto further = popupsNamed("popupDeviceDisconnectedWarningRepair");
    ASSERT_EQ(further.size(), 1u);
    EXPECT_EQ(further[0]["text"], "MSG_RepairUnsuccessfulMoreAttempt");
    EXPECT_EQ(further[0]["buttons"], json({"MNU_Exit"}));
    ASSERT_TRUE(pumpPolling([&] { return logCodes().size() >= 2; }, 30));
    EXPECT_EQ(logCodes(), (std::vector<std::string>{"7", "7"}));
    // No third attempt was started on its own.
    main_.runPending();
    auto state = phones_.phoneState("p1");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->value("flashes", -1), 2);
    EXPECT_FALSE(delegate_->state().isRepairing);
    // Its only button, Exit, ends Kite (before, it led back to the list).
    ASSERT_TRUE(pumpUntil([&] { return screens_.saw("terminate"); }, 40))
        << "Exit did not end Kite";
}

// After a first failed repair flash "START REPAIR" (answer 0) starts the repair again at once;
// the second flash succeeds and the phone reboots repaired.
TEST_F(KiteRepairFailure, StartRepairAfterAFirstFailureRepairsThePhone) {
    auto phone = demoPhone("p1", kImei);
    phone["mode"] = "download";
    phone["flashFault"] = {{"kind", "bad-checksum"}};
    start(json::array({phone}));
    const auto loc = location("p1");
    ASSERT_TRUE(pumpUntil([&] { return screens_.saw("connectedDevice", "repair", true); }, 30));
    screens_.answers["popupDeviceDisconnectedWarningRepair"] = 0;
    repairListedDevice(loc);
    ASSERT_TRUE(pumpPolling(
        [&] {
            auto s = phones_.phoneState("p1");
            return screens_.saw("flowFailed") ||
                   (s && s->value("flashes", 0) == 2 && s->value("state", "") == "normal");
        },
        60))
        << "the repair was not started again";
    // The connection service comes back 3 s after the flash and recognises the phone.
    main_.advance(3.5);
    ASSERT_TRUE(pumpUntil(
        [&] { return sawStatus("Kite_StatusRepairSuccessful") || screens_.saw("flowFailed"); }, 30))
        << "the repaired phone was not recognised";
    ASSERT_FALSE(screens_.saw("flowFailed")) << screens_.callsNamed("flowFailed")[0].dump();
    const auto popups = popupsNamed("popupDeviceDisconnectedWarningRepair");
    ASSERT_EQ(popups.size(), 1u);
    EXPECT_EQ(popups[0]["text"], "MSG_RepairUnsuccessfulFirstAttemptNoBackedUp");
    auto state = phones_.phoneState("p1");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->value("flashes", -1), 2);
    EXPECT_EQ((*state)["lastFlash"].value("outcome", ""), "completed");
    ASSERT_TRUE(pumpPolling([&] { return logCodes().size() >= 2; }, 30));
    EXPECT_EQ(logCodes(), (std::vector<std::string>{"7", "1"}));
}

// The repair flash fails as the phone leaves the bus; the user plugs it in again while the popup
// about the failure is still open (as the popup tells them to) and answers it only after a
// while. The phone's checks run meanwhile: they must not wait for the open popup, or they run out
// of time and the phone, back in download mode, is never listed again.
TEST_F(KiteRepairFailure, APhonePluggedInWhileTheFailurePopupIsOpenIsListedAgain) {
    auto phone = demoPhone("p1", kImei);
    phone["mode"] = "download";
    phone["flashFault"] = {{"kind", "vanish"}, {"afterBytes", 65536}};
    start(json::array({phone}));
    const auto loc = location("p1");
    ASSERT_TRUE(pumpUntil([&] { return screens_.saw("connectedDevice", "repair", true); }, 30));
    screens_.answers["popupDeviceDisconnectedWarningRepair"] = 1;  // DON'T REPAIR
    bool held = false;
    screens_.onCall = [&](const json& call) {
        if (call["call"] != "popup" || call["id"] != "popupDeviceDisconnectedWarningRepair")
            return;
        // The popup is open (this is the main thread, inside it): the phone comes back.
        held = true;
        screens_.clear();
        ASSERT_TRUE(phones_.control("plug p1"));
        ASSERT_TRUE(phones_.waitForState("p1", "download", 30));
        // The user reads for a while, longer than the phone's checks may take; the popup's own
        // event loop runs the main thread's work meanwhile, as a modal window does.
        main_.runUntil([] { return false; }, 8);
    };
    repairListedDevice(loc);
    ASSERT_TRUE(pumpUntil([&] { return held; }, 60)) << "no popup after the failed repair flash";
    screens_.onCall = nullptr;
    EXPECT_TRUE(pumpUntil([&] { return screens_.saw("connectedDevice", "repair", true); }, 30))
        << "the phone plugged in again was not listed";
    main_.runUntil([] { return false; }, 0.5);
    const auto listed = delegate_->devices().device(loc);
    ASSERT_TRUE(listed) << "listed, then taken off the list again";
    EXPECT_TRUE(listed->isEmDevice);
    auto state = phones_.phoneState("p1");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->value("flashes", -1), 1);
    EXPECT_EQ(state->value("state", ""), "download");
}

// The reboot wait of a normal phone's repair: 1200 s without a backup, 3600 s with one. Another
// phone of the same model (another IMEI) connecting meanwhile does not end it.
struct RebootWaitCase {
    const char* name;
    // Rows print their names in listings and failures.
    friend void PrintTo(const RebootWaitCase& row, std::ostream* os) { *os << row.name; }
    bool backup;
    double wait;
    bool strangerComesBack;
};

class KiteRebootWait : public KiteRepairFailure,
                       public ::testing::WithParamInterface<RebootWaitCase> {};

TEST_P(KiteRebootWait, ExpiresWhenThePhoneNeverComesBack) {
    const auto& c = GetParam();
    auto phone = demoPhone("p1", kImei);
    phone["portPath"] = "2.1";
    phone["rebootDelayMs"] = 3'600'000;  // the phone stays off the bus after its flash
    start(json::array({phone}));
    const auto loc = location("p1");
    ASSERT_TRUE(pumpUntil([&] { return listed(loc); }, 30)) << "the phone was never listed";
    screens_.answers["popupEraseAfterBackup"] = 0;  // the user agrees to the erase
    screens_.onCall = [this, backup = c.backup](const json& call) {
        if (call["call"] == "showView" &&
            call["view"] == static_cast<int>(ScreenView::GoogleAccountNotice))
            main_.post([this] { delegate_->didClickNextOnGoogleAccountNotice(); });
        if (call["call"] == "showBackupChoice")
            main_.post([this, backup] {
                delegate_->repairContinue(backup ? 0 : 1, json::array({"memo"}));
            });
    };
    delegate_->chooseDevice(loc, false);
    delegate_->didClickStartRepairButton();
    const SessionStatus sessions(settings_->appSupportDir);
    ASSERT_TRUE(pumpPolling(
        [&] {
            auto s = phones_.phoneState("p1");
            return screens_.saw("flowFailed") || (s && s->value("state", "") == "rebooting" &&
                                                  !delegate_->state().isDeviceDownloading);
        },
        120))
        << "the flash never completed";
    ASSERT_FALSE(screens_.saw("flowFailed")) << screens_.callsNamed("flowFailed")[0].dump();
    main_.runPending();
    ASSERT_TRUE(delegate_->reboot().rebootWaitRunning());
    const auto imei = delegate_->state().runDevice().IMEI;
    EXPECT_EQ(sessions.readSessionInfoForModel(kModel, imei), c.backup ? 2 : 0);

    main_.advance(3.5);  // the connection service runs again
    EXPECT_TRUE(delegate_->phoneDockRunning());
    if (c.strangerComesBack) {
        // phonesim keeps one phone per port, so the other phone comes on the next port.
        auto stranger = demoPhone("p2", "356789012345990");
        stranger["portPath"] = "2.2";
        ASSERT_TRUE(phones_.control("add " + stranger.dump()));
        ASSERT_TRUE(pumpUntil(
            [&] {
                for (const auto& e : screens_.callsNamed("addDeviceItem"))
                    if (e["entry"].value("IMEI", "").starts_with("35678901234599")) return true;
                return false;
            },
            30))
            << "the other phone was never listed";
        main_.runPending();
    }
    const auto removedBefore = screens_.callsNamed("removeDeviceItem").size();
    main_.advance(c.wait - 3.5 - 1);
    EXPECT_TRUE(delegate_->reboot().rebootWaitRunning()) << "the wait ended early";
    EXPECT_EQ(delegate_->state().runDevice().locationId, loc);
    EXPECT_FALSE(screens_.saw("almostDone"));
    EXPECT_EQ(screens_.callsNamed("removeDeviceItem").size(), removedBefore);

    main_.advance(2);
    main_.runPending();
    EXPECT_FALSE(delegate_->reboot().rebootWaitRunning());
    EXPECT_TRUE(delegate_->state().runDevice().locationId.empty());
    EXPECT_TRUE(screens_.saw("removeDeviceItem", "location", loc));
    EXPECT_TRUE(screens_.saw("disconnectedDevice", "location", loc));
    EXPECT_FALSE(delegate_->state().isDeviceDownloading);
    EXPECT_TRUE(delegate_->phoneDockRunning());
    // Only the flash's success was reported; the expiry uploads nothing.
    ASSERT_TRUE(pumpPolling([&] { return !logCodes().empty(); }, 30));
    main_.runPending();
    EXPECT_EQ(logCodes(), std::vector<std::string>{"1"});
    // A backup stays pending for a later restore.
    EXPECT_EQ(sessions.readSessionInfoForModel(kModel, imei), c.backup ? 2 : 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, KiteRebootWait,
                         ::testing::Values(RebootWaitCase{"WithoutBackup", false, 1200, false},
                                           RebootWaitCase{"WithBackup", true, 3600, false},
                                           RebootWaitCase{"AnotherPhoneOfTheModelDoesNotEndIt",
                                                          false, 1200, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brx::kite::test
