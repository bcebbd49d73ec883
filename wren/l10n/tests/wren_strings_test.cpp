// Wren's string table: every key the agent's code uses has an English text in the staged
// table, and a key without one stands for itself and is logged.
#include "wren/l10n/wren_strings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "platform/log.h"

namespace brx::wren {
namespace {

namespace fs = std::filesystem;

std::string appDir() {
    return std::string(BRX_STAGE_DIR) + "/Wren.app";
}

// The "WREN_..." keys in the agent's sources (core, command line, tray), tests left out.
std::set<std::string> keysInSources() {
    std::set<std::string> keys;
    const std::regex key("\"(WREN_[A-Za-z0-9_]+)\"");
    for (const auto& entry : fs::recursive_directory_iterator(WREN_SOURCE_DIR)) {
        const auto path = entry.path();
        if (!entry.is_regular_file()) continue;
        if (path.extension() != ".cpp" && path.extension() != ".h") continue;
        if (path.string().find("/tests/") != std::string::npos) continue;
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        const std::string s = text.str();
        for (std::sregex_iterator it(s.begin(), s.end(), key), end; it != end; ++it)
            keys.insert((*it)[1]);
    }
    return keys;
}

TEST(WrenStrings, EveryKeyInTheCodeHasAnEnglishText) {
    WrenStrings strings;
    ASSERT_TRUE(strings.loadFromApp(appDir(), "en_US"));
    const auto keys = keysInSources();
    ASSERT_GT(keys.size(), 20u) << "the source scan found too few keys";
    for (const auto& k : keys) {
        const std::string text = strings.text(k);
        EXPECT_NE(text, k) << k << " has no text";
        EXPECT_FALSE(text.empty()) << k;
    }
}

TEST(WrenStrings, PlacesAreFilledAndAMissingKeyFallsBackAndIsLogged) {
    WrenStrings strings;
    ASSERT_TRUE(strings.loadFromApp(appDir(), "fr_FR"));  // falls back to English
    EXPECT_EQ(strings.format(WrenText{"WREN_NoDiskSpace3", {"15"}}),
              "There is not enough disk space to download the software. At least 15 GB must be "
              "free.");
    std::vector<std::string> lines;
    setLogSink([&](const std::string& line) { lines.push_back(line); });
    EXPECT_EQ(strings.text("WREN_NoSuchKey"), "WREN_NoSuchKey");
    setLogSink(nullptr);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("Failed to load localized string:WREN_NoSuchKey"), std::string::npos);

    WrenStrings none;
    EXPECT_FALSE(none.load("/nonexistent"));
    EXPECT_EQ(none.text("WREN_OK"), "WREN_OK");
}

}  // namespace
}  // namespace brx::wren
