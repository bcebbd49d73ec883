/*
 * Checks how the updater reads Wren's hand-over. Only exact "CALLER:", "MESSAGE:", "MESSAGE2:" and
 * "MESSAGE3:" prefixes count. File names and versions are split on colons, empty pieces included.
 * Each argument found is logged.
 */
#include "updater/core/update_arguments.h"

#include <gtest/gtest.h>

#include "platform/log.h"

namespace brx::updater {
namespace {

using Strings = std::vector<std::string>;

TEST(UpdateArguments, WrensHandOverGivesTheFilesVersionsAndMode) {
    std::vector<std::string> logged;
    // setLogSink returns the previous sink, which is put back once parsing is done, so only this
    // parse's lines are captured.
    auto old = setLogSink([&](const std::string& l) { logged.push_back(l); });
    const auto a = parseUpdateArguments(
        {"-psn_0_1", "CALLER:WREN", "MESSAGE:a:b", "MESSAGE2:1.2:3.4", "MESSAGE3:VERBOSEMODE"});
    setLogSink(old);
    EXPECT_EQ(a.fileNames, (Strings{"a", "b"}));
    EXPECT_EQ(a.versions, (Strings{"1.2", "3.4"}));
    EXPECT_EQ(*a.caller, "WREN");
    EXPECT_TRUE(a.allPresent());
    EXPECT_TRUE(a.verbose());
    // The unknown "-psn_0_1" is neither used nor logged.
    EXPECT_EQ(logged, (Strings{"caller = WREN", "caller Message= a:b", "caller Message2= 1.2:3.4",
                               "caller Message3= VERBOSEMODE"}));
}

TEST(UpdateArguments, PiecesAndMissingArguments) {
    struct Case {
        Strings args;
        Strings files;
        bool allPresent;
        bool verbose;
    };
    // allPresent needs all four prefixes; verbose holds only when MESSAGE3 is VERBOSEMODE. For
    // example, "a::b" gives three names, the middle one empty.
    const Case cases[] = {
        {{"CALLER:WREN", "MESSAGE:WREN_1.zip", "MESSAGE2:1", "MESSAGE3:SILENTMODE"},
         {"WREN_1.zip"},
         true,
         false},
        // Given but empty: present, one empty name (which verification refuses).
        {{"CALLER:", "MESSAGE:", "MESSAGE2:", "MESSAGE3:"}, {""}, true, false},
        {{"MESSAGE:a::b"}, {"a", "", "b"}, false, false},
        {{"CALLER:WREN", "MESSAGE:a", "MESSAGE2:1"}, {"a"}, false, false},
        {{"CALLER:WREN", "MESSAGE2:1", "MESSAGE3:VERBOSEMODE"}, {}, false, true},
        // Prefixes are exact: "MESSAGE2:" is not a "MESSAGE:" argument.
        {{"MESSAGE2:x:y", "message:a"}, {}, false, false},
    };
    for (const auto& c : cases) {
        const auto a = parseUpdateArguments(c.args);
        EXPECT_EQ(a.fileNames, c.files) << testing::PrintToString(c.args);
        EXPECT_EQ(a.allPresent(), c.allPresent) << testing::PrintToString(c.args);
        EXPECT_EQ(a.verbose(), c.verbose) << testing::PrintToString(c.args);
    }
}

}  // namespace
}  // namespace brx::updater
