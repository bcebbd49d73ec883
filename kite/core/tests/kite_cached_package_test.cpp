// A second phone of the same model at the same version upgrades from the package the first
// phone's upgrade left in the cache (that phone refused to switch to download mode, so the
// package stayed): without a new download, and failing with the decryption code when that
// package was damaged on disk in the meantime.
#include "kite/core/tests/kite_e2e_fixture.h"

namespace brx::kite::test {
namespace {

constexpr const char* kImeiA = "356789012345678";
constexpr const char* kImeiB = "356789012345686";

bool nonDecreasing(const std::vector<double>& values) {
    for (size_t i = 1; i < values.size(); ++i)
        if (values[i] + 1e-9 < values[i - 1]) return false;
    return true;
}

class KiteCachedPackage : public KiteE2E, public ::testing::WithParamInterface<bool> {};

TEST_P(KiteCachedPackage, SecondPhoneUpgradesFromTheCache) {
    const bool damaged = GetParam();
    auto phoneA = demoPhone("a", kImeiA);
    phoneA["modeChangeFault"] = "refuse";
    const auto locA = offerUpgrade(json::array({phoneA, demoPhone("b", kImeiB)}), "a");
    ASSERT_FALSE(locA.empty());
    const auto locB = location("b");
    ASSERT_TRUE(pumpUntil([&] { return listed(locB); }, 30));

    // Phone A: a fresh download, then the phone does not switch.
    delegate_->didClickStartUpdateButton();
    ASSERT_TRUE(runEnded());
    ASSERT_EQ(screens_.callsNamed("flowFailed").size(), 1u);
    ASSERT_EQ(screens_.callsNamed("flowFailed")[0]["code"], 2);
    ASSERT_TRUE(pumpUntil([&] { return logCodes().size() == 1; }, 30));
    ASSERT_FALSE(delegate_->state().isUpgrading);
    ASSERT_EQ(downloadRequests().size(), 1u);

    // The verified package stays with its download information.
    const auto binary = delegate_->state().runDevice().binaryFileName;
    ASSERT_FALSE(binary.empty());
    ASSERT_EQ(cachedFiles(), (std::vector<std::string>{binary, binary + ".info"}));
    const auto package = fs::path(settings_->firmwareDownDir) / kModel / binary;
    if (damaged) std::ofstream(package, std::ios::app | std::ios::binary) << 'x';
    ASSERT_TRUE(sim_->clearRequests());

    const auto before = screens_.calls().size();
    auto since = [&](const std::string& name) {
        std::vector<json> out;
        const auto all = screens_.calls();
        for (size_t i = before; i < all.size(); ++i)
            if (all[i]["call"] == name) out.push_back(all[i]);
        return out;
    };
    auto statusSince = [&](const std::string& key) {
        for (const auto& c : since("status"))
            if (c["key"] == key) return true;
        return false;
    };
    delegate_->chooseDevice(locB, true);
    ASSERT_TRUE(pumpUntil([&] { return statusSince("Kite_StatusUpgradeAvailable"); }, 40));
    const auto started = screens_.calls().size();
    delegate_->didClickStartUpdateButton();
    ASSERT_TRUE(pumpUntil(
        [&] { return statusSince("Kite_StatusUpdateSuccessful") || !since("flowFailed").empty(); },
        120));
    ASSERT_TRUE(pumpUntil([&] { return logCodes().size() >= 2; }, 30));
    main_.runPending();

    // No second download: the package came from the cache.
    EXPECT_TRUE(downloadRequests().empty());
    EXPECT_FALSE(statusSince("Kite_StatusDownloadingUpdate"));
    EXPECT_TRUE(statusSince("Kite_StatusUpgrading"));
    EXPECT_TRUE(delegate_->state().webDownSkip);

    std::vector<double> bar;
    const auto all = screens_.calls();
    for (size_t i = started; i < all.size(); ++i)
        if (all[i]["call"] == "progress") bar.push_back(all[i]["value"]);
    ASSERT_FALSE(bar.empty());
    EXPECT_EQ(bar.front(), 0.0);
    auto phoneB = phones_.phoneState("b");
    ASSERT_TRUE(phoneB);
    const auto record = savedRecord(kImeiB);
    if (!damaged) {
        EXPECT_TRUE(since("flowFailed").empty()) << since("flowFailed")[0].dump();
        EXPECT_TRUE(nonDecreasing(bar));
        EXPECT_EQ(bar.back(), 100.0);
        EXPECT_EQ(logCodes(), (std::vector<std::string>{"J", "1"}));
        EXPECT_EQ(phoneB->value("flashes", -1), 1);
        EXPECT_EQ(record.currentBinayrVersion, delegate_->state().runDevice().latestVersion);
        // No registered phone needs the package any more.
        EXPECT_TRUE(cachedFiles().empty());
        main_.advance(61);
    } else {
        const auto failed = since("flowFailed");
        ASSERT_EQ(failed.size(), 1u);
        EXPECT_EQ(failed[0]["code"], 4);
        EXPECT_EQ(logCodes(), (std::vector<std::string>{"J", "4"}));
        EXPECT_LT(bar.back(), 100.0);
        EXPECT_EQ(phoneB->value("flashes", -1), 0);
        EXPECT_EQ(phoneB->value("version", ""), kOldVersion);
        EXPECT_EQ(record.currentBinayrVersion, kOldVersion);
        EXPECT_NE(record.repairStatus, "FAIL");
        for (const auto& f : cachedFiles())
            EXPECT_TRUE(f == binary || f == binary + ".info") << "work file left: " << f;
    }
    EXPECT_FALSE(delegate_->state().isUpgrading);
    EXPECT_TRUE(delegate_->phoneDockRunning());
}

INSTANTIATE_TEST_SUITE_P(Package, KiteCachedPackage, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Damaged" : "Intact"; });

}  // namespace
}  // namespace brx::kite::test
