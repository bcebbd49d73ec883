// The firmware cache's locks between processes: one writer, users that keep a package from being
// removed, work folders of their own that outlive no run.
#include "platform/package_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/file_util.h"

namespace brx {
namespace {

namespace fs = std::filesystem;

class PackageLock : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/brx-package-lock-XXXXXX";
        root_ = ::mkdtemp(tmpl);
        package_ = root_ + "/BRX-B200/BRX-B200_HOME_X.7z.enc4";
        makeDirectories(root_ + "/BRX-B200");
        std::ofstream(package_) << "package";
        std::ofstream(package_ + ".info") << "info";
    }
    void TearDown() override {
        if (child_ > 0) {
            ::kill(child_, SIGKILL);
            ::waitpid(child_, nullptr, 0);
        }
        fs::remove_all(root_);
    }
    // A child process that takes the lock at `path` (shared or alone) and holds it until killed;
    // returns once it holds it.
    void holdInChild(const std::string& path, bool shared) {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        child_ = ::fork();
        if (child_ == 0) {
            FileLock lock(path);
            const bool held = shared ? lock.tryShared() : lock.tryExclusive();
            const char c = held ? '1' : '0';
            (void)!::write(ready[1], &c, 1);
            ::pause();
            ::_exit(0);
        }
        char c = 0;
        ASSERT_EQ(::read(ready[0], &c, 1), 1);
        ::close(ready[0]);
        ::close(ready[1]);
        ASSERT_EQ(c, '1');
    }
    void endChild() {
        ::kill(child_, SIGKILL);
        ::waitpid(child_, nullptr, 0);
        child_ = -1;
    }
    bool removed() {
        return package_lock::removeUnlessInUse(package_, [&] {
            removeTree(package_);
            removeTree(package_ + ".info");
        });
    }

    std::string root_, package_;
    pid_t child_ = -1;
};

// A package another process uses or writes is kept; once that process has gone (a kill leaves
// its lock behind in no file), the package goes.
TEST_F(PackageLock, APackageInUseByAnotherProcessIsKept) {
    for (const bool writing : {false, true}) {
        SCOPED_TRACE(writing ? "written" : "used");
        std::ofstream(package_) << "package";
        std::ofstream(package_ + ".info") << "info";
        holdInChild(writing ? package_lock::writeLockPath(package_)
                            : package_lock::useLockPath(package_),
                    !writing);
        EXPECT_FALSE(removed());
        EXPECT_TRUE(fileExists(package_));
        EXPECT_TRUE(fileExists(package_ + ".info"));
        endChild();
        EXPECT_TRUE(removed());
        EXPECT_FALSE(fileExists(package_));
        EXPECT_FALSE(fileExists(package_ + ".info"));
    }
    // The locks live beside the model folders, never in them.
    EXPECT_EQ(parentPath(parentPath(package_lock::useLockPath(package_))), root_ + "/.locks");
}

// Two users share; a writer waits for the other writer and can give up.
TEST_F(PackageLock, OneWriterAtATimeAndManyUsers) {
    holdInChild(package_lock::writeLockPath(package_), false);
    FileLock second(package_lock::writeLockPath(package_));
    int looks = 0;
    EXPECT_FALSE(second.exclusive([&] { return ++looks > 3; }, 0.01));
    EXPECT_GT(looks, 3);
    endChild();
    EXPECT_TRUE(second.exclusive([] { return false; }, 0.01));
    second.unlock();

    holdInChild(package_lock::useLockPath(package_), true);
    FileLock user(package_lock::useLockPath(package_));
    EXPECT_TRUE(user.tryShared());
    FileLock remover(package_lock::useLockPath(package_));
    EXPECT_FALSE(remover.tryExclusive());
}

// A run's work folder is its own: made below .work, removed when the run lets it go; one whose
// run ended without removing it (killed) is swept with its package, one in use is not.
TEST_F(PackageLock, WorkFoldersBelongToTheirRun) {
    std::string kept;
    {
        PackageWorkFolder mine(package_);
        ASSERT_FALSE(mine.path().empty());
        EXPECT_EQ(parentPath(mine.path()), root_ + "/.work/BRX-B200");
        std::ofstream(mine.path() + "/image.tar.md5") << "image";
        PackageWorkFolder other(package_);
        EXPECT_NE(other.path(), mine.path());
        // A sweep leaves folders whose runs go on.
        EXPECT_EQ(package_lock::sweepEndedWorkFolders(package_), 0);
        EXPECT_TRUE(isDirectory(mine.path()));
        kept = mine.path();
    }
    EXPECT_FALSE(isDirectory(kept));
    // Left by a run that was killed: its owner lock is free.
    const auto left = root_ + "/.work/BRX-B200/BRX-B200_HOME_X.7z.enc4.99999.abcdef";
    makeDirectories(left);
    std::ofstream(left + "/.owner") << "kitectl, process 99999";
    EXPECT_EQ(package_lock::sweepEndedWorkFolders(package_), 1);
    EXPECT_FALSE(isDirectory(left));
}

}  // namespace
}  // namespace brx
