// kitectl killed (SIGKILL) in the middle of a repair's backup or restore and started again, as
// the real binary against velasim and phonesim in the shared scratch home. Killed in the backup:
// the unfinished backup folder is never taken for a backup, the phone is never flashed from it,
// and the user is offered to remove it. Killed in the restore: the backup stays, the next run
// offers the restore and puts every file back whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "kite/cli/tests/kitectl_phone.h"
#include "testing/sim_home/sim_home.h"
#include "tools/velasim/fixture/velasim_fixture.h"

extern char** environ;

namespace brx {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kNewVersion = test::kKitectlNewVersion;

class KitectlKill : public ::testing::Test {
  protected:
    void SetUp() override {
        home_ = std::make_unique<test::SimHome>("kitectl_kill");
        ASSERT_TRUE(home_->ok()) << home_->error();
        ASSERT_TRUE(home_->startVelasim()) << home_->error();
        ASSERT_TRUE(home_->startPhones(json::array({test::kitectlPhone()}), json::object())) << home_->error();
        ASSERT_TRUE(home_->phones().waitForState("p1", "normal", 20));
    }
    void TearDown() override {
        if (child_ > 0) {
            ::kill(child_, SIGKILL);
            ::waitpid(child_, nullptr, 0);
        }
        home_.reset();
    }

    // Starts kitectl with its output in a file; returns its pid.
    pid_t spawnKitectl(const std::vector<std::string>& args, const std::string& out) {
        std::vector<std::string> argv = {std::string(BRX_BUILD_DIR) + "/bin/kitectl"};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> cargv;
        for (auto& a : argv) cargv.push_back(a.data());
        cargv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_addopen(&actions, 2, (out + ".err").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = -1;
        const int spawned = posix_spawn(&pid, cargv[0], &actions, nullptr, cargv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        return spawned == 0 ? pid : -1;
    }
    // Waits for the child to end (at most `seconds`); its exit status, -1 when killed.
    int waitFor(pid_t pid, double seconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        int status = 0;
        while (::waitpid(pid, &status, WNOHANG) != pid) {
            if (std::chrono::steady_clock::now() > end) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        child_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    static std::vector<json> events(const std::string& out) {
        std::vector<json> lines;
        std::ifstream in(out);
        for (std::string line; std::getline(in, line);) {
            auto parsed = json::parse(line, nullptr, false);
            if (parsed.is_object()) lines.push_back(parsed);
        }
        return lines;
    }
    // The folders in Kite's backup folder (wherever the application data lives in the home).
    std::vector<fs::path> backupFolders() {
        std::vector<fs::path> out;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(home_->home(), ec);
             it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (!it->is_directory() || it->path().filename() != "Backup") continue;
            for (const auto& e : fs::directory_iterator(it->path(), ec)) out.push_back(e.path());
            it.disable_recursion_pending();
        }
        return out;
    }
    // The backups Kite lists (its connection service's list), as paths.
    std::vector<std::string> listedBackups() {
        std::vector<std::string> out;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(home_->home(), ec);
             it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (it->path().filename() != "BackupList.json") continue;
            std::ifstream in(it->path());
            const auto list = json::parse(in, nullptr, false);
            if (list.is_array())
                for (const auto& e : list) out.push_back(e.value("BackupPath", ""));
        }
        return out;
    }
    // The photo and memo folders of the phone: files with their size and a digest, folders "/".
    std::map<std::string, std::string> backedUpFiles() {
        std::map<std::string, std::string> out;
        const fs::path base = home_->storageFolder("p1");
        for (const char* root : {"DCIM/Camera", "PhoneData/Memo"}) {
            std::error_code ec;
            for (auto it = fs::recursive_directory_iterator(base / root, ec);
                 it != fs::recursive_directory_iterator(); it.increment(ec)) {
                const auto rel = fs::relative(it->path(), base).string();
                if (it->is_directory()) {
                    out[rel] = "/";
                    continue;
                }
                std::ifstream in(it->path(), std::ios::binary);
                const std::string bytes(std::istreambuf_iterator<char>(in), {});
                out[rel] = std::to_string(bytes.size()) + " bytes, " +
                           std::to_string(std::hash<std::string>{}(bytes));
            }
        }
        return out;
    }
    // Puts a 3 MiB photo of random bytes on the phone.
    void putPhoto() {
        const auto photo = home_->storageFolder("p1") / "DCIM/Camera/holiday.jpg";
        std::mt19937 rng(5);
        std::string bytes(3u << 20, '\0');
        for (auto& c : bytes) c = static_cast<char>(rng());
        std::ofstream(photo, std::ios::binary) << bytes;
    }
    // The popups of a run's output with this id.
    static std::vector<json> popups(const std::string& out, const std::string& id) {
        std::vector<json> found;
        for (const auto& e : events(out))
            if (e.value("event", "") == "popup" && e.value("id", "") == id) found.push_back(e);
        return found;
    }
    static std::string text(const std::string& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    json phoneState() {
        auto state = home_->phones().phoneState("p1");
        return state ? *state : json::object();
    }

    std::unique_ptr<test::SimHome> home_;
    pid_t child_ = -1;
};

// A second kitectl started on the phone a first one is repairing (backed up, the factory image
// on its way) is refused before it touches the phone: it neither offers the first's backup back
// nor repairs. The first then completes and puts every file back identically. Before, the second
// carried on ("connection lock fail" only logged), flashed the phone and restored and deleted the
// first's backup.
TEST_F(KitectlKill, ASecondKitectlOnAPhoneBeingRepairedIsRefused) {
    putPhoto();
    const auto before = backedUpFiles();
    // The factory image's download is held back long enough for the second run.
    for (const char* path : {"ZUV_DownloadBinary.do", "ZUV_DownloadBinaryForMass.do"}) {
        ASSERT_TRUE(home_->velasim()->setFault(
            {{"path", path}, {"fault", "delay"}, {"ms", 25000}, {"times", 1}}));
    }
    const std::vector<std::string> repair = {
        "--json", "--yes", "--allow-erase", "--backup", "photo,memo", "--settle", "6", "repair"};
    const auto firstOut = (home_->root() / "first.out").string();
    const pid_t first = spawnKitectl(repair, firstOut);
    child_ = first;
    ASSERT_GT(first, 0);
    const auto downloading = [&] {
        for (const auto& e : events(firstOut))
            if (e.value("event", "") == "status" &&
                e.value("key", "") == "Kite_StatusDownloadingRepair")
                return true;
        return false;
    };
    for (int i = 0; i < 3000 && !downloading(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(downloading()) << "the first repair never reached its download";

    const auto secondOut = (home_->root() / "second.out").string();
    const pid_t second = spawnKitectl(
        {"--json", "--yes", "--allow-erase", "--no-backup", "--settle", "6", "repair"}, secondOut);
    ASSERT_GT(second, 0);
    const int secondStatus = waitFor(second, 120);
    child_ = first;
    std::string secondResult;
    bool offeredRestore = false;
    for (const auto& e : events(secondOut)) {
        if (e.value("event", "") == "result") secondResult = e.value("result", "");
        if (e.value("event", "") == "popup" && e.value("id", "") == "popupPendingRestore")
            offeredRestore = true;
    }
    EXPECT_EQ(secondStatus, 1) << text(secondOut + ".err");
    EXPECT_EQ(secondResult, "phone-in-use") << text(secondOut);
    EXPECT_FALSE(offeredRestore) << "the second run offered the first run's backup";
    EXPECT_EQ(phoneState().value("flashes", -1), 0) << "the second run touched the phone";

    const int firstStatus = waitFor(first, 180);
    EXPECT_EQ(firstStatus, 0) << text(firstOut + ".err");
    const auto state = phoneState();
    EXPECT_EQ(state.value("flashes", -1), 1);
    EXPECT_EQ(state.value("version", ""), kNewVersion);
    EXPECT_EQ(backedUpFiles(), before);
    EXPECT_TRUE(backupFolders().empty());
}

TEST_F(KitectlKill, KilledBackupIsNeverUsedAndIsOfferedForRemoval) {
    // The user's large photo; the backup hangs a megabyte into it.
    putPhoto();
    const auto before = backedUpFiles();
    ASSERT_TRUE(home_->phones().control("mtp p1 hang-at 1000000 read"));
    const std::vector<std::string> repair = {
        "--json", "--yes", "--allow-erase", "--backup", "photo,memo", "--settle", "6", "repair"};
    const auto firstOut = (home_->root() / "first.out").string();
    child_ = spawnKitectl(repair, firstOut);
    ASSERT_GT(child_, 0);
    ASSERT_TRUE(home_->phones().waitForPhoneState(
        "p1", [](const json& s) { return !s["mtp"].value("hungTransaction", "").empty(); }, 60))
        << "the backup never reached the photo";
    ::kill(child_, SIGKILL);
    EXPECT_EQ(waitFor(child_, 10), -1);
    ASSERT_TRUE(home_->phones().control("mtp p1 transfer-fault clear"));

    // Left behind: one unfinished folder, not listed; the phone never flashed.
    const auto left = backupFolders();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(listedBackups().empty());
    EXPECT_EQ(phoneState().value("flashes", -1), 0);

    // Started again: the unfinished folder is offered for removal (--allow-erase answers yes),
    // a new backup is made, the phone repaired and its data put back from the new backup.
    const auto secondOut = (home_->root() / "second.out").string();
    child_ = spawnKitectl(repair, secondOut);
    ASSERT_GT(child_, 0);
    const int status = waitFor(child_, 180);
    std::ifstream err(secondOut + ".err");
    const std::string errText(std::istreambuf_iterator<char>(err), {});
    EXPECT_EQ(status, 0) << errText;
    std::vector<json> offers;
    std::string result;
    for (const auto& e : events(secondOut)) {
        if (e.value("event", "") == "popup" && e.value("id", "") == "popupPartialBackup")
            offers.push_back(e);
        if (e.value("event", "") == "result") result = e.value("result", "");
    }
    ASSERT_EQ(offers.size(), 1u);
    EXPECT_TRUE(offers[0].value("destructive", false));
    EXPECT_EQ(offers[0].value("safeAnswer", -1), 1);
    EXPECT_EQ(offers[0].value("answer", -1), 0);
    EXPECT_FALSE(fs::exists(left[0]));
    EXPECT_FALSE(result.empty());
    const auto state = phoneState();
    EXPECT_EQ(state.value("flashes", -1), 1);
    EXPECT_EQ(state.value("version", ""), kNewVersion);
    EXPECT_EQ(backedUpFiles(), before);
    // The new backup was used up by its complete restore; nothing is left over.
    EXPECT_TRUE(backupFolders().empty());
    EXPECT_TRUE(listedBackups().empty());
}

TEST_F(KitectlKill, KilledRestoreKeepsTheBackupAndTheNextRunPutsEverythingBack) {
    putPhoto();
    const auto before = backedUpFiles();
    // The restore hangs a megabyte into the photo, after the phone was flashed.
    ASSERT_TRUE(home_->phones().control("mtp p1 hang-at 1000000 write"));
    const auto firstOut = (home_->root() / "first.out").string();
    child_ = spawnKitectl(
        {"--json", "--yes", "--allow-erase", "--backup", "photo,memo", "--settle", "6", "repair"},
        firstOut);
    ASSERT_GT(child_, 0);
    ASSERT_TRUE(home_->phones().waitForPhoneState(
        "p1", [](const json& s) { return !s["mtp"].value("hungTransaction", "").empty(); }, 120))
        << "the restore never reached the photo\n"
        << text(firstOut + ".err");
    ::kill(child_, SIGKILL);
    EXPECT_EQ(waitFor(child_, 10), -1);
    ASSERT_TRUE(home_->phones().control("mtp p1 transfer-fault clear"));

    // The phone is repaired; the backup, the only copy of the photo now, stays and is listed.
    EXPECT_EQ(phoneState().value("version", ""), kNewVersion);
    const auto kept = backupFolders();
    ASSERT_EQ(kept.size(), 1u);
    ASSERT_EQ(listedBackups().size(), 1u);

    // Started again without anything to do but watch: the restore is offered and, taken, puts
    // every file back whole; the backup is used up only then.
    const auto secondOut = (home_->root() / "second.out").string();
    child_ = spawnKitectl({"--json", "--yes", "--settle", "6", "devices"}, secondOut);
    ASSERT_GT(child_, 0);
    const int status = waitFor(child_, 120);
    EXPECT_EQ(status, 0) << text(secondOut) << text(secondOut + ".err");
    const auto offers = popups(secondOut, "popupPendingRestore");
    ASSERT_EQ(offers.size(), 1u) << text(secondOut);
    EXPECT_FALSE(offers[0].value("destructive", true));
    EXPECT_EQ(backedUpFiles(), before);
    EXPECT_EQ(phoneState().value("flashes", -1), 1);
    EXPECT_TRUE(backupFolders().empty());
    EXPECT_TRUE(listedBackups().empty());
}


// One signal at each step of a repair with backup. Every run ends within its bound with the
// status of what is true of the phone; the phone is never left in download mode and no file of
// the user's is lost: what is not back on the phone is in the kept backup, and `kitectl devices
// --yes` puts it back.
enum class Step { Backup, Download, Write, Restore, RestoreUnplug };
struct SignalAt {
    const char* name;
    Step step;
    int signal;  // 0: none (the phone is unplugged instead)
    int status;
    const char* result;
    bool flashed;  // the phone runs the new software afterwards
};
void PrintTo(const SignalAt& row, std::ostream* out) { *out << row.name; }

class KitectlSignal : public KitectlKill, public ::testing::WithParamInterface<SignalAt> {
  protected:
    // The run's last result event.
    static json lastResult(const std::string& out) {
        json found;
        for (const auto& e : events(out))
            if (e.value("event", "") == "result") found = e;
        return found;
    }
    // Waits until the run's output holds this status key.
    static bool waitForStatus(const std::string& out, const std::string& key, double seconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            for (const auto& e : events(out))
                if (e.value("event", "") == "status" && e.value("key", "") == key) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    bool transferHung() {
        return home_->phones().waitForPhoneState(
                   "p1", [](const json& s) { return !s["mtp"].value("hungTransaction", "").empty(); },
                   120)
            .has_value();
    }
};

TEST_P(KitectlSignal, EndsWithTheTruthAndKeepsTheData) {
    const auto& row = GetParam();
    putPhoto();
    const auto before = backedUpFiles();
    auto& phones = home_->phones();
    switch (row.step) {
        case Step::Backup:
            ASSERT_TRUE(phones.control("mtp p1 hang-at 1000000 read"));
            break;
        case Step::Download:  // about a minute for the package
            ASSERT_TRUE(home_->velasim()->setFault({{"path", "*"},
                                                    {"fault", "throttle"},
                                                    {"bytes_per_second", 4000},
                                                    {"times", -1}}));
            break;
        case Step::Write:
            ASSERT_TRUE(phones.control("fault p1 flash-hold-commit"));
            break;
        case Step::Restore:
            ASSERT_TRUE(phones.control("mtp p1 hang-at 1000000 write"));
            break;
        case Step::RestoreUnplug:
            ASSERT_TRUE(phones.control("mtp p1 unplug-at 1000000 write"));
            break;
    }
    const auto out = (home_->root() / "run.out").string();
    child_ = spawnKitectl(
        {"--json", "--yes", "--allow-erase", "--backup", "photo,memo", "--settle", "6", "repair"},
        out);
    ASSERT_GT(child_, 0);
    // At the step, surely in it.
    switch (row.step) {
        case Step::Backup:
        case Step::Restore:
            ASSERT_TRUE(transferHung()) << text(out) << text(out + ".err");
            break;
        case Step::Download:
            ASSERT_TRUE(waitForStatus(out, "Kite_StatusDownloadingRepair", 120)) << text(out);
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            break;
        case Step::Write:
            ASSERT_TRUE(phones.waitForPhoneState(
                "p1", [](const json& s) { return s.value("commitHeld", false); }, 120))
                << text(out);
            break;
        case Step::RestoreUnplug:
            break;
    }
    if (row.signal) ::kill(child_, row.signal);
    // The bound: a cancel ends within 30 s; after a signal in the write the write goes on (the
    // commit released) and the run ends once the phone is back.
    if (row.step == Step::Write) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ASSERT_TRUE(phones.control("release p1"));
    }
    const double bound = row.step == Step::Write || row.step == Step::RestoreUnplug ? 120 : 30;
    const int status = waitFor(child_, bound);
    EXPECT_EQ(status, row.status) << text(out) << text(out + ".err");
    const auto result = lastResult(out);
    EXPECT_EQ(result.value("result", ""), row.result) << text(out);
    EXPECT_EQ(result.value("exit", -1), row.status);
    // The last words are the result (the quit's own event may follow).
    const auto lines = events(out);
    ASSERT_FALSE(lines.empty());
    for (size_t i = lines.size(); i-- > 0;) {
        if (lines[i].value("event", "") == "terminate") continue;
        EXPECT_EQ(lines[i].value("event", ""), "result") << lines[i].dump();
        break;
    }
    if (row.status == 13) {
        EXPECT_TRUE(result.value("repaired", false));
        EXPECT_NE(result.value("next", "").find("kitectl devices --restore"), std::string::npos);
    }

    if (row.step == Step::Backup || row.step == Step::Restore) {
        ASSERT_TRUE(phones.control("mtp p1 transfer-fault clear"));
    }
    if (row.step == Step::RestoreUnplug) {
        ASSERT_TRUE(phones.control("plug p1"));
    }
    home_->velasim()->clearFaults();
    // Never left in download mode; written only when the run said so.
    const auto state = phones.waitForState("p1", "normal", 60);
    ASSERT_TRUE(state) << "the phone is not back in normal mode";
    EXPECT_EQ(state->value("flashes", -1), row.flashed ? 1 : 0);
    EXPECT_EQ(state->value("version", ""),
              row.flashed ? kNewVersion : std::string(test::kKitectlOldVersion));
    if (!row.flashed) {
        // Nothing was erased: every file is still on the phone (a backup finished before the
        // cancel may stay on this computer; what the next run offers for it is the backup
        // flow's own rule).
        EXPECT_EQ(backedUpFiles(), before);
        return;
    }
    // Repaired with its data only partly back: the backup is kept and listed. A restore that ran
    // and did not finish is not replayed by --yes (the command asked for runs); --restore puts
    // every file back whole.
    ASSERT_EQ(listedBackups().size(), 1u);
    if (row.step == Step::Restore) {
        const auto plain = (home_->root() / "plain.out").string();
        child_ = spawnKitectl({"--json", "--yes", "--settle", "6", "devices"}, plain);
        ASSERT_GT(child_, 0);
        EXPECT_EQ(waitFor(child_, 120), 0) << text(plain) << text(plain + ".err");
        const auto asked = popups(plain, "popupUnfinishedRestore");
        ASSERT_EQ(asked.size(), 1u) << text(plain);
        EXPECT_EQ(asked[0].value("answer", -1), 1);
        EXPECT_TRUE(popups(plain, "popupPendingRestore").empty());
        EXPECT_EQ(listedBackups().size(), 1u);
    }
    const auto again = (home_->root() / "again.out").string();
    child_ = spawnKitectl({"--json", "--yes", "--restore", "--settle", "6", "devices"}, again);
    ASSERT_GT(child_, 0);
    EXPECT_EQ(waitFor(child_, 120), 0) << text(again) << text(again + ".err");
    EXPECT_EQ(backedUpFiles(), before);
    EXPECT_TRUE(listedBackups().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Steps, KitectlSignal,
    ::testing::Values(
        SignalAt{"SigintInTheBackup", Step::Backup, SIGINT, 11, "cancelled", false},
        SignalAt{"SighupInTheBackup", Step::Backup, SIGHUP, 11, "cancelled", false},
        SignalAt{"SigtermInTheDownload", Step::Download, SIGTERM, 11, "cancelled", false},
        // The write is never cut: the phone is repaired, and its data stays in the backup.
        SignalAt{"SigintInTheWrite", Step::Write, SIGINT, 13, "restore-incomplete", true},
        SignalAt{"SigtermInTheWrite", Step::Write, SIGTERM, 13, "restore-incomplete", true},
        SignalAt{"SighupInTheWrite", Step::Write, SIGHUP, 13, "restore-incomplete", true},
        SignalAt{"SigintInTheRestore", Step::Restore, SIGINT, 13, "restore-incomplete", true},
        SignalAt{"SigtermInTheRestore", Step::Restore, SIGTERM, 13, "restore-incomplete", true},
        SignalAt{"SighupInTheRestore", Step::Restore, SIGHUP, 13, "restore-incomplete", true},
        SignalAt{"UnplugInTheRestore", Step::RestoreUnplug, 0, 13, "restore-incomplete", true}),
    [](const ::testing::TestParamInfo<SignalAt>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brx
