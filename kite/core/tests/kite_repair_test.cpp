// Repair of a repair device end to end: a phone that shows up in download mode is identified
// through the device check ("DVIF", or "ROOTING" when the phone does not answer "DVIF"), gets the
// factory image, reboots and is a normal phone again.
#include "kite/core/tests/kite_e2e_fixture.h"

namespace brx::kite::test {
namespace {

constexpr const char* kImei = "356789012345678";

struct IdentifyCase {
    const char* name;
    // Rows print their names in listings and failures.
    friend void PrintTo(const IdentifyCase& row, std::ostream* os) { *os << row.name; }
    json answers;  // the phone's device-check answers (phonesim keys)
};

class KiteRepairDevice : public KiteE2E, public ::testing::WithParamInterface<IdentifyCase> {};

TEST_P(KiteRepairDevice, IsFlashedWithTheFactoryImageAndRebooted) {
    auto phone = demoPhone("p1", kImei);
    phone["mode"] = "download";
    phone.update(GetParam().answers);
    start(json::array({phone}));
    const auto loc = location("p1");
    ASSERT_FALSE(loc.empty());
    ASSERT_TRUE(pumpUntil([&] { return screens_.saw("connectedDevice", "repair", true); }, 30))
        << "the repair device was never offered";
    for (const auto& call : screens_.callsNamed("connectedDevice")) {
        if (call["repair"] == true) {
            EXPECT_EQ(call["entry"]["ui_locationId"], loc);
            EXPECT_EQ(call["entry"]["ui_isEmDevice"], true);
            EXPECT_EQ(call["entry"]["ui_modelName"], kModel);
        }
    }
    // Registered as a repair device of the model the check found.
    registry_->reLoadDeviceInfoFile();
    bool registered = false;
    for (const auto& record : registry_->devices())
        registered |= record.deviceModelName == kModel && record.isEmergency == "YES";
    EXPECT_TRUE(registered);

    // The warning's "MNU_Repair" button (answer 0) goes on.
    screens_.answers["popupEmergencyRepairWarning"] = 0;
    delegate_->chooseDevice(loc, false);
    main_.runPending();
    delegate_->didClickStartRepairButton();
    ASSERT_TRUE(pumpUntil([&] { return !logCodes().empty() || screens_.saw("flowFailed"); }, 120));
    ASSERT_FALSE(screens_.saw("flowFailed")) << screens_.callsNamed("flowFailed")[0].dump();
    EXPECT_EQ(screens_.popups(), std::vector<std::string>{"popupEmergencyRepairWarning"});

    // The factory image was downloaded and flashed; the server got the success report.
    const auto statuses = screens_.statuses();
    const auto downloading =
        std::find(statuses.begin(), statuses.end(), "Kite_StatusDownloadingRepair");
    const auto repairing = std::find(statuses.begin(), statuses.end(), "Kite_StatusRepairing");
    ASSERT_NE(downloading, statuses.end());
    ASSERT_NE(repairing, statuses.end());
    EXPECT_LT(downloading, repairing);
    const auto run = delegate_->state().runDevice();
    EXPECT_TRUE(run.usingFactoryBinary);
    ASSERT_FALSE(run.latestVersion.empty());
    bool factoryDownload = false;
    for (const auto& r : downloadRequests())
        factoryDownload |= r.dump().find("FACTORY") != std::string::npos;
    EXPECT_TRUE(factoryDownload);
    ASSERT_TRUE(pumpUntil([&] { return !logCodes().empty(); }, 30));
    EXPECT_EQ(logCodes(), std::vector<std::string>{"1"});
    auto flashed = phones_.waitForPhoneState(
        "p1",
        [&](const json& s) {
            return s.value("state", "") == "normal" && s.value("version", "") == run.latestVersion;
        },
        30);
    ASSERT_TRUE(flashed) << "the phone did not come back in normal mode with the new firmware";
    EXPECT_EQ((*flashed)["lastFlash"].value("outcome", ""), "completed");
    // The bar of a repair device's first attempt ends at exactly 100.
    EXPECT_EQ(screens_.progress().back(), 100.0);

    // The connection service comes back 3 s after the flash and recognises the rebooted phone.
    main_.advance(3.5);
    EXPECT_TRUE(delegate_->phoneDockRunning());
    ASSERT_TRUE(pumpUntil([&] { return sawStatus("Kite_StatusRepairSuccessful"); }, 60))
        << "the rebooted phone was not recognised";
    main_.runPending();
    EXPECT_FALSE(screens_.saw("flowFailed"));
    EXPECT_FALSE(delegate_->state().isDeviceDownloading);
    // The repair device's record is gone: the phone is registered anew as a normal phone.
    registry_->reLoadDeviceInfoFile();
    for (const auto& record : registry_->devices())
        EXPECT_NE(record.isEmergency, "YES")
            << "repair device record kept: awaked=" << record.isEmDeviceAwaked
            << " status=" << record.repairStatus << " info=" << record.deviceInfo.dump();
    // The work files are gone; the factory package itself is kept until Kite closes.
    std::error_code ec;
    for (const auto& entry :
         fs::directory_iterator(fs::path(settings_->facotryFirmwareDownDir) / kModel, ec)) {
        const auto name = entry.path().filename().string();
        EXPECT_TRUE(name == run.binaryFileName || name == run.binaryFileName + ".info")
            << "work file left: " << name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Identified, KiteRepairDevice,
    ::testing::Values(
        // "DVIF": "@#MODEL=BRX-B200;SALES=BRX;...".
        IdentifyCase{"ByDvif", json::object()},
        // No answer to "DVIF"; "ROOTING" gets the second layout with "BRX-B200_BRX".
        IdentifyCase{"ByRooting", json{{"dvifAnswer", nullptr}}},
        // No answer to "DVIF"; "ROOTING" gets the third layout of a customised phone
        // (".../Custom/Custom/A").
        IdentifyCase{"ByRootingThirdLayout", json{{"dvifAnswer", nullptr},
                                                  {"rootingAnswer",
                                                   {{"layout", 3},
                                                    {"flag", 1},
                                                    {"custom", 1},
                                                    {"text", "BRX-B200_BRX"},
                                                    {"scan", 0},
                                                    {"class", 18}}}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brx::kite::test

namespace brx::kite::test {
namespace {

// After a failed update the phone is back in download mode; the recovery writes the factory
// image, which the update never downloaded: the cache holds only the update's package (a sharing
// image, which cannot be written alone), or nothing when a clean-up removed it, and after a
// restart Kite has no answer of the server for the phone at all. Each way the factory image is
// downloaded first and the phone comes back with the factory version; before, the recovery went
// to the flash with a factory image that was never downloaded ("decrypt file open fail") and
// returned to the list without a word.
struct AfterFailedUpdateCase {
    const char* name;
    bool removePackage;  // a clean-up removed the update's package
    bool restartKite;    // Kite was restarted before the recovery
    friend void PrintTo(const AfterFailedUpdateCase& row, std::ostream* os) { *os << row.name; }
};

class KiteRecoveryAfterFailedUpdate
    : public KiteE2E,
      public ::testing::WithParamInterface<AfterFailedUpdateCase> {};

TEST_P(KiteRecoveryAfterFailedUpdate, DownloadsTheFactoryImageAndBringsThePhoneBack) {
    const auto& row = GetParam();
    auto phone = demoPhone("p1", kImei);
    phone["flashFault"] = {{"kind", "vanish"}, {"afterBytes", 65536}};
    const auto loc = offerUpgrade(json::array({phone}), "p1");
    ASSERT_FALSE(loc.empty()) << "the upgrade was never offered";
    delegate_->didClickStartUpdateButton();
    ASSERT_TRUE(pumpUntil([&] { return screens_.saw("result"); }, 120)) << "the update never ended";
    ASSERT_TRUE(delegate_->state().runDevice().upgradeFail);
    const auto now = phones_.phoneState("p1");
    ASSERT_TRUE(now);
    if (now->value("state", "") == "unplugged") {
        ASSERT_TRUE(phones_.control("plug p1"));
    }
    ASSERT_TRUE(pumpUntil([&] { return screens_.saw("connectedDevice", "repair", true); }, 30))
        << "the phone was not offered for repair";
    ASSERT_FALSE(cachedFiles().empty()) << "the update's package is not in the cache";
    if (row.removePackage) fs::remove_all(fs::path(settings_->firmwareDownDir) / kModel);
    // Nothing of the factory image is on disk: only the update downloaded.
    ASSERT_FALSE(fs::exists(fs::path(settings_->facotryFirmwareDownDir) / kModel) &&
                 !fs::is_empty(fs::path(settings_->facotryFirmwareDownDir) / kModel));

    delegate_->didClickResultAction(RunAction::Recover);
    if (row.restartKite) {
        main_.runPending();
        delegate_.reset();
        screens_.clear();
        makeDelegate();
        ASSERT_TRUE(pumpUntil([&] { return screens_.saw("connectedDevice", "repair", true); }, 30))
            << "the phone was not offered for repair after the restart";
    }
    auto listedDevice = delegate_->devices().device(loc);
    ASSERT_TRUE(listedDevice);
    ASSERT_TRUE(listedDevice->upgradeFail) << "not listed as a phone whose update failed";
    screens_.clear();
    delegate_->chooseDevice(loc, false);
    main_.runPending();
    delegate_->didClickStartRepairButton();
    ASSERT_TRUE(pumpUntil(
        [&] {
            return screens_.saw("flowFailed") || screens_.saw("result") ||
                   phones_.phoneState("p1").value_or(json::object()).value("flashes", 0) > 1;
        },
        120));
    ASSERT_FALSE(screens_.saw("flowFailed")) << screens_.callsNamed("flowFailed")[0].dump();
    ASSERT_FALSE(screens_.saw("result")) << screens_.callsNamed("result")[0].dump();
    EXPECT_TRUE(sawStatus("Kite_StatusDownloadingRepair"));
    EXPECT_TRUE(delegate_->state().runDevice().usingFactoryBinary);
    bool factoryDownload = false;
    for (const auto& r : downloadRequests())
        factoryDownload |= r.dump().find("FACTORY") != std::string::npos;
    EXPECT_TRUE(factoryDownload);
    // The phone comes back in normal mode and reports the factory image's version. Kite's main
    // thread keeps running while the phone reboots: the flash's last events pass through it, and
    // the test's end (Kite's quit) must not meet them still in flight.
    const std::string factoryVersion = delegate_->state().runDevice().latestVersion;
    ASSERT_FALSE(factoryVersion.empty());
    EXPECT_TRUE(pumpPolling(
        [&] {
            const auto s = phones_.phoneState("p1").value_or(json::object());
            return s.value("state", "") == "normal" && s.value("version", "") == factoryVersion;
        },
        30))
        << "the phone did not come back in normal mode with the factory version: "
        << phones_.phoneState("p1").value_or(json::object()).dump();
    main_.runUntil([] { return false; }, 1.0);
}

INSTANTIATE_TEST_SUITE_P(
    Cache, KiteRecoveryAfterFailedUpdate,
    ::testing::Values(AfterFailedUpdateCase{"OnlyTheUpdatesPackageCached", false, false},
                      AfterFailedUpdateCase{"PackageRemoved", true, false},
                      AfterFailedUpdateCase{"OnlyTheUpdatesPackageCachedAfterARestart", false,
                                            true}),
    [](const auto& info) { return std::string(info.param.name); });

// A recovery whose download fails ends on a result view: what happened, that the phone is still
// in download mode, Try again. The phone is untouched; Try again recovers it.
TEST_F(KiteE2E, RecoveryWhoseDownloadFailsSaysSoAndASecondTryWorks) {
    auto phone = demoPhone("p1", kImei);
    phone["mode"] = "download";
    start(json::array({phone}));
    const auto loc = location("p1");
    ASSERT_FALSE(loc.empty());
    ASSERT_TRUE(pumpUntil([&] { return screens_.saw("connectedDevice", "repair", true); }, 30));
    for (const char* path : {"ZUV_DownloadBinary.do", "ZUV_DownloadBinaryForMass.do"}) {
        ASSERT_TRUE(
            sim_->setFault({{"path", path}, {"fault", "status"}, {"status", 500}, {"times", -1}}));
    }
    screens_.answers["popupEmergencyRepairWarning"] = 0;
    delegate_->chooseDevice(loc, false);
    main_.runPending();
    delegate_->didClickStartRepairButton();
    ASSERT_TRUE(pumpUntil([&] { return screens_.saw("result"); }, 120))
        << "the failed recovery ended without a result view";
    const auto results = screens_.callsNamed("result");
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0]["outcome"], static_cast<int>(RunOutcome::Failed));
    EXPECT_EQ(results[0]["step"], static_cast<int>(RunStep::Download));
    EXPECT_EQ(results[0]["title"], "Kite_ResultRecoveryFailed");
    EXPECT_EQ(results[0]["what"], "Kite_ResultRecoveryDownloadFailed");
    EXPECT_EQ(results[0]["phone"], "Kite_ResultPhoneStillInDownloadMode");
    EXPECT_EQ(results[0]["actions"], json::array({"Kite_ActionTryAgain", "Kite_ActionClose"}));
    // The result view stays: nothing returns to the list behind it.
    {
        const auto calls = screens_.calls();
        auto at = std::find_if(calls.begin(), calls.end(),
                               [](const json& call) { return call["call"] == "result"; });
        for (auto it = at; it != calls.end(); ++it)
            EXPECT_FALSE((*it)["call"] == "showScreen") << "the result view was left: " << it->dump();
    }
    EXPECT_FALSE(delegate_->state().isRepairing);
    EXPECT_FALSE(delegate_->state().isDeviceDownloading);
    const auto untouched = phones_.phoneState("p1");
    ASSERT_TRUE(untouched);
    EXPECT_EQ(untouched->value("state", ""), "download");
    EXPECT_EQ(untouched->value("flashes", 0), 0);

    ASSERT_TRUE(sim_->clearFaults());
    screens_.clear();
    delegate_->didClickResultAction(RunAction::TryAgain);
    ASSERT_TRUE(pumpUntil([&] { return !logCodes().empty() || screens_.saw("result"); }, 120));
    ASSERT_FALSE(screens_.saw("result")) << screens_.callsNamed("result")[0].dump();
    const auto version = delegate_->state().runDevice().latestVersion;
    ASSERT_FALSE(version.empty());
    EXPECT_TRUE(pumpPolling(
        [&] {
            const auto s = phones_.phoneState("p1").value_or(json::object());
            return s.value("state", "") == "normal" && s.value("version", "") == version;
        },
        30))
        << "the second try did not bring the phone back";
    main_.runUntil([] { return false; }, 1.0);
}

}  // namespace
}  // namespace brx::kite::test
