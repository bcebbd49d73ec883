// An update cut short and undone at the next start; the installer's own journal is what remains.
#include "updater/core/package_installer.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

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
        nlohmann::json::array({{{"target", root_ + "/precious.txt"}, {"backup", ""}}}).dump();
    writeFileAtomically(odd + "/journal.json", Bytes(journal.begin(), journal.end()));

    EXPECT_FALSE(recoverInterruptedInstalls(appSupportDir()));
    EXPECT_FALSE(fileExists(unpacking));
    EXPECT_TRUE(fileExists(odd));
    EXPECT_TRUE(fileExists(root_ + "/precious.txt"));
    EXPECT_EQ(snapshot(appSupportDir()), before);
}

}  // namespace
}  // namespace brx::updater::test
