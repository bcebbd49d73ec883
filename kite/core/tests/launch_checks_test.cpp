/*
 * Tests two launch-time checks. competingProductsRunning reads a FakeProc process table and
 * reports only processes whose bundle identifier matches one in the Configuration, and it reports
 * them in its own fixed order rather than in process order. The LockFolder fixture gives each test
 * its own scratch directory. In it, a forked child holds or abandons a ConnectionLock on
 * ".connecting" while the parent runs takeConnectionLockAtLaunch. Pipes make the parent wait until
 * the child has tried the lock, so every attempt in the parent happens against a known holder.
 */
#include "kite/core/launch_checks.h"
#include "kite/core/tests/fake_proc.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "platform/file_util.h"
#include "platform/log.h"
#include "platform/plist.h"

namespace brx::kite {
namespace {

using test::FakeProc;

namespace fs = std::filesystem;

TEST(LaunchChecks, EveryCompetingProductIsFoundInOrder) {
    Configuration config;
    FakeProc proc;
    // An empty process table gives an empty result.
    EXPECT_TRUE(competingProductsRunning(config, proc.proc()).empty());
    proc.run(40, "Twinpane", config.twinpaneBundleIdentifier);
    // This identifier matches neither configured product, so three running processes yield only
    // two matches.
    proc.run(41, "Other", "com.example.other");
    proc.run(42, "Lumo", config.lumoBundleIdentifier);
    const auto found = competingProductsRunning(config, proc.proc());
    ASSERT_EQ(found.size(), 2u);
    // The lumo match comes first even though its process was started last, so the result order
    // comes from the check order, not from process order.
    EXPECT_EQ(found[0].textKey, "MNU_LumoRunning");
    // The expected text shows that twinpaneText rewrites both occurrences of the name in the
    // sentence, not just the first.
    EXPECT_TRUE(found[1].renameToTwinpane);
    EXPECT_EQ(twinpaneText("Ferrylink is running. Quit Ferrylink first."),
              "Twinpane is running. Quit Twinpane first.");

    // The identifiers are configuration.
    config.lumoBundleIdentifier = "com.example.other";
    // The lumo identifier now names the unrelated process 41, which matches in place of process
    // 42. The count stays two, and the first match carries the new identifier, so the
    // configuration is read on each call.
    EXPECT_EQ(competingProductsRunning(config, proc.proc()).size(), 2u);
    EXPECT_EQ(competingProductsRunning(config, proc.proc())[0].bundleIdentifier,
              "com.example.other");
}

// A scratch folder for ".connecting".
class LockFolder : public ::testing::Test {
  protected:
    LockFolder() {
        char tmpl[] = "/tmp/brx-lock-XXXXXX";
        // mkdtemp fills in the XXXXXX of the writable array, so each fixture instance gets its own
        // lock file.
        dir = ::mkdtemp(tmpl);
        path = dir + "/.connecting";
    }
    // Removes the lock file too, including one left behind by a forked child.
    ~LockFolder() override { fs::remove_all(dir); }
    // Whether some process holds an flock on the file now (asked through a fresh open file).
    bool lockedByAnyone() const {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        // flock locks belong to an open file description, so even a lock held through another
        // descriptor in this same process makes this attempt fail. Any lock taken here is dropped
        // by the close below.
        const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        ::close(fd);
        return !free;
    }
    ino_t inode() const {
        struct stat st {};
        // 0 stands for "no file", so a deleted file also counts as a change.
        return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
    }
    std::string logLaunch(ConnectionLock& lock, bool& taken) {
        std::string logged;
        // setLogSink returns the sink it replaces. Restoring it afterwards confines the capture to
        // lines logged during takeConnectionLockAtLaunch.
        auto old = setLogSink([&](const std::string& line) { logged += line + "\n"; });
        taken = takeConnectionLockAtLaunch(lock);
        setLogSink(old);
        return logged;
    }

    std::string dir, path;
};

TEST_F(LockFolder, LockOfALiveProcessIsLeftAloneAtLaunch) {
    int ready[2], release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    // The child plays a second running instance that owns the lock from a separate process.
    const pid_t holder = ::fork();
    if (holder == 0) {
        ConnectionLock theirs(path);
        const char held = theirs.tryLock() ? 'y' : 'n';
        // Tells the parent whether tryLock succeeded; the parent requires 'y' before going on.
        [[maybe_unused]] auto n = ::write(ready[1], &held, 1);
        char c;
        [[maybe_unused]] auto m = ::read(release[0], &c, 1);  // until the parent lets go
        // Still the holder after the other launch: a fresh open file cannot take it.
        const int probe = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        // The child exits with 0 only if its lock survived the parent's launch attempt; the parent
        // checks this exit status after releasing the child.
        const bool stillMine =
            theirs.held() && probe >= 0 && ::flock(probe, LOCK_EX | LOCK_NB) != 0;
        ::_exit(stillMine ? 0 : 1);
    }
    char held = 0;
    ASSERT_EQ(::read(ready[0], &held, 1), 1);
    ASSERT_EQ(held, 'y');
    // If the parent's launch deleted and recreated the file, the inode would differ.
    const ino_t before = inode();

    ConnectionLock mine(path);
    bool taken = true;
    const auto logged = logLaunch(mine, taken);
    EXPECT_FALSE(taken);
    EXPECT_FALSE(mine.held());
    // Exactly one log line, and only the failure line.
    EXPECT_EQ(logged, "connection lock fail\n");
    EXPECT_EQ(inode(), before);  // the holder's file, neither deleted nor replaced
    EXPECT_TRUE(lockedByAnyone());

    ASSERT_EQ(::write(release[1], "x", 1), 1);
    int status = -1;
    ::waitpid(holder, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
}

TEST_F(LockFolder, LockFileLeftByAProcessThatDiedIsTaken) {
    // killed=false lets the child exit normally; killed=true blocks it in pause so that SIGKILL
    // ends it. In both cases the process ends while still holding the lock, and the file stays
    // behind.
    for (const bool killed : {false, true}) {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t holder = ::fork();
        if (holder == 0) {
            ConnectionLock theirs(path);
            theirs.tryLock();
            [[maybe_unused]] auto n = ::write(ready[1], "x", 1);
            if (killed) ::pause();
            ::_exit(0);  // ends holding it; the file stays
        }
        char c;
        ASSERT_EQ(::read(ready[0], &c, 1), 1);
        if (killed) ::kill(holder, SIGKILL);
        ::waitpid(holder, nullptr, 0);
        ::close(ready[0]);
        ::close(ready[1]);
        // The stale file must still exist, so the launch below meets a leftover file rather than
        // an empty folder.
        ASSERT_TRUE(fileExists(path));

        ConnectionLock next(path);
        bool taken = false;
        // Taking a lock whose holder has died logs nothing.
        EXPECT_EQ(logLaunch(next, taken), "") << killed;
        EXPECT_TRUE(taken) << killed;
        EXPECT_TRUE(next.held());
    }
}

}  // namespace
}  // namespace brx::kite
