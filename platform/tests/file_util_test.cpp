/*
 * Tests the file helpers. Atomic writes replace a file whole or leave the old one, even when the
 * write fails or the writing process dies. A new-file write refuses an existing name. Reading a
 * folder or a missing path gives nothing. Name, path and joining rules hold.
 */
#include <gtest/gtest.h>

#include "platform/file_util.h"

#include <cerrno>
#include <filesystem>

#include "platform/tests/write_failure.h"

namespace brx {
namespace {

std::string text(const std::string& path) {
    const auto bytes = readFile(path);
    // "<missing>" tells an absent file apart from an empty one in the expectations.
    return bytes ? std::string(bytes->begin(), bytes->end()) : "<missing>";
}

class AtomicWrite : public ::testing::Test {
  protected:
    // Each test gets a fresh folder holding a record with known old content.
    AtomicWrite() {
        char tmpl[] = "/tmp/brx-atomic-XXXXXX";
        dir = ::mkdtemp(tmpl);
        target = joinPath(dir, "record.info");
        EXPECT_TRUE(writeFileAtomically(target, toBytes("old record")));
    }
    ~AtomicWrite() override { std::filesystem::remove_all(dir); }

    std::string dir, target;
    const Bytes big = Bytes(64 * 1024, 'n');
};

TEST_F(AtomicWrite, ReplacesTheFileAndLeavesNothingElse) {
    ASSERT_TRUE(writeFileAtomically(target, toBytes("new record")));
    EXPECT_EQ(text(target), "new record");
    EXPECT_EQ(sortedFolderEntries(dir), std::vector<std::string>{"record.info"});
}

TEST_F(AtomicWrite, FailedOrInterruptedWriteKeepsTheOldFile) {
    for (const auto past : {test::PastTheLimit::kWriteFails, test::PastTheLimit::kProcessDies}) {
        // The 64 KiB write of big runs in a child given a limit of 100; the write either fails or
        // the child dies, and the folder and file are checked afterwards from this process.
        const int status =
            test::saveInLimitedChild(100, past, [&] { return writeFileAtomically(target, big); });
        if (past == test::PastTheLimit::kWriteFails) {
            EXPECT_TRUE(test::exitedWith(status, 1)) << status;
            // A failed write cleans up after itself.
            EXPECT_EQ(sortedFolderEntries(dir), std::vector<std::string>{"record.info"});
        } else {
            EXPECT_TRUE(test::diedOfFileSizeLimit(status)) << status;
        }
        // Either way, the target still holds the old content.
        EXPECT_EQ(text(target), "old record");
    }
}

TEST_F(AtomicWrite, NewFileNeverReplacesAnExistingOne) {
    // errno is cleared first, so EEXIST is shown to come from this call.
    errno = 0;
    EXPECT_FALSE(writeNewFileAtomically(target, toBytes("other")));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(text(target), "old record");
    const auto fresh = joinPath(dir, "fresh.xml");
    ASSERT_TRUE(writeNewFileAtomically(fresh, toBytes("fresh")));
    EXPECT_EQ(text(fresh), "fresh");
    // No temporary file is left beside the two.
    EXPECT_EQ(sortedFolderEntries(dir), (std::vector<std::string>{"fresh.xml", "record.info"}));
}

}  // namespace

// A folder or a missing file where a file is expected reads as nothing, never as an exception.
TEST_F(AtomicWrite, ReadingSomethingThatIsNoFileGivesNothing) {
    EXPECT_EQ(readFile(dir), std::nullopt);
    EXPECT_EQ(readFile(joinPath(dir, "absent")), std::nullopt);
    EXPECT_EQ(text(target), "old record");
}

TEST(FileUtil, SafeNames) {
    struct Case {
        const char* name;
        bool safe;
    };
    // Spaces are allowed; an empty name, dot names, a slash and control characters are not.
    for (auto c : {Case{"BX100_HOME.tar.md5", true}, Case{"a b", true}, Case{"", false},
                   Case{".", false}, Case{"..", false}, Case{"../x", false}, Case{"a/b", false},
                   Case{"bad\nname", false}, Case{"tab\tname", false}})
        EXPECT_EQ(isSafeFileName(c.name), c.safe) << c.name;
    // A relative path may contain slashes but no .. part, and no leading, doubled or trailing
    // slash.
    for (auto c : {Case{"BX100/EUR", true}, Case{"a/../b", false}, Case{"/abs", false},
                   Case{"a//b", false}, Case{"a/", false}, Case{"x", true}})
        EXPECT_EQ(isSafeRelativePath(c.name), c.safe) << c.name;
}

TEST(FileUtil, PathPieces) {
    // The join keeps one separator, whichever side brings it.
    EXPECT_EQ(joinPath("/a/", "/b"), "/a/b");
    EXPECT_EQ(joinPath("/a", "b"), "/a/b");
    EXPECT_EQ(lastPathComponent("/x/VELASRV.bundle/"), "VELASRV.bundle");
    EXPECT_EQ(parentPath("/x/y"), "/x");
    // The parent of a top-level entry is the root.
    EXPECT_EQ(parentPath("/x"), "/");
}

}  // namespace brx
