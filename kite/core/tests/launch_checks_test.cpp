#include "kite/core/launch_checks.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "platform/file_util.h"
#include "platform/log.h"
#include "platform/plist.h"

namespace brx::kite {
namespace {

namespace fs = std::filesystem;

// A fake /proc: "<pid>/exe" links to programs inside bundles of the given identifiers.
class FakeProc {
  public:
    FakeProc() {
        char tmpl[] = "/tmp/brx-proc-XXXXXX";
        dir = ::mkdtemp(tmpl);
    }
    ~FakeProc() { fs::remove_all(dir); }
    void run(int pid, const std::string& name, const std::string& identifier) {
        const auto bundle = dir + "/apps/" + name + ".app";
        makeDirectories(bundle + "/Contents/Linux");
        writePlistFile(bundle + "/Contents/Info.plist", {{"CFBundleIdentifier", identifier}});
        writeFileAtomically(bundle + "/Contents/Linux/" + name, Bytes{});
        makeDirectories(dir + "/proc/" + std::to_string(pid));
        fs::create_symlink(bundle + "/Contents/Linux/" + name,
                           dir + "/proc/" + std::to_string(pid) + "/exe");
    }
    std::string proc() const { return dir + "/proc"; }
    std::string dir;
};

TEST(LaunchChecks, EveryCompetingProductIsFoundInOrder) {
    Configuration config;
    FakeProc proc;
    EXPECT_TRUE(competingProductsRunning(config, proc.proc()).empty());
    proc.run(40, "Twinpane", config.twinpaneBundleIdentifier);
    proc.run(41, "Other", "com.example.other");
    proc.run(42, "Lumo", config.lumoBundleIdentifier);
    const auto found = competingProductsRunning(config, proc.proc());
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].textKey, "MNU_LumoRunning");
    EXPECT_TRUE(found[1].renameToTwinpane);
    EXPECT_EQ(twinpaneText("Ferrylink is running. Quit Ferrylink first."),
              "Twinpane is running. Quit Twinpane first.");

    // The identifiers are configuration.
    config.lumoBundleIdentifier = "com.example.other";
    EXPECT_EQ(competingProductsRunning(config, proc.proc()).size(), 2u);
    EXPECT_EQ(competingProductsRunning(config, proc.proc())[0].bundleIdentifier,
              "com.example.other");
}

TEST(LaunchChecks, LockHeldElsewhereIsLoggedAndBroken) {
    char tmpl[] = "/tmp/brx-lock-XXXXXX";
    const std::string dir = ::mkdtemp(tmpl);
    const auto path = dir + "/.connecting";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        ConnectionLock theirs(path);
        theirs.tryLock();
        [[maybe_unused]] auto n = ::write(ready[1], "x", 1);
        ::pause();
        ::_exit(0);
    }
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    std::string logged;
    auto old = setLogSink([&](const std::string& line) { logged += line + "\n"; });
    ConnectionLock mine(path);
    EXPECT_FALSE(takeConnectionLockAtLaunch(mine));
    setLogSink(old);
    EXPECT_NE(logged.find("connection lock fail"), std::string::npos);
    EXPECT_FALSE(fileExists(path));
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    // Next launch: the lock is free.
    ConnectionLock next(path);
    EXPECT_TRUE(takeConnectionLockAtLaunch(next));
    fs::remove_all(dir);
}

}  // namespace
}  // namespace brx::kite
