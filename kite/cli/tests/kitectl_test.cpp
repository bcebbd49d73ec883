// kitectl as its users run it: the real binary as a child process, against velasim on 127.0.0.1
// and phonesim phones on pseudo-terminals, its --json lines read back and checked.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/phonesim/phonesim_process.h"
#include "tools/velasim/fixture/velasim_fixture.h"

extern char** environ;

namespace brx {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kOldVersion = "B200XXU1AAA1/B200BRX1AAA1/B200XXU1AAA1/B200XXU1AAA1";
constexpr const char* kNewVersion = "B200XXU3CCC3/B200BRX3CCC3/B200XXU3CCC3/B200XXU3CCC3";

json phone(const std::string& mode) {
    return {{"id", "p1"},
            {"model", "BRX-B200"},
            {"imei", "356789012345678"},
            {"salesCode", "BRX"},
            {"productCode", "BRX-B200-ZKABRX"},
            {"version", kOldVersion},
            {"hidVersion", kOldVersion},
            {"answerDelayMs", 5},
            {"modeChangeDelayMs", 150},
            {"rebootDelayMs", 300},
            {"mode", mode}};
}

struct KitectlRun {
    int exitStatus = -1;  // -1: killed or did not end in time
    std::vector<json> events;
    std::string stderrText;
    std::vector<std::string> unparsed;  // stdout lines that are not JSON objects

    std::vector<std::string> statuses() const {
        std::vector<std::string> out;
        for (const auto& e : events)
            if (e.value("event", "") == "status") out.push_back(e.value("key", ""));
        return out;
    }
    std::vector<json> named(const std::string& name) const {
        std::vector<json> out;
        for (const auto& e : events)
            if (e.value("event", "") == name) out.push_back(e);
        return out;
    }
    // The progress values from the first download status on.
    std::vector<double> progressFrom(const std::string& downloadStatus) const {
        std::vector<double> out;
        bool downloading = false;
        for (const auto& e : events) {
            const auto event = e.value("event", "");
            if (event == "status" && e.value("key", "") == downloadStatus) downloading = true;
            if (downloading && event == "progress") out.push_back(e.at("value").get<double>());
        }
        return out;
    }
};

class KitectlTest : public ::testing::Test {
  protected:
    void SetUp() override {
        static int serial = 0;
        root_ = fs::temp_directory_path() /
                ("kitectl_test_" + std::to_string(::getpid()) + "_" + std::to_string(++serial));
        fs::remove_all(root_);
        const auto home = root_ / "home";
        fs::create_directories(home / ".local/share/BRXSoftwareUpdate");
        fs::create_directories(home / ".config");
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
        unsetenv("BRX_CA_FILE");
        sim_ = std::make_unique<VelasimFixture>();
        ASSERT_TRUE(sim_->ok()) << sim_->error();
        setenv("BRX_SERVER_BASE_URL", sim_->httpUrl().c_str(), 1);
    }

    void TearDown() override {
        phones_.stop();
        sim_.reset();
        for (const char* name : {"BRX_SYSFS_ROOT", "BRX_DEV_ROOT", "BRX_SERVER_BASE_URL"})
            unsetenv(name);
        fs::remove_all(root_);
    }

    // Starts phonesim with these phones (none: an empty bus) and points kitectl at it.
    void startPhones(const json& phones) {
        const auto config = (root_ / "phones.json").string();
        std::ofstream(config) << json{{"phones", phones}}.dump();
        ASSERT_TRUE(phones_.start(std::string(BRX_BUILD_DIR) + "/bin/phonesim",
                                  {"--config", config, "--root", (root_ / "sim").string()}));
        setenv("BRX_SYSFS_ROOT", phones_.sysfsRoot().c_str(), 1);
        setenv("BRX_DEV_ROOT", phones_.devRoot().c_str(), 1);
    }

    // Runs kitectl with these arguments, its output in files, for at most `seconds`.
    KitectlRun kitectl(const std::vector<std::string>& args, double seconds = 120) {
        return runProgram("kitectl", args, seconds);
    }
    // Runs a program of the build's bin folder the same way (kitectl and wrenctl share the
    // JSON-lines output).
    KitectlRun runProgram(const std::string& name, const std::vector<std::string>& args,
                          double seconds) {
        KitectlRun run;
        const auto out = (root_ / (name + ".out")).string(),
                   err = (root_ / (name + ".err")).string();
        std::vector<std::string> argv = {std::string(BRX_BUILD_DIR) + "/bin/" + name};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> cargv;
        for (auto& a : argv) cargv.push_back(a.data());
        cargv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        pid_t pid = -1;
        const int spawned = posix_spawn(&pid, cargv[0], &actions, nullptr, cargv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            run.stderrText = "posix_spawn failed";
            return run;
        }
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        int status = 0;
        for (;;) {
            const pid_t done = ::waitpid(pid, &status, WNOHANG);
            if (done == pid) break;
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                status = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (status != -1 && WIFEXITED(status)) run.exitStatus = WEXITSTATUS(status);
        std::ifstream in(out);
        for (std::string line; std::getline(in, line);) {
            auto parsed = json::parse(line, nullptr, false);
            if (parsed.is_object())
                run.events.push_back(std::move(parsed));
            else
                run.unparsed.push_back(line);
        }
        std::stringstream errText;
        errText << std::ifstream(err).rdbuf();
        run.stderrText = errText.str();
        // Its log is long: the end tells why it stopped.
        if (run.stderrText.size() > 4000)
            run.stderrText = run.stderrText.substr(run.stderrText.size() - 4000);
        return run;
    }

    // The result codes of the download logs velasim accepted, oldest first.
    std::vector<std::string> logCodes() {
        std::vector<std::string> out;
        if (auto logs = sim_->logs(); logs && logs->is_array())
            for (const auto& log : *logs)
                out.push_back(log.value("fields", json::object()).value("LOG_RESULT_CODE", "?"));
        return out;
    }

    // The checks an upgrade and a repair share: the stages in order, the bar and the result.
    void expectFlow(const KitectlRun& run, const std::string& downloading,
                    const std::string& flashing, const std::string& successful,
                    const std::string& result) {
        EXPECT_EQ(run.exitStatus, 0) << run.stderrText;
        EXPECT_TRUE(run.unparsed.empty()) << run.unparsed.front();
        const auto statuses = run.statuses();
        const auto at = [&](const std::string& key) {
            return std::find(statuses.begin(), statuses.end(), key) - statuses.begin();
        };
        const auto n = static_cast<std::ptrdiff_t>(statuses.size());
        ASSERT_LT(at(downloading), n) << "no " << downloading;
        ASSERT_LT(at(flashing), n) << "no " << flashing;
        ASSERT_LT(at(successful), n) << "no " << successful;
        EXPECT_LT(at(downloading), at(flashing));
        EXPECT_LT(at(flashing), at(successful));
        EXPECT_EQ(statuses.back(), successful);

        const auto progress = run.progressFrom(downloading);
        ASSERT_FALSE(progress.empty());
        for (size_t i = 1; i < progress.size(); ++i)
            EXPECT_GE(progress[i], progress[i - 1]) << "the bar went back at line " << i;
        EXPECT_EQ(progress.back(), 100.0);
        for (double v : progress) EXPECT_TRUE(v >= 0 && v <= 100) << v;

        const auto results = run.named("result");
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].value("result", ""), result);
        EXPECT_EQ(results[0].value("version", ""), kNewVersion);
        // The result is the last word; Kite then quits through its own rules.
        ASSERT_GE(run.events.size(), 2u);
        EXPECT_EQ(run.events.back().value("event", ""), "terminate");
        EXPECT_EQ(run.events[run.events.size() - 2].value("event", ""), "result");
        EXPECT_EQ(logCodes(), std::vector<std::string>{"1"});
    }

    fs::path root_;
    std::unique_ptr<VelasimFixture> sim_;
    PhonesimProcess phones_;
};

TEST_F(KitectlTest, UpgradesAPhoneAndReportsEachStageAsJson) {
    startPhones(json::array({phone("normal")}));
    const auto run = kitectl({"--json", "--yes", "--settle", "6", "upgrade"});
    expectFlow(run, "Kite_StatusDownloadingUpdate", "Kite_StatusUpgrading",
               "Kite_StatusUpdateSuccessful", "upgraded");
    auto state = phones_.waitForState("p1", "normal", 10);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->value("version", ""), kNewVersion);
    EXPECT_EQ((*state)["lastFlash"].value("outcome", ""), "completed");
}

TEST_F(KitectlTest, RepairsAPhoneThatStartsInDownloadMode) {
    startPhones(json::array({phone("download")}));
    const auto run = kitectl({"--json", "--yes", "--settle", "6", "repair"});
    expectFlow(run, "Kite_StatusDownloadingRepair", "Kite_StatusRepairing",
               "Kite_StatusRepairSuccessful", "repaired");
    // kitectl answered the repair warning itself.
    bool warned = false;
    for (const auto& p : run.named("popup"))
        warned |= p.value("id", "") == "popupEmergencyRepairWarning";
    EXPECT_TRUE(warned);
    auto state = phones_.waitForState("p1", "normal", 10);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->value("version", ""), kNewVersion);
}

// The agent pre-downloads the firmware of a phone Kite has seen; Kite then upgrades the phone
// from that package without a download of its own.
TEST_F(KitectlTest, UpgradeUsesThePackageTheAgentPreDownloaded) {
    startPhones(json::array({phone("normal")}));
    // Generous settling: the phone must be listed (and so registered) under any load.
    const auto listed = kitectl({"--json", "--settle", "6", "devices"}, 60);
    ASSERT_EQ(listed.named("listed").size(), 1u) << listed.stderrText;
    ASSERT_EQ(listed.exitStatus, 0) << listed.stderrText;

    const auto wren =
        runProgram("wrenctl", {"--json", "--bundles", BRX_STAGE_DIR, "predownload"}, 120);
    ASSERT_EQ(wren.exitStatus, 0) << wren.stderrText;
    const auto windows = wren.named("window");
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0].value("window", ""), "downloaded");
    auto binaryDownloads = [&] {
        size_t n = 0;
        if (auto all = sim_->requests())
            for (const auto& r : *all)
                n += r.value("path", "").find("/ZUV_DownloadBinary") != std::string::npos &&
                     r.value("path", "").find("Init") == std::string::npos &&
                     r.value("path", "").find("Inform") == std::string::npos;
        return n;
    };
    ASSERT_GT(binaryDownloads(), 0u) << "the agent downloaded nothing";
    ASSERT_TRUE(sim_->clearRequests());

    const auto run = kitectl({"--json", "--yes", "--settle", "6", "upgrade"});
    ASSERT_EQ(run.exitStatus, 0) << run.stderrText;
    const auto statuses = run.statuses();
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "Kite_StatusDownloadingUpdate"), 0);
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "Kite_StatusUpgrading"), 1);
    const auto results = run.named("result");
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].value("result", ""), "upgraded");
    EXPECT_EQ(binaryDownloads(), 0u) << "Kite downloaded the package again";
    auto state = phones_.waitForState("p1", "normal", 10);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->value("version", ""), kNewVersion);
    EXPECT_EQ(logCodes(), std::vector<std::string>{"1"});
}

TEST_F(KitectlTest, DevicesWithoutAPhoneExitsWithNoPhone) {
    startPhones(json::array());
    const auto run = kitectl({"--json", "--settle", "0.5", "devices"}, 30);
    EXPECT_EQ(run.exitStatus, 5) << run.stderrText;
    EXPECT_TRUE(run.unparsed.empty());
    for (const auto& e : run.events) EXPECT_FALSE(e.contains("entry")) << e.dump();
    EXPECT_TRUE(logCodes().empty());
}

}  // namespace
}  // namespace brx
