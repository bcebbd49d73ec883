// The backup folder's manifest, the restore's path checks, the backup list file and the
// configuration, without a phone.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "phonedock/backup_format.h"
#include "phonedock/dock_config.h"
#include "platform/file_util.h"

namespace brx::dock {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Each test gets a fresh folder under the system temp directory, named with the process id so that
// parallel test processes don't share it. Any leftover from an earlier run is removed first, and
// the folder is removed again after the test.
class BackupFormatTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("dockfmt_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

// A request may name a category by name, by number, or by a row with "id" or "num". Unknown names,
// out-of-range numbers and null are dropped. The row {"num", 1} names phonebook a second time, so
// the result keeps the first-seen order without repeats.
TEST_F(BackupFormatTest, RequestsNameCategoriesByNameNumberOrRow) {
    auto cats = categoriesOfRequest(
        json::array({"phonebook", 7, {{"id", "memo"}}, {{"num", 1}}, "nonsense", 99, nullptr}));
    ASSERT_EQ(cats.size(), 3u);  // phonebook once, photo, memo
    EXPECT_STREQ(cats[0]->name, "phonebook");
    EXPECT_STREQ(cats[1]->name, "photo");
    EXPECT_STREQ(cats[2]->name, "memo");
    // An object instead of an array yields no categories at all.
    EXPECT_TRUE(categoriesOfRequest(json::object()).empty());
}

// A manifest keeps only what stays inside the backup folder, and the item folders are ours.
TEST_F(BackupFormatTest, ManifestDropsUnsafePathsAndUnknownItems) {
    BackupManifest m;
    m.model = "BRX-A100";
    m.state = kBackupComplete;
    BackupItem memo;
    memo.num = 4;
    memo.name = "memo";
    memo.complete = true;
    memo.state = kItemCompleted;
    // The second file's name on the phone holds a control character and is stored here under
    // another name. Both names must survive the JSON round trip.
    memo.files = {{"memo-1.txt", "memo-1.txt", 3, std::string(64, 'a')},
                  {"sub/memo\x01.txt", "sub/~0123.txt", 4, std::string(64, 'b')}};
    memo.folders = {{"sub", "sub"}, {"sub/empty", "sub/empty"}};
    m.items.push_back(memo);
    // Parsing what toJson wrote must give back exactly the same JSON.
    auto back = BackupManifest::fromJson(m.toJson());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->toJson(), m.toJson());
    EXPECT_EQ(back->items[0].files[1].path, "sub/memo\x01.txt");  // the phone's name
    EXPECT_EQ(back->items[0].files[1].local, "sub/~0123.txt");     // the name here
    EXPECT_EQ(back->items[0].folders.size(), 2u);
    EXPECT_EQ(back->state, kBackupComplete);
    EXPECT_FALSE(back->inProgress());

    json j = m.toJson();
    // From here on the JSON is altered by hand to check what fromJson refuses.
    j["items"][0]["name"] = "../../elsewhere";  // the folder name comes from the number
    j["items"][0]["files"].push_back({{"path", "../x"}});
    j["items"][0]["files"].push_back({{"path", "/etc/passwd"}});
    j["items"][0]["files"].push_back({{"path", "a/./b"}});
    j["items"][0]["files"].push_back({{"path", 5}});
    j["items"][0]["files"].push_back({{"path", "fine.txt"}, {"local", "../fine.txt"}});
    j["items"][0]["folders"].push_back({{"path", ".."}});
    // An item whose number matches no category is dropped whole.
    j["items"].push_back({{"num", 999}, {"files", json::array()}});
    auto cleaned = BackupManifest::fromJson(j);
    ASSERT_TRUE(cleaned);
    ASSERT_EQ(cleaned->items.size(), 1u);
    // The tampered name is ignored because the folder name is derived from num 4.
    EXPECT_EQ(cleaned->items[0].name, "memo");
    // All five added files are dropped, including "a/./b" and a good phone path whose local name
    // climbs out. Only the two original files remain.
    EXPECT_EQ(cleaned->items[0].files.size(), 2u);
    EXPECT_EQ(cleaned->items[0].folders.size(), 2u);
    // An input that isn't an object, an unknown format, or a missing "items" makes the whole
    // manifest fail.
    for (const json& bad :
         {json::array(), json{{"format", 3}, {"items", json::array()}}, json{{"format", 1}}})
        EXPECT_FALSE(BackupManifest::fromJson(bad)) << bad.dump();
}

TEST_F(BackupFormatTest, OnlyRegularFilesInsideTheFolderAreRestorable) {
    const std::string folder = (dir_ / "b").string();
    makeDirectories(folder + "/memo");
    makeDirectories((dir_ / "outside").string());
    writeFileAtomically(folder + "/memo/a.txt", toBytes("a"));
    writeFileAtomically((dir_ / "outside" / "s.txt").string(), toBytes("s"));
    // One link is a file symlink pointing outside the backup. The other is a directory symlink
    // standing in for a whole item folder.
    fs::create_symlink(dir_ / "outside" / "s.txt", folder + "/memo/link.txt");
    fs::create_directory_symlink(dir_ / "outside", folder + "/photo");
    struct Case {
        const char* path;
        bool ok;
    };
    // Besides the links, a directory, a "../" escape and a missing file are refused. Only the
    // plain file inside counts as restorable.
    for (const Case& c :
         {Case{"memo/a.txt", true}, Case{"memo/link.txt", false}, Case{"photo/s.txt", false},
          Case{"memo", false}, Case{"../outside/s.txt", false}, Case{"memo/missing", false}}) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(isRestorableFile(folder, c.path), c.ok);
    }
}

// The list file is replaced, never rewritten in place: whoever holds the old file still reads the
// whole old list, and an unreadable file reads as an empty list that a save replaces.
TEST_F(BackupFormatTest, BackupListIsReplacedAtomically) {
    // The data folder does not exist yet, so the first read gives an empty array.
    BackupListFile file((dir_ / "data" / "BackupList.json").string());
    EXPECT_EQ(file.read(), json::array());
    const json first =
        json::array({{{"BackupPath", "/b/1"}, {"BackupDate", "2026-12-13T04:00:00Z"}}});
    ASSERT_TRUE(file.write(first));
    EXPECT_EQ(file.read(), first);
    const std::string held = (dir_ / "held.json").string();
    // A hard link keeps the current inode reachable, standing in for a reader that still holds the
    // old file. Because write replaces the file instead of rewriting it, the link must still show
    // the first list.
    ASSERT_EQ(::link(file.path().c_str(), held.c_str()), 0);
    json second = first;
    second.push_back({{"BackupPath", "/b/2"}});
    second.push_back({{"NoPath", 1}});  // not a backup entry: dropped
    ASSERT_TRUE(file.write(second));
    EXPECT_EQ(file.read().size(), 2u);
    auto old = readFile(held);
    ASSERT_TRUE(old);
    EXPECT_EQ(json::parse(toString(*old)), first);
    // No temporary file is left beside it.
    EXPECT_EQ(sortedFolderEntries((dir_ / "data").string()),
              std::vector<std::string>{"BackupList.json"});

    // Truncated JSON must read as an empty list and must not stop the next write.
    std::ofstream(file.path()) << "[{\"BackupPath\": \"/b/1\"";  // cut short
    EXPECT_EQ(file.read(), json::array());
    ASSERT_TRUE(file.write(first));
    EXPECT_EQ(file.read(), first);
}

// Ids may be hex strings or plain integers, and invalid entries inside a list are dropped. Each of
// the four keys is required, and a missing one fails with its name in the error.
TEST(DockConfigTest, IdsComeFromTheInfoPlist) {
    DockConfig c;
    std::string error;
    json info = {{"BRXUsbVendorId", "0x1209"},
                 {"Supported Device Modem PID", {"0x0007", 9}},
                 {"Supported Device Repair Modem PID", {{"Download", "0x0008"}, {"Bad", "x"}}},
                 {"BRXDockMarkerFolder", "Brellix/Update"}};
    ASSERT_TRUE(DockConfig::fromInfoPlist(info, c, error)) << error;
    EXPECT_EQ(c.vendorId, 0x1209);
    // "0x0007" is read as hex 7, and the integer 9 is kept as is.
    EXPECT_EQ(c.modemProductIds, (std::vector<int>{7, 9}));
    // The entry "Bad": "x" isn't a number, so only 8 remains.
    EXPECT_EQ(c.repairProductIds, std::vector<int>{8});
    for (const char* key : {"BRXUsbVendorId", "Supported Device Modem PID",
                            "Supported Device Repair Modem PID", "BRXDockMarkerFolder"}) {
        json partial = info;
        partial.erase(key);
        EXPECT_FALSE(DockConfig::fromInfoPlist(partial, c, error)) << key;
        EXPECT_NE(error.find(key), std::string::npos);
    }
}

}  // namespace
}  // namespace brx::dock
