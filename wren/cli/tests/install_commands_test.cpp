// wrenctl's install commands as a child process in the shared scratch home, against velasim
// serving the staged bundles: the user's words on standard output (errors on standard error, the
// log in its file), or one JSON object per line with --json, and an exit status per outcome.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/settings/app_settings.h"
#include "platform/file_util.h"
#include "testing/cli_run/cli_run.h"
#include "testing/sim_home/sim_home.h"

namespace brx::wren::test {
namespace {

namespace fs = std::filesystem;
using brx::test::ProgramRun;
using nlohmann::json;

// Shared by the plain fixture and the parameterized one so both start the same scratch home. sim_
// points into home_ and is only valid while home_ exists.
class WrenctlInstallBase {
  protected:
    // The scratch home with velasim serving zips of the staged bundles.
    void startHome() {
        home_ = std::make_unique<brx::test::SimHome>("wrenctl_install");
        // ASSERT here only returns from startHome, but a fatal failure in SetUp keeps gtest from
        // running the test body.
        ASSERT_TRUE(home_->ok()) << home_->error();
        ASSERT_TRUE(home_->startVelasim(nullptr, {"--app-stage", BRX_STAGE_DIR})) << home_->error();
        sim_ = home_->velasim();
        // The folder in the scratch home where the install commands put bundles. installed() and
        // the row checks read versions from here.
        appSupport_ = (home_->home() / "Brellix Software Update").string();
    }

    // Puts the built program first: {"install-kite"} becomes {"<build>/bin/wrenctl",
    // "install-kite"}.
    static std::vector<std::string> argv(const std::vector<std::string>& args) {
        std::vector<std::string> all = {std::string(BRX_BUILD_DIR) + "/bin/wrenctl"};
        all.insert(all.end(), args.begin(), args.end());
        return all;
    }
    // A run with --json, its log in the scratch root.
    ProgramRun wrenctl(std::vector<std::string> args) {
        // Options go before the command, giving {"--json", "--log", "<root>/wrenctl.log",
        // "install-plugins"}. This matches what the usage-error test expects to be accepted.
        args.insert(args.begin(), {"--json", "--log", (home_->root() / "wrenctl.log").string()});
        return brx::test::runProgram(argv(args), home_->root(), 60);
    }
    // A run as a user types it: no --json, no --log.
    ProgramRun words(const std::vector<std::string>& args) {
        // Without --json, standard output is lines of words; without --log, the log goes to its
        // per-run file under the state home.
        return brx::test::runProgram(argv(args), home_->root(), 60);
    }
    // The version of the bundle velasim serves, read from the stage folder.
    std::string staged(const std::string& bundle) const {
        return bundleShortVersion(joinPath(BRX_STAGE_DIR, bundle));
    }
    // The version the command put in appSupport_, compared against staged() after each install.
    std::string installed(const std::string& bundle) const {
        return bundleShortVersion(joinPath(appSupport_, bundle));
    }

    std::unique_ptr<brx::test::SimHome> home_;
    VelasimFixture* sim_ = nullptr;
    std::string appSupport_;
};

class WrenctlInstall : public WrenctlInstallBase, public ::testing::Test {
  protected:
    // Each test gets a new home and a new velasim, so versions and faults from one test never
    // reach another.
    void SetUp() override { startHome(); }
    void TearDown() override { home_.reset(); }
};

// The steps depend on each other: the second install-plugins and the update check rely on the
// bundles installed just before them.
TEST_F(WrenctlInstall, PluginsThenKiteThenTheUpdateCheck) {
    auto plugins = wrenctl({"install-plugins"});
    ASSERT_EQ(plugins.exitStatus, 0) << plugins.shown();
    // One "installed" event per plugin, VELADEV and VELASRV.
    ASSERT_EQ(plugins.named("installed").size(), 2u);
    EXPECT_FALSE(plugins.named("progress").empty());
    EXPECT_EQ(installed("VELADEV.bundle"), staged("VELADEV.bundle"));
    EXPECT_EQ(installed("VELASRV.bundle"), staged("VELASRV.bundle"));
    // Current now: nothing is installed again.
    auto again = wrenctl({"install-plugins"});
    ASSERT_EQ(again.exitStatus, 0) << again.shown();
    // Installed versions now match the served ones, so the second run installs nothing and still
    // exits 0.
    EXPECT_TRUE(again.named("installed").empty());

    auto kite = wrenctl({"install-kite"});
    ASSERT_EQ(kite.exitStatus, 0) << kite.shown();
    EXPECT_EQ(installed("Kite.app"), staged("Kite.app"));

    // A newer plugin appears (and no newer Wren than the one wrenctl counts as installed); the
    // check downloads it and the user chooses later.
    ASSERT_TRUE(sim_->setAppVersion("wren", "0.0.0"));
    ASSERT_TRUE(sim_->setAppVersion("MAC VSM", "77.0.0"));
    auto later = wrenctl({"software-update"});
    ASSERT_EQ(later.exitStatus, 0) << later.shown();
    auto windows = later.named("window");
    ASSERT_EQ(windows.size(), 1u);
    // The window lists the downloaded zip by bundle name and version.
    EXPECT_EQ(windows[0]["files"], json::array({"VELASRV_77.0.0.zip"}));
    // Without --now the configured answer is "later", so nothing is installed and the result is
    // nothingToInstall.
    EXPECT_EQ(windows[0]["answer"], "installLater");
    EXPECT_EQ(later.named("finished")[0]["result"], "nothingToInstall");
    // After a "later" answer the download is not left in .tmp, unlike the --now row whose updater
    // fails.
    EXPECT_TRUE(sortedFolderEntries(joinPath(appSupport_, ".tmp")).empty());
}

TEST_F(WrenctlInstall, UnknownCommandLineIsAUsageError) {
    // Two commands in one run and an unknown option both give exit status 2.
    EXPECT_EQ(wrenctl({"install-plugins", "install-kite"}).exitStatus, 2);
    EXPECT_EQ(wrenctl({"install-kite", "--bogus"}).exitStatus, 2);
}

// On a terminal without --log: the words and the bar redrawn in place, nothing of the log, which
// is in this run's own file.
TEST_F(WrenctlInstall, TerminalShowsTheWordsAndTheLogGoesToItsFile) {
    // Run on a terminal with neither --json nor --log, so the bar is redrawn in place; the screen
    // is everything shown.
    const auto run = brx::test::runOnTerminal(argv({"install-kite"}), 120);
    const auto& screen = run.screen;
    EXPECT_EQ(run.exitStatus, 0) << screen;
    EXPECT_NE(screen.find("Checking the server for Kite…"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Downloading Kite " + staged("Kite.app") + " (1 of 1)…"),
              std::string::npos)
        << screen;
    // "\r[" only appears when the bar is redrawn, which needs standard output to be a terminal.
    EXPECT_NE(screen.find("\r["), std::string::npos) << "no progress bar: " << screen;
    EXPECT_NE(screen.find("Kite is ready. You can now upgrade your phone's software."),
              std::string::npos)
        << screen;
    EXPECT_EQ(brx::test::logTextOnScreen(screen, "wrenctl", "WREN_"), "") << screen;
    EXPECT_EQ(installed("Kite.app"), staged("Kite.app"));

    // Exactly one log for this test's single run. It holds the command line and the finished
    // event, because every event is logged as a JSON line.
    const auto logs = brx::test::runLogs(home_->stateHome(), "wrenctl");
    ASSERT_EQ(logs.size(), 1u);
    const auto log = brx::test::readWholeFile(logs[0]);
    EXPECT_NE(log.find("wrenctl install-kite"), std::string::npos) << log.substr(0, 2000);
    EXPECT_NE(log.find("\"event\":\"finished\""), std::string::npos) << log.substr(0, 2000);
}

// wrenctl of an installation the system's package manager owns (<folder>/bin/wrenctl beside the
// bundles and the package's marker): newer software on the server is only explained, nothing is
// downloaded, and the status says so.
TEST_F(WrenctlInstall, PackageManagedInstallationOnlyExplains) {
    // An installation outside the build tree: wrenctl copied into opt/brellix/bin, the staged
    // bundles linked beside it, and an empty .package-managed marker file.
    const fs::path folder = home_->root() / "opt/brellix";
    fs::create_directories(folder / "bin");
    fs::copy_file(fs::path(BRX_BUILD_DIR) / "bin/wrenctl", folder / "bin/wrenctl");
    for (const char* bundle : {"Wren.app", "Kite.app", "VELADEV.bundle", "VELASRV.bundle"})
        fs::create_directory_symlink(fs::path(BRX_STAGE_DIR) / bundle, folder / bundle);
    std::ofstream(folder / ".package-managed").close();
    // Only the server plugin is newer, as in onlyServerPluginNewer.
    ASSERT_TRUE(sim_->setAppVersion("wren", "0.0.0"));
    ASSERT_TRUE(sim_->setAppVersion("kite", "0.0.0"));
    ASSERT_TRUE(sim_->setAppVersion("MAC VDM", "0.0.0"));
    ASSERT_TRUE(sim_->setAppVersion("MAC VSM", "77.0.0"));
    const std::string program = (folder / "bin/wrenctl").string();

    auto run = brx::test::runProgram({program, "software-update"}, home_->root(), 60);
    // Exit 6 for this outcome, with and without --json.
    EXPECT_EQ(run.exitStatus, 6) << run.shown();
    // Without --json no line of standard output is JSON.
    EXPECT_TRUE(run.events.empty()) << run.shown();
    EXPECT_NE(run.out.find("A newer version of Brellix Software Update is available. It was "
                           "installed with your system's package manager: update it there"),
              std::string::npos)
        << run.shown();
    EXPECT_EQ(run.out.find("Downloading"), std::string::npos) << run.shown();
    EXPECT_EQ(brx::test::logTextOnScreen(run.out, "wrenctl", "WREN_"), "") << run.shown();

    // Even with --now nothing is downloaded and no updater event appears; the newer list names the
    // component and its version.
    run = brx::test::runProgram({program, "--json", "software-update", "--now"}, home_->root(), 60);
    EXPECT_EQ(run.exitStatus, 6) << run.shown();
    // With --json every line of standard output must parse as JSON.
    EXPECT_TRUE(run.unparsed.empty()) << run.shown();
    ASSERT_EQ(run.named("window").size(), 1u) << run.shown();
    EXPECT_EQ(run.named("window")[0]["window"], "updateThroughPackageManager");
    EXPECT_EQ(run.named("window")[0]["newer"], json::array({"MAC VSM 77.0.0"}));
    EXPECT_TRUE(run.named("downloading").empty()) << run.shown();
    EXPECT_TRUE(run.named("updater").empty()) << run.shown();
    ASSERT_EQ(run.named("finished").size(), 1u);
    EXPECT_EQ(run.named("finished")[0]["result"], "throughPackageManager");
    EXPECT_TRUE(sortedFolderEntries(joinPath(appSupport_, ".tmp")).empty());
}

// One outcome of an install command, seen twice from the same start: as words (no --json) and
// as JSON lines.
struct OutcomeRow {
    // Used as the test's name by the name generator and by PrintTo, so it must be a valid gtest
    // name.
    std::string name;
    // args[0] is the command; the log is expected to hold "wrenctl <args[0]>".
    std::vector<std::string> args;
    std::function<bool(VelasimFixture&)> prepare;  // faults and versions before each run
    // Expected in both runs, and as the "exit" field of the JSON finished line.
    int exitStatus;
    std::string result;            // the JSON `finished` line's result
    std::vector<std::string> out;  // words on standard output, in this order
    std::vector<std::string> err;  // words on standard error, in this order (none: empty)
    std::string errorEvent;        // the JSON line naming the error ("" for a success)
    std::function<void(const std::string& appSupport)> check;  // the installation afterwards
    // Set as the environment variable only when non-empty.
    std::string serverUrl = {};  // another server than velasim (BRX_SERVER_BASE_URL)
};

// Lets gtest print a failing row by its name instead of by its bytes.
void PrintTo(const OutcomeRow& row, std::ostream* os) {
    *os << row.name;
}

// Whether `text` holds `parts` in this order; the first missing one otherwise.
std::string missingInOrder(const std::string& text, const std::vector<std::string>& parts) {
    // Each search starts after the end of the previous match, so the parts must appear in order
    // and without overlapping. For example, "a b a" with {"b", "a"} passes, but with {"b", "b"} it
    // returns "b". An empty list returns "".
    size_t at = 0;
    for (const auto& part : parts) {
        const auto found = text.find(part, at);
        if (found == std::string::npos) return part;
        at = found + part.size();
    }
    return {};
}

// Each row gets its own home through SetUp and runs the command twice in it.
class WrenctlInstallOutcome : public WrenctlInstallBase,
                              public ::testing::TestWithParam<OutcomeRow> {
  protected:
    void SetUp() override { startHome(); }
    void TearDown() override { home_.reset(); }
    // The same start for each run: nothing installed or downloaded, the row's server.
    void prepare() {
        // The error_code form of remove_all does not throw when the folder is not there on the
        // first run.
        std::error_code ec;
        fs::remove_all(appSupport_, ec);
        // Removes the faults the row set for the first run. The row's prepare then sets them
        // again, so both runs start alike.
        ASSERT_TRUE(sim_->clearFaults());
        if (!GetParam().serverUrl.empty())
            home_->setEnv("BRX_SERVER_BASE_URL", GetParam().serverUrl);
        if (GetParam().prepare) {
            // ASSERT inside a helper only returns from it, so callers wrap prepare in
            // ASSERT_NO_FATAL_FAILURE to stop the test.
            ASSERT_TRUE(GetParam().prepare(*sim_));
        }
    }
};

TEST_P(WrenctlInstallOutcome, WordsOnTheTerminalAndJsonLines) {
    const auto& row = GetParam();
    // The start of the line wrenctl prints on standard error to name its log; expected only when
    // the exit status is not 0.
    const std::string logNamed = "wrenctl: the log of this run is " +
                                 (home_->stateHome() / "BRXSoftwareUpdate/logs/wrenctl-").string();

    // Words: what is checked, downloaded and installed, a bar line per 10 % without carriage
    // returns, the outcome; errors only on standard error; the log in its file.
    ASSERT_NO_FATAL_FAILURE(prepare());
    // Standard output is not a terminal here, so the bar is printed as separate lines and not
    // redrawn.
    auto run = words(row.args);
    EXPECT_EQ(run.exitStatus, row.exitStatus) << run.shown();
    EXPECT_TRUE(run.events.empty()) << run.shown();
    // No '{' means no JSON, no '\r' means no redrawn bar, and no "wrenctl:" means no error text on
    // standard output.
    EXPECT_EQ(run.out.find('{'), std::string::npos) << run.shown();
    EXPECT_EQ(run.out.find('\r'), std::string::npos) << run.shown();
    EXPECT_EQ(run.out.find("wrenctl:"), std::string::npos) << run.shown();
    EXPECT_EQ(brx::test::logTextOnScreen(run.out, "wrenctl", "WREN_"), "") << run.shown();
    EXPECT_EQ(missingInOrder(run.out, row.out), "") << run.shown();
    // A bar line per 10 % of each download at most.
    size_t bars = 0, downloads = 0;
    for (const auto& line : run.unparsed) {
        bars += line.rfind("[", 0) == 0;
        downloads += line.rfind("Downloading ", 0) == 0;
    }
    // At least one bar line per download is expected only when no error is expected, because a
    // failed download can stop before its first bar line.
    if (downloads && row.err.empty()) {
        EXPECT_GE(bars, downloads) << run.out;
    }
    // At most 11 bar lines per download, one for each step from 0 to 10, so 0..100 percent in a
    // single download gives 11.
    EXPECT_LE(bars, 11 * downloads) << run.out;
    if (row.exitStatus == 0) {
        EXPECT_EQ(run.err, "") << run.shown();
    } else {
        EXPECT_EQ(missingInOrder(run.err, row.err), "") << run.shown();
        EXPECT_NE(run.err.find(logNamed), std::string::npos) << run.shown();
        EXPECT_EQ(brx::test::logTextOnScreen(run.err, "wrenctl", "WREN_"), "") << run.shown();
    }
    // The newest log is the one from the words run, because the JSON run has not started yet.
    const auto log = brx::test::newestLog(home_->stateHome(), "wrenctl");
    EXPECT_NE(log.find("wrenctl " + row.args[0]), std::string::npos) << log.substr(0, 2000);
    // The finished result appears in the log as a JSON field.
    EXPECT_NE(log.find("\"result\":\"" + row.result + "\""), std::string::npos)
        << log.substr(0, 4000);
    if (row.check) row.check(appSupport_);

    // JSON: one object per line, the same outcome, the error as a line of its own.
    ASSERT_NO_FATAL_FAILURE(prepare());
    // Second run from the same start, this time with --json and the log in the scratch root.
    run = wrenctl(row.args);
    EXPECT_EQ(run.exitStatus, row.exitStatus) << run.shown();
    EXPECT_TRUE(run.unparsed.empty()) << run.shown();
    for (const auto& e : run.events) EXPECT_TRUE(e.contains("event")) << e.dump();
    ASSERT_EQ(run.named("finished").size(), 1u) << run.shown();
    EXPECT_EQ(run.named("finished")[0]["result"], row.result) << run.shown();
    EXPECT_EQ(run.named("finished")[0]["exit"], row.exitStatus) << run.shown();
    // The finished event is the last line, after every window and error event.
    EXPECT_EQ(run.events.back(), run.named("finished")[0]) << "the finished line comes last";
    if (row.errorEvent.empty()) {
        EXPECT_EQ(run.err, "") << run.shown();
        EXPECT_TRUE(run.named("error").empty()) << run.shown();
    } else {
        bool named = false;
        for (const auto& e : run.events)
            named = named || (e["event"] == "error" || e.value("window", "") == row.errorEvent);
        EXPECT_TRUE(named) << row.errorEvent << "\n" << run.shown();
        // When err is empty, missingInOrder returns "" and this check always passes.
        EXPECT_EQ(missingInOrder(run.err, row.err), "") << run.shown();
    }
    if (row.check) row.check(appSupport_);
}

// Hands the fault object to velasim and returns whether it was accepted.
bool fault(VelasimFixture& sim, const json& f) {
    return sim.setFault(f);
}

// The software check finds only a newer server plugin.
bool onlyServerPluginNewer(VelasimFixture& sim) {
    // The && chain stops at the first version velasim refuses and returns false.
    return sim.setAppVersion("wren", "0.0.0") && sim.setAppVersion("kite", "0.0.0") &&
           sim.setAppVersion("MAC VDM", "0.0.0") && sim.setAppVersion("MAC VSM", "77.0.0");
}

// Same as staged(), as a free function so the row table can use it when the suite is instantiated.
std::string stagedVersion(const std::string& bundle) {
    return bundleShortVersion(joinPath(BRX_STAGE_DIR, bundle));
}

// Checks only the plugins and Kite, not Wren.app.
void nothingInstalled(const std::string& appSupport) {
    for (const char* bundle : {"VELADEV.bundle", "VELASRV.bundle", "Kite.app"})
        EXPECT_FALSE(fileExists(joinPath(appSupport, bundle))) << bundle;
}

// Rows append the number, so "1). Try again later." gives "…(error -1). Try again later."
const std::string kServerError = "wrenctl: The server could not complete the check (error -";

// Each test is named after its row's name.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, WrenctlInstallOutcome,
    ::testing::Values(
        OutcomeRow{
            "PluginsInstalled",
            {"install-plugins"},
            nullptr,
            0,
            "done",
            {"Checking the server for the phone plugin…",
             "Downloading the phone plugin " + stagedVersion("VELADEV.bundle") + " (1 of 2)…",
             "Installing…", "Checking the server for the server plugin…",
             "Downloading the server plugin " + stagedVersion("VELASRV.bundle") + " (2 of 2)…",
             "Installing…", "Installation complete."},
            {},
            "",
            [](const std::string& appSupport) {
                // Both plugins are installed at the served versions.
                EXPECT_EQ(bundleShortVersion(joinPath(appSupport, "VELADEV.bundle")),
                          stagedVersion("VELADEV.bundle"));
                EXPECT_EQ(bundleShortVersion(joinPath(appSupport, "VELASRV.bundle")),
                          stagedVersion("VELASRV.bundle"));
            }},
        OutcomeRow{"PluginVersionRefused",
                   {"install-plugins"},
                   [](VelasimFixture& sim) {
                       // The version check fails with 500, so the run ends after the phone
                       // plugin's check with exit 1 and error -1.
                       return fault(sim, {{"path", "ZUV_DownloadApplicationInform.do"},
                                          {"fault", "status"},
                                          {"status", 500}});
                   },
                   1,
                   "error",
                   {"Checking the server for the phone plugin…"},
                   {kServerError + "1). Try again later."},
                   "error",
                   nothingInstalled},
        OutcomeRow{"PluginDownloadRefused",
                   {"install-plugins"},
                   [](VelasimFixture& sim) {
                       // The check passes but the download gets 404, giving exit 4 and error -3.
                       // Only "Downloading the phone plugin " is matched on standard output.
                       return fault(sim, {{"path", "ZUV_DownloadApplication.do"},
                                          {"fault", "status"},
                                          {"status", 404}});
                   },
                   4,
                   "error",
                   {"Checking the server for the phone plugin…", "Downloading the phone plugin "},
                   {"wrenctl: The download or installation of the phone plugin " +
                    stagedVersion("VELADEV.bundle") +
                    " failed (error -3). The installed version is kept; try again later."},
                   "error",
                   nothingInstalled},
        OutcomeRow{
            "KiteInstalled",
            {"install-kite"},
            nullptr,
            0,
            "done",
            {"Checking the server for Kite…",
             "Downloading Kite " + stagedVersion("Kite.app") + " (1 of 1)…", "Installing…",
             "Installation complete.", "Kite is ready. You can now upgrade your phone's software."},
            {},
            "",
            [](const std::string& appSupport) {
                // Kite is installed at the served version.
                EXPECT_EQ(bundleShortVersion(joinPath(appSupport, "Kite.app")),
                          stagedVersion("Kite.app"));
            }},
        OutcomeRow{"KiteUpToDate",
                   {"install-kite"},
                   [](VelasimFixture& sim) { return sim.setAppVersion("kite", "0.0.0"); },
                   0,
                   "upToDate",
                   {"Checking the server for Kite…", "Your software is up to date."},
                   {},
                   "",
                   nothingInstalled},
        OutcomeRow{"KiteServedCutShort",
                   {"install-kite"},
                   [](VelasimFixture& sim) {
                       // Every try of the download ends after 1000 bytes.
                       return fault(sim, {{"path", "ZUV_DownloadApplication.do"},
                                          {"fault", "drop_after"},
                                          {"bytes", 1000},
                                          {"times", 100}});
                   },
                   4,
                   "error",
                   {"Checking the server for Kite…", "Downloading Kite "},
                   {"wrenctl: The download or installation of Kite " + stagedVersion("Kite.app") +
                    " failed (error -7). The installed version is kept; try again later."},
                   "error",
                   nothingInstalled},
        OutcomeRow{"SoftwareDownloadedForLater",
                   {"software-update"},
                   onlyServerPluginNewer,
                   0,
                   "nothingToInstall",
                   {"Checking the server for newer versions of Wren, Kite and the plugins…",
                    "Downloading the server plugin 77.0.0 (1 of 1)…",
                    "New software has been downloaded: the server plugin 77.0.0. Install it "
                    "now? Wren will quit while it is installed.  [Later]",
                    "wrenctl software-update --now downloads the new software again and "
                    "installs it."},
                   {},
                   "",
                   [](const std::string& appSupport) {
                       // After a "later" answer the download is not kept in .tmp.
                       EXPECT_TRUE(sortedFolderEntries(joinPath(appSupport, ".tmp")).empty());
                   }},
        OutcomeRow{"SoftwareUpToDate",
                   {"software-update"},
                   [](VelasimFixture& sim) {
                       // Sets the server plugin back to 0.0.0 after onlyServerPluginNewer, so
                       // nothing is newer and the up-to-date window shows "[OK]".
                       return onlyServerPluginNewer(sim) && sim.setAppVersion("MAC VSM", "0.0.0");
                   },
                   0,
                   "upToDate",
                   {"Checking the server for newer versions of Wren, Kite and the plugins…",
                    "Your software is up to date.  [OK]"},
                   {},
                   "",
                   nullptr},
        OutcomeRow{"SoftwareUpdaterNotStarted",
                   {"software-update", "--now"},
                   onlyServerPluginNewer,
                   5,
                   "error",
                   {"Downloading the server plugin 77.0.0 (1 of 1)…",
                    "New software has been downloaded: the server plugin 77.0.0. Install it "
                    "now? Wren will quit while it is installed.  [Upgrade Now]"},
                   {"wrenctl: The new software could not be installed: Wren Updater could not be "
                    "started. Wren keeps running with the installed version"},
                   "error",
                   [](const std::string& appSupport) {
                       // Kept for the next try.
                       EXPECT_EQ(sortedFolderEntries(joinPath(appSupport, ".tmp")),
                                 std::vector<std::string>{"VELASRV_77.0.0.zip"});
                   }},
        OutcomeRow{"SoftwareVersionRefused",
                   {"software-update"},
                   [](VelasimFixture& sim) {
                       // Only the server plugin would be newer, but the version check gets 500 on
                       // every try, so nothing is downloaded and the run exits 1.
                       return onlyServerPluginNewer(sim) &&
                              fault(sim, {{"path", "ZUV_DownloadApplicationInform.do"},
                                          {"fault", "status"},
                                          {"status", 500},
                                          {"times", 100}});
                   },
                   1,
                   "error",
                   {"Checking the server for newer versions of Wren, Kite and the plugins…"},
                   {kServerError + "1). Try again later."},
                   "serverError",
                   nothingInstalled},
        OutcomeRow{"SoftwareNoNetwork",
                   {"software-update"},
                   nullptr,
                   1,
                   "noNetwork",
                   {"Checking the server for newer versions of Wren, Kite and the plugins…",
                    "No internet connection. Wren will quit.  [Cancel]"},
                   {},
                   "noNetwork",
                   nothingInstalled,
                   // A name that never resolves: no route to the server.
                   "http://no-such-host.invalid:8"}),
    [](const ::testing::TestParamInfo<OutcomeRow>& info) { return info.param.name; });

}  // namespace
}  // namespace brx::wren::test
