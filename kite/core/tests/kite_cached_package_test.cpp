// A second phone of the same model at the same version upgrades from the package the first
// phone's upgrade left in the cache (that phone refused to switch to download mode, so the
// package stayed): without a new download; and when that package was damaged on disk in the
// meantime, the check of the kept package finds it (its size no longer the server's), removes
// it and downloads it again, so the upgrade succeeds (it used to fail with the decryption code,
// and every later try failed on the same file).
#include "common/crypto/log_encryption.h"
#include "kite/core/tests/kite_e2e_fixture.h"
#include "platform/archive.h"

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

    // Intact: no second download, the package came from the cache. Damaged: downloaded again.
    EXPECT_EQ(downloadRequests().empty(), !damaged);
    EXPECT_EQ(statusSince("Kite_StatusDownloadingUpdate"), damaged);
    EXPECT_TRUE(statusSince("Kite_StatusUpgrading"));
    EXPECT_EQ(delegate_->state().webDownSkip, !damaged);

    std::vector<double> bar;
    const auto all = screens_.calls();
    for (size_t i = started; i < all.size(); ++i)
        if (all[i]["call"] == "progress") bar.push_back(all[i]["value"]);
    ASSERT_FALSE(bar.empty());
    EXPECT_EQ(bar.front(), 0.0);
    auto phoneB = phones_.phoneState("b");
    ASSERT_TRUE(phoneB);
    const auto record = savedRecord(kImeiB);
    EXPECT_TRUE(since("flowFailed").empty()) << since("flowFailed")[0].dump();
    if (!damaged) {
        EXPECT_TRUE(nonDecreasing(bar));  // a new download starts its bar again
    }
    EXPECT_EQ(bar.back(), 100.0);
    EXPECT_EQ(logCodes(), (std::vector<std::string>{"J", "1"}));
    EXPECT_EQ(phoneB->value("flashes", -1), 1);
    EXPECT_EQ(record.currentBinayrVersion, delegate_->state().runDevice().latestVersion);
    // No registered phone needs the package any more.
    EXPECT_TRUE(cachedFiles().empty());
    main_.advance(61);
    EXPECT_FALSE(delegate_->state().isUpgrading);
    EXPECT_TRUE(delegate_->phoneDockRunning());
}

INSTANTIATE_TEST_SUITE_P(Package, KiteCachedPackage, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Damaged" : "Intact"; });

constexpr const char* kVersionB = "B200XXU2BBB2/B200BRX2BBB2/B200XXU2BBB2/B200XXU2BBB2";
constexpr const char* kNewVersion = "B200XXU3CCC3/B200BRX3CCC3/B200XXU3CCC3/B200XXU3CCC3";

// Two phones of the model at different versions, and one package that upgrades both. The package
// waits in the cache as the background download leaves it: with an information file listing both
// versions.
class KiteSharedPackage : public KiteE2E {
  protected:
    KiteSharedPackage() {
        velasimCatalog_ = demoCatalog({{"from_versions", {kOldVersion, kVersionB}}});
    }
    fs::path package_;

    // Puts velasim's home package and its information file into the home-image cache.
    void seedCache(const json& curVersions) {
        auto catalog = sim_->catalog();
        ASSERT_TRUE(catalog);
        for (const auto& p : (*catalog)["packages"])
            if (p["model"] == kModel && p["image"] == "home")
                package_ = fs::path(settings_->firmwareDownDir) / kModel /
                           p["binary_name"].get<std::string>();
        ASSERT_FALSE(package_.empty());
        fs::create_directories(package_.parent_path());
        for (const auto& p : (*catalog)["packages"])
            if (p["binary_name"] == package_.filename().string())
                fs::copy_file(p["file"].get<std::string>(), package_);
        const auto info = AES128Encrypt(
            archiveValue({{"curVersion", curVersions}, {"latestVersion", kNewVersion}}));
        ASSERT_TRUE(info);
        ASSERT_TRUE(writeFileAtomically(package_.string() + ".info", *info));
    }
    // The information file beside the package, decrypted; null when it is missing or unreadable.
    json cachedInfo() {
        auto data = readFile(package_.string() + ".info");
        auto plain = data ? AES128Decrypt(*data) : std::nullopt;
        auto info = plain ? unarchiveValue(*plain) : std::nullopt;
        return info ? *info : json();
    }
    // Picks the phone, upgrades it and returns the screen calls of that run.
    std::vector<json> upgradeOf(const std::string& loc) {
        const auto from = screens_.calls().size();
        auto since = [&] {
            const auto all = screens_.calls();
            return std::vector<json>(all.begin() + static_cast<std::ptrdiff_t>(from), all.end());
        };
        auto saw = [&](const std::string& call, const std::string& key) {
            for (const auto& c : since())
                if (c["call"] == call && (key.empty() || c["key"] == key)) return true;
            return false;
        };
        delegate_->chooseDevice(loc, true);
        if (!pumpUntil([&] { return saw("status", "Kite_StatusUpgradeAvailable"); }, 40)) return {};
        delegate_->didClickStartUpdateButton();
        pumpUntil(
            [&] { return saw("status", "Kite_StatusUpdateSuccessful") || saw("flowFailed", ""); },
            120);
        main_.runPending();
        return since();
    }
    // Checks one run: from the cache (no web download), to exactly 100, reported as a success.
    void expectCachedUpgrade(const std::vector<json>& calls, const std::string& id,
                             const std::string& imei) {
        std::vector<std::string> statuses;
        std::vector<double> bar;
        for (const auto& c : calls) {
            EXPECT_NE(c["call"], "flowFailed") << c.dump();
            if (c["call"] == "status") statuses.push_back(c["key"]);
            if (c["call"] == "progress") bar.push_back(c["value"]);
        }
        EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "Kite_StatusDownloadingUpdate"), 0);
        EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "Kite_StatusUpgrading"), 1);
        EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "Kite_StatusUpdateSuccessful"), 1);
        EXPECT_TRUE(delegate_->state().webDownSkip);
        ASSERT_FALSE(bar.empty());
        EXPECT_EQ(bar.front(), 0.0);
        EXPECT_EQ(bar.back(), 100.0);
        EXPECT_TRUE(nonDecreasing(bar));
        EXPECT_EQ(savedRecord(imei).currentBinayrVersion, kNewVersion);
        auto phone = phones_.waitForPhoneState(
            id, [](const json& s) { return s.value("version", "") == kNewVersion; }, 30);
        ASSERT_TRUE(phone) << "phone " << id << " does not report the new version";
        EXPECT_EQ(phone->value("flashes", -1), 1);
    }
};

TEST_F(KiteSharedPackage, ServesBothVersionsAndGoesWithTheLastOne) {
    auto phoneB = demoPhone("b", kImeiB);
    phoneB["version"] = phoneB["hidVersion"] = kVersionB;
    start(json::array({demoPhone("a", kImeiA), phoneB}));
    const auto locA = location("a");
    const auto locB = location("b");
    ASSERT_TRUE(pumpUntil([&] { return listed(locA) && listed(locB); }, 30))
        << "both phones should be listed";
    seedCache({kOldVersion, kVersionB});

    // Phone A: from the cache; the package stays for phone B's version alone.
    expectCachedUpgrade(upgradeOf(locA), "a", kImeiA);
    ASSERT_TRUE(pumpUntil([&] { return logCodes().size() == 1; }, 30));
    EXPECT_EQ(cachedFiles(), (std::vector<std::string>{package_.filename().string(),
                                                       package_.filename().string() + ".info"}));
    EXPECT_EQ(cachedInfo(), (json{{"curVersion", {kVersionB}}, {"latestVersion", kNewVersion}}));
    EXPECT_EQ(savedRecord(kImeiB).currentBinayrVersion, kVersionB);
    main_.advance(61);  // the finished run's screens return to idle
    ASSERT_FALSE(delegate_->state().isUpgrading);

    // Phone B: from the same package, which then goes: no listed version needs it any more.
    expectCachedUpgrade(upgradeOf(locB), "b", kImeiB);
    ASSERT_TRUE(pumpUntil([&] { return logCodes().size() == 2; }, 30));
    EXPECT_TRUE(cachedFiles().empty()) << ::testing::PrintToString(cachedFiles());
    EXPECT_TRUE(downloadRequests().empty()) << "a package was downloaded";
    EXPECT_EQ(logCodes(), (std::vector<std::string>{"1", "1"}));
    main_.advance(61);
}

}  // namespace
}  // namespace brx::kite::test
