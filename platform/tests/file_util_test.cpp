#include <gtest/gtest.h>

#include "platform/file_util.h"

namespace brx {

TEST(FileUtil, SafeNames) {
    struct Case {
        const char* name;
        bool safe;
    };
    for (auto c : {Case{"BX100_HOME.tar.md5", true}, Case{"a b", true}, Case{"", false},
                   Case{".", false}, Case{"..", false}, Case{"../x", false}, Case{"a/b", false},
                   Case{"bad\nname", false}, Case{"tab\tname", false}})
        EXPECT_EQ(isSafeFileName(c.name), c.safe) << c.name;
    for (auto c : {Case{"BX100/EUR", true}, Case{"a/../b", false}, Case{"/abs", false},
                   Case{"a//b", false}, Case{"a/", false}, Case{"x", true}})
        EXPECT_EQ(isSafeRelativePath(c.name), c.safe) << c.name;
}

TEST(FileUtil, PathPieces) {
    EXPECT_EQ(joinPath("/a/", "/b"), "/a/b");
    EXPECT_EQ(joinPath("/a", "b"), "/a/b");
    EXPECT_EQ(lastPathComponent("/x/VELASRV.bundle/"), "VELASRV.bundle");
    EXPECT_EQ(parentPath("/x/y"), "/x");
    EXPECT_EQ(parentPath("/x"), "/");
}

}  // namespace brx
