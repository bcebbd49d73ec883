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

// After a failed update the phone is back in download mode; the package that failed is no longer
// on disk (a clean-up removed it). The recovery takes the factory image from the server instead
// of failing on the missing package.
TEST_F(KiteE2E, RecoveryAfterAFailedUpdateDownloadsTheFactoryImageWhenThePackageIsGone) {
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
    ASSERT_FALSE(cachedFiles().empty());
    fs::remove_all(fs::path(settings_->firmwareDownDir) / kModel);

    delegate_->didClickResultAction(RunAction::Recover);
    auto listedDevice = delegate_->devices().device(loc);
    ASSERT_TRUE(listedDevice);
    ASSERT_TRUE(listedDevice->upgradeFail) << "not listed as a phone whose update failed";
    screens_.clear();
    delegate_->chooseDevice(loc, false);
    main_.runPending();
    delegate_->didClickStartRepairButton();
    ASSERT_TRUE(pumpUntil(
        [&] {
            return screens_.saw("flowFailed") ||
                   phones_.phoneState("p1").value_or(json::object()).value("flashes", 0) > 1;
        },
        120));
    ASSERT_FALSE(screens_.saw("flowFailed")) << screens_.callsNamed("flowFailed")[0].dump();
    EXPECT_TRUE(sawStatus("Kite_StatusDownloadingRepair"));
    EXPECT_TRUE(delegate_->state().runDevice().usingFactoryBinary);
    bool factoryDownload = false;
    for (const auto& r : downloadRequests())
        factoryDownload |= r.dump().find("FACTORY") != std::string::npos;
    EXPECT_TRUE(factoryDownload);
    // Kite's main thread keeps running while the phone reboots: the flash's last events pass
    // through it, and the test's end (Kite's quit) must not meet them still in flight.
    EXPECT_TRUE(pumpPolling(
        [&] { return phones_.phoneState("p1").value_or(json::object()).value("state", "") == "normal"; },
        30))
        << "the phone did not come back in normal mode";
    main_.runUntil([] { return false; }, 1.0);
}

}  // namespace
}  // namespace brx::kite::test
