// Wren's launch: arguments, connectivity, the device list, free space, options and the
// bootstrap's model question. The device list and the model information come from velasim.
#include "wren/core/wren_startup.h"
#include "common/registry/model_name_xml.h"
#include "wren/core/tests/wren_fixture.h"
#include "wren/core/wren_http.h"

namespace brx::wren::test {
namespace {

// Prefixes are matched case-sensitively: the later "caller:lower" does not replace BOOTSTRAP. An
// empty "MESSAGE4:" gives an empty string, and MESSAGE2 keeps its inner space.
TEST(LaunchArguments, CallerConvention) {
    const auto c = parseLaunchArguments({"-psn_0", "CALLER:BOOTSTRAP", "MESSAGE:BRX-A100",
                                         "MESSAGE2:/media/user/BRX CD", "MESSAGE3:YES",
                                         "MESSAGE4:", "MESSAGE5:x", "caller:lower"});
    EXPECT_EQ(c.caller, "BOOTSTRAP");
    EXPECT_EQ(c.callerMessage, "BRX-A100");
    EXPECT_EQ(c.callerMessage2, "/media/user/BRX CD");
    EXPECT_EQ(c.callerMessage3, "YES");
    EXPECT_EQ(c.callerMessage4, "");
    EXPECT_TRUE(c.isBootstrap());
    EXPECT_FALSE(parseLaunchArguments({}).isBootstrap());
}

class Startup : public WrenE2E {
  protected:
    StartupEnvironment startupEnvironment() {
        StartupEnvironment env;
        env.settings = settings_.get();
        env.main = &main_;
        env.screens = &screens_;
        env.internetReachable = [this] { return internet_; };
        env.freeDiskSpace = [this] { return freeBytes_; };
        env.fetch = fetchText;
        // Asks velasim's device data endpoint directly; a failed fetch gives nullopt, and so does
        // an answer parseModelInfo rejects.
        env.queryModel = [this](const std::string& model) -> std::optional<ModelFeatures> {
            auto text = fetchText(sim_->httpUrl() + "/device/data?name=" + model);
            return text ? parseModelInfo(*text) : std::nullopt;
        };
        // Records whether the plugin check asked for new-style windows, instead of installing
        // anything.
        env.installPlugin = [this](bool newStyle) { installs_.push_back(newStyle); };
        // Counts the requests to quit instead of ending the process.
        env.terminate = [this] { ++terminated_; };
        return env;
    }
    std::vector<bool> installs_;
    int terminated_ = 0;
};

// The device list is written at launch while the connectivity check still reports offline; the
// startup only goes on at the first timer tick after internet_ turns true.
TEST_F(Startup, StoresTheDeviceListAndGoesOnOnceOnline) {
    internet_ = false;
    WrenStartup startup(startupEnvironment(), parseLaunchArguments({}));
    startup.applicationDidFinishLaunching();
    const std::string list = joinPath(settings_->appSupportDir, "ModelName.xml");
    EXPECT_EQ(deviceModelFullName(list, "BRX-A100"), "Brellix BRX-A100 (BRX-A100)");
    main_.advance(2 * WrenStartup::kInternetInterval);
    EXPECT_FALSE(startup.started());
    internet_ = true;
    main_.advance(WrenStartup::kInternetInterval);
    EXPECT_TRUE(startup.started());
    EXPECT_EQ(installs_, std::vector<bool>{true});
    // No further installs once started, so the connectivity timer stopped after its success.
    main_.advance(10 * WrenStartup::kInternetInterval);
    EXPECT_EQ(installs_.size(), 1u);  // the timer is gone
    EXPECT_EQ(terminated_, 0);
    // The options were saved with their defaults.
    auto options = AppSettings::load(settings_->appSettingFileFullPath);
    ASSERT_TRUE(options);
    EXPECT_TRUE(options->autoCheckForUpgrade);
    EXPECT_TRUE(options->launchKSKWhenPhoneIsInAnyMode);

    // A failing fetch keeps the stored list.
    ASSERT_TRUE(sim_->setFault({{"path", "device/list"}, {"fault", "status"}, {"status", 503}}));
    // A 503 on the list makes the fetch return false and leaves the file written earlier
    // unchanged.
    EXPECT_FALSE(startup.fetchDeviceList());
    EXPECT_EQ(deviceModelFullName(list, "BRX-A100"), "Brellix BRX-A100 (BRX-A100)");
}

// Counting the checks: one at launch, three more after three intervals, and the fifth after the
// fourth interval, which ends Wren with a single alert.
TEST_F(Startup, TheFifthFailedConnectivityCheckEndsWren) {
    internet_ = false;
    WrenStartup startup(startupEnvironment(), parseLaunchArguments({}));
    startup.applicationDidFinishLaunching();  // the first check runs at once
    main_.advance(3 * WrenStartup::kInternetInterval);
    EXPECT_EQ(terminated_, 0);
    main_.advance(WrenStartup::kInternetInterval);  // 20 s after the launch
    EXPECT_EQ(terminated_, 1);
    EXPECT_EQ(screens_.calls, std::vector<std::string>{"alert WREN_NoInternetConnection"});
    internet_ = true;
    // Coming back online after the end does not start anything.
    main_.advance(5 * WrenStartup::kInternetInterval);
    EXPECT_FALSE(startup.started());
}

// Each case builds a new WrenStartup but shares the fixture's counters, so they are reset first;
// startUp() is called directly here.
TEST_F(Startup, StartUpCases) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::uint64_t freeBytes;
        std::vector<bool> installs;  // the plugin check, with new-style windows or not
        int terminated;
        std::vector<std::string> calls;
    };
    // Free space equal to kMinimumFreeBytes passes and one byte less fails. MESSAGE4:YES selects
    // new-style windows. An unknown model quits with no alert, and a model without Kite neither
    // installs nor quits.
    const std::vector<Case> cases = {
        {"plain", {}, WrenStartup::kMinimumFreeBytes, {true}, 0, {}},
        {"no space", {}, WrenStartup::kMinimumFreeBytes - 1, {}, 1, {"alert WREN_NoDiskSpace"}},
        {"bootstrap, old windows",
         {"CALLER:BOOTSTRAP", "MESSAGE:BRX-A100"},
         1 << 30,
         {false},
         0,
         {}},
        {"bootstrap, new windows",
         {"CALLER:BOOTSTRAP", "MESSAGE:BRX-A100", "MESSAGE4:YES"},
         1 << 30,
         {true},
         0,
         {}},
        {"bootstrap, unknown model", {"CALLER:BOOTSTRAP", "MESSAGE:BRX-Z9"}, 1 << 30, {}, 1, {}},
        {"bootstrap, model without Kite",
         {"CALLER:BOOTSTRAP", "MESSAGE:BRX-K9"},
         1 << 30,
         {},
         0,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        installs_.clear();
        terminated_ = 0;
        screens_.calls.clear();
        freeBytes_ = c.freeBytes;
        WrenStartup startup(startupEnvironment(), parseLaunchArguments(c.arguments));
        startup.startUp();
        EXPECT_EQ(installs_, c.installs);
        EXPECT_EQ(terminated_, c.terminated);
        EXPECT_EQ(screens_.calls, c.calls);
    }
}

// Features are read only when Status is 200; a 404 status or text that is not XML gives nullopt,
// and a feature the answer leaves out, like the driver, comes back empty.
TEST(ModelInfo, ParsedOnlyFromAnAcceptedAnswer) {
    const std::string ok =
        "<VELAMsg><VELABody><Results><Status>200</Status></Results><Put>"
        "<FEATURE_KITE><SUPPORT><Data>TRUE</Data></SUPPORT></FEATURE_KITE>"
        "<FEATURE_KSK><SUPPORT><Data>TRUE</Data></SUPPORT><KSK_URL><Data>u</Data></KSK_URL>"
        "</FEATURE_KSK></Put></VELABody></VELAMsg>";
    auto f = parseModelInfo(ok);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->kite, "TRUE");
    EXPECT_EQ(f->ksk, "TRUE");
    EXPECT_EQ(f->kskUrl, "u");
    EXPECT_EQ(f->driver, "");
    EXPECT_FALSE(
        parseModelInfo("<VELAMsg><VELABody><Results><Status>404</Status></Results>"
                       "</VELABody></VELAMsg>"));
    EXPECT_FALSE(parseModelInfo("not xml"));
}

}  // namespace
}  // namespace brx::wren::test
