// The upgrade's preconditions end to end: the computer's free disk space, the phone's battery
// voltage and the internet connection, each at its boundary.
#include "kite/core/tests/kite_e2e_fixture.h"

namespace brx::kite::test {
namespace {

constexpr const char* kImei = "356789012345678";

struct PreconditionCase {
    const char* name;
    std::uint64_t freeBytes;
    int voltage;
    bool internet;
    const char* refusal;  // the popup that stops the upgrade, or "" when it goes ahead
};

class KitePreconditions : public KiteE2E, public ::testing::WithParamInterface<PreconditionCase> {};

TEST_P(KitePreconditions, RefusesOrStartsTheUpgrade) {
    const auto& c = GetParam();
    auto phone = demoPhone("p1", kImei);
    phone["batteryVoltage"] = c.voltage;
    const auto loc = offerUpgrade(json::array({phone}), "p1");
    ASSERT_FALSE(loc.empty()) << "the upgrade was never offered";

    freeBytes_ = c.freeBytes;
    internet_ = c.internet;
    delegate_->didClickStartUpdateButton();

    if (*c.refusal) {
        ASSERT_TRUE(pumpUntil([&] { return !screens_.popups().empty(); }, 10));
        main_.runPending();
        EXPECT_EQ(screens_.popups(), std::vector<std::string>{c.refusal});
        EXPECT_FALSE(sawStatus("Kite_StatusDownloadingUpdate"));
        EXPECT_FALSE(sawStatus("Kite_StatusUpgrading"));
        EXPECT_TRUE(screens_.progress().empty());
        EXPECT_FALSE(delegate_->state().isUpgrading);
        EXPECT_FALSE(screens_.saw("flowFailed"));
        if (c.internet) {
            // The checks after the start return the screens to the device list.
            EXPECT_TRUE(screens_.saw("showScreen", "screen", static_cast<int>(Screen::DeviceList)));
        } else {
            // Without internet the update view never opens.
            EXPECT_FALSE(screens_.saw("showView", "view", static_cast<int>(ScreenView::Update)));
        }
        // Nothing was downloaded, flashed or reported.
        EXPECT_TRUE(downloadRequests().empty());
        EXPECT_TRUE(cachedFiles().empty()) << ::testing::PrintToString(cachedFiles());
        EXPECT_TRUE(velasimLogs().empty());
        EXPECT_EQ(phones_.phoneState("p1")->value("flashes", -1), 0);
        const auto record = savedRecord(kImei);
        EXPECT_EQ(record.currentBinayrVersion, kOldVersion);
        EXPECT_NE(record.repairStatus, "FAIL");
        return;
    }

    ASSERT_TRUE(runEnded());
    EXPECT_TRUE(screens_.popups().empty()) << screens_.popups()[0];
    ASSERT_FALSE(screens_.saw("flowFailed")) << screens_.callsNamed("flowFailed")[0].dump();
    EXPECT_TRUE(sawStatus("Kite_StatusDownloadingUpdate"));
    EXPECT_EQ(downloadRequests().empty(), false);
    ASSERT_TRUE(pumpUntil([&] { return !logCodes().empty(); }, 30));
    EXPECT_EQ(logCodes(), std::vector<std::string>{"1"});
    const auto run = delegate_->state().runDevice();
    EXPECT_EQ(savedRecord(kImei).currentBinayrVersion, run.latestVersion);
    main_.advance(61);
}

INSTANTIATE_TEST_SUITE_P(
    Boundaries, KitePreconditions,
    ::testing::Values(PreconditionCase{"DiskOneByteShort", 14'999'999'999ULL, 4100, true,
                                       "popupNotEnoughDiskSpace"},
                      PreconditionCase{"DiskExactlyEnough", 15'000'000'000ULL, 4100, true, ""},
                      PreconditionCase{"Voltage3699", 20'000'000'000ULL, 3699, true,
                                       "popupNotEnoughBattery"},
                      PreconditionCase{"Voltage3700", 20'000'000'000ULL, 3700, true, ""},
                      PreconditionCase{"NoInternet", 20'000'000'000ULL, 4100, false,
                                       "popupNoInternetConnectionWarning"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brx::kite::test
