#include <gtest/gtest.h>

#include <stdlib.h>
#include <filesystem>

#include "common/settings/app_settings.h"
#include "common/settings/global_settings.h"
#include "platform/child_process.h"
#include "platform/file_util.h"
#include "platform/plist.h"

namespace brx {
namespace {

namespace fs = std::filesystem;

// A fake installation of every bundle with its own version, a scratch home, and the probe program
// copied to where the real programs live.
class InstallationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = ::testing::TempDir() + "installation_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name();
        removeTree(root_);
        home_ = joinPath(root_, "home");
        ASSERT_TRUE(makeDirectories(joinPath(home_, ".config")));
        setenv("HOME", home_.c_str(), 1);
        unsetenv("XDG_CONFIG_HOME");
        unsetenv("XDG_DATA_HOME");
    }
    void TearDown() override { removeTree(root_); }

    // Wren.app 2.0.1 (with the initial versions 0.0.1), Kite.app 2.0.2, VELADEV.bundle 2.0.3,
    // VELASRV.bundle 2.0.4, Wren Updater.app, and bin/.
    void makeInstallation(const std::string& folder, bool packaged) {
        const std::vector<std::pair<std::string, std::string>> bundles = {
            {"Wren.app", "2.0.1"},
            {"Kite.app", "2.0.2"},
            {"VELADEV.bundle", "2.0.3"},
            {"VELASRV.bundle", "2.0.4"},
            {"Wren Updater.app", "2.0.5"}};
        for (const auto& [name, version] : bundles) {
            const std::string contents = joinPath(joinPath(folder, name), "Contents");
            ASSERT_TRUE(makeDirectories(joinPath(contents, "Linux")));
            nlohmann::json info = {{"CFBundleShortVersionString", version}};
            if (name == "Wren.app")
                info.update({{"Initial Wren Version", "0.0.1"},
                             {"Initial Kite Version", "0.0.1"},
                             {"Initial Plugin Version", "0.0.1"}});
            ASSERT_TRUE(writePlistFile(joinPath(contents, "Info.plist"), info));
        }
        ASSERT_TRUE(makeDirectories(joinPath(folder, "bin")));
        if (packaged) {
            ASSERT_TRUE(writeFileAtomically(joinPath(folder, kPackageMarkerName), {}));
        }
    }
    // Runs a copy of the probe at `path` (relative to the root); its JSON report.
    nlohmann::json runProbeAt(const std::string& path) {
        const std::string target = joinPath(root_, path);
        makeDirectories(parentPath(target));
        fs::copy_file(BRX_INSTALLATION_PROBE, target, fs::copy_options::overwrite_existing);
        std::string output;
        EXPECT_EQ(ChildProcess::run({target}, &output), 0) << output;
        const auto brace = output.rfind("\n{");
        const std::string line = output.substr(brace == std::string::npos ? 0 : brace + 1);
        auto report = nlohmann::json::parse(line, nullptr, false);
        EXPECT_TRUE(report.is_object()) << output;
        return report;
    }
    std::string path(const std::string& relative) const { return joinPath(root_, relative); }

    std::string root_, home_;
};

struct ProgramCase {
    std::string name;
    std::string installation;  // relative to the root
    std::string program;       // relative to the installation
    bool packaged;
    std::string version;  // the program's own
};

// The probe placed where Wren and wrenctl live: in the system package's folder and in a user's
// installation. Bundles come from the installation, user data from the home, the version from
// Wren's own Info.plist, and only the package is marked as managed.
TEST_F(InstallationTest, ProgramsTakeBundlesFromTheirInstallationAndDataFromTheUser) {
    const std::vector<ProgramCase> cases = {
        {"PackagedWren", "opt/brellix", "Wren.app/Contents/Linux/Wren", true, "2.0.1"},
        {"PackagedWrenctl", "opt/brellix", "bin/wrenctl", true, "2.0.1"},
        {"UserWren", "home/Brellix Software Update", "Wren.app/Contents/Linux/Wren", false,
         "2.0.1"},
        {"UserWrenctl", "home/Brellix Software Update", "bin/wrenctl", false, "2.0.1"},
        {"UserUpdater", "home/Brellix Software Update",
         "Wren Updater.app/Contents/Linux/Wren Updater", false, "2.0.5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        removeTree(path(c.installation));
        makeInstallation(path(c.installation), c.packaged);
        const auto r = runProbeAt(joinPath(c.installation, c.program));
        const std::string inst = path(c.installation);
        const std::string data = joinPath(home_, "Brellix Software Update");
        EXPECT_EQ(r.value("folder", ""), inst);
        EXPECT_EQ(r.value("packageManaged", !c.packaged), c.packaged);
        EXPECT_EQ(r.value("kite", ""), joinPath(inst, "Kite.app"));
        EXPECT_EQ(r.value("wren", ""), joinPath(inst, "Wren.app"));
        EXPECT_EQ(r.value("updater", ""), joinPath(inst, "Wren Updater.app"));
        EXPECT_EQ(r.value("wrenVersion", ""), "2.0.1");
        EXPECT_EQ(r.value("vdmVersion", ""), "2.0.3");
        EXPECT_EQ(r.value("vsmVersion", ""), "2.0.4");
        EXPECT_EQ(r.value("appSupportDir", ""), data);
        EXPECT_EQ(r.value("deviceInfo", ""), joinPath(data, ".devices.info"));
        EXPECT_EQ(r.value("appSettings", ""), joinPath(data, ".appSettings.info"));
        EXPECT_EQ(r.value("tmp", ""), joinPath(data, ".tmp"));
        // Its own bundle's version; wrenctl, outside a bundle, reads Wren.app's Info.plist.
        EXPECT_EQ(r.value("version", ""), c.version);
    }
}

// Paths that are no installation: a build tree's bin/ (no Wren.app or Kite.app beside it), a
// bundle-like path without Contents/Linux, a relative path. Their programs fall back to the
// user's folder for everything.
TEST_F(InstallationTest, ProgramsOutsideAnInstallationUseTheUserFolder) {
    ASSERT_TRUE(makeDirectories(path("build/stage/Brellix Software Update/Wren.app")));
    for (const std::string& program :
         {path("build/bin/wrenctl"), path("x/Wren.app/Linux/Wren"),
          path("x/Wren/Contents/Linux/Wren"), std::string("Wren.app/Contents/Linux/Wren"),
          std::string()}) {
        SCOPED_TRACE(program);
        const Installation i = Installation::ofProgram(program);
        EXPECT_TRUE(i.folder.empty());
        EXPECT_FALSE(i.packageManaged);
    }
    const auto r = runProbeAt("build/bin/wrenctl");
    const std::string data = joinPath(home_, "Brellix Software Update");
    EXPECT_EQ(r.value("folder", "?"), "");
    EXPECT_EQ(r.value("kite", ""), joinPath(data, "Kite.app"));
    EXPECT_EQ(r.value("updater", ""), joinPath(data, "Wren Updater.app"));
}

// A Kite home path moves the user's data, never the installation's bundles.
TEST_F(InstallationTest, KiteHomePathMovesDataButNotBundles) {
    makeInstallation(path("opt/brellix"), true);
    const std::string other = joinPath(root_, "elsewhere");
    ASSERT_TRUE(makeDirectories(other));
    Configuration config;
    ASSERT_TRUE(writePlistFile(joinPath(home_, ".config/" + config.kiteBundleIdentifier + ".plist"),
                               {{"preferenceKiteHomePath", other}}));
    const Installation i =
        Installation::ofProgram(path("opt/brellix/Wren.app/Contents/Linux/Wren"));
    WrenGlobalSettings s(config, Folders::current(config.kiteBundleIdentifier),
                         i.bundleInfoPlist("Wren.app"), i);
    EXPECT_EQ(s.appSupportDir, joinPath(other, "Brellix Software Update"));
    EXPECT_EQ(s.bundlesDir, path("opt/brellix"));
    EXPECT_EQ(s.KiteFullPath, path("opt/brellix/Kite.app"));
    EXPECT_EQ(s.autoCheckTimeStampFilePath,
              joinPath(joinPath(other, "Brellix Software Update"), ".checkTime.info"));
    EXPECT_TRUE(s.packageManaged);
    EXPECT_EQ(KiteVersion(s), "2.0.2");
}

}  // namespace
}  // namespace brx
