/*
 * Unit tests for the settings objects, run against a scratch home. Each test points HOME at a
 * fresh temporary folder and clears the XDG and server-override variables, so results come only
 * from the files the test writes. Flag files in ~/.local/share/BRXSoftwareUpdate pick the server
 * set and test modes. A preferences plist under ~/.config can move user data elsewhere, and
 * Info.plist values supply the initial versions and product ids. Further tests cover the server
 * base override, the app settings written at first start and the AppVersions archive round trip.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <stdlib.h>
#include "platform/log.h"

#include "common/settings/app_settings.h"
#include "common/settings/global_settings.h"
#include "platform/archive.h"
#include "platform/file_util.h"
#include "platform/plist.h"

namespace brx {

class SettingsTest : public ::testing::Test {
  protected:
    // The folder is named after the test, and removing it first clears leftovers of an earlier run
    // of the same test.
    void SetUp() override {
        root = ::testing::TempDir() + "settings_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
        removeTree(root);
        home = joinPath(root, "home");
        makeDirectories(joinPath(home, ".config"));
        makeDirectories(joinPath(home, ".local/share/BRXSoftwareUpdate"));
        // With HOME overwritten and XDG_* unset, the derived folders follow the scratch home, as
        // the flag-folder assertion below confirms.
        setenv("HOME", home.c_str(), 1);
        unsetenv("XDG_CONFIG_HOME");
        unsetenv("XDG_DATA_HOME");
        unsetenv("BRX_SERVER_BASE_URL");
    }
    void TearDown() override { removeTree(root); }
    // Flags are empty files: only their presence in the flag folder counts.
    void flag(const std::string& name) {
        writeFileAtomically(joinPath(home, ".local/share/BRXSoftwareUpdate/" + name), {});
    }
    // Builds fresh settings on each call, so files written before the call are picked up.
    KiteGlobalSettings kite() {
        return KiteGlobalSettings(config, Folders::current(config.kiteBundleIdentifier));
    }
    std::string root, home;
    Configuration config;
};

TEST_F(SettingsTest, ServerFlagsChooseTheEndpointSet) {
    struct Case {
        std::vector<std::string> flags;
        std::string host;
        bool running;
        std::string mode;
    };
    // No flag gives production over https in mode 2. The binary-down test flag keeps production
    // but sets mode 1. A staging or development flag gives http for the binary URL and clears
    // isRunningServer, and with both flags development wins.
    for (const auto& c :
         {Case{{}, config.productionFrontServer, true, "2"},
          Case{{".binaryDownTestModeFlag"}, config.productionFrontServer, true, "1"},
          Case{{".stagingServerFlag"}, config.stagingServer, false, "2"},
          Case{{".stagingServerFlag", ".developmentServerFlag"},
               config.developmentServer,
               false,
               "2"}}) {
        // Clearing the flag folder keeps one case's flags from leaking into the next.
        removeTree(joinPath(home, ".local/share/BRXSoftwareUpdate"));
        makeDirectories(joinPath(home, ".local/share/BRXSoftwareUpdate"));
        for (const auto& f : c.flags) flag(f);
        KiteGlobalSettings s = kite();
        // The inform URL stays https for every set; only the binary download URL switches scheme.
        EXPECT_EQ(s.zuv_downloadbinaryinform_url,
                  "https://" + c.host + "/ZUV_DownloadBinaryInform.do");
        EXPECT_EQ(s.zuv_downloadbinary_url,
                  (c.running ? "https://" : "http://") + c.host + "/ZUV_DownloadBinary.do");
        EXPECT_EQ(s.isRunningServer, c.running);
        EXPECT_EQ(s.serviceMode, c.mode);
    }
}

TEST_F(SettingsTest, KiteHomePathMovesEveryFileButNotTheFlagFolder) {
    std::string other = joinPath(root, "elsewhere");
    writePlistFile(joinPath(home, ".config/" + config.kiteBundleIdentifier + ".plist"),
                   {{"preferenceKiteHomePath", other}});
    flag(".testIgnoreBattery");
    KiteGlobalSettings s = kite();
    const std::string support = other + "/Brellix Software Update";
    EXPECT_EQ(s.appSupportDir, support);
    EXPECT_EQ(s.deviceInfoFileFullPath, support + "/.devices.info");
    EXPECT_EQ(s.firmwareDownDir, support + "/.preDown");
    EXPECT_EQ(s.facotryFirmwareDownDir, support + "/.preDownFactory");
    EXPECT_EQ(s.connectionLockPath, support + "/.connecting");
    EXPECT_EQ(s.ModelInfoFileFullPath, support + "/.tmp/ModelName.txt");
    // The home path moves appSupportDir and every file under it, but the flag folder stays in the
    // real home, so test flags still apply.
    EXPECT_EQ(s.folders.flagFolder, home + "/.local/share/BRXSoftwareUpdate");
    EXPECT_TRUE(s.isTestIgnoreBattery);
    EXPECT_TRUE(s.isTestModeWithFile(".testIgnoreBattery"));
    EXPECT_FALSE(s.isTestModeWithFile(".testAlwaysUpgrade"));
}

TEST_F(SettingsTest, UnreadablePreferencesFallBackToHome) {
    // The plist is truncated and unreadable, so the home path preference is ignored and data stays
    // under the home.
    writeFileAtomically(joinPath(home, ".config/" + config.kiteBundleIdentifier + ".plist"),
                        toBytes("<plist><dict><key>x</key>"));
    EXPECT_EQ(kite().appSupportDir, home + "/Brellix Software Update");
}

TEST_F(SettingsTest, ServerBaseOverrideKeepsPathsOfEverySet) {
    setenv("BRX_SERVER_BASE_URL", "http://127.0.0.1:18080/", 1);
    KiteGlobalSettings s = kite();
    EXPECT_EQ(s.zuv_downloadgeneratenonce_url,
              "http://127.0.0.1:18080/ZUV_DownloadGenerateNonce.do");
    EXPECT_EQ(s.zuv_downloadbinary_url, "http://127.0.0.1:18080/ZUV_DownloadBinary.do");
    // An empty info plist is enough for the endpoint checks.
    WrenGlobalSettings w(config, Folders::current(config.kiteBundleIdentifier), {});
    EXPECT_EQ(w.zuv_downloadapplication_url, "http://127.0.0.1:18080/ZUV_DownloadApplication.do");
    EXPECT_EQ(w.xmlDownServer_url, "http://127.0.0.1:18080/device/list");
    EXPECT_EQ(applyServerBaseOverride("https://h:1/a/b.do?x=1"),
              "http://127.0.0.1:18080/a/b.do?x=1");
}

TEST_F(SettingsTest, WrenSettingsAndInstalledVersions) {
    // These two flags put Wren in test mode and point the device list at the test server.
    flag(".applicationDownTestModeFlag");
    flag(".xmlDownServerTestModeFlag");
    nlohmann::json info = {{"Initial Wren Version", "1.0.1"},
                           {"Initial Kite Version", "1.0.2"},
                           {"Initial Plugin Version", "1.0.3"}};
    WrenGlobalSettings w(config, Folders::current(config.kiteBundleIdentifier), info);
    EXPECT_EQ(w.serviceMode, "test");
    EXPECT_EQ(w.xmlDownServer_url, "http://" + config.deviceListTestServer + "/device/list");
    // Wren's firmware folder is "down" under appSupportDir, unlike Kite's .preDown.
    EXPECT_EQ(w.firmwareDownDir, w.appSupportDir + "/down");
    EXPECT_EQ(WrenVersion(w), "1.0.1");
    EXPECT_EQ(vsmVersion(w), "1.0.3");
    // Once Kite.app has an Info.plist, its CFBundleShortVersionString replaces the initial Kite
    // version.
    makeDirectories(joinPath(w.KiteFullPath, "Contents"));
    writePlistFile(joinPath(w.KiteFullPath, "Contents/Info.plist"),
                   {{"CFBundleShortVersionString", "3.4.5"}});
    EXPECT_EQ(KiteVersion(w), "3.4.5");
    // A bundle folder without an Info.plist falls back to the initial plugin version, 1.0.3.
    makeDirectories(joinPath(w.appSupportDir, "VELADEV.bundle/Contents"));  // no Info.plist
    EXPECT_EQ(vdmVersion(w), "1.0.3");
}

TEST(ConfigurationTest, SupportedProductIdListsComeFromTheInfoPlist) {
    // With no lists in the plist there are no built-in ids.
    Configuration none = Configuration::fromInfoPlist(nlohmann::json::object());
    EXPECT_TRUE(none.supportedDeviceModemPids.empty());  // no built-in phone
    EXPECT_TRUE(none.supportedDeviceCdPids.empty());
    EXPECT_TRUE(none.supportedDeviceRepairModemPids.empty());

    // Covers each accepted form: integers, decimal or hex strings, and a dictionary whose values
    // are taken in order. The string "twelve" and the boolean are dropped.
    auto parsed = parsePlist(R"(<plist><dict>
        <key>Supported Device Modem PID</key><array><integer>7</integer><string>0x0009</string>
            <string>twelve</string><true/></array>
        <key>Supported Device CD PID</key><array><string>21</string></array>
        <key>Supported Device Repair Modem PID</key>
            <dict><key>first</key><integer>8</integer><key>second</key><integer>10</integer></dict>
        </dict></plist>)");
    ASSERT_TRUE(parsed);
    Configuration c = Configuration::fromInfoPlist(*parsed);
    EXPECT_EQ(c.supportedDeviceModemPids, (std::vector<int>{7, 9}));  // entries that are no id go
    EXPECT_EQ(c.supportedDeviceCdPids, (std::vector<int>{21}));
    EXPECT_EQ(c.supportedDeviceRepairModemPids, (std::vector<int>{8, 10}));
}

TEST_F(SettingsTest, MissingInitialVersionsStayUnknown) {
    std::vector<std::string> lines;
    // Captures log lines so the warning can be checked; the previous sink is restored before the
    // assertions.
    auto old = setLogSink([&](const std::string& l) { lines.push_back(l); });
    // A non-string value counts as missing, so the initial Kite version stays empty.
    WrenGlobalSettings w(config, Folders::current(config.kiteBundleIdentifier),
                         {{"Initial Kite Version", 7}});  // not a string: missing as well
    setLogSink(old);
    EXPECT_EQ(w.initialKiteVersion, "");
    // Without initial versions or installed bundles, every version reads as empty.
    EXPECT_EQ(WrenVersion(w), "");
    EXPECT_EQ(KiteVersion(w), "");
    EXPECT_EQ(vsmVersion(w), "");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Info.plist has no \"Initial Plugin Version\""),
              lines.end());
}

TEST_F(SettingsTest, AppSettingsDefaultsAreWrittenAtFirstStart) {
    std::string support = joinPath(home, "Brellix Software Update");
    std::string path = joinPath(support, ".appSettings.info");
    // The first load creates the file with the defaults, so the saved archive equals a default
    // AppSettings.
    AppSettings s = AppSettings::loadOrCreate(path);
    EXPECT_TRUE(s.autoCheckForUpgrade);
    auto saved = readArchiveFile(path);
    ASSERT_TRUE(saved);
    EXPECT_EQ(*saved, AppSettings{}.toArchive());

    s.autoCheckForUpgrade = false;
    s.launchKSKWhenCompatibleMode = true;
    ASSERT_TRUE(s.save(path));
    AppSettings back = AppSettings::loadOrCreate(path);
    EXPECT_FALSE(back.autoCheckForUpgrade);
    EXPECT_TRUE(back.launchKSKWhenCompatibleMode);

    // Garbage content loads as the defaults and is overwritten, so the strict load after it
    // succeeds.
    writeFileAtomically(path, toBytes("garbage"));
    EXPECT_TRUE(AppSettings::loadOrCreate(path).autoCheckForUpgrade);
    EXPECT_TRUE(AppSettings::load(path));  // rewritten with the defaults
}

TEST(AppVersions, ArchiveRoundTrip) {
    AppVersions v{"1", "2", "3", "4"};
    // Fields map in order: the first constructor value is deviceDriverVersion and the fourth is
    // KiteVersion.
    AppVersions back = AppVersions::fromArchive(*unarchiveValue(archiveValue(v.toArchive())));
    EXPECT_EQ(back.KiteVersion, "4");
    EXPECT_EQ(back.deviceDriverVersion, "1");
}

}  // namespace brx
