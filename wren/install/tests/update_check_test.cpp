#include <gtest/gtest.h>

#include "wren/install/tests/install_fixture.h"
#include "wren/install/update_kite_package.h"

namespace brx::wren::test {
namespace {

// What the update windows showed, and the user's answer to "install now?".
class RecordingUpdateScreens final : public UpdateScreens {
  public:
    std::vector<std::string> calls;
    std::vector<std::string> pieces;  // "type version i/n" as the progress window named them
    bool installNow = true;
    std::function<void()> onProgress;
    bool askContinueWithoutNetwork() override {
        calls.push_back("noNetwork");
        return false;
    }
    void showUpdateProgress() override { calls.push_back("showProgress"); }
    void setUpdateProgress(double) override {
        if (onProgress) onProgress();
    }
    void hideUpdateProgress() override { calls.push_back("hideProgress"); }
    void setUpdatePiece(const UpdatePiece& piece, std::size_t index, std::size_t count) override {
        pieces.push_back(piece.type + " " + piece.version + " " + std::to_string(index + 1) + "/" +
                         std::to_string(count));
    }
    void showUpToDate() override { calls.push_back("upToDate"); }
    void showUpdateThroughPackageManager(const std::vector<std::string>& names) override {
        std::string line = "packageManager";
        for (const auto& n : names) line += " " + n;
        calls.push_back(line);
    }
    void showServerError(int code) override {
        calls.push_back("serverError " + std::to_string(code));
    }
    bool askInstallNow(const std::vector<UpdatePiece>& list) override {
        std::string line = "askInstallNow";
        for (const auto& n : list) line += " " + n.fileName;
        calls.push_back(line);
        return installNow;
    }
};

struct Result {
    bool done = false;
    std::vector<std::string> files, versions;
    bool silent = false;
};

class UpdateCheckTest : public InstallFixture {
  protected:
    void SetUp() override {
        InstallFixture::SetUp();
        if (HasFatalFailure()) return;
        main_ = std::make_unique<ManualMainThread>(clock_);
        // VELASRV.bundle is installed and current; VELADEV.bundle and Kite are missing (their
        // initial version 0.0.1 is older than the served ones), and so is Wren, whose zip holds
        // Wren.app and Wren Updater.app.
        InstallPlugin plugin(env_);
        EventLog log;
        plugin.installPluginProc(
            [&log](int tag, const std::string& v1, const json& v) { log.add(tag, v1, v); },
            pluginParam("MAC VSM", "0.0.1"), true);
        ASSERT_TRUE(log.first(InstallPlugin::kInstalled));
    }

    Result check(bool silent, bool reachable = true) {
        Result result;
        UpdateEnvironment env{env_, main_.get(), &screens_, [reachable] { return reachable; }, {}};
        UpdateKitePackage controller(env, silent,
                                     [&](const auto& files, const auto& versions, bool s) {
                                         result = {true, files, versions, s};
                                     });
        controller.checkSoftwareUpdate();
        main_->runUntil([&] { return result.done; }, 60.0);
        EXPECT_TRUE(result.done);
        return result;
    }

    std::unique_ptr<ManualMainThread> main_;
    RecordingUpdateScreens screens_;
};

TEST_F(UpdateCheckTest, DownloadsWhatIsNewerAndStartsTheUpdater) {
    const std::string wren = stagedVersion("Wren.app"), kite = stagedVersion("Kite.app"),
                      vdm = stagedVersion("VELADEV.bundle");
    const Result result = check(false);
    const std::vector<std::string> files = {"WREN_" + wren + ".zip", "KITE_" + kite + ".zip",
                                            "VELADEV_" + vdm + ".zip"};
    EXPECT_EQ(result.files, files);
    EXPECT_EQ(result.versions, (std::vector<std::string>{wren, kite, vdm}));
    EXPECT_FALSE(result.silent);
    EXPECT_EQ(screens_.calls, (std::vector<std::string>{
                                  "showProgress", "hideProgress",
                                  "askInstallNow " + files[0] + " " + files[1] + " " + files[2]}));
    // The progress named each piece as its download started.
    EXPECT_EQ(screens_.pieces, (std::vector<std::string>{"wren " + wren + " 1/3",
                                                          "kite " + kite + " 2/3",
                                                          "MAC VDM " + vdm + " 3/3"}));
    // The zips wait in the temporary folder, byte for byte as served, for the updater.
    EXPECT_TRUE(readText(tmp(files[0])) == readText(served("wren")["zip_path"]));
    EXPECT_TRUE(readText(tmp(files[1])) == readText(served("kite")["zip_path"]));
    EXPECT_TRUE(readText(tmp(files[2])) == readText(served("MAC VDM")["zip_path"]));

    std::string launchedPath;
    std::vector<std::string> launchedArgs;
    ASSERT_TRUE(
        launchWrenUpdater(*settings_, result.files, result.versions, result.silent,
                          [&](const std::string& path, const std::vector<std::string>& args) {
                              launchedPath = path;
                              launchedArgs = args;
                              return true;
                          }));
    EXPECT_EQ(launchedPath, appSupport("Wren Updater.app"));
    EXPECT_EQ(launchedArgs,
              (std::vector<std::string>{
                  "CALLER:WREN", "MESSAGE:" + files[0] + ":" + files[1] + ":" + files[2],
                  "MESSAGE2:" + wren + ":" + kite + ":" + vdm, "MESSAGE3:VERBOSEMODE"}));
    // Nothing to install: the updater is not started.
    EXPECT_FALSE(launchWrenUpdater(
        *settings_, {}, {}, true,
        [](const std::string&, const std::vector<std::string>&) { return true; }));
}

// An installation owned by the package manager: the check still asks the server, tells the user
// (silent or not) which newer versions the package manager will bring, and neither downloads nor
// writes anything into the installation.
TEST_F(UpdateCheckTest, PackageManagedInstallationOnlyTellsWhatIsNewer) {
    settings_->packageManaged = true;
    const auto before = sortedFolderEntries(settings_->bundlesDir);
    const std::string wren = stagedVersion("Wren.app"), kite = stagedVersion("Kite.app"),
                      vdm = stagedVersion("VELADEV.bundle");
    for (bool silent : {false, true}) {
        SCOPED_TRACE(silent ? "silent" : "verbose");
        screens_.calls.clear();
        const Result result = check(silent);
        EXPECT_TRUE(result.files.empty() && result.versions.empty());
        EXPECT_EQ(screens_.calls, (std::vector<std::string>{"packageManager wren " + wren +
                                                             " kite " + kite + " MAC VDM " +
                                                             vdm}));
        EXPECT_TRUE(sortedFolderEntries(tmp()).empty());
        EXPECT_EQ(sortedFolderEntries(settings_->bundlesDir), before);
    }
    // Even a direct install request leaves the installation untouched.
    InstallPlugin plugin(env_);
    EventLog log;
    plugin.installPluginProc(
        [&log](int tag, const std::string& v1, const json& v) { log.add(tag, v1, v); },
        pluginParam("MAC VDM", "0.0.1"), true);
    EXPECT_FALSE(log.first(InstallPlugin::kInstalled));
    EXPECT_FALSE(isDirectory(appSupport("VELADEV.bundle")));
}

TEST_F(UpdateCheckTest, LaterAndCancelRemoveEveryDownloadedZip) {
    screens_.installNow = false;
    Result later = check(true);
    EXPECT_TRUE(later.files.empty() && later.versions.empty());
    EXPECT_TRUE(later.silent);
    // Silent: no progress window, but the question is asked.
    ASSERT_EQ(screens_.calls.size(), 1u);
    EXPECT_EQ(screens_.calls[0].rfind("askInstallNow", 0), 0u);
    EXPECT_TRUE(sortedFolderEntries(tmp()).empty());

    // Cancel while the downloads run: whatever arrived is removed.
    screens_.calls.clear();
    screens_.installNow = true;
    ASSERT_TRUE(sim_->setFault({{"path", "ZUV_DownloadApplication.do"},
                                {"fault", "throttle"},
                                {"bytes_per_second", 4000000},
                                {"times", -1}}));
    Result cancelled;
    UpdateEnvironment env{env_, main_.get(), &screens_, [] { return true; }, {}};
    UpdateKitePackage controller(env, false, [&](const auto& files, const auto& versions, bool s) {
        cancelled = {true, files, versions, s};
    });
    int progress = 0;
    screens_.onProgress = [&] {
        if (++progress == 3) controller.downloadCancel();
    };
    controller.checkSoftwareUpdate();
    main_->runUntil([&] { return cancelled.done; }, 60.0);
    ASSERT_TRUE(cancelled.done);
    EXPECT_TRUE(cancelled.files.empty());
    EXPECT_TRUE(sortedFolderEntries(tmp()).empty());
}

TEST_F(UpdateCheckTest, NothingNewerOrAFailedPluginQueryEndsWithEmptyLists) {
    for (const char* type : {"wren", "kite", "MAC VDM", "MAC VSM"})
        ASSERT_TRUE(sim_->setAppVersion(type, "0.0.1"));
    Result silent = check(true);
    EXPECT_TRUE(silent.files.empty());
    EXPECT_TRUE(screens_.calls.empty());  // a silent check with nothing newer shows nothing

    Result interactive = check(false);
    EXPECT_TRUE(interactive.files.empty());
    EXPECT_EQ(screens_.calls, std::vector<std::string>{"upToDate"});

    screens_.calls.clear();
    ASSERT_TRUE(sim_->setAppVersion("kite", "50.0.0"));
    ASSERT_TRUE(sim_->setFault(
        {{"path", "ZUV_DownloadApplicationInform.do"}, {"fault", "status"}, {"status", 500}}));
    Result failed = check(false);
    EXPECT_TRUE(failed.files.empty());
    // The check the user started says why it ended, with the plugin's code for a failed version
    // question.
    EXPECT_EQ(screens_.calls, std::vector<std::string>{"serverError -1"});
    EXPECT_FALSE(fileExists(tmp("KITE_50.0.0.zip")));

    Result offline = check(true, false);
    EXPECT_TRUE(offline.files.empty());
}

}  // namespace
}  // namespace brx::wren::test
