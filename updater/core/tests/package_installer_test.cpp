// An update cut short and undone at the next start; the installer's own journal is what remains.
#include "updater/core/package_installer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/child_process.h"

#include "updater/core/tests/updater_fixture.h"

namespace brx::updater::test {
namespace {

using Interrupted = Installation;

// Installs the zips in a child process that then dies without committing or rolling back.
void installAndDie(const std::string& installDir, const std::vector<std::string>& zips) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        auto* installer = new PackageInstaller(installDir, {});
        for (const auto& zip : zips) {
            std::string why;
            int status;
            if (!installer->install(zip, why, status)) ::_exit(1);
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(Interrupted, AnUpdateCutShortIsUndoneAtTheNextStart) {
    const auto before = snapshot(appSupportDir());
    writeZip(tmp() + "/WREN_2.zip", bundleMembers("Wren.app", "2.0", "wren") +
                                        bundleMembers("Wren Updater.app", "2.0", "up"));
    writeZip(tmp() + "/VELADEV_2.zip",
             bundleMembers("VELADEV.bundle", "2.0", "dev") +
                 std::vector<ZipMember>{{"NEW.bundle/Contents/Info.plist", "<plist/>"}});
    installAndDie(appSupportDir(), {tmp() + "/WREN_2.zip", tmp() + "/VELADEV_2.zip"});
    ASSERT_EQ(versionOf("Wren.app"), "2.0");  // the half-finished update is in place
    ASSERT_EQ(workFolders().size(), 1u);

    EXPECT_TRUE(recoverInterruptedInstalls(appSupportDir()));
    EXPECT_EQ(snapshot(appSupportDir()), before);
    EXPECT_TRUE(workFolders().empty());
}

TEST_F(Interrupted, LeftoversWithoutAJournalAreRemovedAndAForeignJournalIsNotFollowed) {
    const auto before = snapshot(appSupportDir());
    // Cut short while unpacking: no swap yet, nothing to undo.
    const std::string unpacking = root_ + "/.Brellix Software Update.update-aaaaaa";
    makeDirectories(unpacking + "/unpack-1/Kite.app");
    // A journal that names things outside the installation: left alone, the folder kept.
    const std::string odd = root_ + "/.Brellix Software Update.update-bbbbbb";
    makeDirectories(odd);
    writeFileAtomically(root_ + "/precious.txt", Bytes{'x'});
    const std::string journal =
        nlohmann::json{{"swaps", nlohmann::json::array({{{"target", root_ + "/precious.txt"},
                                                          {"backup", ""},
                                                          {"old", nullptr},
                                                          {"new", {1, 2}}}})}}
            .dump();
    writeFileAtomically(odd + "/journal.json", Bytes(journal.begin(), journal.end()));

    EXPECT_FALSE(recoverInterruptedInstalls(appSupportDir()));
    EXPECT_FALSE(fileExists(unpacking));
    EXPECT_TRUE(fileExists(odd));
    EXPECT_TRUE(fileExists(root_ + "/precious.txt"));
    EXPECT_EQ(snapshot(appSupportDir()), before);
}


// The three kinds of piece of one hand-over: the agent (two applications), Kite, a plugin laid
// over its installed bundle (with a bundle of its own beside it).
std::vector<std::string> writeNewSet(const std::string& tmp) {
    writeZip(tmp + "/WREN_2.zip", bundleMembers("Wren.app", "2.0", "wren") +
                                      bundleMembers("Wren Updater.app", "2.0", "up"));
    writeZip(tmp + "/KITE_2.zip", bundleMembers("Kite.app", "2.0", "kite"));
    writeZip(tmp + "/VELADEV_2.zip",
             bundleMembers("VELADEV.bundle", "2.0", "dev") +
                 std::vector<ZipMember>{{"NEW.bundle/Contents/Info.plist", "<plist/>"}});
    return {tmp + "/WREN_2.zip", tmp + "/KITE_2.zip", tmp + "/VELADEV_2.zip"};
}

// Installs the zips in a child process that is killed with `signal` at the step `killAt` (the
// signal's default action: no handler runs, as when the session or the machine ends).
void installKilledAt(const std::string& installDir, const std::vector<std::string>& zips,
                     const std::string& killAt, int signal) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::signal(signal, SIG_DFL);
        auto* installer = new PackageInstaller(installDir, {});
        installer->setStepHook([&](const std::string& step) {
            if (step == killAt) ::raise(signal);
        });
        for (const auto& zip : zips) {
            std::string why;
            int status;
            if (!installer->install(zip, why, status)) ::_exit(1);
        }
        ::_exit(0);  // never committed: the last step's kill point is "after every swap"
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << killAt << " " << status;
}

// Every step of an update that leaves something on disk (each unpack, each journal entry, each
// swap, so also between the pieces and after the last one), killed there by SIGKILL and by an
// unhandled SIGTERM. At every instant each application stands at its name (old or new, never
// missing); the next start (what Wren, Kite and Wren Updater do first) puts the old set back
// whole; and the next update installs the whole new set.
TEST_F(Interrupted, EveryKillPointLeavesAWholeSetAndTheNextUpdateCompletesIt) {
    const auto before = snapshot(appSupportDir());
    const auto zips = writeNewSet(tmp());
    std::vector<std::string> points;
    {
        PackageInstaller dry(appSupportDir(), {});
        dry.setStepHook([&](const std::string& step) { points.push_back(step); });
        for (const auto& zip : zips) {
            std::string why;
            int status;
            ASSERT_TRUE(dry.install(zip, why, status)) << why;
        }
        ASSERT_TRUE(dry.rollBack());
    }
    ASSERT_EQ(snapshot(appSupportDir()), before);
    // Three unpacks; a journal entry and a swap for each of the five items.
    ASSERT_EQ(points.size(), 13u);
    const std::vector<std::string> apps = {"Wren.app", "Wren Updater.app", "Kite.app",
                                           "VELADEV.bundle"};
    for (int signal : {SIGKILL, SIGTERM}) {
        for (const auto& point : points) {
            SCOPED_TRACE(std::string(signal == SIGKILL ? "SIGKILL at " : "SIGTERM at ") + point);
            resetInstallation();
            writeNewSet(tmp());
            installKilledAt(appSupportDir(), zips, point, signal);
            for (const auto& app : apps) {
                const auto version = versionOf(app);
                EXPECT_TRUE(version == "1.0" || version == "2.0") << app << " is missing";
            }
            EXPECT_TRUE(fileExists(appSupportDir() + "/Wren.app/Contents/Linux/program"));

            // The next start.
            EXPECT_TRUE(recoverInterruptedInstalls(appSupportDir()));
            EXPECT_EQ(snapshot(appSupportDir()), before);
            EXPECT_TRUE(workFolders().empty());

            // The next update: the whole new set.
            PackageInstaller next(appSupportDir(), {});
            for (const auto& zip : zips) {
                std::string why;
                int status;
                ASSERT_TRUE(next.install(zip, why, status)) << why;
            }
            next.commit();
            for (const auto& app : apps) EXPECT_EQ(versionOf(app), "2.0") << app;
            EXPECT_TRUE(fileExists(appSupportDir() + "/VELADEV.bundle/Contents/Resources/old.txt"));
            EXPECT_TRUE(workFolders().empty());
        }
    }
}

// A journal left over from an update cut short, found only after something else was installed
// (the next update, or a copy put back by hand), no longer describes the installation: it is
// ignored and removed, and nothing goes back to its older versions.
TEST_F(Interrupted, AJournalLeftOverNeverDowngrades) {
    const auto zips = writeNewSet(tmp());
    installKilledAt(appSupportDir(), zips, "swapped Kite.app", SIGKILL);
    ASSERT_EQ(workFolders().size(), 1u);
    const std::string work = root_ + "/" + workFolders()[0];
    ASSERT_EQ(ChildProcess::run({"cp", "-a", work, root_ + "/kept"}), 0);
    ASSERT_TRUE(recoverInterruptedInstalls(appSupportDir()));
    ASSERT_EQ(versionOf("Wren.app"), "1.0");

    writeNewSet(tmp());
    PackageInstaller next(appSupportDir(), {});
    for (const auto& zip : zips) {
        std::string why;
        int status;
        ASSERT_TRUE(next.install(zip, why, status)) << why;
    }
    next.commit();
    const auto updated = snapshot(appSupportDir());
    ASSERT_EQ(::rename((root_ + "/kept").c_str(), work.c_str()), 0);

    EXPECT_TRUE(recoverInterruptedInstalls(appSupportDir()));
    EXPECT_EQ(snapshot(appSupportDir()), updated);
    EXPECT_EQ(versionOf("Wren.app"), "2.0");
    EXPECT_TRUE(workFolders().empty());
}

// While an update holds its lock, a program that starts (Kite, a second Wren) leaves its journal
// alone: it is an update under way, not one cut short.
TEST_F(Interrupted, AnUpdateUnderWayIsNotUndoneByAnotherStart) {
    const auto zips = writeNewSet(tmp());
    PackageInstaller running(appSupportDir(), {});
    std::string why;
    int status;
    ASSERT_TRUE(running.install(zips[0], why, status)) << why;
    EXPECT_TRUE(recoverInterruptedInstalls(appSupportDir()));
    EXPECT_EQ(versionOf("Wren.app"), "2.0");
    EXPECT_EQ(workFolders().size(), 1u);
    // A second update at the same moment is refused, nothing of it swapped in.
    PackageInstaller second(appSupportDir(), {});
    EXPECT_FALSE(second.install(zips[1], why, status));
    EXPECT_NE(why.find("under way"), std::string::npos) << why;
    EXPECT_EQ(versionOf("Kite.app"), "1.0");
    running.commit();
    EXPECT_TRUE(workFolders().empty());
}

}  // namespace
}  // namespace brx::updater::test
