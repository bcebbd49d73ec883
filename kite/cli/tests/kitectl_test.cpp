// kitectl as its users run it: the real binary as a child process, against velasim on 127.0.0.1
// and phonesim phones on pseudo-terminals in the shared scratch home (testing/sim_home), its
// --json lines read back and checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "kite/cli/tests/kitectl_phone.h"
#include "testing/cli_run/cli_run.h"
#include "testing/sim_home/sim_home.h"

namespace brx {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kOldVersion = test::kKitectlOldVersion;
constexpr const char* kNewVersion = test::kKitectlNewVersion;

json phone(const std::string& mode) {
    return test::kitectlPhone(mode);
}

// The time of day of a stamped log line ("2026-12-14 02:20:01.123 kitectl[42] ..."), in seconds;
// -1 when the line has no stamp.
double stampSeconds(const std::string& line) {
    int hours = 0, minutes = 0;
    double seconds = 0;
    if (std::sscanf(line.c_str(), "%*d-%*d-%*d %d:%d:%lf", &hours, &minutes, &seconds) != 3)
        return -1;
    return hours * 3600.0 + minutes * 60.0 + seconds;
}

// Each pause Kite took before starting a broken-off download again, from kitectl's log: the
// pause it announced and the time from that announcement to the next attempt's status.
struct RetryPause {
    double announced = 0;
    double waited = 0;
};
std::vector<RetryPause> retryPauses(const std::string& log) {
    std::vector<RetryPause> out;
    std::istringstream in(log);
    double brokeOffAt = -1, announced = 0;
    for (std::string line; std::getline(in, line);) {
        const auto at = line.find("web download broke off: attempt ");
        if (at != std::string::npos) {
            int attempt = 0, attempts = 0;
            double pause = 0;
            if (std::sscanf(line.c_str() + at, "web download broke off: attempt %d of %d in %lf s",
                            &attempt, &attempts, &pause) == 3) {
                brokeOffAt = stampSeconds(line);
                announced = pause;
            }
            continue;
        }
        if (brokeOffAt >= 0 &&
            line.find("status Kite_StatusDownloadingUpdate") != std::string::npos) {
            double waited = stampSeconds(line) - brokeOffAt;
            if (waited < 0) waited += 24 * 3600;  // past midnight
            out.push_back({announced, waited});
            brokeOffAt = -1;
        }
    }
    return out;
}

struct KitectlRun : test::ProgramRun {
    std::string stderrText;  // standard error and the end of the run's log

    // The last "result" event's result, empty when none.
    std::string result() const {
        for (auto it = events.rbegin(); it != events.rend(); ++it)
            if (it->value("event", "") == "result") return it->value("result", "");
        return {};
    }
    std::vector<std::string> statuses() const {
        std::vector<std::string> out;
        for (const auto& e : events)
            if (e.value("event", "") == "status") out.push_back(e.value("key", ""));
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
    // The package's transfers velasim served since its requests were last cleared (not the
    // init or inform questions).
    size_t binaryDownloads() {
        size_t n = 0;
        if (auto all = sim_->requests())
            for (const auto& r : *all)
                n += r.value("path", "").find("/ZUV_DownloadBinary") != std::string::npos &&
                     r.value("path", "").find("Init") == std::string::npos &&
                     r.value("path", "").find("Inform") == std::string::npos;
        return n;
    }
    // The scratch home with velasim's built-in catalog; the phones come with each test.
    void SetUp() override {
        home_ = std::make_unique<test::SimHome>("kitectl_test");
        ASSERT_TRUE(home_->ok()) << home_->error();
        ASSERT_TRUE(home_->startVelasim()) << home_->error();
        sim_ = home_->velasim();
        root_ = home_->root();
        phones_ = &home_->phones();
    }

    void TearDown() override { home_.reset(); }

    // Starts phonesim with these phones (none: an empty bus), each with its own delays, and
    // points kitectl at it. A test may stop the phones and start others.
    void startPhones(const json& phones) {
        ASSERT_TRUE(home_->startPhones(phones, json::object())) << home_->error();
    }

    // Runs kitectl with these arguments, its output in files, for at most `seconds`.
    KitectlRun kitectl(const std::vector<std::string>& args, double seconds = 120) {
        return runProgram("kitectl", args, seconds);
    }
    // Runs a program of the build's bin folder the same way (kitectl and wrenctl share the
    // JSON-lines output).
    KitectlRun runProgram(const std::string& name, const std::vector<std::string>& args,
                          double seconds) {
        std::vector<std::string> argv = {std::string(BRX_BUILD_DIR) + "/bin/" + name};
        argv.insert(argv.end(), args.begin(), args.end());
        KitectlRun run;
        static_cast<test::ProgramRun&>(run) = test::runProgram(argv, root_, seconds);
        // The end of its log tells why it stopped.
        auto log = newestLog(name);
        if (log.size() > 4000) log = log.substr(log.size() - 4000);
        run.stderrText = run.err + "\n--- log ---\n" + log;
        return run;
    }

    // The per-run log files of the program, oldest first.
    std::vector<fs::path> runLogs(const std::string& program) const {
        return test::runLogs(home_->stateHome(), program);
    }
    std::string newestLog(const std::string& program) const {
        return test::newestLog(home_->stateHome(), program);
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

    std::unique_ptr<test::SimHome> home_;
    fs::path root_;                      // the scratch root (the home is below it)
    VelasimFixture* sim_ = nullptr;      // the home's velasim
    PhonesimProcess* phones_ = nullptr;  // the home's phonesim
};

TEST_F(KitectlTest, UpgradesAPhoneAndReportsEachStageAsJson) {
    startPhones(json::array({phone("normal")}));
    const auto run = kitectl({"--json", "--yes", "--settle", "6", "upgrade"});
    expectFlow(run, "Kite_StatusDownloadingUpdate", "Kite_StatusUpgrading",
               "Kite_StatusUpdateSuccessful", "upgraded");
    // While kitectl waits for the phone it shows the window's success view.
    const auto flashed = run.named("flashed");
    ASSERT_EQ(flashed.size(), 1u);
    EXPECT_EQ(flashed[0].value("title", ""), "The update is complete") << flashed[0].dump();
    EXPECT_EQ(flashed[0].value("outcome", ""), "succeeded");
    EXPECT_FALSE(flashed[0].value("phone", "").empty());
    auto state = phones_->waitForState("p1", "normal", 10);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->value("version", ""), kNewVersion);
    EXPECT_EQ((*state)["lastFlash"].value("outcome", ""), "completed");
}

TEST_F(KitectlTest, RepairsAPhoneThatStartsInDownloadMode) {
    startPhones(json::array({phone("download")}));
    const auto run = kitectl({"--json", "--yes", "--allow-erase", "--settle", "6", "repair"});
    expectFlow(run, "Kite_StatusDownloadingRepair", "Kite_StatusRepairing",
               "Kite_StatusRepairSuccessful", "repaired");
    // kitectl answered the repair warning itself (--allow-erase).
    bool warned = false;
    for (const auto& p : run.named("popup"))
        warned |= p.value("id", "") == "popupEmergencyRepairWarning";
    EXPECT_TRUE(warned);
    auto state = phones_->waitForState("p1", "normal", 10);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->value("version", ""), kNewVersion);
}

// A recovery whose download fails ends on the result view's words (the phone is still in
// download mode; the command that tries again), with the download's exit status; the phone is
// untouched and a second run recovers it.
TEST_F(KitectlTest, RepairWhoseDownloadFailsSaysThePhoneIsStillInDownloadMode) {
    startPhones(json::array({phone("download")}));
    for (const char* path : {"ZUV_DownloadBinary.do", "ZUV_DownloadBinaryForMass.do"}) {
        ASSERT_TRUE(
            sim_->setFault({{"path", path}, {"fault", "status"}, {"status", 500}, {"times", -1}}));
    }
    const auto failed = kitectl({"--json", "--yes", "--allow-erase", "--settle", "6", "repair"});
    EXPECT_EQ(failed.exitStatus, 7) << failed.stderrText;
    const auto results = failed.named("result");
    ASSERT_EQ(results.size(), 1u) << failed.stderrText;
    const auto& view = results[0];
    EXPECT_EQ(view.value("result", ""), "download-failed") << view.dump();
    EXPECT_EQ(view.value("title", ""), "The recovery did not finish") << view.dump();
    EXPECT_EQ(view.value("step", ""), "download") << view.dump();
    EXPECT_NE(view.value("phone", "").find("still in download mode"), std::string::npos)
        << view.dump();
    ASSERT_FALSE(view["actions"].empty()) << view.dump();
    EXPECT_EQ(view["actions"][0].value("command", "").rfind("kitectl repair --allow-erase", 0),
              0u)
        << view.dump();
    auto state = phones_->phoneState("p1");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->value("state", ""), "download");
    EXPECT_EQ(state->value("flashes", 0), 0);

    ASSERT_TRUE(sim_->clearFaults());
    const auto again = kitectl({"--json", "--yes", "--allow-erase", "--settle", "6", "repair"});
    EXPECT_EQ(again.exitStatus, 0) << again.stderrText;
    EXPECT_EQ(again.result(), "repaired") << again.stderrText;
    state = phones_->waitForState("p1", "normal", 10);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->value("version", ""), kNewVersion);
}

// Two kitectl upgrades started together on two phones of one model, with one package: one
// process writes the package while the other waits for it, each unpacks into a work folder of
// its own and neither removes what the other uses; both phones end with the new version. Before,
// both appended to the same file at once, or the first run removed the unpacked images the second
// was writing and left its phone in download mode.
TEST_F(KitectlTest, TwoUpgradesAtOnceOnTwoPhonesOfOneModelBothSucceed) {
    auto second = phone("normal");
    second["id"] = "p2";
    second["imei"] = "356789012345686";
    startPhones(json::array({phone("normal"), second}));
    ASSERT_TRUE(phones_->waitForState("p1", "normal", 20));
    ASSERT_TRUE(phones_->waitForState("p2", "normal", 20));
    // A slow download, so that both runs want the package at the same time.
    for (const char* path : {"ZUV_DownloadBinary.do", "ZUV_DownloadBinaryForMass.do"}) {
        ASSERT_TRUE(sim_->setFault({{"path", path},
                                    {"fault", "throttle"},
                                    {"bytes_per_second", 150000},
                                    {"times", -1}}));
    }
    const auto at = [&](const std::string& id) {
        const auto state = phones_->phoneState(id);
        return state ? state->value("location", "") : std::string();
    };
    const std::string first = at("p1"), other = at("p2");
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(other.empty());
    auto upgrade = [&](const std::string& location) {
        return std::async(std::launch::async, [this, location] {
            return kitectl({"--json", "--yes", "--settle", "6", "--location", location, "upgrade"},
                           240);
        });
    };
    // The second starts once the first downloads (it has listed its phone): each run then wants
    // the package while the other writes or uses it.
    auto a = upgrade(first);
    const auto downloading = [&] {
        if (auto all = sim_->requests())
            for (const auto& r : *all)
                if (r.value("path", "").find("/ZUV_DownloadBinaryForMass.do") != std::string::npos)
                    return true;
        return false;
    };
    for (int i = 0; i < 1200 && !downloading(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(downloading()) << "the first run never downloaded";
    auto b = upgrade(other);
    const auto runA = a.get();
    const auto runB = b.get();
    EXPECT_EQ(runA.exitStatus, 0) << runA.stderrText;
    EXPECT_EQ(runB.exitStatus, 0) << runB.stderrText;
    EXPECT_EQ(runA.result(), "upgraded") << runA.out;
    EXPECT_EQ(runB.result(), "upgraded") << runB.out;
    for (const char* id : {"p1", "p2"}) {
        auto state = phones_->waitForState(id, "normal", 20);
        ASSERT_TRUE(state) << id;
        EXPECT_EQ(state->value("version", ""), kNewVersion) << id;
        EXPECT_EQ((*state)["lastFlash"].value("outcome", ""), "completed") << id;
    }
}

// The agent's pre-download runs while kitectl upgrades the phone, both after the same package:
// one writes it while the other waits and then finds it whole; the agent's clean-up of older
// downloads leaves what the upgrade uses. The upgrade ends with the new version, the agent with
// the package downloaded.
TEST_F(KitectlTest, PreDownloadWhileAnUpgradeRunsLeavesTheUpgradeWhole) {
    startPhones(json::array({phone("normal")}));
    // Listed (and so registered) once, so that the agent knows the phone.
    const auto listed = kitectl({"--json", "--settle", "6", "devices"}, 60);
    ASSERT_EQ(listed.exitStatus, 0) << listed.stderrText;
    // Slow downloads: the two programs want the package at the same time.
    for (const char* path : {"ZUV_DownloadBinary.do", "ZUV_DownloadBinaryForMass.do"}) {
        ASSERT_TRUE(sim_->setFault({{"path", path},
                                    {"fault", "throttle"},
                                    {"bytes_per_second", 60000},
                                    {"times", -1}}));
    }
    auto upgrade = std::async(std::launch::async, [this] {
        return kitectl({"--json", "--yes", "--settle", "2", "upgrade"}, 240);
    });
    auto wren = std::async(std::launch::async, [this] {
        return runProgram("wrenctl", {"--json", "--bundles", BRX_STAGE_DIR, "predownload"}, 240);
    });
    const auto up = upgrade.get();
    const auto pre = wren.get();
    EXPECT_EQ(up.exitStatus, 0) << up.stderrText;
    EXPECT_EQ(up.result(), "upgraded") << up.stderrText;
    EXPECT_EQ(pre.exitStatus, 0) << pre.stderrText;
    auto state = phones_->waitForState("p1", "normal", 20);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->value("version", ""), kNewVersion);
    EXPECT_EQ((*state)["lastFlash"].value("outcome", ""), "completed");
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
    auto state = phones_->waitForState("p1", "normal", 10);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->value("version", ""), kNewVersion);
    EXPECT_EQ(logCodes(), std::vector<std::string>{"1"});
}

// A kept package that was damaged on disk (here: 4 KiB of noise over it) is found by the check
// both tools make before taking it as downloaded, removed and downloaded again: wrenctl
// predownload fetches it again instead of saying it has it, and kitectl upgrade downloads it
// instead of failing every time in the preparation.
TEST_F(KitectlTest, ADamagedKeptPackageIsDownloadedAgain) {
    startPhones(json::array({phone("normal")}));
    const auto listed = kitectl({"--json", "--settle", "6", "devices"}, 60);
    ASSERT_EQ(listed.named("listed").size(), 1u) << listed.stderrText;
    auto predownload = [&] {
        return runProgram("wrenctl", {"--json", "--bundles", BRX_STAGE_DIR, "predownload"}, 120);
    };
    // The kept packages: each file with an ".info" beside it.
    auto keptPackages = [&] {
        std::vector<fs::path> found;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(home_->home(), ec);
             it != fs::recursive_directory_iterator(); it.increment(ec))
            if (it->is_regular_file() && fs::exists(it->path().string() + ".info"))
                found.push_back(it->path());
        return found;
    };
    auto damage = [](const fs::path& package) {
        std::string noise(4096, '\0');
        for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>(i * 131 + 7);
        std::ofstream(package, std::ios::binary | std::ios::trunc) << noise;
    };

    auto wren = predownload();
    ASSERT_EQ(wren.exitStatus, 0) << wren.stderrText;
    ASSERT_GT(binaryDownloads(), 0u);
    const auto packages = keptPackages();
    ASSERT_EQ(packages.size(), 1u);
    const auto whole = test::readWholeFile(packages[0]);
    ASSERT_GT(whole.size(), 4096u);

    // The agent's check: downloaded again, the same window as the first time.
    damage(packages[0]);
    ASSERT_TRUE(sim_->clearRequests());
    const auto again = predownload();
    ASSERT_EQ(again.exitStatus, 0) << again.stderrText;
    ASSERT_EQ(again.named("window").size(), 1u);
    EXPECT_EQ(again.named("window")[0].value("window", ""),
              wren.named("window")[0].value("window", ""));
    EXPECT_GT(binaryDownloads(), 0u) << "the damaged package was taken as downloaded";
    EXPECT_EQ(test::readWholeFile(packages[0]), whole);

    // Kite's check: downloaded again, then upgraded.
    damage(packages[0]);
    ASSERT_TRUE(sim_->clearRequests());
    const auto run = kitectl({"--json", "--yes", "--settle", "6", "upgrade"});
    ASSERT_EQ(run.exitStatus, 0) << run.stderrText;
    const auto statuses = run.statuses();
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "Kite_StatusDownloadingUpdate"), 1);
    EXPECT_GT(binaryDownloads(), 0u);
    EXPECT_EQ(run.result(), "upgraded");
    const auto state = phones_->waitForState("p1", "normal", 10);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->value("version", ""), kNewVersion);
}

// A server slower than --settle: the phone is reported at once but listed only when the server
// has answered about it. `check` waits for that answer (and then for the check's own) instead of
// ending when --settle runs out, and reports what the server said.
TEST_F(KitectlTest, CheckWaitsForASlowServerAndReportsItsAnswer) {
    startPhones(json::array({phone("normal")}));
    ASSERT_TRUE(sim_->setFault({{"path", "*"}, {"fault", "delay"}, {"ms", 4000}, {"times", -1}}));
    const auto run = kitectl({"--json", "--settle", "2", "check"}, 150);
    EXPECT_EQ(run.exitStatus, 0) << run.stderrText;
    const auto checked = run.named("checked");
    ASSERT_EQ(checked.size(), 1u) << run.stderrText;
    EXPECT_EQ(checked[0].value("version", ""), kOldVersion);
    EXPECT_EQ(checked[0].value("latestVersion", ""), kNewVersion);
    EXPECT_EQ(checked[0].value("status", ""), "Kite_StatusUpgradeAvailable");
    ASSERT_FALSE(run.events.empty());
    const auto& last = run.events.back().value("event", "") == "terminate"
                           ? run.events[run.events.size() - 2]
                           : run.events.back();
    EXPECT_EQ(last.value("event", ""), "result");
    EXPECT_EQ(last.value("result", ""), "checked");
}

TEST_F(KitectlTest, DevicesWithoutAPhoneExitsWithNoPhone) {
    startPhones(json::array());
    const auto run = kitectl({"--json", "--settle", "0.5", "devices"}, 30);
    EXPECT_EQ(run.exitStatus, 5) << run.stderrText;
    EXPECT_TRUE(run.unparsed.empty());
    for (const auto& e : run.events) EXPECT_FALSE(e.contains("entry")) << e.dump();
    EXPECT_TRUE(logCodes().empty());
}

// Two phones of one model: `devices` names each as Kite's window lists it, the model once and
// then what tells the two apart, the phone's number or, without one, the end of its IMEI.
TEST_F(KitectlTest, DevicesNamesTwoPhonesOfOneModelAsTheWindowDoes) {
    auto first = phone("normal");
    first["phoneNumber"] = "";  // the phone gives no number
    auto second = phone("normal");
    second["id"] = "p2";
    second["imei"] = "356789012345686";
    second["phoneNumber"] = "+15550177";
    startPhones(json::array({first, second}));
    ASSERT_TRUE(phones_->waitForState("p1", "normal", 20));
    ASSERT_TRUE(phones_->waitForState("p2", "normal", 20));
    const std::map<std::string, std::string> identity = {
        {home_->location("p1"), "IMEI ending 5678"}, {home_->location("p2"), "+15550177"}};

    const auto listed = kitectl({"--json", "--settle", "6", "devices"}, 60);
    ASSERT_EQ(listed.exitStatus, 0) << listed.stderrText;
    const auto entries = listed.named("listed");
    ASSERT_EQ(entries.size(), 2u) << listed.stderrText;
    std::map<std::string, std::string> nameAt;  // location -> the listed name
    for (const auto& e : entries) {
        const auto loc = e["entry"].value("ui_locationId", "");
        ASSERT_TRUE(identity.count(loc)) << e.dump();
        const auto model = e["entry"].value("ui_modelName", "");
        EXPECT_EQ(model, "BRX-B200");
        std::string name = e["entry"].value("deviceName", "");
        if (name.empty()) name = model;
        EXPECT_EQ(e.value("name", ""), name + "  \u00b7  " + identity.at(loc)) << e.dump();
        nameAt[loc] = e.value("name", "");
    }
    ASSERT_EQ(nameAt.size(), 2u);
    EXPECT_NE(nameAt.begin()->second, nameAt.rbegin()->second);

    // On a terminal: one line per phone, its location and that name, the model once.
    const auto text = kitectl({"--settle", "6", "devices"}, 60);
    ASSERT_EQ(text.exitStatus, 0) << text.stderrText;
    for (const auto& [loc, name] : nameAt) {
        const auto line = std::find(text.unparsed.begin(), text.unparsed.end(), loc + "  " + name);
        ASSERT_NE(line, text.unparsed.end()) << loc + "  " + name << "\n" << text.out;
        size_t models = 0;
        for (auto at = line->find("BRX-B200"); at != std::string::npos;
             at = line->find("BRX-B200", at + 1))
            ++models;
        EXPECT_EQ(models, 1u) << *line;
    }
}

TEST_F(KitectlTest, HelpAndVersionEndWithStatusZero) {
    for (const std::string program : {"kitectl", "wrenctl"}) {
        auto run = runProgram(program, {"--help"}, 30);
        EXPECT_EQ(run.exitStatus, 0) << program;
        std::string text;
        for (const auto& line : run.unparsed) text += line + "\n";
        EXPECT_NE(text.find("exit status"), std::string::npos) << program << ": " << text;
        EXPECT_NE(text.find("--verbose"), std::string::npos) << program;
        run = runProgram(program, {"--version"}, 30);
        EXPECT_EQ(run.exitStatus, 0) << program;
        ASSERT_EQ(run.unparsed.size(), 1u) << program;
        EXPECT_EQ(run.unparsed[0].rfind(program + " ", 0), 0u) << run.unparsed[0];
        EXPECT_GT(run.unparsed[0].size(), program.size() + 1);
        EXPECT_EQ(runProgram(program, {"--no-such-option"}, 30).exitStatus, 2) << program;
    }
    std::string help;
    for (const auto& line : runProgram("kitectl", {"--help"}, 30).unparsed) help += line + "\n";
    EXPECT_NE(help.find("--allow-erase"), std::string::npos);
    EXPECT_EQ(kitectl({"--backup", "photo", "--no-backup", "repair"}, 30).exitStatus, 2);
    EXPECT_EQ(kitectl({"flash"}, 30).exitStatus, 2);
}

// A run on a terminal without --log: the terminal gets the user's texts and nothing of the log;
// the log is in this run's own file.
TEST_F(KitectlTest, TerminalShowsOnlyTheUsersTextsAndTheLogGoesToItsFile) {
    startPhones(json::array({phone("normal")}));
    // The test's time limit is far above this; the run ends in seconds.
    const auto run = test::runOnTerminal(
        {std::string(BRX_BUILD_DIR) + "/bin/kitectl", "--yes", "--settle", "6", "upgrade"}, 240);
    const auto& screen = run.screen;
    EXPECT_EQ(run.exitStatus, 0) << screen;

    // The user's texts: the stages, the bar redrawn in place, the result.
    EXPECT_NE(screen.find("Upgraded: the phone reports " + std::string(kNewVersion)),
              std::string::npos)
        << screen;
    EXPECT_NE(screen.find("\r["), std::string::npos) << "no progress bar: " << screen;
    EXPECT_NE(screen.find("100%"), std::string::npos);
    // Nothing of the log: no stamped lines, no plugin events, no server messages.
    EXPECT_EQ(test::logTextOnScreen(screen, "kitectl", "Kite_"), "") << screen;

    const auto logs = runLogs("kitectl");
    ASSERT_EQ(logs.size(), 1u);
    const auto log = newestLog("kitectl");
    EXPECT_NE(log.find("status Kite_StatusUpgrading"), std::string::npos) << log.substr(0, 2000);
    EXPECT_NE(log.find("kitectl ends with status 0"), std::string::npos);
    EXPECT_NE(log.find(">>>>VelaPluginUploadBinary<<<<"), std::string::npos);
    // Whole messages and encrypted blobs only at the debug level.
    EXPECT_EQ(log.find("HTTP BODY(send)"), std::string::npos);
    EXPECT_EQ(log.find("[VELASRV] "), std::string::npos);
}

// Without a terminal the bar is a line per 10 %, never redrawn with carriage returns; user texts
// are on standard output, the log in its file.
TEST_F(KitectlTest, WithoutATerminalTheBarIsALinePerTenPercent) {
    startPhones(json::array({phone("normal")}));
    const auto run = kitectl({"--yes", "--settle", "6", "upgrade"});
    ASSERT_EQ(run.exitStatus, 0) << run.stderrText;
    const auto& text = run.out;
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_NE(text.find("100%\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Upgraded: the phone reports"), std::string::npos) << text;
    EXPECT_EQ(text.find("kitectl["), std::string::npos) << text;
    // Standard error carries errors only: a successful run has none.
    EXPECT_EQ(run.err, "");
    // At most one bar line per 10 % step of each stage.
    size_t bars = 0;
    for (size_t at = text.find("] "); at != std::string::npos; at = text.find("] ", at + 1)) ++bars;
    EXPECT_LE(bars, 3u * 11u) << text;
}

// Ten runs are kept.
TEST_F(KitectlTest, KeepsTheLogsOfTheLastTenRuns) {
    startPhones(json::array());
    // A file of the user's in the same folder, named like ours but not one of our runs' logs
    // (it sorts before them): the rotation leaves it alone.
    const auto folder = home_->stateHome() / "BRXSoftwareUpdate/logs";
    fs::create_directories(folder);
    const auto users = folder / "kitectl-0-my-notes.log";
    std::ofstream(users) << "my notes";
    for (int i = 0; i < 12; ++i) {
        const auto run = kitectl({"--json", "--settle", "0", "devices"}, 30);
        ASSERT_EQ(run.exitStatus, 5) << run.stderrText;
    }
    EXPECT_TRUE(fs::exists(users));
    fs::remove(users);
    EXPECT_EQ(runLogs("kitectl").size(), 10u);
    // --log names another file: the run writes there (and not a new per-run file).
    const auto chosen = root_ / "chosen.log";
    const auto before = runLogs("kitectl");
    EXPECT_EQ(kitectl({"--json", "--settle", "0", "--log", chosen.string(), "devices"}, 30).exitStatus, 5);
    EXPECT_EQ(runLogs("kitectl"), before);
    EXPECT_NE(test::readWholeFile(chosen).find("kitectl ends with status 5"), std::string::npos);
}

// `repair` without --allow-erase stops before anything is erased: the phone is not touched.
TEST_F(KitectlTest, RepairWithoutAllowEraseStopsBeforeTheErase) {
    for (const std::string mode : {"normal", "download"}) {
        SCOPED_TRACE(mode);
        phones_->stop();
        startPhones(json::array({phone(mode)}));
        const auto run = kitectl({"--json", "--yes", "--settle", "6", "repair"}, 60);
        EXPECT_EQ(run.exitStatus, 12) << run.stderrText;
        EXPECT_EQ(run.result(), "refused");
        EXPECT_NE(run.stderrText.find("--allow-erase"), std::string::npos) << run.stderrText;
        for (const auto& key : run.statuses()) EXPECT_EQ(key.find("Downloading"), std::string::npos) << key;
        const auto state = phones_->waitForState("p1", mode, 10);
        ASSERT_TRUE(state);
        EXPECT_EQ(state->value("flashes", -1), 0);
        EXPECT_EQ(state->value("version", ""), kOldVersion);
    }
    // --allow-erase, no terminal and no backup choice: still stopped before the erase.
    phones_->stop();
    startPhones(json::array({phone("normal")}));
    const auto run = kitectl({"--json", "--yes", "--allow-erase", "--settle", "6", "repair"}, 60);
    EXPECT_EQ(run.exitStatus, 12) << run.stderrText;
    EXPECT_NE(run.stderrText.find("--no-backup"), std::string::npos) << run.stderrText;
    const auto state = phones_->waitForState("p1", "normal", 10);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->value("flashes", -1), 0);
}

// Two phones, one up to date and one in download mode (the demonstration's pair after an
// upgrade): Kite finds the first up to date and offers the second the repair; the agent's check
// agrees (no error). The agent used to ask the server about the download-mode phone, whose
// registry record has no version, and ended the whole check with the server's 404.
TEST_F(KitectlTest, AgentCheckOfTwoPhonesAgreesWithKite) {
    auto upToDate = phone("normal");
    upToDate["version"] = upToDate["hidVersion"] = kNewVersion;
    auto broken = phone("download");
    broken["id"] = "p2";
    broken["imei"] = "356789012345686";
    startPhones(json::array({upToDate, broken}));
    const auto checked = kitectl({"--json", "--settle", "6", "check"}, 120);
    ASSERT_EQ(checked.exitStatus, 0) << checked.stderrText;
    ASSERT_EQ(checked.named("checked").size(), 2u) << checked.stderrText;
    std::map<bool, std::string> statusOf;  // by download mode
    for (const auto& c : checked.named("checked")) {
        bool downloadMode = false;
        for (const auto& d : checked.named("device"))
            if (d["entry"].value("ui_locationId", "") == c.value("location", ""))
                downloadMode = d["entry"].value("ui_isEmDevice", false);
        statusOf[downloadMode] = c.value("status", "");
    }
    EXPECT_EQ(statusOf[false], "Kite_StatusUpToDate");
    EXPECT_EQ(statusOf[true], "Kite_StatusReadyToRepair");

    ASSERT_TRUE(sim_->clearRequests());
    const auto wren =
        runProgram("wrenctl", {"--json", "--force", "--bundles", BRX_STAGE_DIR, "check"}, 120);
    EXPECT_EQ(wren.exitStatus, 0) << wren.stderrText;
    EXPECT_TRUE(wren.named("error").empty()) << wren.named("error").front().dump() << "\n"
                                              << wren.stderrText;
    const auto finished = wren.named("finished");
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].value("result", ""), "done");
    // Nothing the server could not answer was asked: the download-mode phone's check is Kite's.
    const auto requests = sim_->requests();
    ASSERT_TRUE(requests);
    for (const auto& r : *requests) EXPECT_FALSE(r.contains("error")) << r.dump();
}

// Each failure ends kitectl with its outcome and its own exit status; its last words are the
// result view Kite's window shows (what happened, what it means, the next step), as one JSON
// object with --json and as lines of text without.
struct FailureRow {
    const char* name;
    json phoneChanges;  // merged into the phone's configuration
    json serverFault;   // null: none
    const char* rebootWait;
    int exitStatus;
    const char* result;
    bool asJson;         // --json: the result event is checked; else the text on stdout
    const char* title;   // the view's title
    const char* step;    // the failed step ("" for none)
    const char* next;    // a part of the next step's text
    const char* action;  // the start of the first action's command, "" for none
    // --retry-pause-scale for rows whose download breaks off (0: not given). Such a row also
    // checks the pauses: the product's 5, 15 and 45 s scaled, growing, each waited in full.
    double retryPauseScale = 0;
};
void PrintTo(const FailureRow& row, std::ostream* out) { *out << row.name; }

class KitectlFailure : public KitectlTest, public ::testing::WithParamInterface<FailureRow> {};

TEST_P(KitectlFailure, EndsWithItsOutcome) {
    const auto& row = GetParam();
    auto p = phone("normal");
    p.merge_patch(row.phoneChanges);
    startPhones(json::array({p}));
    if (!row.serverFault.is_null()) {
        ASSERT_TRUE(sim_->setFault(row.serverFault));
    }
    std::vector<std::string> args = {"--yes", "--settle", "6", "--reboot-wait", row.rebootWait,
                                     "upgrade"};
    if (row.asJson) args.insert(args.begin(), "--json");
    if (row.retryPauseScale > 0) {
        args.insert(args.begin(), {"--retry-pause-scale", std::to_string(row.retryPauseScale)});
    }
    // The process limit only ends a run that hangs; the checks are on its outcome.
    const auto run = kitectl(args, 240);
    ASSERT_NE(run.exitStatus, -1) << "kitectl did not end\n" << run.stderrText;
    EXPECT_EQ(run.exitStatus, row.exitStatus) << run.stderrText;
    if (row.retryPauseScale > 0) {
        // Three pauses, growing; the timer never ends one early (1 ms: the stamps' rounding).
        const auto pauses = retryPauses(newestLog("kitectl"));
        ASSERT_EQ(pauses.size(), 3u) << run.stderrText;
        const double product[] = {5, 15, 45};
        for (size_t i = 0; i < pauses.size(); ++i) {
            EXPECT_NEAR(pauses[i].announced, product[i] * row.retryPauseScale, 0.01) << i;
            EXPECT_GE(pauses[i].waited, pauses[i].announced - 0.002) << i;
            if (i > 0) {
                EXPECT_GT(pauses[i].announced, pauses[i - 1].announced) << i;
            }
        }
    }
    // The terminal names the log on a failure.
    EXPECT_NE(run.stderrText.find("BRXSoftwareUpdate/logs/kitectl-"), std::string::npos);
    const std::string action = row.action;
    if (row.asJson) {
        EXPECT_TRUE(run.unparsed.empty()) << run.unparsed.front();
        EXPECT_EQ(run.result(), row.result) << run.stderrText;
        const auto results = run.named("result");
        ASSERT_EQ(results.size(), 1u) << run.stderrText;
        const auto& view = results[0];
        EXPECT_EQ(view.value("exit", -1), row.exitStatus) << view.dump();
        EXPECT_EQ(view.value("title", ""), row.title) << view.dump();
        EXPECT_EQ(view.value("step", ""), row.step) << view.dump();
        EXPECT_FALSE(view.value("what", "").empty()) << view.dump();
        EXPECT_FALSE(view.value("phone", "").empty()) << view.dump();
        EXPECT_NE(view.value("next", "").find(row.next), std::string::npos) << view.dump();
        ASSERT_TRUE(view.contains("actions")) << view.dump();
        if (!action.empty()) {
            ASSERT_FALSE(view["actions"].empty()) << view.dump();
            EXPECT_EQ(view["actions"][0].value("command", "").rfind(action, 0), 0u)
                << view.dump();
        }
        // The result is the last word; only Kite's quit follows.
        ASSERT_GE(run.events.size(), 2u);
        EXPECT_EQ(run.events.back().value("event", ""), "terminate");
        EXPECT_EQ(run.events[run.events.size() - 2].value("event", ""), "result");
        return;
    }
    // Without --json the view is the last thing on standard output: the title, then its lines.
    EXPECT_TRUE(run.events.empty()) << run.events.front().dump();
    const auto& lines = run.unparsed;
    const auto title = std::find(lines.begin(), lines.end(), row.title);
    ASSERT_NE(title, lines.end()) << "no \"" << row.title << "\" in\n" << run.stderrText;
    std::string view;
    for (auto it = title + 1; it != lines.end(); ++it) {
        EXPECT_EQ(it->rfind("  ", 0), 0u) << "after the view: " << *it;
        view += *it + "\n";
    }
    EXPECT_NE(view.find(row.next), std::string::npos) << view;
    if (*row.step) {
        EXPECT_NE(view.find("Step that failed: "), std::string::npos) << view;
    }
    if (!action.empty()) {
        EXPECT_NE(view.find(": " + action), std::string::npos) << view;
    }
}

const json kStatus500 = {
    {"path", "ZUV_DownloadBinaryForMass.do"}, {"fault", "status"}, {"status", 500}, {"times", -1}};
constexpr const char* kUpdateFailed = "The update failed";
constexpr const char* kRecover = "kitectl repair --allow-erase --location ";
constexpr const char* kTryAgain = "kitectl upgrade --location ";

INSTANTIATE_TEST_SUITE_P(
    Kitectl, KitectlFailure,
    ::testing::Values(
        FailureRow{"FlashVanish", {{"flashFault", {{"kind", "vanish"}, {"afterBytes", 65536}}}},
                   nullptr, "20", 10, "write-failed", true, kUpdateFailed, "write",
                   "Recover the phone", kRecover},
        FailureRow{"FlashSilent", {{"flashFault", {{"kind", "silent"}, {"afterBytes", 65536}}}},
                   nullptr, "20", 10, "write-failed", true, kUpdateFailed, "write",
                   "Recover the phone", kRecover},
        FailureRow{"FlashCorruptAck",
                   {{"flashFault", {{"kind", "corrupt-ack"}, {"afterBytes", 65536}}}}, nullptr,
                   "20", 10, "write-failed", true, kUpdateFailed, "write", "Recover the phone",
                   kRecover},
        FailureRow{"FlashBadChecksum", {{"flashFault", {{"kind", "bad-checksum"}}}}, nullptr,
                   "20", 10, "write-failed", false, kUpdateFailed, "write", "Recover the phone",
                   kRecover},
        FailureRow{"FlashCancel", {{"flashFault", {{"kind", "cancel"}, {"afterBytes", 65536}}}},
                   nullptr, "20", 10, "write-failed", true, kUpdateFailed, "write",
                   "Recover the phone", kRecover},
        FailureRow{"ModeChangeRefused", {{"modeChangeFault", "refuse"}}, nullptr, "20", 9,
                   "switch-failed", false, kUpdateFailed, "switch", "Restart your phone", kTryAgain},
        FailureRow{"ServerFailsTheDownload", json::object(), kStatus500, "20", 7,
                   "download-failed", true, kUpdateFailed, "download",
                   "Check your internet connection", kTryAgain, 0.05},
        FailureRow{"PhoneNotBackInTime", {{"rebootDelayMs", 60000}}, nullptr, "2", 3, "not-back",
                   true, "The phone did not come back in time", "", "home screen",
                   "kitectl check"}),
    [](const ::testing::TestParamInfo<FailureRow>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brx
