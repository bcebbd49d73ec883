// Backup and restore of user data of our own making against phonesim: any name, any depth, empty
// files and folders, a large file and thousands of small ones, byte for byte; and the faults
// users met: a read that fails, an unplug, a phone that stops answering, a killed backup.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <random>
#include <set>

#include "phonedock/tests/dock_fixture.h"

namespace brx::dock::test {
namespace {

// A 253-byte UTF-8 name: 124 two-byte letters and "a.jpg".
std::string longName() {
    std::string name;
    for (int i = 0; i < 124; ++i) name += "\xC3\xA9";
    return name + "a.jpg";
}

class BackupDataTest : public DockTest {
  protected:
    PhoneDock::Options dockOptions() override {
        PhoneDock::Options options = DockTest::dockOptions();
        options.transferStallTimeout = 1.0;  // a hung transfer ends after a second
        options.jobWatchInterval = 0.05;
        options.freeSpace = [this](const std::string&) -> std::optional<std::uint64_t> {
            return diskFree_;
        };
        return options;
    }
    std::uint64_t diskFree_ = std::uint64_t{1} << 40;  // the backups' disk, as the service sees it
    // A file on the phone's storage, as the user's own.
    void put(const std::string& path, const std::string& bytes) {
        const fs::path p = fs::path(storageFolder("phone1")) / path;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
    }
    static std::string randomBytes(size_t n, unsigned seed) {
        std::mt19937 rng(seed);
        std::string s(n, '\0');
        for (auto& c : s) c = static_cast<char>(rng());
        return s;
    }
    // The phone's folders below `roots` as they are on its storage: files with their bytes and
    // folders (also empty ones) marked "/".
    std::map<std::string, std::string> snapshot(const std::vector<std::string>& roots) {
        std::map<std::string, std::string> out;
        const fs::path base = storageFolder("phone1");
        for (const auto& root : roots) {
            if (!fs::exists(base / root)) continue;
            for (const auto& e : fs::recursive_directory_iterator(base / root)) {
                const std::string rel = fs::relative(e.path(), base).string();
                if (e.is_directory())
                    out[rel] = "/";
                else
                    out[rel] = toString(*readFile(e.path().string()));
            }
        }
        return out;
    }
    // The user data the round trip carries: awkward names, depth, sizes.
    void seedAwkwardData(size_t smallFiles) {
        put("DCIM/Camera/with space ü ファイル.jpg", "spaces and UTF-8");
        put("DCIM/Camera/" + longName(), "a 253-byte name");
        put("DCIM/Camera/bad\x01name.jpg", "a control character");
        put("DCIM/Camera/.~brx.part", "the name the copy uses while it writes");
        put("DCIM/Camera/empty.jpg", "");
        // One name composed (NFC) and decomposed (NFD): two folders, never merged or renamed.
        put("Documents/caf\xC3\xA9/composed.txt", "NFC");
        put("Documents/cafe\xCC\x81/decomposed.txt", "NFD");
        fs::create_directories(fs::path(storageFolder("phone1")) / "DCIM/Camera/Empty album");
        std::string deep = "Music";
        for (int i = 0; i < 40; ++i) deep += "/level" + std::to_string(i);
        put(deep + "/deep.mp3", "forty folders down");
        put("Movies/large.mp4", randomBytes(24u << 20, 7));
        for (size_t i = 0; i < smallFiles; ++i)
            put("Documents/many/" + std::to_string(i / 500) + "/note" + std::to_string(i) + ".txt",
                "note " + std::to_string(i) + randomBytes(i % 700, static_cast<unsigned>(i)));
    }
    std::vector<json> progressNotices() {
        std::vector<json> out;
        for (const auto& s : recorder_.seen())
            if (s.name == kNotiProgress) out.push_back(s.userInfo);
        return out;
    }
    std::string backupFolder(const std::string& name) { return (dir_ / "backups" / name).string(); }
    json nums(const std::string& folder) {
        json n = json::array();
        for (const auto& t : dock_->availableRestoreTypeList(location("phone1"), folder))
            n.push_back(t["num"]);
        return n;
    }
};

const std::vector<std::string> kRoots = {"DCIM/Camera", "Music", "Movies", "Documents"};
const json kChosen = json::array({"photo", "music", "video", "documents"});

// Every file of the chosen categories at any depth and with any name comes back byte for byte
// with its name, empty folders too; the backup is private to the user and its manifest holds
// each file's hash; progress runs by bytes against a total known before copying.
TEST_F(BackupDataTest, RoundTripKeepsEveryNameDepthAndByte) {
    start(json::array({{{"id", "phone1"}}}));
    const std::string loc = location("phone1");
    ASSERT_TRUE(recorder_.waitForState(loc, kStateConnected));
    seedAwkwardData(2000);
    const auto before = snapshot(kRoots);
    const std::string folder = backupFolder("round");
    ASSERT_TRUE(dock_->backupStart(loc, kChosen, folder, false));
    EXPECT_EQ(recorder_.results(), (std::vector<int>{5, 5, 5, 5}));

    auto manifest = readManifest(folder);
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->format, 2);
    EXPECT_EQ(manifest->state, kBackupComplete);
    std::uint64_t bytes = 0;
    std::set<std::string> phoneNames;
    for (const auto& item : manifest->items) {
        EXPECT_EQ(item.state, kItemCompleted) << item.name;
        for (const auto& f : item.files) {
            bytes += f.size;
            EXPECT_EQ(f.sha256.size(), 64u) << f.path;
            phoneNames.insert(item.name + "/" + f.path);
            EXPECT_TRUE(isRestorableFile(folder, item.name + "/" + f.local)) << f.local;
        }
    }
    EXPECT_TRUE(phoneNames.count("photo/bad\x01name.jpg"));
    EXPECT_TRUE(phoneNames.count("photo/.~brx.part"));
    EXPECT_TRUE(phoneNames.count("photo/" + longName()));
    // Only the owner reads the backup.
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        struct stat st {};
        ASSERT_EQ(::lstat(e.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, e.is_directory() ? 0700u : 0600u) << e.path();
    }
    struct stat top {};
    ASSERT_EQ(::stat(folder.c_str(), &top), 0);
    EXPECT_EQ(top.st_mode & 0777, 0700u);

    // Progress: the total from the first byte on, never going back, no step over ~1 MiB.
    auto notices = progressNotices();
    std::uint64_t last = 0, biggestStep = 0;
    bool totalSeen = false;
    for (const auto& n : notices) {
        ASSERT_TRUE(n.contains("BytesDone") && n.contains("BytesTotal") && n.contains("Current"));
        const auto done = n["BytesDone"].get<std::uint64_t>();
        const auto total = n["BytesTotal"].get<std::uint64_t>();
        if (total) {
            EXPECT_EQ(total, bytes);
            totalSeen = true;
        } else {
            EXPECT_FALSE(totalSeen) << "the total is known before copying and stays";
        }
        EXPECT_GE(done, last);
        biggestStep = std::max(biggestStep, done - last);
        last = done;
    }
    EXPECT_EQ(last, bytes);
    EXPECT_LE(biggestStep, 2u << 20);

    // The phone wiped, everything comes back as it was.
    ASSERT_TRUE(sim().control("mtp phone1 wipe"));
    ASSERT_TRUE(snapshot({"DCIM/Camera/Empty album", "Movies/large.mp4"}).empty());
    const size_t mark = recorder_.results().size();
    ASSERT_TRUE(dock_->restoreStart(loc, folder, {{"InternalItemsInfo", nums(folder)}}));
    auto results = recorder_.results();
    EXPECT_EQ(std::vector<int>(results.begin() + static_cast<long>(mark), results.end()),
              (std::vector<int>{5, 5, 5, 5}));
    EXPECT_EQ(snapshot(kRoots), before);
}

// A backup made by an older version (no hashes, no folders) still restores.
TEST_F(BackupDataTest, FormatOneBackupStillRestores) {
    start(json::array({{{"id", "phone1"}, {"userData", false}}}));
    const std::string loc = location("phone1");
    ASSERT_TRUE(recorder_.waitForState(loc, kStateConnected));
    const std::string folder = backupFolder("old");
    makeDirectories(folder + "/memo/sub");
    writeFileAtomically(folder + "/memo/a.txt", toBytes("first"));
    writeFileAtomically(folder + "/memo/sub/b.txt", toBytes("second"));
    json manifest = {{"format", 1},
                     {"items",
                      {{{"num", 4},
                        {"name", "memo"},
                        {"complete", true},
                        {"files",
                         {{{"path", "a.txt"}, {"size", 5}}, {{"path", "sub/b.txt"}, {"size", 6}}}}}}}};
    std::ofstream(folder + "/" + kManifestName) << manifest.dump();
    ASSERT_TRUE(dock_->restoreStart(loc, folder, {{"InternalItemsInfo", {4}}}));
    EXPECT_EQ(snapshot({"PhoneData/Memo"}),
              (std::map<std::string, std::string>{{"PhoneData/Memo/a.txt", "first"},
                                                  {"PhoneData/Memo/sub", "/"},
                                                  {"PhoneData/Memo/sub/b.txt", "second"}}));
}

// Faults during a backup: each item ends in its exact state, one failed item does not stop the
// next ones unless the phone is gone or stopped answering, and the backup is never complete.
struct BackupFaultCase {
    const char* name;
    std::string fault;         // the phonesim control command, after "mtp phone1 "
    std::vector<int> results;  // photo, video, documents
    bool phoneGone;
};

void PrintTo(const BackupFaultCase& c, std::ostream* os) {
    *os << c.name;
}

class BackupFaultTest : public BackupDataTest,
                        public ::testing::WithParamInterface<BackupFaultCase> {};

TEST_P(BackupFaultTest, EachItemGetsItsStateAndOnlyWholeFilesAreKept) {
    const auto& c = GetParam();
    start(json::array({{{"id", "phone1"}}}));
    const std::string loc = location("phone1");
    ASSERT_TRUE(recorder_.waitForState(loc, kStateConnected));
    seedAwkwardData(20);
    // The fault strikes in the middle of the photos or of the large film.
    ASSERT_TRUE(sim().control("mtp phone1 " + c.fault));
    const std::string folder = backupFolder(c.name);
    EXPECT_FALSE(
        dock_->backupStart(loc, json::array({"photo", "video", "documents"}), folder, false));
    EXPECT_EQ(recorder_.results(), c.results);
    auto manifest = readManifest(folder);
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->state, kBackupIncomplete);
    // Every file listed is whole and hashed; nothing else is on the disk.
    size_t listed = 0;
    for (const auto& item : manifest->items)
        for (const auto& f : item.files) {
            ++listed;
            const std::string local = folder + "/" + item.name + "/" + f.local;
            EXPECT_EQ(readFile(local),
                      readFile(storageFolder("phone1") + "/" +
                               categoryByName(item.name)->folder + "/" + f.path))
                << f.path;
        }
    size_t onDisk = 0;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file() && e.path().filename() != kManifestName) ++onDisk;
    EXPECT_EQ(onDisk, listed);
    if (c.phoneGone) {
        EXPECT_TRUE(recorder_.waitForState(loc, kStateDisconnected));
    } else {
        // The photos that could be read are there.
        EXPECT_GE(manifest->items.at(0).files.size(), 4u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, BackupFaultTest,
    ::testing::Values(
        BackupFaultCase{"ReadFault", "read-fault IMG_0001.jpg", {6, 5, 5}, false},
        BackupFaultCase{"UnplugInTheLargeFile", "unplug-at 8000000 read", {5, 6, 6}, true},
        BackupFaultCase{"HungInTheLargeFile", "hang-at 8000000 read", {5, 6, 6}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// An unplug in the middle of a restore leaves nothing half-written once the phone is back, and
// the restore run again completes; a phone that stops answering is ended the same way.
struct RestoreFaultCase {
    const char* name;
    std::string fault;
    bool unplug;
};

void PrintTo(const RestoreFaultCase& c, std::ostream* os) {
    *os << c.name;
}

class RestoreFaultTest : public BackupDataTest,
                         public ::testing::WithParamInterface<RestoreFaultCase> {};

TEST_P(RestoreFaultTest, NoHalfWrittenFileAndTheNextRunCompletes) {
    const auto& c = GetParam();
    start(json::array({{{"id", "phone1"}}}));
    const std::string loc = location("phone1");
    ASSERT_TRUE(recorder_.waitForState(loc, kStateConnected));
    seedAwkwardData(20);
    const auto before = snapshot(kRoots);
    const std::string folder = backupFolder("for_restore");
    ASSERT_TRUE(dock_->backupStart(loc, kChosen, folder, false));
    ASSERT_TRUE(sim().control("mtp phone1 wipe"));
    const json items = nums(folder);
    ASSERT_TRUE(sim().control("mtp phone1 " + c.fault));
    size_t mark = recorder_.results().size();
    EXPECT_FALSE(dock_->restoreStart(loc, folder, {{"InternalItemsInfo", items}}));
    auto results = recorder_.results();
    ASSERT_GT(results.size(), mark);
    for (size_t i = mark; i < results.size(); ++i)
        EXPECT_TRUE(results[i] == kItemCompleted || results[i] == kItemFailed) << i;
    EXPECT_EQ(results.back(), kItemFailed);
    if (c.unplug) {
        ASSERT_TRUE(recorder_.waitForState(loc, kStateDisconnected));
        const size_t seen = recorder_.size();
        ASSERT_TRUE(sim().control("plug phone1"));
        ASSERT_TRUE(recorder_.waitForState(loc, kStateConnected, 10, seen));
        // Back on the bus: what was half-written is gone; every file there is whole.
        bool clean = false;
        for (int i = 0; i < 100 && !clean; ++i) {
            clean = true;
            for (const auto& [path, bytes] : snapshot(kRoots))
                if (bytes != "/" && before.at(path) != bytes) clean = false;
            if (!clean) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_TRUE(clean);
    }
    ASSERT_TRUE(dock_->restoreStart(location("phone1"), folder, {{"InternalItemsInfo", items}}));
    EXPECT_EQ(snapshot(kRoots), before);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, RestoreFaultTest,
    ::testing::Values(RestoreFaultCase{"UnplugInTheLargeFile", "unplug-at 9000000 write", true},
                      RestoreFaultCase{"HungInTheLargeFile", "hang-at 9000000 write", false}),
    [](const auto& info) { return std::string(info.param.name); });

// The folders the chosen categories leave out are named, so the user hears of them before an
// erase.
TEST_F(BackupDataTest, UncoveredFoldersAreNamed) {
    start(json::array({{{"id", "phone1"}}}));
    const std::string loc = location("phone1");
    ASSERT_TRUE(recorder_.waitForState(loc, kStateConnected));
    put("DCIM/Screenshots/shot.png", "s");
    put("Download/ticket.pdf", "t");
    put("top.txt", "at the top");
    json left = dock_->uncoveredFolders(loc, json::array({"photo", "music"}));
    ASSERT_TRUE(left.is_array());
    std::set<std::string> paths;
    for (const auto& e : left) paths.insert(e["path"].get<std::string>());
    EXPECT_TRUE(paths.count("DCIM/Screenshots"));
    EXPECT_TRUE(paths.count("Download"));
    EXPECT_TRUE(paths.count("top.txt"));
    EXPECT_TRUE(paths.count("Movies"));
    EXPECT_FALSE(paths.count("DCIM"));
    EXPECT_FALSE(paths.count("DCIM/Camera"));
    EXPECT_FALSE(paths.count("Music"));
    EXPECT_TRUE(dock_->uncoveredFolders("FFFFFFF", json::array({"photo"})).is_null());
}

// A backup killed part-way is never listed as a backup; it is listed as unfinished until removed,
// and only unfinished folders can be removed that way.
TEST_F(BackupDataTest, KilledBackupIsListedAsUnfinishedOnly) {
    start(json::array({{{"id", "phone1"}}}));
    const std::string loc = location("phone1");
    ASSERT_TRUE(recorder_.waitForState(loc, kStateConnected));
    seedAwkwardData(10);
    ASSERT_TRUE(sim().control("mtp phone1 hang-at 5000000 read"));
    const std::string folder = backupFolder("killed");
    // Another process backs up (it hangs on the large file) and is killed there.
    const std::string velactl = std::string(BRX_BUILD_DIR) + "/bin/velactl";
    const std::string data = (dir_ / "appdata").string();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::execl(velactl.c_str(), "velactl", "dock", "backup", loc.c_str(), folder.c_str(), "video",
                "--data", data.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_TRUE(sim().waitForPhoneState(
        "phone1", [](const json& s) { return !s["mtp"].value("hungTransaction", "").empty(); }));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));

    auto manifest = readManifest(folder);
    ASSERT_TRUE(manifest);
    EXPECT_TRUE(manifest->inProgress());
    EXPECT_FALSE(dock_->saveBackupFileList(loc, 3, folder));
    for (const auto& e : dock_->backupFileList(nullptr)) EXPECT_NE(e["BackupPath"], folder);
    json partial = dock_->partialBackupList(loc);
    ASSERT_EQ(partial.size(), 1u);
    EXPECT_EQ(partial[0]["BackupPath"], folder);

    // A finished backup is never removed as unfinished.
    ASSERT_TRUE(sim().control("mtp phone1 transfer-fault clear"));
    const std::string done = backupFolder("finished");
    ASSERT_TRUE(dock_->backupStart(loc, json::array({"memo"}), done, false));
    EXPECT_FALSE(dock_->removePartialBackup(done));
    EXPECT_TRUE(fs::exists(done));
    EXPECT_TRUE(dock_->partialBackupList(loc).size() == 1u);
    EXPECT_TRUE(dock_->removePartialBackup(folder));
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(dock_->partialBackupList(nullptr).empty());
}


// A restore onto a phone that holds files of the backup: a file with the backup's bytes is left
// as it is; one changed on the phone since the backup is kept and named, unless the caller asks
// to replace such files; a file the backup doesn't know is not touched.
TEST_F(BackupDataTest, RestoreKeepsWhatChangedOnThePhone) {
    start(json::array({{{"id", "phone1"}, {"userData", false}}}));
    const std::string loc = location("phone1");
    ASSERT_TRUE(recorder_.waitForState(loc, kStateConnected));
    put("Documents/same.txt", "unchanged since the backup");
    put("Documents/edited.txt", "first draft");
    put("Documents/resized.txt", "short");
    put("Documents/gone.txt", "deleted on the phone afterwards");
    put("Documents/cut.bin", randomBytes(300000, 5));
    const std::string folder = backupFolder("changed");
    ASSERT_TRUE(dock_->backupStart(loc, json::array({"documents"}), folder, false));
    put("Documents/edited.txt", "final draft");  // same size, other bytes
    put("Documents/resized.txt", "a much longer text than before");
    put("Documents/new.txt", "made after the backup");
    fs::remove(fs::path(storageFolder("phone1")) / "Documents/gone.txt");
    // What a restore killed while it wrote leaves: the first part of the backup's bytes.
    put("Documents/cut.bin", randomBytes(300000, 5).substr(0, 123456));

    ASSERT_TRUE(dock_->restoreStart(loc, folder, {{"InternalItemsInfo", nums(folder)}}));
    auto report = dock_->lastRestoreReport(loc);
    std::sort(report.kept.begin(), report.kept.end());
    EXPECT_EQ(report.kept,
              (std::vector<std::string>{"Documents/edited.txt", "Documents/resized.txt"}));
    EXPECT_EQ(report.identical, 1u);
    EXPECT_EQ(snapshot({"Documents"}),
              (std::map<std::string, std::string>{
                  {"Documents/edited.txt", "final draft"},
                  {"Documents/resized.txt", "a much longer text than before"},
                  {"Documents/new.txt", "made after the backup"},
                  {"Documents/same.txt", "unchanged since the backup"},
                  {"Documents/gone.txt", "deleted on the phone afterwards"},
                  {"Documents/cut.bin", randomBytes(300000, 5)}}));

    // Asked for explicitly: the backup's versions replace the changed files.
    ASSERT_TRUE(dock_->restoreStart(
        loc, folder, {{"InternalItemsInfo", nums(folder)}, {"ReplaceChanged", true}}));
    EXPECT_TRUE(dock_->lastRestoreReport(loc).kept.empty());
    const auto after = snapshot({"Documents"});
    EXPECT_EQ(after.at("Documents/edited.txt"), "first draft");
    EXPECT_EQ(after.at("Documents/resized.txt"), "short");
    EXPECT_EQ(after.at("Documents/new.txt"), "made after the backup");
}

// A backup that the disk can't take copies nothing and says what it needed; names as long as a
// transfer carries are named (the phone may have cut them), shorter ones are not.
TEST_F(BackupDataTest, SpaceAndNameLimitsAreKnownBeforeCopying) {
    start(json::array({{{"id", "phone1"}, {"userData", false}}}));
    const std::string loc = location("phone1");
    ASSERT_TRUE(recorder_.waitForState(loc, kStateConnected));
    put("Documents/" + std::string(251, 'L') + ".txt", "a 255-byte name");
    put("Documents/" + longName(), "a 253-byte name of 129 characters");
    put("Documents/big.bin", randomBytes(200000, 3));

    diskFree_ = 100000;
    const std::string tight = backupFolder("tight");
    EXPECT_FALSE(dock_->backupStart(loc, json::array({"documents"}), tight, false));
    const auto shortfall = dock_->lastBackupShortfall(loc);
    ASSERT_TRUE(shortfall);
    EXPECT_GE(shortfall->needed, 200000u);
    EXPECT_EQ(shortfall->free, 100000u);
    EXPECT_FALSE(fs::exists(fs::path(tight) / "documents")) << "nothing is copied";

    diskFree_ = std::uint64_t{1} << 40;
    const std::string roomy = backupFolder("roomy");
    ASSERT_TRUE(dock_->backupStart(loc, json::array({"documents"}), roomy, false));
    EXPECT_FALSE(dock_->lastBackupShortfall(loc));
    EXPECT_EQ(dock_->lastBackupNamesAtLimit(loc),
              std::vector<std::string>{"Documents/" + std::string(251, 'L') + ".tx"});
}


}  // namespace
}  // namespace brx::dock::test
