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

}  // namespace
}  // namespace brx
