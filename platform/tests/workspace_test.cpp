#include "platform/workspace.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "platform/connection_lock.h"
#include "platform/file_util.h"
#include "platform/plist.h"

namespace brx {
namespace {

namespace fs = std::filesystem;

class Workspace : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/brx-workspace-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
    }
    void TearDown() override {
        for (pid_t pid : children_) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        fs::remove_all(dir_);
    }
    // A bundle "<name>.app" whose program is a copy of sleep, started.
    std::string launch(const std::string& name, const std::string& identifier) {
        const auto bundle = dir_ + "/" + name + ".app";
        makeDirectories(bundle + "/Contents/Linux");
        writePlistFile(bundle + "/Contents/Info.plist", {{"CFBundleIdentifier", identifier}});
        const auto program = bundle + "/Contents/Linux/" + name;
        fs::copy_file("/bin/sleep", program);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::execl(program.c_str(), program.c_str(), "30", nullptr);
            ::_exit(127);
        }
        children_.push_back(pid);
        // The child shows its new program once exec has happened.
        for (int i = 0; i < 200; ++i) {
            char buf[4096];
            const auto n =
                ::readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), buf, sizeof buf - 1);
            if (n > 0 && std::string(buf, static_cast<size_t>(n)) == program) break;
            ::usleep(5000);
        }
        return bundle;
    }

    std::string dir_;
    std::vector<pid_t> children_;
};

TEST_F(Workspace, RunningProgramsAreFoundByTheirBundleIdentifier) {
    EXPECT_FALSE(isApplicationRunning("com.example.competitor"));
    const auto bundle = launch("Competitor", "com.example.competitor");
    EXPECT_TRUE(isApplicationRunning("com.example.competitor"));
    EXPECT_FALSE(isApplicationRunning("com.example.competitor.helper"));  // exact comparison
    EXPECT_FALSE(isApplicationRunning(""));
    bool found = false;
    for (const auto& app : runningApplications())
        if (app.pid == children_[0]) {
            found = true;
            EXPECT_EQ(app.bundlePath, bundle);
        }
    EXPECT_TRUE(found);
    EXPECT_TRUE(runningApplications(dir_ + "/no-proc").empty());
}

// Only this user's programs count: the same program seen as another user's is left out (a Wren
// of another user on the machine must not hold this user's updater back).
TEST_F(Workspace, OnlyTheUsersOwnProgramsCount) {
    launch("Wren", "com.example.wren");
    const uid_t me = ::geteuid();
    EXPECT_TRUE(isApplicationRunning("com.example.wren", "/proc", me));
    EXPECT_FALSE(isApplicationRunning("com.example.wren", "/proc", me + 1));
    for (const auto& app : runningApplications("/proc", me + 1))
        EXPECT_NE(app.pid, children_[0]) << app.executable;
}

TEST_F(Workspace, EnclosingBundleNeedsAnInfoPlist) {
    makeDirectories(dir_ + "/Bare.app/Contents/Linux");
    EXPECT_EQ(enclosingBundle(dir_ + "/Bare.app/Contents/Linux/bare"), "");
    writePlistFile(dir_ + "/Bare.app/Contents/Info.plist", {{"CFBundleIdentifier", "x"}});
    EXPECT_EQ(enclosingBundle(dir_ + "/Bare.app/Contents/Linux/bare"), dir_ + "/Bare.app");
    EXPECT_EQ(enclosingBundle("/usr/bin/sleep"), "");
}

TEST_F(Workspace, ConnectionLockIsHeldByOneProcessAndFreedByItsDeath) {
    const auto path = dir_ + "/.connecting";
    ConnectionLock mine(path);
    ASSERT_TRUE(mine.tryLock());
    // Another process cannot take it while this one holds it.
    const pid_t other = ::fork();
    if (other == 0) {
        ConnectionLock theirs(path);
        ::_exit(theirs.tryLock() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(other, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    // A lock left by a process that died is free again.
    mine.unlock();
    const pid_t dead = ::fork();
    if (dead == 0) {
        ConnectionLock theirs(path);
        theirs.tryLock();
        ::_exit(0);  // dies holding it
    }
    ::waitpid(dead, nullptr, 0);
    EXPECT_TRUE(mine.tryLock());
    mine.unlock();
    EXPECT_FALSE(mine.held());
    EXPECT_TRUE(fileExists(path));  // the file is never deleted
}

}  // namespace
}  // namespace brx
