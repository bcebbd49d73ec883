// Connection reports from the real connection service watching phonesim phones.
#include "kite/core/connection_handler.h"

#include <gtest/gtest.h>

#include "kite/core/tests/kite_fixture.h"
#include "phonedock/tests/dock_fixture.h"
#include "vela/common/vela_cipher.h"

namespace brx::kite {
namespace {

using nlohmann::json;

// Stands in for the UI side of ConnectionHandler. Each UI call is recorded as a short string such
// as "add <location>", and the handler's questions are answered from public fields the test sets
// before startWith.
class ConnectionRecorder final : public ConnectionSteps {
  public:
    bool isInternetAvaiable() override { return internet; }
    std::optional<std::string> rootingCheckForEMDevice(const std::string&) override {
        return repairModel;
    }
    bool isActiveView() override { return false; }
    // Returns true only the first time a ui_locationId is listed; a repeat replaces the kept entry
    // and returns false. The kept entries let a test compare the listed IMEI with the registry
    // record.
    bool addDeviceItem(const json& entry) override {
        add("add " + entry["ui_locationId"].get<std::string>());
        const bool fresh = !listed.count(entry["ui_locationId"]);
        listed[entry["ui_locationId"]] = entry;
        return fresh;
    }
    // The entry is erased before "remove" is recorded, so once a test sees that step the map no
    // longer holds the location. The unplug test relies on this when it expects an empty list.
    void removeDeviceItemWithLocationId(const std::string& l) override {
        listed.erase(l);
        add("remove " + l);
    }
    void connectedDevice(const json& e) override {
        add("connected " + e["ui_modelName"].get<std::string>());
    }
    void connectedEmDevice(const json& e) override {
        add("connectedEm " + e["ui_modelName"].get<std::string>());
    }
    void loadDeviceList(bool repair) override { add(repair ? "load repair" : "load upgrade"); }
    void disconnectedDevice(const std::string& l) override { add("disconnected " + l); }
    void closeAllPopupForDisconnect() override { add("closePopups"); }
    void popupDeviceLockedWarning() override { add("lockedPopup"); }
    void didClickCancelButtonToReturn() override { add("backToList"); }
    void disconnectUIForDeviceDownloadingTime() override { add("disconnectUI"); }
    void connectUIForDeviceDownloadingTime() override { add("connectUI"); }
    void sendParamToAlmostDoneView(const json&) override { add("almostDone"); }
    void setUpgradeDeviceForceCloseErrorForCheck() override { add("forceClose"); }
    bool checkForShowViewsOfRestore() override { return false; }

    // saw, all and add share one mutex, so the list is never read while a step is being appended.
    bool saw(const std::string& step) {
        std::lock_guard<std::mutex> guard(lock);
        return std::find(steps.begin(), steps.end(), step) != steps.end();
    }
    std::vector<std::string> all() {
        std::lock_guard<std::mutex> guard(lock);
        return steps;
    }
    // WithoutInternetNothingIsListed sets internet false before startWith and expects no listing
    // and no support query.
    bool internet = true;
    std::optional<std::string> repairModel;
    std::map<std::string, json> listed;

  private:
    void add(std::string s) {
        std::lock_guard<std::mutex> guard(lock);
        steps.push_back(std::move(s));
    }
    std::vector<std::string> steps;
    std::mutex lock;
};

// Kite's side over the same scratch folder as the service.
class KiteConnection : public dock::test::DockTest {
  protected:
    // The dock is started with the given phones, then the collaborators are built in dependency
    // order, ending with ConnectionHandler. The handler observes center_ before runPhoneDock, so
    // it is subscribed before the dock runs.
    void startWith(const json& phones) {
        start(phones, false);
        records = std::make_unique<ConnectionRegistry>(*kite.registry);
        pieces = std::make_unique<test::KiteRecords>(kite);
        support = std::make_unique<SupportCheck>(
            state, kite.clock,
            [this](const Bytes& blob) {
                const auto query = *velaDecryptDictionary(blob);
                queries.push_back(query);
                state.srvResult.file(query["LocationId"], json{{"latest_fw_version", "V9"}});
            },
            pieces->cache, *records, SupportCheck::Popups{});
        sessions = std::make_unique<SessionStatus>(kite.settings->appSupportDir);
        reboot = std::make_unique<RebootWait>(state, rebootSteps, main, *kite.registry,
                                              pieces->cache, pieces->report, *sessions, nullptr);
        handler = std::make_unique<ConnectionHandler>(
            state, steps, main, *kite.registry, *records, *support, *reboot,
            [this](const std::string& l) { return dock_->getDeviceInfo(l); },
            ConnectionSetup{kite.settings->appSupportDir + "/ModelName.xml", "3.4.0", "2.9.4"});
        handler->observe(center_);
        ASSERT_TRUE(dock_->runPhoneDock());
    }
    // The dock exits first, and the handler, subscribed to center_ in startWith, is dropped before
    // the base fixture tears down.
    void TearDown() override {
        if (dock_) dock_->exitPhoneDock();
        handler.reset();
        DockTest::TearDown();
    }
    // Pumps the main thread until the exact step is recorded. After a limit of 20 it returns
    // false, which each ASSERT turns into a failure.
    bool runUntilStep(const std::string& step) {
        return main.runUntil([&] { return steps.saw(step); }, 20);
    }

    class NoReboot final : public RebootSteps {
        void downloadCanceledUIUpdate() override {}
        void unexpectedErrorAlert(int) override {}
        void disconnectedDevice(const std::string&) override {}
        void removeDeviceItemWithLocationId(const std::string&) {}
        void removeDeviceListEntry(const std::string&) override {}
        void repairRestore(const std::optional<std::string>&) override {}
        void setupPhoneDock() override {}
        void upgradeCompletedUITimeout() override {}
        bool checkForShowViewsOfRestore() override { return false; }
        void upgradePhoneNotBack(const std::string&) override {}
    } rebootSteps;
    // Declaration order matters: main takes kite.clock, and the pointers come last so they are
    // destroyed before the state, recorder and scratch folder they refer to.
    test::KiteScratch kite;
    ManualMainThread main{kite.clock};
    KiteState state;
    ConnectionRecorder steps;
    std::vector<json> queries;
    std::unique_ptr<ConnectionRegistry> records;
    std::unique_ptr<test::KiteRecords> pieces;
    std::unique_ptr<SupportCheck> support;
    std::unique_ptr<SessionStatus> sessions;
    std::unique_ptr<RebootWait> reboot;
    std::unique_ptr<ConnectionHandler> handler;
};

// Only the phone with a productCode is listed and queried. The phone with just an IMEI reaches the
// connected state but is never added.
TEST_F(KiteConnection, OurPhoneIsRegisteredAndListedAndAForeignOneIsNot) {
    startWith(json::array({{{"id", "ours"}, {"productCode", "BRX-A100ZKABRX"}},
                           {{"id", "foreign"}, {"imei", "356789012345600"}}}));
    const auto ours = location("ours");
    ASSERT_TRUE(runUntilStep("add " + ours)) << ::testing::PrintToString(steps.all());
    ASSERT_TRUE(recorder_.waitForState(location("foreign"), dock::kStateConnected));
    main.runUntil([&] { return false; }, 0.5);  // let the foreign report finish

    EXPECT_TRUE(steps.saw("load upgrade"));
    EXPECT_TRUE(steps.saw("backToList"));
    EXPECT_FALSE(steps.saw("add " + location("foreign")));
    ASSERT_EQ(queries.size(), 1u);  // the foreign phone is never asked about
    EXPECT_EQ(queries[0]["LocationId"], ours);
    EXPECT_EQ(queries[0]["FactoryBinary"], false);

    // The registry is re-read so the checks see what the handler saved: the version in server form
    // and the last-connected marker.
    kite.registry->reLoadDeviceInfoFile();
    const auto& records = kite.registry->devices();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].version_1, "002.009.004.000") << records[0].archive().dump();
    EXPECT_EQ(records[0].isLastConenctedWithKite, "YES");
    EXPECT_EQ(records[0].deviceInfo["IMEI"], steps.listed[ours]["IMEI"]);

    ASSERT_TRUE(sim().control("unplug ours"));
    ASSERT_TRUE(runUntilStep("remove " + ours));
    EXPECT_TRUE(steps.saw("disconnected " + ours));
    EXPECT_TRUE(steps.listed.empty());
}

TEST_F(KiteConnection, WithoutInternetNothingIsListed) {
    // Set before startWith, so the handler already sees no internet when the phone connects; the
    // 0.5 wait gives it time to act.
    steps.internet = false;
    startWith(json::array({{{"id", "ours"}, {"productCode", "BRX-A100ZKABRX"}}}));
    ASSERT_TRUE(recorder_.waitForState(location("ours"), dock::kStateConnected));
    main.runUntil([&] { return false; }, 0.5);
    EXPECT_TRUE(steps.listed.empty());
    EXPECT_TRUE(queries.empty());
}

// With ours as the run device and a reboot wait started, unplugging only closes the popups. The
// phone is neither disconnected nor removed from the list.
TEST_F(KiteConnection, DisconnectOfTheRebootingPhoneIsIgnoredUntilItsCdRomWasSeen) {
    startWith(json::array({{{"id", "ours"}, {"productCode", "BRX-A100ZKABRX"}}}));
    const auto ours = location("ours");
    ASSERT_TRUE(runUntilStep("add " + ours));
    UIDeviceInfo run;
    run.locationId = ours;
    run.model = "none";
    state.setRunDevice(run);
    reboot->startRebootWait(false, false);
    ASSERT_TRUE(sim().control("unplug ours"));
    ASSERT_TRUE(runUntilStep("closePopups"));
    EXPECT_FALSE(steps.saw("disconnected " + ours));
    EXPECT_FALSE(steps.saw("remove " + ours));
}

}  // namespace
}  // namespace brx::kite
