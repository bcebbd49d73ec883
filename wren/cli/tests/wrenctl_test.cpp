// wrenctl as its users run it: the real binary as a child process against velasim on 127.0.0.1,
// its --json lines read back and checked.
#include <cstdlib>
#include <string>
#include <vector>

#include "common/registry/predownload_info.h"
#include "kite/core/fail_log.h"
#include "testing/cli_run/cli_run.h"
#include "wren/core/tests/wren_fixture.h"

namespace brx::wren::test {
namespace {

using brx::test::ProgramRun;

class Wrenctl : public WrenE2E {
  protected:
    void SetUp() override {
        WrenE2E::SetUp();
        setenv("XDG_STATE_HOME", (root_ / "state").c_str(), 1);
    }
    void TearDown() override {
        unsetenv("XDG_STATE_HOME");
        WrenE2E::TearDown();
    }

    // wrenctl with the staged plugins and these arguments.
    std::vector<std::string> argv(const std::vector<std::string>& args) const {
        std::vector<std::string> all = {std::string(BRX_BUILD_DIR) + "/bin/wrenctl", "--bundles",
                                        BRX_STAGE_DIR};
        all.insert(all.end(), args.begin(), args.end());
        return all;
    }
    // A run with --json, its log in the test's folder.
    ProgramRun wrenctl(std::vector<std::string> args, double seconds = 60) {
        args.insert(args.begin(), {"--json", "--log", (root_ / "wrenctl.log").string()});
        return brx::test::runProgram(argv(args), root_, seconds);
    }
    std::vector<fs::path> runLogs() const { return brx::test::runLogs(root_ / "state", "wrenctl"); }
};

TEST_F(Wrenctl, PredownloadThenTheWeeklyCheck) {
    savePhones({registryPhone("BRX-A100", "35678901234561", kA100Old)});
    auto run = wrenctl({"predownload"});
    ASSERT_EQ(run.exitStatus, 0) << run.shown();
    ASSERT_FALSE(run.named("downloading").empty());
    EXPECT_FALSE(run.named("progress").empty());
    auto windows = run.named("window");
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
    ASSERT_EQ(run.exitStatus, 0) << run.shown();
    EXPECT_TRUE(run.named("window").empty());
    ASSERT_EQ(run.named("finished").size(), 1u);
    EXPECT_EQ(run.named("finished")[0]["result"], "done");
    // It says what it found (it printed nothing before).
    const auto found = run.named("finished")[0].value("found", "");
    EXPECT_NE(found.find("BRX-A100"), std::string::npos) << found;
    EXPECT_NE(found.find("is downloaded already"), std::string::npos) << found;
    run = wrenctl({"check"});
    ASSERT_EQ(run.exitStatus, 0) << run.shown();
    EXPECT_EQ(run.named("finished")[0]["result"], "notDue");
}

TEST_F(Wrenctl, FailuresAndUsage) {
    savePhones({registryPhone("BRX-A100", "35678901234561", kA100Old)});
    ASSERT_TRUE(sim_->setFault(
        {{"path", "ZUV_DownloadBinaryInform.do"}, {"fault", "status"}, {"status", 503}}));
    auto run = wrenctl({"predownload"});
    EXPECT_EQ(run.exitStatus, 1) << run.shown();
    ASSERT_EQ(run.named("error").size(), 1u);
    EXPECT_EQ(run.named("error")[0]["code"], -4);  // the plugin's "HTTP error"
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
    EXPECT_EQ(run.exitStatus, 1) << run.shown();
    ASSERT_EQ(run.named("log").size(), 1u);
    EXPECT_EQ(run.named("log")[0]["result"], "kept");
    run = wrenctl({"resend"});
    EXPECT_EQ(run.exitStatus, 0) << run.shown();
    ASSERT_EQ(run.named("log").size(), 1u);
    EXPECT_EQ(run.named("log")[0]["result"], "sent");
    EXPECT_TRUE(sortedFolderEntries(joinPath(settings_->appSupportDir, "SendingFailLog")).empty());
    auto logs = sim_->logs();
    ASSERT_TRUE(logs);
    ASSERT_EQ(logs->size(), 1u);
    EXPECT_EQ((*logs)[0]["fields"]["LOG_IMEI_NUMBER"], "356789012345671");
}

// A run on a terminal without --log: the terminal shows the user's texts (Wren's window texts,
// the bar redrawn in place) and nothing of the log, which is in this run's own file.
TEST_F(Wrenctl, TerminalShowsOnlyTheUsersTextsAndTheLogGoesToItsFile) {
    savePhones({registryPhone("BRX-A100", "35678901234561", kA100Old)});
    const auto run = brx::test::runOnTerminal(argv({"predownload"}), 120);
    const auto& screen = run.screen;
    EXPECT_EQ(run.exitStatus, 0) << screen;
    EXPECT_NE(screen.find("Downloading new software for BRX-A100."), std::string::npos) << screen;
    EXPECT_NE(screen.find("\r["), std::string::npos) << "no progress bar: " << screen;
    EXPECT_NE(screen.find("The new software for BRX-A100 has been downloaded."),
              std::string::npos)
        << screen;
    EXPECT_NE(screen.find("[Later]"), std::string::npos) << screen;  // the answer given
    EXPECT_EQ(brx::test::logTextOnScreen(screen, "wrenctl", "WREN_"), "") << screen;

    const auto logs = runLogs();
    ASSERT_EQ(logs.size(), 1u);
    const auto log = brx::test::readWholeFile(logs[0]);
    EXPECT_NE(log.find("wrenctl predownload"), std::string::npos) << log.substr(0, 2000);
    EXPECT_NE(log.find("\"window\":\"downloaded\""), std::string::npos) << log.substr(0, 2000);
    EXPECT_NE(log.find("VELASERVER_"), std::string::npos);
    // Whole messages only at the debug level.
    EXPECT_EQ(log.find("HTTP BODY(send)"), std::string::npos);
}

// Standard output carries the user's texts (or one JSON object per line), standard error the
// errors and, after a failure, the log's path; the exit status tells the outcome.
TEST_F(Wrenctl, ErrorsOnStandardErrorAndOneJsonObjectPerLine) {
    savePhones({registryPhone("BRX-A100", "35678901234561", kA100Old)});
    ASSERT_TRUE(sim_->setFault({{"path", "ZUV_DownloadBinaryInform.do"},
                                {"fault", "status"},
                                {"status", 503},
                                {"times", 2}}));
    const std::string errorText = "wrenctl: The server could not complete the check (error -4).";
    const std::string logNamed =
        "wrenctl: the log of this run is " + (root_ / "state/BRXSoftwareUpdate/logs/wrenctl-").string();

    auto run = brx::test::runProgram(argv({"--json", "predownload"}), root_, 60);
    EXPECT_EQ(run.exitStatus, 1) << run.shown();
    EXPECT_TRUE(run.unparsed.empty()) << run.shown();
    for (const auto& e : run.events) EXPECT_TRUE(e.contains("event")) << e.dump();
    ASSERT_EQ(run.named("error").size(), 1u) << run.shown();
    EXPECT_EQ(run.named("error")[0]["code"], -4);
    ASSERT_EQ(run.named("finished").size(), 1u);
    EXPECT_EQ(run.named("finished")[0]["exit"], 1);
    EXPECT_NE(run.err.find(errorText), std::string::npos) << run.shown();
    EXPECT_NE(run.err.find(logNamed), std::string::npos) << run.shown();

    // Words without --json: the error only on standard error.
    run = brx::test::runProgram(argv({"predownload"}), root_, 60);
    EXPECT_EQ(run.exitStatus, 1) << run.shown();
    EXPECT_TRUE(run.events.empty()) << run.shown();
    EXPECT_EQ(run.out.find("wrenctl:"), std::string::npos) << run.shown();
    EXPECT_NE(run.out.find("Checking for new software for your phone"), std::string::npos) << run.shown();
    EXPECT_NE(run.err.find(errorText), std::string::npos) << run.shown();
    EXPECT_NE(run.err.find(logNamed), std::string::npos) << run.shown();

    // Success, not on a terminal: a bar line per 10 %, never a carriage return, nothing on
    // standard error.
    run = brx::test::runProgram(argv({"predownload"}), root_, 60);
    EXPECT_EQ(run.exitStatus, 0) << run.shown();
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out.find('\r'), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("The new software for BRX-A100 has been downloaded."),
              std::string::npos)
        << run.out;
    size_t bars = 0;
    for (const auto& line : run.unparsed) bars += line.rfind("[", 0) == 0;
    EXPECT_GE(bars, 1u) << run.out;
    EXPECT_LE(bars, 11u) << run.out;
    EXPECT_EQ(brx::test::logTextOnScreen(run.out, "wrenctl", "WREN_"), "") << run.out;
    // Three runs, three logs.
    EXPECT_EQ(runLogs().size(), 3u);
}

}  // namespace
}  // namespace brx::wren::test
