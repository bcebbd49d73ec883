// Wren's XDG autostart entry: written only from its installed place.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "platform/file_util.h"
#include "wren/core/login_item.h"

namespace brx::wren {
namespace {

namespace fs = std::filesystem;

// Turns a failed read into an empty string, so a missing entry makes the later find checks fail
// instead of dereferencing an empty optional.
std::string readText(const std::string& path) {
    auto bytes = readFile(path);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// Four bundle paths are checked against one installed place, and only the one that names it, even
// when spelt with "/./", produces an entry. A bare program, a build copy and a look-alike sibling
// all return false and leave no file.
TEST(LoginItem, WrittenOnlyFromTheInstalledPlace) {
    const std::string base = ::testing::TempDir() + "/wren-login-item";
    // Clears leftovers from an earlier run, so an old entry cannot satisfy the checks below.
    fs::remove_all(base);
    // The folder name holds spaces on purpose, so the Exec quoting below is exercised.
    const std::string support = base + "/home/Brellix Software Update";
    const std::string installed = support + "/Wren.app";
    const std::string buildTree = base + "/build/stage/Brellix Software Update/Wren.app";
    fs::create_directories(installed + "/Contents/Linux");
    fs::create_directories(buildTree);
    const std::string autostart = base + "/config/autostart";
    const std::string entry = autostart + "/Wren.desktop";

    struct Case {
        const char* name;
        std::string bundle;
        bool written;
    } cases[] = {
        {"build tree", buildTree, false},
        {"no bundle (a bare program)", "", false},
        {"a look-alike next to it", support + "/Wren.app.old", false},
        {"the installed place, spelt with a dot", support + "/./Wren.app", true},
    };
    // The cases share one autostart folder, which is emptied each time, so each existence check
    // sees only that case's call.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(autostart);
        // The arguments are the installed place, the running bundle, its executable and the target
        // folder. For the bare program the executable becomes "/Contents/Linux/Wren".
        EXPECT_EQ(addLoginItem(installed, c.bundle, c.bundle + "/Contents/Linux/Wren", autostart),
                  c.written);
        // The return value must agree with what is on disk: true only when the file was written.
        EXPECT_EQ(fileExists(entry), c.written);
    }
    // This reads the entry left by the last case, the dot-spelt path. Reordering the cases so a
    // refused one comes last would leave text empty.
    const std::string text = readText(entry);
    // The path has a space: Exec quotes it.
    EXPECT_NE(text.find("Exec=\"" + support + "/./Wren.app/Contents/Linux/Wren\"\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("[Desktop Entry]\nType=Application\n"), std::string::npos);
    // TryExec holds the same path unquoted, unlike Exec.
    EXPECT_NE(text.find("TryExec=" + support + "/./Wren.app/Contents/Linux/Wren\n"),
              std::string::npos)
        << text;
    // No temporary file is left beside it.
    EXPECT_EQ(sortedFolderEntries(autostart), std::vector<std::string>{"Wren.desktop"});
    fs::remove_all(base);
}

// The entry is written once under the shared name: the user's change ("Hidden=true") survives the
// next start, and the earlier versions' "Wren.desktop" moves to the shared name as it was.
TEST(LoginItem, WrittenOnceAndNeverOverTheUsersChoice) {
    const std::string base = ::testing::TempDir() + "/wren-login-item-once";
    fs::remove_all(base);
    const std::string installed = base + "/home/Brellix Software Update/Wren.app";
    const std::string exe = installed + "/Contents/Linux/Wren";
    fs::create_directories(installed + "/Contents/Linux");
    const std::string autostart = base + "/config/autostart";
    const std::string entry = autostart + "/com.brellix.wren.desktop";

    // The fifth argument sets the entry's file name: "com.brellix.wren" gives
    // "com.brellix.wren.desktop".
    ASSERT_TRUE(addLoginItem(installed, installed, exe, autostart, "com.brellix.wren"));
    // This mimics a user's edit by appending a line to the written entry.
    const std::string hidden = readText(entry) + "Hidden=true\n";
    ASSERT_TRUE(writeFileAtomically(entry, Bytes(hidden.begin(), hidden.end())));
    // The second call returns false and must leave the edited text byte for byte.
    EXPECT_FALSE(addLoginItem(installed, installed, exe, autostart, "com.brellix.wren"));
    EXPECT_EQ(readText(entry), hidden);

    fs::remove_all(autostart);
    // A fresh folder holding only the old-named file, with an option the new entry would not
    // carry.
    fs::create_directories(autostart);
    const std::string legacy = "[Desktop Entry]\nExec=old\nX-GNOME-Autostart-enabled=false\n";
    ASSERT_TRUE(writeFileAtomically(autostart + "/Wren.desktop", Bytes(legacy.begin(), legacy.end())));
    // Renaming the old entry is not a write, so the call still returns false. The old name
    // disappears and the contents are kept.
    EXPECT_FALSE(addLoginItem(installed, installed, exe, autostart, "com.brellix.wren"));
    EXPECT_EQ(sortedFolderEntries(autostart), std::vector<std::string>{"com.brellix.wren.desktop"});
    EXPECT_EQ(readText(entry), legacy);
    fs::remove_all(base);
}

TEST(LoginItem, ReservedCharactersAreEscapedAndLineBreaksRefused) {
    const std::string entry = loginItemEntry("/h/a\"b$c`d\\e%f/Wren");
    EXPECT_NE(entry.find("Exec=\"/h/a\\\\\"b\\\\$c\\\\`d\\\\\\\\e%%f/Wren\"\n"), std::string::npos)
        << entry;
    const std::string base = ::testing::TempDir() + "/wren-login-item-nl";
    fs::create_directories(base + "/Wren.app");
    // An executable path containing a newline is refused, and no entry may appear.
    EXPECT_FALSE(addLoginItem(base + "/Wren.app", base + "/Wren.app", base + "/Wren.app/x\ny",
                              base + "/autostart"));
    EXPECT_FALSE(fileExists(base + "/autostart/Wren.desktop"));
    fs::remove_all(base);
}

TEST(LoginItem, AutostartFolderFollowsXdgConfigHome) {
    // The variable is saved before the test overrides it, so it can be restored at the end.
    const char* saved = getenv("XDG_CONFIG_HOME");
    const std::string keep = saved ? saved : "";
    setenv("XDG_CONFIG_HOME", "/tmp/cfg", 1);
    EXPECT_EQ(autostartDirectory(), "/tmp/cfg/autostart");
    // With XDG_CONFIG_HOME unset, the folder falls back to HOME/.config/autostart. HOME is kept if
    // set and otherwise set to "/home/x".
    unsetenv("XDG_CONFIG_HOME");
    setenv("HOME", getenv("HOME") ? getenv("HOME") : "/home/x", 1);
    EXPECT_EQ(autostartDirectory(), std::string(getenv("HOME")) + "/.config/autostart");
    if (saved) setenv("XDG_CONFIG_HOME", keep.c_str(), 1);
}

}  // namespace
}  // namespace brx::wren
