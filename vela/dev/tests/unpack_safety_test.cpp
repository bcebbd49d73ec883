// Unpacking never writes outside the unpack folder and never replaces a folder that is not the
// plugin's own, whatever the archive holds and whatever the archiver does with it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "common/crypto/aes.h"
#include "platform/child_process.h"
#include "platform/clock.h"
#include "platform/file_util.h"
#include "vela/common/event_tags.h"
#include "vela/common/firmware_key.h"
#include "platform/archive_listing.h"
#include "vela/dev/package_preparation.h"
#include "vela/dev/tests/dev_fixture.h"

namespace brx {
namespace {

namespace fs = std::filesystem;

// Passed to firmwareKey when download() encrypts the package and again to prepareFirmwarePackage,
// so both sides work from the same key text.
const std::string kKey = "IJM:VL-100:V1.0/V1.0/V1.0/V1.0";

// The "Path" field is always overwritten with `path`, even if `fields` already carries one, so a
// record's path and its Path field never disagree. ArchiveMember is brace-initialised as {path,
// fields}.
ArchiveMember member(const std::string& path, std::map<std::string, std::string> fields = {}) {
    fields["Path"] = path;
    return {path, fields};
}

// Tests unpackSafetyReason's counterpart unpackSafeMemberReason directly on records, without any
// archive. Accepted rows cover each attribute form in use: letter flags with a mode string, hex,
// bare Windows flags, and a Mode field with empty link fields. Refused rows cover parent-folder
// steps with either slash, absolute and drive paths, the empty path, and links, pipes and devices
// marked in any of those forms.
TEST(ArchiveListing, MembersThatWouldLeaveTheFolderOrAreLinksAreRefused) {
    struct Case {
        ArchiveMember m;
        bool refused;
    } cases[] = {
        {member("PDA.tar.md5", {{"Attributes", "A -rw-r--r--"}}), false},
        {member("sub/dir/BOOT.tar", {{"Attributes", "A_ -rw-r--r--"}}), false},
        {member("sub", {{"Attributes", "D drwxr-xr-x"}, {"Folder", "+"}}), false},
        {member("name..with..dots.tar"), false},
        {member("win.tar", {{"Attributes", "A"}}), false},
        {member("plain.tar", {{"Attributes", "0x81A48020"}}), false},  // A, -rw-r--r--
        {member("tar.tar", {{"Mode", "-rw-r--r--"}, {"Symbolic Link", ""}, {"Hard Link", ""}}),
         false},
        {member("../up.tar"), true},
        {member("sub/../../up.tar"), true},
        {member("sub\\..\\..\\up.tar"), true},
        {member(".."), true},
        {member("/etc/cron.d/x"), true},
        {member("\\windows\\x"), true},
        {member("C:\\x"), true},
        {member(""), true},
        {member("lnk", {{"Attributes", "A lrwxrwxrwx"}}), true},
        {member("lnk", {{"Attributes", "A_ lrwxrwxrwx"}}), true},
        {member("lnk", {{"Attributes", "0xA1FF8020"}}), true},  // unix mode 0120777
        {member("lnk", {{"Attributes", "AL"}}), true},          // a reparse point
        {member("lnk", {{"Attributes", "0x420"}}), true},
        {member("lnk", {{"Mode", "lrwxrwxrwx"}, {"Symbolic Link", "/etc/passwd"}}), true},
        {member("lnk", {{"Symbolic Link", "/etc/passwd"}}), true},
        {member("hard", {{"Hard Link", "/etc/shadow"}}), true},
        {member("hard", {{"Link", "other"}}), true},
        {member("fifo", {{"Attributes", "A prw-r--r--"}}), true},
        {member("dev", {{"Mode", "crw-r--r--"}}), true},
        {member("dev", {{"Attributes", "0x21A48020"}}), true},  // unix mode 0020644
    };
    for (const auto& c : cases) {
        // Several rows share the path "lnk", so a failure message names the path but the row must
        // be found by its fields.
        SCOPED_TRACE(c.m.path);
        // Only whether a reason is given is compared; the reason's wording is free to change.
        EXPECT_EQ(unsafeMemberReason(c.m).has_value(), c.refused);
    }
}

TEST(ArchiveListing, OnlyRecordsAfterTheSeparatorInTheirUsualShapeAreAccepted) {
    // The text 7-Zip prints before the separator, including a record for the archive itself.
    const std::string head = "7-Zip\n\nListing archive: a.7z\n\n--\nPath = a.7z\nType = 7z\n\n";
    std::string why;
    // A blank line ends each record, and the "Warnings" summary after the double blank line ends
    // the member list, so exactly two members come back, in listing order.
    auto members = parseArchiveListing(
        head + "----------\nPath = A.tar\nSize = 3\n\nPath = B.tar\nSize = 4\n\n\nWarnings: 1\n",
        why);
    ASSERT_TRUE(members) << why;
    ASSERT_EQ(members->size(), 2u);
    EXPECT_EQ((*members)[1].path, "B.tar");
    EXPECT_EQ((*members)[1].fields.at("Size"), "4");
    // The archive's own path above the separator is not a member.
    EXPECT_FALSE(refusalOfListing(head + "----------\nPath = A.tar\n\n"));

    // Each text must both fail to parse and be refused: a listing that cannot be read in its usual
    // shape counts as unsafe rather than as an archive with no members.
    const char* broken[] = {
        "Path = A.tar\n",                                      // no separator
        "----------\nSize = 3\n\n",                            // a record without a path
        "----------\nPath = x\n/../../etc/cron.d/y\n\n",       // a name with a line break in it
        "----------\nPath = x\nPath = ../y\n\n",               // two paths in one record
        "----------\nPath = x\n\nWarnings: 1\nPath = ../y\n",  // records after the summary
    };
    for (const char* text : broken) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parseArchiveListing(text, why));
        EXPECT_TRUE(refusalOfListing(text));
    }
}

// The real 7za's listing of archives with links, as the check reads it.
TEST(ArchiveListing, RealListingsOfLinksAreRefused) {
    // Needs a real 7za on the PATH; without one the test stops here.
    const std::string sevenZip = ChildProcess::findProgram("7za");
    ASSERT_FALSE(sevenZip.empty());
    test::TempDir dir("listing");
    // src holds a regular file, a symbolic link to an absolute path outside the folder, and a hard
    // link to the regular file, so each kind of member can be archived.
    fs::create_directories(dir / "src");
    writeFileAtomically(dir / "src/a.tar", toBytes("abc"));
    fs::create_symlink("/etc/passwd", dir / "src/lnk");
    fs::create_hard_link(dir / "src/a.tar", dir / "src/hard.tar");
    // Each case gives the archive to build, the command that builds it, and whether its listing
    // must be refused. 7za's -snl stores the link as a link instead of following it. tar records
    // the second name of a hard-linked file as a hard-link entry.
    struct Case {
        std::string archive;
        std::vector<std::string> make;
        bool refused;
    } cases[] = {
        {dir / "plain.7z", {sevenZip, "a", dir / "plain.7z", dir / "src/a.tar"}, false},
        {dir / "l.7z", {sevenZip, "a", "-snl", dir / "l.7z", dir / "src"}, true},
        {dir / "l.tar", {"tar", "-C", dir.path(), "-cf", dir / "l.tar", "src/lnk"}, true},
        {dir / "h.tar",
         {"tar", "-C", dir.path(), "-cf", dir / "h.tar", "src/a.tar", "src/hard.tar"},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.archive);
        ASSERT_EQ(ChildProcess::run(c.make), 0);
        std::string listing;
        // The -slt technical listing is the form refusalOfListing reads. Its exit status must be
        // 0, so a refusal comes from the listing's content, not from a failed run.
        ASSERT_EQ(ChildProcess::run({sevenZip, "l", "-slt", c.archive}, &listing), 0);
        EXPECT_EQ(refusalOfListing(listing).has_value(), c.refused) << listing;
    }
}

// Records every event prepareFirmwarePackage raises, in order. fn() captures `this`, so the Sink
// must outlive any use of the returned EventSink, and reassigning sink_ clears earlier events.
struct Sink {
    std::vector<test::Event> events;
    EventSink fn() {
        return [this](std::int32_t t, const nlohmann::json& a, const nlohmann::json& b) {
            events.push_back({t, a, b});
        };
    }
    // value1 of each VELADEVICE_UPLOAD_ZIP_FAIL event, in order; a refused unpack is expected to
    // raise exactly one, of -1.
    std::vector<nlohmann::json> unpackFailures() const {
        std::vector<nlohmann::json> out;
        for (const auto& e : events)
            if (e.tag == VELADEVICE_UPLOAD_ZIP_FAIL) out.push_back(e.value1);
        return out;
    }
};

// Every file and folder below `root`, as paths relative to it.
std::set<std::string> treeOf(const std::string& root) {
    std::set<std::string> out;
    // By default the iterator does not descend through symbolic links to folders, so a planted
    // link shows up as one entry, not as its target's contents.
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it)
        out.insert(fs::relative(it->path(), root).string());
    return out;
}

// Packages whose "archive" is a text of member records, unpacked by the careless archiver named
// 7za first on the PATH.
class CarelessArchiver : public ::testing::Test {
  protected:
    // Copies the test archiver first onto the PATH and gives it a log file. Only after that does
    // it resolve the archiver, so findArchiver("") picks up the copy. The "victim" file outside
    // pkg lets tests see whether anything beyond the unpack folder was touched.
    CarelessArchiver()
        : dir_("careless"),
          tools_("careless-tools"),
          oldPath_(getenv("PATH") ? getenv("PATH") : "") {
        fs::copy_file(std::string(BRX_SOURCE_DIR) + "/vela/dev/tests/data/careless7za",
                      tools_ / "7za");
        // Prepending makes this 7za win over an installed one; the old value is kept for the
        // destructor.
        setenv("PATH", (tools_.path() + ":" + oldPath_).c_str(), 1);
        setenv("CARELESS7ZA_LOG", (tools_ / "calls.log").c_str(), 1);
        unzip_.archiver = findArchiver("");
        fs::create_directories(dir_ / "pkg");
        writeFileAtomically(dir_ / "victim", toBytes("outside"));
    }
    // Restores PATH and clears both archiver variables, including CARELESS7ZA_LIE set by one test,
    // so later tests in the process see the real archiver.
    ~CarelessArchiver() override {
        setenv("PATH", oldPath_.c_str(), 1);
        unsetenv("CARELESS7ZA_LOG");
        unsetenv("CARELESS7ZA_LIE");
    }
    // The package as downloaded; then prepare() unpacks it.
    void download(const std::string& records) {
        Bytes plain = toBytes(records);
        // Pads with zero bytes to a whole number of 16-byte AES blocks, since ECB encrypts whole
        // blocks only: 40 bytes become 48, and 48 stay 48.
        plain.resize((plain.size() + 15) / 16 * 16, 0);
        writeFileAtomically(package_, *aesEcbEncrypt(firmwareKey(kKey), plain, false));
    }
    FileList prepare() {
        // Starts a new sink on each call so the events checked belong to this preparation only.
        sink_ = {};
        return prepareFirmwarePackage({package_, kKey, nlohmann::json::object(), false}, unzip_,
                                      sink_.fn(), clock_);
    }
    FileList prepare(const std::string& records) {
        download(records);
        return prepare();
    }
    // Empty when the archiver never ran; tests look for "x " in it to tell whether extraction was
    // attempted.
    std::string calls() { return toString(readFile(tools_ / "calls.log").value_or(Bytes{})); }

    test::TempDir dir_;
    test::TempDir tools_;
    // Built from dir_, which is declared earlier and so already initialised. The unpack folder is
    // expected at pkg/FW, beside this file.
    const std::string package_ = dir_ / "pkg/FW.7z.enc4";
    std::string oldPath_;
    UnzipSettings unzip_;
    VirtualClock clock_;
    Sink sink_;
};

// Checks the harness itself: the resolved archiver is the copied script, a record with ordinary
// attributes unpacks into pkg/FW, and the extraction call is logged.
TEST_F(CarelessArchiver, IsTheOneOnThePathAndWritesWhereverItIsTold) {
    ASSERT_EQ(unzip_.archiver, tools_ / "7za");
    FileList list = prepare("Path = HOME.tar\nAttributes = A -rw-r--r--\n\n");
    EXPECT_EQ(list, (FileList{dir_ / "pkg/FW/HOME.tar"}));
    EXPECT_TRUE(sink_.unpackFailures().empty());
    EXPECT_NE(calls().find("x "), std::string::npos);
    // Run by hand, it writes a "../" member outside its folder: only the plugin's check stops it.
    writeFileAtomically(dir_ / "manifest", toBytes("Path = ../escaped\n\n"));
    // out is dir_/out, so the "../escaped" member lands directly in dir_.
    ASSERT_EQ(ChildProcess::run({unzip_.archiver, "x", dir_ / "manifest", "-o" + dir_ / "out"}), 0);
    EXPECT_TRUE(fs::exists(dir_ / "escaped"));
}

// For every unsafe record, the listing step must stop the unpack. The result is empty, one failure
// of -1 is raised, the log shows no extraction, and the tree under dir_ is unchanged.
TEST_F(CarelessArchiver, UnsafeMembersFailTheUnpackBeforeAnythingIsWritten) {
    const std::string absolute = dir_ / "absolute-victim";
    struct Case {
        const char* name;
        std::string records;
    } cases[] = {
        {"../ member", "Path = HOME.tar\n\nPath = ../escaped.tar\nAttributes = A -rw-r--r--\n\n"},
        {"nested ../ member", "Path = sub/../../escaped.tar\n\n"},
        {"absolute member", "Path = HOME.tar\n\nPath = " + absolute + "\n\n"},
        {"symbolic link by attributes", "Path = HOME.tar\nAttributes = A lrwxrwxrwx\n\n"},
        {"symbolic link by numeric attributes", "Path = HOME.tar\nAttributes = 0xA1FF8020\n\n"},
        {"symbolic link field", "Path = link\nSymbolic Link = " + dir_ / "victim" + "\n\n"},
        {"hard link", "Path = HOME.tar\nHard Link = " + dir_ / "victim" + "\n\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the previous case's log so any "x " found belongs to this case.
        fs::remove(tools_ / "calls.log");
        download(c.records);
        // The snapshot is taken after download, so the package is part of the baseline and only
        // what preparation adds or removes shows as a difference.
        const auto before = treeOf(dir_.path());
        FileList list = prepare();
        EXPECT_TRUE(list.empty());
        EXPECT_EQ(sink_.unpackFailures(), (std::vector<nlohmann::json>{-1}));
        EXPECT_EQ(calls().find("x "), std::string::npos) << calls();  // listed, never extracted
        EXPECT_EQ(treeOf(dir_.path()), before);  // nothing new anywhere, nothing left behind
        EXPECT_FALSE(fs::exists(absolute));
        EXPECT_EQ(readFile(dir_ / "victim"), toBytes("outside"));
    }
}

TEST_F(CarelessArchiver, ALinkTheListingDidNotShowIsFoundAfterUnpacking) {
    // Unset again by the fixture's destructor.
    setenv("CARELESS7ZA_LIE", "1", 1);
    download("Path = HOME.tar\n\n");
    const auto before = treeOf(dir_.path());
    FileList list = prepare();
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(sink_.unpackFailures(), (std::vector<nlohmann::json>{-1}));
    // Unlike the listing refusals, extraction did run here, so the empty result and the restored
    // tree show that the check after unpacking caught the link and removed the new folder.
    EXPECT_NE(calls().find("x "), std::string::npos);
    EXPECT_EQ(treeOf(dir_.path()), before);  // the fresh folder is gone again
}

// With the real 7za: a folder that happens to carry the package's name is never wiped.
class UnpackFolder : public ::testing::Test {
  protected:
    // PATH is left alone here, so findArchiver("") resolves the installed archiver.
    UnpackFolder() : dir_("unpack-folder") { unzip_.archiver = findArchiver(""); }
    FileList prepare(const std::map<std::string, Bytes>& files) {
        // Each call writes a new FW.7z.enc4 in dir_, which places the unpack folder at dir_/FW.
        std::string path = test::makeEncryptedPackage(dir_.path(), "FW.7z.enc4", files, kKey);
        sink_ = {};
        return prepareFirmwarePackage({path, kKey, nlohmann::json::object(), false}, unzip_,
                                      sink_.fn(), clock_);
    }

    test::TempDir dir_;
    UnzipSettings unzip_;
    VirtualClock clock_;
    Sink sink_;
};

// An FW folder not marked as the plugin's own must make the unpack fail with -1 and keep every
// file and entry as it was. A plain file named FW is checked the same way.
TEST_F(UnpackFolder, AFolderOfTheUsersWithThePackagesNameIsLeftAlone) {
    fs::create_directories(dir_ / "FW/photos");
    writeFileAtomically(dir_ / "FW/photos/holiday.jpg", toBytes("precious"));
    writeFileAtomically(dir_ / "FW/HOME.tar", toBytes("the user's own"));
    const auto before = treeOf(dir_ / "FW");
    FileList list = prepare({{"HOME.tar", Bytes(10, 1)}});
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(sink_.unpackFailures(), (std::vector<nlohmann::json>{-1}));
    EXPECT_EQ(treeOf(dir_ / "FW"), before);
    EXPECT_EQ(readFile(dir_ / "FW/photos/holiday.jpg"), toBytes("precious"));
    EXPECT_EQ(readFile(dir_ / "FW/HOME.tar"), toBytes("the user's own"));
    EXPECT_FALSE(fs::exists(dir_ / "FW.7z"));  // the decrypted archive is still cleaned up
    // A plain file of that name is left alone as well.
    fs::remove_all(dir_ / "FW");
    writeFileAtomically(dir_ / "FW", toBytes("a file"));
    EXPECT_TRUE(prepare({{"HOME.tar", Bytes(10, 1)}}).empty());
    EXPECT_EQ(readFile(dir_ / "FW"), toBytes("a file"));
}

// The first unpack creates FW and marks it as the plugin's own, so the second may replace it
// wholly. OLD.tar must then be gone instead of being listed beside NEW.tar.
TEST_F(UnpackFolder, AnEarlierUnpackOfThePluginsOwnIsReplaced) {
    ASSERT_EQ(prepare({{"OLD.tar", Bytes(10, 1)}}), (FileList{dir_ / "FW/OLD.tar"}));
    EXPECT_TRUE(isOwnUnpackFolder(dir_ / "FW"));
    ASSERT_EQ(prepare({{"NEW.tar", Bytes(10, 2)}}), (FileList{dir_ / "FW/NEW.tar"}));
    EXPECT_FALSE(fs::exists(dir_ / "FW/OLD.tar"));  // no left-over is taken for an image
    EXPECT_EQ(readFile(dir_ / "FW/NEW.tar"), Bytes(10, 2));
    // Nothing of the work is left beside the folder.
    for (const auto& entry : fs::directory_iterator(dir_.path()))
        EXPECT_EQ(entry.path().filename().string().find(".unpacking-"), std::string::npos);
}

}  // namespace
}  // namespace brx
