#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "common/settings/configuration.h"
#include "driver/driver_installer.h"
#include "driver/tests/pkexec_standin.h"
#include "driver/udev_rules.h"
#include "platform/child_process.h"
#include "platform/clock.h"
#include "platform/file_util.h"
#include "platform/plist.h"

namespace brx::driver {
namespace {

constexpr const char* kOldRules =
    "# brx-driver-version: 0.9.0\nKERNEL==\"old\", TAG+=\"uaccess\"\n";

std::string fileText(const std::string& path) {
    const auto bytes = readFile(path);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

void writeText(const std::string& path, const std::string& text, bool executable = false) {
    std::ofstream(path, std::ios::trunc) << text;
    if (executable) ::chmod(path.c_str(), 0755);
}

using Events = std::vector<std::pair<int, int>>;

// A scratch root with an old rules file in the helper's /etc/udev/rules.d, the built driver
// package in the temporary folder, the pkexec stand-in (runs the command as root in a private
// mount namespace, or answers as pkexec does when the prompt is dismissed or refused) and a
// udevadm stand-in, first on the helper's own PATH, that records its calls.
class DriverInstallerTest : public ::testing::Test {
  public:  // the table of cases arranges through these
    void SetUp() override {
        char pattern[] = "/tmp/brx-driver-XXXXXX";
        ASSERT_TRUE(::mkdtemp(pattern));
        root_ = pattern;
        standIn_ = std::make_unique<testing::PkexecStandIn>(root_);
        if (!standIn_->usable()) GTEST_SKIP() << "no private mount namespace for the helper here";
        paths_.rulesDir = standIn_->rulesDir();
        paths_.pkexec = standIn_->pkexec();
        paths_.helper = BRX_DRIVER_HELPER;  // the build's copy of the fixed helper
        paths_.requireRootOwnedHelper = false;
        tmp_ = root_ + "/tmp";
        ASSERT_TRUE(makeDirectories(paths_.rulesDir) && makeDirectories(tmp_));
        rulesName_ = lastPathComponent(BRX_DRIVER_RULES);
        writeText(installed(), kOldRules);
        setPkexec("");
        setUdevadmStatus(0);
        ASSERT_EQ(ChildProcess::run({"cp", BRX_DRIVER_PACKAGE, tmp_}), 0);
        const auto plist =
            readPlistFile(std::string(BRX_STAGE_DIR) + "/Kite.app/Contents/Info.plist");
        ASSERT_TRUE(plist);
        ids_ = DriverIds::fromConfiguration(Configuration::fromInfoPlist(*plist));
    }
    void TearDown() override { removeTree(root_); }

    std::string installed() const { return joinPath(paths_.rulesDir, rulesName_); }
    // The stand-in logs each call, does `body`, then runs the command as root.
    void setPkexec(const std::string& body) { ASSERT_TRUE(standIn_->write(body)); }
    void setUdevadmStatus(int status) { ASSERT_TRUE(standIn_->setUdevadmStatus(status)); }
    std::string udevadmCalls() const { return fileText(standIn_->udevadmLog()); }
    std::string expectedUdevadmCalls() const {
        std::string calls = "control --reload\n";
        for (int p : ids_.products)
            calls += "trigger --action=change --subsystem-match=usb --attr-match=idVendor=" +
                     usbIdHex(ids_.vendor) + " --attr-match=idProduct=" + usbIdHex(p) + "\n";
        calls += "trigger --action=change --subsystem-match=tty --property-match=ID_VENDOR_ID=" +
                 usbIdHex(ids_.vendor) + "\n";
        return calls;
    }

    int install() {
        DriverInstaller installer(paths_, ids_, tmp_, clock_, [&](int tag, int value) {
            std::lock_guard<std::mutex> lock(mutex_);
            events_.emplace_back(tag, value);
        });
        const int result = installer.installPackage(lastPathComponent(BRX_DRIVER_PACKAGE));
        version_ = installer.installedVersion(rulesName_);
        EXPECT_FALSE(installer.installing());
        return result;
    }

    // Progress runs 1, 2, 3 ... without gaps and never past 100.
    void expectProgressInSteps() const {
        int expected = 1;
        for (const auto& [tag, value] : events_) {
            if (tag != kTagProgress || value == 100) continue;
            EXPECT_EQ(value, expected++);
        }
    }
    void expectNoTemporaryFiles() const {
        EXPECT_TRUE(sortedFolderEntries(tmp_).empty()) << "left in the temporary folder";
        for (const auto& name : sortedFolderEntries(paths_.rulesDir))
            EXPECT_TRUE(name == rulesName_) << "left in the rules folder: " << name;
    }

    std::string root_, tmp_, rulesName_;
    std::unique_ptr<testing::PkexecStandIn> standIn_;
    DriverPaths paths_;
    DriverIds ids_;
    VirtualClock clock_;
    std::mutex mutex_;
    Events events_;
    std::optional<std::string> version_;
};

TEST_F(DriverInstallerTest, InstallsTheRulesAndHasUdevLoadThemForThePhones) {
    ASSERT_EQ(install(), 0);
    EXPECT_EQ(fileText(installed()), fileText(BRX_DRIVER_RULES));
    EXPECT_EQ(version_, driverVersionOf(fileText(BRX_DRIVER_RULES)));
    EXPECT_NE(version_, "0.9.0");
    EXPECT_EQ(udevadmCalls(), expectedUdevadmCalls());
    // One administrator prompt for all the steps.
    const auto prompts = fileText(root_ + "/pkexec.log");
    EXPECT_EQ(std::count(prompts.begin(), prompts.end(), '\n'), 1) << prompts;
    ASSERT_GE(events_.size(), 2u);
    EXPECT_EQ(events_[events_.size() - 2], std::make_pair(int(kTagProgress), 100));
    EXPECT_EQ(events_.back(), std::make_pair(int(kTagInstalled), 0));
    for (const auto& e : events_) EXPECT_NE(e.first, kTagFailed);
    expectProgressInSteps();
    expectNoTemporaryFiles();
}

// Each way the privileged part can end short: the code reported, whether the old rules are still
// in place, and whether udev was asked to load anything.
TEST_F(DriverInstallerTest, FailuresReportTheirStepAndKeepWhatTheyDidNotReach) {
    struct Case {
        const char* name;
        std::function<void(DriverInstallerTest&)> arrange;
        int code;
        bool oldRulesKept;
        bool udevCalled;
    };
    const Case cases[] = {
        {"prompt dismissed", [](auto& t) { t.setPkexec("exit 126"); }, kDriverAuthCancelled, true,
         false},
        {"not authorised", [](auto& t) { t.setPkexec("exit 127"); }, kDriverRemoveFailed, true,
         false},
        {"old rules not removable (a folder in their place)",
         [](auto& t) {
             ::unlink(t.installed().c_str());
             makeDirectories(t.installed() + "/keep");
         },
         kDriverRemoveFailed, false, false},
        {"new rules not copyable (rules folder is a file)",
         [](auto& t) {
             removeTree(t.paths_.rulesDir);
             writeText(t.paths_.rulesDir, "not a folder");
         },
         kDriverCopyFailed, false, false},
        {"udev does not load them", [](auto& t) { t.setUdevadmStatus(1); }, kDriverLoadFailed,
         false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        events_.clear();
        c.arrange(*this);
        EXPECT_EQ(install(), -1);
        ASSERT_FALSE(events_.empty());
        EXPECT_EQ(events_.back(), std::make_pair(int(kTagFailed), c.code));
        int failures = 0, progress = 0;
        for (const auto& [tag, value] : events_) {
            EXPECT_NE(tag, kTagInstalled);
            failures += tag == kTagFailed;
            progress += tag == kTagProgress;
        }
        EXPECT_EQ(failures, 1);
        if (c.oldRulesKept) {
            // Nothing ran with the administrator's rights, so nothing was shown as under way.
            EXPECT_EQ(progress, 0);
            EXPECT_EQ(fileText(installed()), kOldRules);
            EXPECT_EQ(version_, "0.9.0");
        }
        EXPECT_EQ(!udevadmCalls().empty(), c.udevCalled);
        expectProgressInSteps();
        EXPECT_TRUE(sortedFolderEntries(tmp_).empty()) << "left in the temporary folder";
    }
}

// Cancelling while the privileged steps run is reported at once, but they go on to the end.
TEST_F(DriverInstallerTest, CancelDuringTheInstallIsReportedAndTheStepsFinish) {
    // The stand-in holds the prompt open until the test has cancelled.
    setPkexec("while [ ! -e '" + root_ + "/go' ]; do sleep 0.01; done");
    DriverInstaller installer(paths_, ids_, tmp_, clock_, [&](int tag, int value) {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.emplace_back(tag, value);
    });
    installer.cancel();  // not installing yet: nothing to say
    int result = 1;
    std::thread worker(
        [&] { result = installer.installPackage(lastPathComponent(BRX_DRIVER_PACKAGE)); });
    while (!installer.installing()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    installer.cancel();
    writeText(root_ + "/go", "");
    worker.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(fileText(installed()), fileText(BRX_DRIVER_RULES));
    ASSERT_GE(events_.size(), 3u);
    EXPECT_EQ(events_.front(), std::make_pair(int(kTagFailed), int(kDriverCancelled)));
    EXPECT_EQ(events_.back(), std::make_pair(int(kTagInstalled), 0));
    installer.cancel();  // done: nothing to say
    EXPECT_EQ(events_.back(), std::make_pair(int(kTagInstalled), 0));
}

// A package without usable rules never reaches the administrator prompt, nor does one whose rules
// are a link (the package is the user's; its rules are only the sign of a usable package).
TEST_F(DriverInstallerTest, UnusablePackagesAreRefused) {
    struct Case {
        const char* name;
        const char* rules;  // null: no rules file at all
        bool asLink;
        bool prompted;
    };
    const Case cases[] = {
        {"no rules file", nullptr, false, false},
        {"malformed rules", "SUBSYSTEM==usb, TAG+=\"uaccess\"\n", false, false},
        {"rules as a link", "KERNEL==\"x\", TAG+=\"uaccess\"\n", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        events_.clear();
        const auto content = root_ + "/content";
        makeDirectories(content);
        ASSERT_EQ(ChildProcess::run({"cp", std::string(BRX_DRIVER_PACKAGE), root_ + "/built.zip"}),
                  0);
        ASSERT_EQ(ChildProcess::run({"unzip", "-q", root_ + "/built.zip",
                                     DriverInstaller::kHelperName, "-d", content}),
                  0);
        if (c.rules && c.asLink) {
            writeText(root_ + "/elsewhere.rules", c.rules);
            ASSERT_EQ(::symlink((root_ + "/elsewhere.rules").c_str(),
                                (content + "/" + rulesName_).c_str()),
                      0);
        } else if (c.rules) {
            writeText(content + "/" + rulesName_, c.rules);
        }
        const auto zip = joinPath(tmp_, lastPathComponent(BRX_DRIVER_PACKAGE));
        ::unlink(zip.c_str());
        ASSERT_EQ(ChildProcess::run(
                      {"sh", "-c",
                       "cd '" + content + "' && 7za a -snl -tzip '" + zip + "' . >/dev/null"}),
                  0);
        EXPECT_EQ(install(), -1);
        ASSERT_FALSE(events_.empty());
        EXPECT_EQ(events_.back(), std::make_pair(int(kTagFailed), int(kDriverCopyFailed)));
        EXPECT_EQ(fileText(root_ + "/pkexec.log").empty(), !c.prompted);
        EXPECT_EQ(fileText(installed()), kOldRules);
        EXPECT_EQ(udevadmCalls(), "");
        EXPECT_TRUE(sortedFolderEntries(tmp_).empty());
    }
}

// The helper runs as root: only the fixed, root-owned one is ever started, through pkexec and
// without a shell in between. One that is missing, or that sits where others than root can change
// it (a user's or the temporary folder), is refused before any prompt, and nothing changes.
TEST_F(DriverInstallerTest, OnlyTheFixedRootOwnedHelperRunsAsRoot) {
    ASSERT_EQ(install(), 0);
    const auto prompts = fileText(root_ + "/pkexec.log");
    EXPECT_EQ(prompts, std::string(BRX_DRIVER_HELPER) + "\n");

    struct Case {
        const char* name;
        std::string helper;
    };
    for (const auto& c : {Case{"missing", "/nowhere/udev-install"},
                          Case{"under a folder others may write", ""}}) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        events_.clear();
        const std::string writable = root_ + "/libexec/udev-install";
        if (c.name == std::string("under a folder others may write")) {
            ASSERT_TRUE(makeDirectories(root_ + "/libexec"));
            ASSERT_EQ(ChildProcess::run({"cp", BRX_DRIVER_HELPER, writable}), 0);
        }
        paths_.helper = c.helper.empty() ? writable : c.helper;
        paths_.requireRootOwnedHelper = true;
        EXPECT_EQ(install(), -1);
        ASSERT_FALSE(events_.empty());
        EXPECT_EQ(events_.back(), std::make_pair(int(kTagFailed), int(kDriverRemoveFailed)));
        EXPECT_EQ(fileText(root_ + "/pkexec.log"), "");
        EXPECT_EQ(fileText(installed()), kOldRules);
        EXPECT_TRUE(sortedFolderEntries(tmp_).empty());
    }
}

// The helper runs as root and takes nothing from its caller. Each hostile caller goes through the
// pkexec stand-in (which, unlike pkexec, even keeps the caller's environment and umask): the
// helper either refuses (any argument at all) with nothing written and no udevadm run, or installs
// exactly its own rules with the udevadm on its own PATH, folders 0755 and the file 0644, and
// whatever the caller planted is left alone.
TEST_F(DriverInstallerTest, TheHelperTakesNothingFromItsCaller) {
    struct Case {
        const char* name;
        std::string shell;  // run by the caller's shell, ends by starting pkexec
        bool installs;      // else refused as bad arguments
    };
    // @R@ stands for the scratch root and @PK@ for "pkexec helper", both made anew per case.
    const Case cases[] = {
        {"the honest call", "exec @PK@", true},
        {"another udevadm first on the caller's PATH", "PATH='@R@/evil':$PATH exec @PK@", true},
        {"another udevadm named",
         "exec @PK@ /etc/udev/rules.d '@R@/x/@NAME@' '@R@/evil/udevadm' @IDS@", false},
        {"another folder (a file of a system package's name)",
         "exec @PK@ /etc/udev/other.d '@R@/x/60-persistent-storage-dm.rules' /bin/true @IDS@",
         false},
        {"another vendor",
         "exec @PK@ /etc/udev/rules.d '@R@/x/vendor/@NAME@' /bin/true 046d c52b", false},
        {"rules given as a link", "exec @PK@ /etc/udev/rules.d '@R@/link/@NAME@' /bin/true @IDS@",
         false},
        {"rules swapped for a link while the helper runs",
         "{ while [ ! -e '@R@/stop' ]; do ln -sfn '@R@/victim' '@R@/swap/@NAME@'; "
         "cp '@R@/x/@NAME@' '@R@/swap/new' && mv -f '@R@/swap/new' '@R@/swap/@NAME@'; done; } &\n"
         "@PK@ /etc/udev/rules.d '@R@/swap/@NAME@' /bin/true @IDS@; s=$?; touch '@R@/stop'; "
         "wait; exit $s",
         false},
        {"a hostile environment (umask 077, IFS, ENV, BASH_ENV)",
         "umask 077; IFS=/ ENV='@R@/evil/env.sh' BASH_ENV='@R@/evil/env.sh' exec @PK@", true},
        {"a link already at the rules' name",
         "mkdir -p '@R@/etc-upper/udev/rules.d' && ln -s '@R@/victim' "
         "'@R@/etc-upper/udev/rules.d/@NAME@' && exec @PK@",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        // No /etc/udev of the helper's own before it runs, so it makes the folders itself.
        removeTree(standIn_->etcUpper() + "/udev");
        const std::string evil = root_ + "/evil", victim = root_ + "/victim";
        std::string ids = usbIdHex(ids_.vendor);
        for (int p : ids_.products) ids += " " + usbIdHex(p);
        // The phones' own rules, well named, in the caller's folders; the same for another maker.
        std::string otherVendor = fileText(BRX_DRIVER_RULES);
        for (size_t at; (at = otherVendor.find(usbIdHex(ids_.vendor))) != std::string::npos;)
            otherVendor.replace(at, 4, "046d");
        for (const char* dir : {"/x/vendor", "/link", "/swap"}) makeDirectories(root_ + dir);
        writeText(root_ + "/x/" + rulesName_, fileText(BRX_DRIVER_RULES));
        writeText(root_ + "/x/60-persistent-storage-dm.rules", fileText(BRX_DRIVER_RULES));
        writeText(root_ + "/x/vendor/" + rulesName_, otherVendor);
        ASSERT_EQ(::symlink(victim.c_str(), (root_ + "/link/" + rulesName_).c_str()), 0);
        auto shell = c.shell;
        for (const auto& [from, to] :
             {std::pair<std::string, std::string>{"@PK@", "'" + paths_.pkexec + "' '" +
                                                               paths_.helper + "'"},
              {"@R@", root_},
              {"@NAME@", rulesName_},
              {"@IDS@", ids}})
            for (size_t at; (at = shell.find(from)) != std::string::npos;)
                shell.replace(at, from.size(), to);
        ASSERT_TRUE(makeDirectories(evil));
        writeText(evil + "/udevadm", "#!/bin/sh\ntouch '" + root_ + "/evil-ran'\n", true);
        writeText(evil + "/env.sh", "touch '" + root_ + "/evil-ran'\n");
        writeText(victim, "victim\n");

        std::string output;
        const int status = ChildProcess::run({"sh", "-c", shell}, &output);
        EXPECT_EQ(status, c.installs ? 0 : 2) << output;
        EXPECT_EQ(output.rfind("authorized\n", 0), 0u) << output;
        EXPECT_FALSE(fileExists(root_ + "/evil-ran"));
        EXPECT_EQ(fileText(victim), "victim\n");
        if (!c.installs) {
            EXPECT_FALSE(fileExists(standIn_->etcUpper() + "/udev")) << "written in /etc/udev";
            EXPECT_EQ(udevadmCalls(), "");
            continue;
        }
        EXPECT_EQ(fileText(installed()), fileText(BRX_DRIVER_RULES));
        EXPECT_EQ(udevadmCalls(), expectedUdevadmCalls());
        struct stat st {};
        EXPECT_EQ(::lstat(installed().c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0644u);
        for (const auto& dir : {standIn_->etcUpper() + "/udev", paths_.rulesDir}) {
            st = {};
            EXPECT_EQ(::stat(dir.c_str(), &st), 0) << dir;
            EXPECT_EQ(st.st_mode & 07777, 0755u) << dir;
        }
        for (const auto& name : sortedFolderEntries(paths_.rulesDir)) EXPECT_EQ(name, rulesName_);
    }
}

TEST_F(DriverInstallerTest, InstalledVersionIsTheHeaderOfTheInstalledRules) {
    DriverInstaller installer(paths_, ids_, tmp_, clock_, {});
    EXPECT_EQ(installer.installedVersion(rulesName_), "0.9.0");
    EXPECT_EQ(installer.installedVersion("99-absent.rules"), std::nullopt);
}

}  // namespace
}  // namespace brx::driver
