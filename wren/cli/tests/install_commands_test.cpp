// wrenctl's install commands as a child process against velasim serving the staged bundles.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/settings/app_settings.h"
#include "platform/child_process.h"
#include "platform/file_util.h"
#include "tools/velasim/fixture/velasim_fixture.h"

namespace brx::wren::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct CommandRun {
    int exitStatus = -1;
    std::vector<json> events;
    std::vector<json> of(const std::string& kind) const {
        std::vector<json> out;
        for (const auto& e : events)
            if (e.value("event", "") == kind) out.push_back(e);
        return out;
    }
};

class WrenctlInstall : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("wrenctl-install-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "home");
        setenv("HOME", (root_ / "home").c_str(), 1);
        setenv("XDG_DATA_HOME", (root_ / "home/.local/share").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root_ / "home/.config").c_str(), 1);
        unsetenv("BRX_CA_FILE");
        VelasimFixture::Options options;
        options.extraArgs = {"--app-stage", BRX_STAGE_DIR};
        sim_ = std::make_unique<VelasimFixture>(options);
        ASSERT_TRUE(sim_->ok()) << sim_->error();
        setenv("BRX_SERVER_BASE_URL", sim_->httpUrl().c_str(), 1);
        appSupport_ = (root_ / "home" / "Brellix Software Update").string();
    }
    void TearDown() override {
        sim_.reset();
        unsetenv("BRX_SERVER_BASE_URL");
        fs::remove_all(root_);
    }

    CommandRun wrenctl(std::vector<std::string> args) {
        std::vector<std::string> argv = {std::string(BRX_BUILD_DIR) + "/bin/wrenctl", "--json",
                                         "--log", (root_ / "wrenctl.log").string()};
        argv.insert(argv.end(), args.begin(), args.end());
        ChildProcess child;
        CommandRun run;
        if (!child.start(argv)) return run;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        std::optional<int> status;
        while (!(status = child.tryWait()) && std::chrono::steady_clock::now() < end) {
            child.output();  // keeps the pipe from filling up
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!status) {
            child.kill(SIGKILL);
            child.wait();
            return run;
        }
        run.exitStatus = *status;
        std::istringstream lines(child.output());
        for (std::string line; std::getline(lines, line);) {
            auto value = json::parse(line, nullptr, false);
            if (value.is_object() && value.contains("event")) run.events.push_back(value);
        }
        return run;
    }
    std::string staged(const std::string& bundle) {
        return bundleShortVersion(joinPath(BRX_STAGE_DIR, bundle));
    }

    fs::path root_;
    std::string appSupport_;
    std::unique_ptr<VelasimFixture> sim_;
};

TEST_F(WrenctlInstall, PluginsThenKiteThenTheUpdateCheck) {
    auto plugins = wrenctl({"install-plugins"});
    ASSERT_EQ(plugins.exitStatus, 0);
    ASSERT_EQ(plugins.of("installed").size(), 2u);
    EXPECT_FALSE(plugins.of("progress").empty());
    EXPECT_EQ(bundleShortVersion(joinPath(appSupport_, "VELADEV.bundle")),
              staged("VELADEV.bundle"));
    EXPECT_EQ(bundleShortVersion(joinPath(appSupport_, "VELASRV.bundle")),
              staged("VELASRV.bundle"));
    // Current now: nothing is installed again.
    auto again = wrenctl({"install-plugins"});
    ASSERT_EQ(again.exitStatus, 0);
    EXPECT_TRUE(again.of("installed").empty());

    auto kite = wrenctl({"install-kite"});
    ASSERT_EQ(kite.exitStatus, 0);
    EXPECT_EQ(bundleShortVersion(joinPath(appSupport_, "Kite.app")), staged("Kite.app"));

    // A newer plugin appears (and no newer Wren than the one wrenctl counts as installed); the
    // check downloads it and the user chooses later.
    ASSERT_TRUE(sim_->setAppVersion("wren", "0.0.0"));
    ASSERT_TRUE(sim_->setAppVersion("MAC VSM", "77.0.0"));
    auto later = wrenctl({"software-update"});
    ASSERT_EQ(later.exitStatus, 0);
    auto windows = later.of("window");
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0]["files"], json::array({"VELASRV_77.0.0.zip"}));
    EXPECT_EQ(windows[0]["answer"], "installLater");
    EXPECT_EQ(later.of("finished")[0]["result"], "nothingToInstall");
    EXPECT_TRUE(sortedFolderEntries(joinPath(appSupport_, ".tmp")).empty());
}

TEST_F(WrenctlInstall, UnknownCommandLineIsAUsageError) {
    EXPECT_EQ(wrenctl({"install-plugins", "install-kite"}).exitStatus, 2);
    EXPECT_EQ(wrenctl({"install-kite", "--bogus"}).exitStatus, 2);
}

}  // namespace
}  // namespace brx::wren::test
