// wrenctl as its users run it: the real binary as a child process against velasim on 127.0.0.1,
// its --json lines read back and checked.
#include <chrono>
#include <sstream>
#include <thread>

#include "common/registry/predownload_info.h"
#include "kite/core/fail_log.h"
#include "platform/child_process.h"
#include "wren/core/tests/wren_fixture.h"

namespace brx::wren::test {
namespace {

struct WrenctlRun {
    int exitStatus = -1;  // -1: did not end in time
    std::vector<json> events;
    std::string otherOutput;  // lines that are no events (shown when a check fails)
    std::vector<json> of(const std::string& kind) const {
        std::vector<json> out;
        for (const auto& e : events)
            if (e.value("event", "") == kind) out.push_back(e);
        return out;
    }
};

class Wrenctl : public WrenE2E {
  protected:
    WrenctlRun wrenctl(std::vector<std::string> args, double seconds = 60) {
        std::vector<std::string> argv = {std::string(BRX_BUILD_DIR) + "/bin/wrenctl",
                                         "--json",
                                         "--bundles",
                                         BRX_STAGE_DIR,
                                         "--log",
                                         (root_ / "wrenctl.log").string()};
        argv.insert(argv.end(), args.begin(), args.end());
        ChildProcess child;
        WrenctlRun run;
        if (!child.start(argv)) return run;
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        std::optional<int> status;
        while (!(status = child.tryWait()) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!status) {
            child.kill(SIGKILL);
            child.wait();
            return run;
        }
        run.exitStatus = *status;
        std::istringstream lines(child.output());
        for (std::string line; std::getline(lines, line);) {
            auto value = json::parse(line, nullptr, false);
            if (value.is_object() && value.contains("event"))
                run.events.push_back(value);
            else
                run.otherOutput += line + "\n";
        }
        return run;
    }
};

TEST_F(Wrenctl, PredownloadThenTheWeeklyCheck) {
    savePhones({registryPhone("BRX-A100", "35678901234561", kA100Old)});
    auto run = wrenctl({"predownload"});
    ASSERT_EQ(run.exitStatus, 0) << run.otherOutput;
    ASSERT_FALSE(run.of("downloading").empty());
    EXPECT_FALSE(run.of("progress").empty());
    auto windows = run.of("window");
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0]["window"], "downloaded");
    EXPECT_EQ(windows[0]["text"], "WREN_FirmDownComplete");
    EXPECT_EQ(windows[0]["arguments"], json::array({"BRX-A100"}));
    EXPECT_EQ(windows[0]["answer"], "WREN_UpgradeLater");
    const auto catalog = sim_->catalog();
    ASSERT_TRUE(catalog);
    const std::string file =
        joinPath(modelFolder("BRX-A100"), (*catalog)["packages"][0]["binary_name"]);
    EXPECT_TRUE(predownload::verifyDownloadInfo(predownload::infoPath(file), kA100Old));

    // The weekly check: due (no time stamps yet), silent, finds the package there; then not due.
    run = wrenctl({"check"});
    ASSERT_EQ(run.exitStatus, 0) << run.otherOutput;
    EXPECT_TRUE(run.of("window").empty());
    ASSERT_EQ(run.of("finished").size(), 1u);
    EXPECT_EQ(run.of("finished")[0]["result"], "done");
    run = wrenctl({"check"});
    ASSERT_EQ(run.exitStatus, 0) << run.otherOutput;
    EXPECT_EQ(run.of("finished")[0]["result"], "notDue");
}

TEST_F(Wrenctl, FailuresAndUsage) {
    savePhones({registryPhone("BRX-A100", "35678901234561", kA100Old)});
    ASSERT_TRUE(sim_->setFault(
        {{"path", "ZUV_DownloadBinaryInform.do"}, {"fault", "status"}, {"status", 503}}));
    auto run = wrenctl({"predownload"});
    EXPECT_EQ(run.exitStatus, 1) << run.otherOutput;
    ASSERT_EQ(run.of("error").size(), 1u);
    EXPECT_EQ(run.of("error")[0]["code"], -4);  // the plugin's "HTTP error"
    for (const std::vector<std::string>& bad : {std::vector<std::string>{"flash"},
                                                {"check", "--bootstrap", "BRX-A100:1"},
                                                {"predownload", "--bootstrap", "no-colon"},
                                                {}}) {
        EXPECT_EQ(wrenctl(bad).exitStatus, 2);
    }
}

TEST_F(Wrenctl, ResendKeepsWhatTheServerRefused) {
    kite::FailLog log(settings_->appSupportDir, clock_);
    ASSERT_TRUE(log.makeFailLog({{"ModelName", "BRX-A100"},
                                 {"Version", kA100Old},
                                 {"BuyerCode", "BX"},
                                 {"LocalCode", "BRX"},
                                 {"IMEI", "356789012345671"},
                                 {"UpgradeMode", "0"},
                                 {"WrenVersion", "1.0.0"},
                                 {"KiteVersion", "1.0.0"},
                                 {"ResultCode", "0"},
                                 {"LatestVersion", kA100New}}));
    ASSERT_TRUE(
        sim_->setFault({{"path", "ZUV_DownloadLog.do"}, {"fault", "status"}, {"status", 500}}));
    auto run = wrenctl({"resend"});
    EXPECT_EQ(run.exitStatus, 1) << run.otherOutput;
    ASSERT_EQ(run.of("log").size(), 1u);
    EXPECT_EQ(run.of("log")[0]["result"], "kept");
    run = wrenctl({"resend"});
    EXPECT_EQ(run.exitStatus, 0) << run.otherOutput;
    ASSERT_EQ(run.of("log").size(), 1u);
    EXPECT_EQ(run.of("log")[0]["result"], "sent");
    EXPECT_TRUE(sortedFolderEntries(joinPath(settings_->appSupportDir, "SendingFailLog")).empty());
    auto logs = sim_->logs();
    ASSERT_TRUE(logs);
    ASSERT_EQ(logs->size(), 1u);
    EXPECT_EQ((*logs)[0]["fields"]["LOG_IMEI_NUMBER"], "356789012345671");
}

}  // namespace
}  // namespace brx::wren::test
