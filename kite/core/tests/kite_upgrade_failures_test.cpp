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
    ASSERT_TRUE(pumpUntil(
        [&] {
            return sawStatus("Kite_StatusUpdateSuccessful") || screens_.saw("flowFailed") ||
                   removedFromList(screens_, loc);
        },
        120));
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
        EXPECT_TRUE(screens_.saw("showScreen", "screen", static_cast<int>(Screen::DeviceList)));
    } else {
        EXPECT_TRUE(failed.empty()) << failed[0].dump();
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
        ASSERT_TRUE(phones_.control("plug p1"));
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
                    false},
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
                    false},
        // The package downloads and decrypts, but the archive inside it is corrupt.
        FailureCase{"Unpacking",
                    json::object(),
                    nullptr,
                    json{{"content", "corrupt_archive"}},
                    5,
                    {"6"},
                    false},
        // The phone answers the switch command and stays in normal mode.
        FailureCase{
            "ModeChange", json{{"modeChangeFault", "refuse"}}, nullptr, nullptr, 2, {"J"}, false},
        // The phone leaves the bus in the middle of the flash.
        FailureCase{"FlashVanishes",
                    json{{"flashFault", {{"kind", "vanish"}, {"afterBytes", 65536}}}},
                    nullptr,
                    nullptr,
                    -1,
                    {"7"},
                    true}),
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
    EXPECT_TRUE(screens_.saw("showScreen", "screen", static_cast<int>(Screen::DeviceList)));
    for (const auto& f : cachedFiles())
        EXPECT_TRUE(f.ends_with(".enc4") || f.ends_with(".enc4.info")) << "work file left: " << f;
    EXPECT_EQ(savedRecord(kImei).currentBinayrVersion, kOldVersion);

    // The hung flash ends when the phone is pulled: the phone is left in download mode and its
    // record turns into a repair device's; the run stays over.
    ASSERT_TRUE(phones_.control("unplug p1"));
    EXPECT_TRUE(pumpUntil([&] { return savedRecord(kImei).isEmergency == "YES"; }, 30));
    main_.runPending();
    EXPECT_EQ(screens_.callsNamed("flowFailed").size(), 1u);
    EXPECT_FALSE(sawStatus("Kite_StatusUpdateSuccessful"));
}

}  // namespace
}  // namespace brx::kite::test
