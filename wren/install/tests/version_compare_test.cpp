/*
 * Tests compareVersions, which returns -1, 0 or 1, and the argument list built for the updater.
 */
#include <gtest/gtest.h>

#include "wren/install/update_kite_package.h"
#include "wren/install/version_compare.h"

namespace brx::wren {
namespace {

TEST(VersionCompare, NumbersCompareOneByOne) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    const Case cases[] = {
        {"2.0.10", "2.0.9", 1},  // not text order
        {"1.10", "1.9", 1},
        {"2.0.9", "2.0.10", -1},
        {"1.2", "1.2.0", 0},
        {"1.2.0.1", "1.2", 1},
        {"10.0", "9.9.9", 1},
        {"1.0.0", "1.0.0", 0},
        {"", "0.0.1", -1},
        {"001.004.014.000", "1.4.14", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(compareVersions(c.a, c.b), c.expected) << c.a << " vs " << c.b;
}

TEST(WrenUpdaterArguments, CallerFilesVersionsAndMode) {
    // The arguments always come in this order: caller, colon-joined file names, colon-joined
    // versions, then the mode.
    EXPECT_EQ(wrenUpdaterArguments({"a", "b"}, {"1", "2"}, true),
              (std::vector<std::string>{"CALLER:WREN", "MESSAGE:a:b", "MESSAGE2:1:2",
                                        "MESSAGE3:SILENTMODE"}));
    EXPECT_EQ(wrenUpdaterArguments({"KITE_2.0.zip"}, {"2.0"}, false).back(),
              "MESSAGE3:VERBOSEMODE");
}

}  // namespace
}  // namespace brx::wren
