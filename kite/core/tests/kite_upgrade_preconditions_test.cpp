// The upgrade's preconditions end to end: the computer's free disk space, the phone's battery
// voltage and the internet connection, each at its boundary; and the phone's free storage when
// the upgrade steps up to the Lollipop generation or within it.
#include <mutex>

#include "kite/core/tests/kite_e2e_fixture.h"
#include "platform/log.h"

namespace brx::kite::test {
namespace {

constexpr const char* kImei = "356789012345678";

struct PreconditionCase {
    const char* name;
    // Rows print their names in listings and failures.
    friend void PrintTo(const PreconditionCase& row, std::ostream* os) { *os << row.name; }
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

// The phone's battery is asked off the main thread: the start click returns before the phone
// answers and the window stays live meanwhile. (Asked on the main thread, the click would return
// only after the answer, with the download already started or the popup already shown.)
TEST_F(KiteE2E, BatteryIsReadOffTheMainThread) {
    auto phone = demoPhone("p1", kImei);
    phone["atRules"] = json::array({"AT+BATGETLEVEL? delay 300"});
    const auto loc = offerUpgrade(json::array({phone}), "p1");
    ASSERT_FALSE(loc.empty()) << "the upgrade was never offered";
    delegate_->didClickStartUpdateButton();
    // Returned before the answer: nothing has started yet, and a second click starts nothing
    // more.
    EXPECT_FALSE(delegate_->state().isUpgrading);
    EXPECT_FALSE(sawStatus("Kite_StatusDownloadingUpdate"));
    delegate_->didClickStartUpdateButton();
    ASSERT_TRUE(runEnded());
    EXPECT_TRUE(screens_.popups().empty()) << screens_.popups()[0];
    EXPECT_TRUE(sawStatus("Kite_StatusUpdateSuccessful"));
    EXPECT_EQ(downloadRequests().size(), 1u);
    main_.advance(61);
}

// A phone that does not answer the battery question keeps nothing waiting on the main thread;
// its answer missing counts as a low battery, shown once it is known.
TEST_F(KiteE2E, SilentBatteryShowsTheLowBatteryPopupAfterTheClickReturned) {
    auto phone = demoPhone("p1", kImei);
    phone["atRules"] = json::array({"AT+BATGETLEVEL? silent"});
    const auto loc = offerUpgrade(json::array({phone}), "p1");
    ASSERT_FALSE(loc.empty()) << "the upgrade was never offered";
    delegate_->didClickStartUpdateButton();
    EXPECT_TRUE(screens_.popups().empty());
    ASSERT_TRUE(pumpUntil([&] { return !screens_.popups().empty(); }, 30));
    EXPECT_EQ(screens_.popups(), std::vector<std::string>{"popupNotEnoughBattery"});
    EXPECT_FALSE(delegate_->state().isUpgrading);
    EXPECT_TRUE(downloadRequests().empty());
    EXPECT_TRUE(screens_.saw("showScreen", "screen", static_cast<int>(Screen::DeviceList)));
}

// Back to the list while the battery is asked: when the answer comes, nothing starts.
TEST_F(KiteE2E, CancelWhileTheBatteryIsAskedStartsNothing) {
    std::mutex linesMutex;
    std::vector<std::string> lines;
    auto old = setLogSink({});
    setLogSink([&, old](const std::string& line) {
        {
            std::lock_guard lock(linesMutex);
            lines.push_back(line);
        }
        if (old) old(line);
    });
    auto logged = [&](const std::string& text) {
        std::lock_guard lock(linesMutex);
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.find(text) != std::string::npos; });
    };
    auto phone = demoPhone("p1", kImei);
    phone["atRules"] = json::array({"AT+BATGETLEVEL? delay 300"});
    const auto loc = offerUpgrade(json::array({phone}), "p1");
    if (loc.empty()) setLogSink(old);
    ASSERT_FALSE(loc.empty()) << "the upgrade was never offered";
    delegate_->didClickStartUpdateButton();
    delegate_->didClickCancelButton();
    const bool answered = pumpUntil([&] { return logged("the upgrade was not started"); }, 30);
    main_.runPending();
    setLogSink(old);
    ASSERT_TRUE(answered);
    EXPECT_FALSE(delegate_->state().isUpgrading);
    EXPECT_FALSE(sawStatus("Kite_StatusDownloadingUpdate"));
    EXPECT_TRUE(screens_.popups().empty()) << screens_.popups()[0];
    EXPECT_TRUE(downloadRequests().empty());
    EXPECT_EQ(phones_.phoneState("p1")->value("flashes", -1), 0);
}

constexpr const char* kNewVersion = "B200XXU3CCC3/B200BRX3CCC3/B200XXU3CCC3/B200XXU3CCC3";

struct OsStepCase {
    const char* name;
    // Rows print their names in listings and failures.
    friend void PrintTo(const OsStepCase& row, std::ostream* os) { *os << row.name; }
    const char* model;
    const char* currentOs;            // the OS of the installed version, as the server names it
    const char* latestOs;             // the OS of the offered version
    std::uint64_t phoneFree;          // free bytes on the phone's internal storage
    int noticeAnswer;                 // the user's answer to the OS-generation notice: 1 goes on
    std::vector<std::string> popups;  // shown, in order
    std::vector<std::string> noticeArguments;  // Android version and storage, when it shows
    const char* required;  // the amount the storage popup asks for, "" when it does not show
    bool upgrades;
};

// velasim offers `latestOs` to the model's phones at the old version, whose own package names
// `currentOs`.
json osStepCatalog(const OsStepCase& c) {
    const json home = {{"model", c.model}, {"os_version", c.latestOs}};
    const json installed = {
        {"model", c.model},
        {"image", "home"},
        {"from_versions", {"B200XXU0ZZZ0/B200BRX0ZZZ0/B200XXU0ZZZ0/B200XXU0ZZZ0"}},
        {"version", kOldVersion},
        {"os_version", c.currentOs},
        {"seed", 202}};
    return demoCatalog(home, json::array({installed}));
}

class KiteOsStep : public KiteE2E, public ::testing::WithParamInterface<OsStepCase> {
  protected:
    KiteOsStep() { velasimCatalog_ = osStepCatalog(GetParam()); }
};

TEST_P(KiteOsStep, ChecksThePhoneStorage) {
    const auto& c = GetParam();
    auto phone = demoPhone("p1", kImei);
    phone["model"] = c.model;
    phone["productCode"] = std::string(c.model) + "-ZKABRX";
    // No user data: the storage's free bytes are exactly the configured ones.
    phone["userData"] = false;
    phone["storages"] = {
        {{"description", "Phone"}, {"capacity", 64ULL << 30}, {"free", c.phoneFree}}};
    screens_.answers["LollipopFromUnderVersionNotiPopup"] = c.noticeAnswer;
    const auto loc = offerUpgrade(json::array({phone}), "p1");
    ASSERT_FALSE(loc.empty()) << "the upgrade was never offered";
    delegate_->didClickStartUpdateButton();

    if (!c.upgrades) {
        ASSERT_TRUE(pumpUntil([&] { return screens_.popups().size() >= c.popups.size(); }, 10));
        main_.runPending();
    } else {
        // Ends in success, a failure, or a popup the row does not expect (a refusal).
        ASSERT_TRUE(pumpUntil(
            [&] {
                return sawStatus("Kite_StatusUpdateSuccessful") || screens_.saw("flowFailed") ||
                       screens_.popups().size() > c.popups.size();
            },
            120));
        ASSERT_EQ(screens_.popups(), c.popups);
        ASSERT_FALSE(screens_.saw("flowFailed")) << screens_.callsNamed("flowFailed")[0].dump();
    }
    EXPECT_EQ(screens_.popups(), c.popups);
    for (const auto& p : screens_.callsNamed("popup")) {
        if (p["id"] == "LollipopFromUnderVersionNotiPopup") {
            EXPECT_EQ(p["arguments"], c.noticeArguments);
        }
        if (p["id"] == "popupNotEnoughDeviceSpace") {
            EXPECT_EQ(p["text"].get<std::string>().rfind(
                          std::string("At least ") + c.required +
                              " of free memory is required for the OS upgrade.\n\n",
                          0),
                      0u)
                << p["text"];
        }
    }

    const auto record = savedRecord(c.model, kImei);
    auto state = phones_.phoneState("p1");
    ASSERT_TRUE(state);
    if (!c.upgrades) {
        EXPECT_FALSE(sawStatus("Kite_StatusDownloadingUpdate"));
        EXPECT_TRUE(screens_.progress().empty());
        EXPECT_FALSE(delegate_->state().isUpgrading);
        EXPECT_FALSE(screens_.saw("flowFailed"));
        EXPECT_TRUE(screens_.saw("showScreen", "screen", static_cast<int>(Screen::DeviceList)));
        EXPECT_TRUE(downloadRequests().empty());
        EXPECT_TRUE(velasimLogs().empty());
        EXPECT_EQ(state->value("flashes", -1), 0);
        EXPECT_EQ(record.currentBinayrVersion, kOldVersion);
        return;
    }
    EXPECT_FALSE(downloadRequests().empty());
    ASSERT_TRUE(pumpUntil([&] { return !logCodes().empty(); }, 30));
    EXPECT_EQ(logCodes(), std::vector<std::string>{"1"});
    EXPECT_EQ(state->value("flashes", -1), 1);
    EXPECT_EQ(record.currentBinayrVersion, kNewVersion);
    main_.advance(61);
}

INSTANTIATE_TEST_SUITE_P(
    Storage, KiteOsStep,
    ::testing::Values(OsStepCase{"ToLollipopOneByteShort",
                                 kModel,
                                 "KitKat(Android 4.4.4)",
                                 "Lollipop(Android 5.0.1)",
                                 3'221'225'471ULL,
                                 1,
                                 {"LollipopFromUnderVersionNotiPopup", "popupNotEnoughDeviceSpace"},
                                 {"5.0", "3 GB"},
                                 "3GB",
                                 false},
                      OsStepCase{"ToLollipopExactlyEnough",
                                 kModel,
                                 "KitKat(Android 4.4.4)",
                                 "Lollipop(Android 5.0.1)",
                                 3'221'225'472ULL,
                                 1,
                                 {"LollipopFromUnderVersionNotiPopup"},
                                 {"5.0", "3 GB"},
                                 "",
                                 true},
                      // The user declines the notice: the storage is not even asked for.
                      OsStepCase{"ToLollipopDeclined",
                                 kModel,
                                 "KitKat(Android 4.4.4)",
                                 "Lollipop(Android 5.0.1)",
                                 20ULL << 30,
                                 0,
                                 {"LollipopFromUnderVersionNotiPopup"},
                                 {"5.0", "3 GB"},
                                 "",
                                 false},
                      // The small model needs 2 GB.
                      OsStepCase{"SmallModelToLollipopOneByteShort",
                                 "QX-K720V",
                                 "KitKat(Android 4.4.2)",
                                 "Lollipop(Android 5.0.2)",
                                 2'147'483'647ULL,
                                 1,
                                 {"LollipopFromUnderVersionNotiPopup", "popupNotEnoughDeviceSpace"},
                                 {"5.0", "2 GB"},
                                 "2GB",
                                 false},
                      // Within the generation: 800 MB, without the notice.
                      OsStepCase{"WithinLollipopOneByteShort",
                                 kModel,
                                 "Lollipop(Android 5.0.2)",
                                 "Lollipop(Android 5.1.1)",
                                 838'860'799ULL,
                                 1,
                                 {"popupNotEnoughDeviceSpace"},
                                 {},
                                 "800MB",
                                 false},
                      OsStepCase{"WithinLollipopExactlyEnough",
                                 kModel,
                                 "Lollipop(Android 5.0.2)",
                                 "Lollipop(Android 5.1.1)",
                                 838'860'800ULL,
                                 1,
                                 {},
                                 {},
                                 "",
                                 true},
                      // Later generations ask for no storage.
                      OsStepCase{"BeyondLollipop",
                                 kModel,
                                 "Oreo(Android 8.1.0)",
                                 "Pie(Android 9)",
                                 1ULL << 20,
                                 1,
                                 {},
                                 {},
                                 "",
                                 true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brx::kite::test
