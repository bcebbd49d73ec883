// The whole software update over the real pieces: Wren's update check downloads newer zips of
// Wren, Kite and both plugins from velasim (built from the staged bundles), and the updater
// installs them from the arguments Wren hands over, then starts Wren; a damaged Kite zip leaves
// the old installation whole and starts the old Wren again.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "common/settings/configuration.h"
#include "common/settings/folders.h"
#include "common/settings/global_settings.h"
#include "platform/file_util.h"
#include "platform/plist.h"
#include "tools/velasim/fixture/velasim_fixture.h"
#include "updater/core/wren_updater.h"
#include "wren/install/update_kite_package.h"

namespace brx::updater::test {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// Every application type is served at this version; setup checks that no installed piece already
// has it, so finding it afterwards means the update replaced that piece.
constexpr const char* kServed = "9.0.0";
// The installed set, copied from the stage at setup. Wren's zip carries both Wren.app and Wren
// Updater.app, so these five pieces arrive in four downloaded files.
const Strings kPieces = {"Wren.app", "Wren Updater.app", "Kite.app", "VELASRV.bundle",
                         "VELADEV.bundle"};

// Answers Wren's update check the way an unattended "install now" would: it declines to go on
// without a network, accepts installing at once, and shows nothing.
struct InstallNow : wren::UpdateScreens {
    bool askContinueWithoutNetwork() override { return false; }
    void showUpdateProgress() override {}
    void setUpdateProgress(double) override {}
    void hideUpdateProgress() override {}
    void showUpToDate() override {}
    void setUpdatePiece(const wren::UpdatePiece&, std::size_t, std::size_t) override {}
    void showUpdateThroughPackageManager(const std::vector<std::string>&) override {}
    void showServerError(int) override {}
    bool askInstallNow(const std::vector<wren::UpdatePiece>&) override { return true; }
};

// Updater screens with no window; each alert's message is kept so the tests can count the alerts
// and read them.
struct NoWindow : UpdaterScreens {
    Strings alerts;
    void initUI() override {}
    void showWindow() override {}
    void setProgress(double) override {}
    void showCancelling(const std::string&) override {}
    void showOutcome(const std::string&) override {}
    void alertWithMessage(const std::string& m) override { alerts.push_back(m); }
};

class ServedUpdate : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp fills in the X's in place, so the pattern must be a writable array; root_ takes
        // the name it produced.
        char pattern[] = "/tmp/brx-served-update-XXXXXX";
        ASSERT_TRUE(::mkdtemp(pattern));
        root_ = pattern;
        VelasimFixture::Options options;
        // Velasim builds its served zips from the staged bundles, with each application type given
        // the version kServed.
        options.extraArgs = {"--app-stage", BRX_STAGE_DIR};
        for (const char* type : {"wren", "kite", "MAC VDM", "MAC VSM"}) {
            options.extraArgs.push_back("--app-version");
            options.extraArgs.push_back(std::string(type) + "=" + kServed);
        }
        sim_ = std::make_unique<VelasimFixture>(options);
        // When velasim did not start, setup stops here with its error.
        ASSERT_TRUE(sim_->ok()) << sim_->error();

        folders_.baseFolder = root_;
        folders_.appSupportDir = joinPath(root_, kAppSupportFolderName);
        folders_.flagFolder = joinPath(root_, "flags");
        // The installed set: the staged pieces as they are (an older version than the served).
        fs::create_directories(folders_.appSupportDir);
        for (const auto& piece : kPieces) {
            // copy_symlinks keeps the links inside the bundles as links, so the installed copy
            // matches the stage.
            fs::copy(joinPath(BRX_STAGE_DIR, piece), joinPath(folders_.appSupportDir, piece),
                     fs::copy_options::recursive | fs::copy_options::copy_symlinks);
            // Without this guard, a piece that already had kServed would pass the update test
            // without being replaced.
            ASSERT_NE(versionOf(piece), kServed) << piece;
        }
        config_ = Configuration{};
        wrenSettings_ = std::make_unique<WrenGlobalSettings>(
            config_, folders_,
            nlohmann::json{{"Initial Wren Version", "0.0.1"},
                           {"Initial Kite Version", "0.0.1"},
                           {"Initial Plugin Version", "0.0.1"}});
        // All three download addresses point at velasim's HTTP server, so the check talks to
        // nothing else.
        const std::string base = sim_->httpUrl();
        wrenSettings_->zuv_downloadapplicationinform_url =
            base + "/ZUV_DownloadApplicationInform.do";
        wrenSettings_->zuv_downloadapplicationinit_url = base + "/ZUV_DownloadApplicationInit.do";
        wrenSettings_->zuv_downloadapplication_url = base + "/ZUV_DownloadApplication.do";
    }
    void TearDown() override {
        sim_.reset();
        fs::remove_all(root_);
    }

    std::string versionOf(const std::string& piece) const {
        return plistString(joinPath(joinPath(folders_.appSupportDir, piece), "Contents/Info.plist"),
                           "CFBundleShortVersionString");
    }
    // Downloads land here; both tests expect it to be empty once the updater has finished.
    std::string tmp() const { return joinPath(folders_.appSupportDir, ".tmp"); }

    // Wren's update check with "install now": the arguments it starts the updater with.
    Strings checkAndHandOver() {
        // The check runs on a manual main thread driven by a virtual clock: its work advances only
        // while runUntil below pumps it.
        VirtualClock clock;
        ManualMainThread main(clock);
        InstallNow screens;
        wren::UpdateEnvironment env;
        env.install.settings = wrenSettings_.get();
        env.install.clock = &clock;
        env.install.packageServiceBase = sim_->httpUrl();
        env.main = &main;
        env.screens = &screens;
        env.internetReachable = [] { return true; };
        bool done = false;
        Strings files, versions, arguments;
        // The completion receives the downloaded file names and their versions; its flag is
        // ignored. Setting done ends the wait.
        wren::UpdateKitePackage check(env, true, [&](const Strings& f, const Strings& v, bool) {
            files = f;
            versions = v;
            done = true;
        });
        check.checkSoftwareUpdate();
        EXPECT_TRUE(main.runUntil([&] { return done; }, 120.0));
        // Four files: Wren with its updater, Kite, and the two plugins.
        EXPECT_EQ(files.size(), 4u);  // Wren (with its updater), Kite and the two plugins
        for (const auto& f : files) EXPECT_TRUE(fileExists(joinPath(tmp(), f))) << f;
        // The launcher records the arguments instead of starting a process, and returns true so
        // that the hand-over counts as done.
        EXPECT_TRUE(wren::launchWrenUpdater(*wrenSettings_, files, versions, true,
                                            [&](const std::string&, const Strings& args) {
                                                arguments = args;
                                                return true;
                                            }));
        return arguments;
    }

    // The updater run to its end; the Wren it started, with the version installed then.
    Strings runUpdater(const Strings& arguments, NoWindow& screens) {
        VirtualClock clock;
        ManualMainThread main(clock);
        Strings launched;
        bool quit = false;
        UpdaterEnvironment env;
        env.main = &main;
        env.screens = &screens;
        // No application is reported as running, so the updater never waits for one to quit.
        env.isRunning = [](const std::string&) { return false; };
        // The version is read from the launched bundle at launch time, so each entry shows which
        // Wren was started: the old one or the new one.
        env.launch = [&](const std::string& path) {
            launched.push_back(
                path + "@" +
                plistString(joinPath(path, "Contents/Info.plist"), "CFBundleShortVersionString"));
            return true;
        };
        // Quitting is the updater's last act, so it ends the wait.
        env.quit = [&] { quit = true; };
        WrenUpdater updater(WrenUpdaterGlobalSettings(config_, folders_), env);
        updater.applicationDidFinishLaunching(arguments);
        EXPECT_TRUE(main.runUntil([&] { return quit; }, 120.0));
        return launched;
    }

    std::string root_;
    std::unique_ptr<VelasimFixture> sim_;
    Folders folders_;
    Configuration config_;
    std::unique_ptr<WrenGlobalSettings> wrenSettings_;
};

TEST_F(ServedUpdate, TheUpdaterInstallsEveryServedPieceAndStartsTheNewWren) {
    const Strings arguments = checkAndHandOver();
    ASSERT_FALSE(arguments.empty());
    NoWindow screens;
    const Strings launched = runUpdater(arguments, screens);
    // A complete update raises no alert.
    EXPECT_TRUE(screens.alerts.empty());
    for (const auto& piece : kPieces) EXPECT_EQ(versionOf(piece), kServed) << piece;
    // The new Kite program is in place (the swap brought the whole application).
    EXPECT_TRUE(
        fs::is_regular_file(joinPath(folders_.appSupportDir, "Kite.app/Contents/Linux/Kite")));
    // Exactly one launch: the new Wren, from its installed path.
    EXPECT_EQ(launched, Strings{joinPath(folders_.appSupportDir, "Wren.app") + "@" + kServed});
    // The downloaded zips are removed after a successful install.
    EXPECT_TRUE(sortedFolderEntries(tmp()).empty());
}

TEST_F(ServedUpdate, ADamagedKiteZipKeepsTheOldInstallationAndStartsTheOldWren) {
    std::map<std::string, std::string> before;
    for (const auto& piece : kPieces) before[piece] = versionOf(piece);
    const Strings arguments = checkAndHandOver();
    ASSERT_FALSE(arguments.empty());
    // The Kite download is cut short on disk before the updater runs.
    std::string kiteZip;
    // rfind at position 0 is a starts-with test on the file name.
    for (const auto& name : sortedFolderEntries(tmp()))
        if (name.rfind("KITE", 0) == 0) kiteZip = joinPath(tmp(), name);
    ASSERT_FALSE(kiteZip.empty());
    // Halving the file cuts the zip short, so the updater refuses it when it lists and checks the
    // archive.
    fs::resize_file(kiteZip, fs::file_size(kiteZip) / 2);

    NoWindow screens;
    const Strings launched = runUpdater(arguments, screens);
    // The alert names what failed and says that the old versions are back.
    ASSERT_EQ(screens.alerts.size(), 1u);
    EXPECT_NE(screens.alerts[0].find("KITE_9.0.0.zip"), std::string::npos) << screens.alerts[0];
    EXPECT_NE(screens.alerts[0].find("versions you had before are back"), std::string::npos)
        << screens.alerts[0];
    // Every piece is back at its old version, as the transactional install's roll back promises.
    for (const auto& piece : kPieces) EXPECT_EQ(versionOf(piece), before[piece]) << piece;
    // Exactly one launch, and it is the old Wren.
    EXPECT_EQ(launched,
              Strings{joinPath(folders_.appSupportDir, "Wren.app") + "@" + before["Wren.app"]});
    // The downloads are removed after a failure too.
    EXPECT_TRUE(sortedFolderEntries(tmp()).empty());
}

}  // namespace
}  // namespace brx::updater::test
