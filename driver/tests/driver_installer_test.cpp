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

// A scratch root with an old rules file in etc/udev/rules.d, the built driver package in the
// temporary folder, a pkexec stand-in (runs the command without privilege, or answers as pkexec
// does when the prompt is dismissed or refused) and a udevadm stand-in that records its calls.
class DriverInstallerTest : public ::testing::Test {
  public:  // the table of cases arranges through these
    void SetUp() override {
        char pattern[] = "/tmp/brx-driver-XXXXXX";
        ASSERT_TRUE(::mkdtemp(pattern));
        root_ = pattern;
        paths_.rulesDir = root_ + "/etc/udev/rules.d";
        paths_.pkexec = root_ + "/bin/pkexec";
        paths_.udevadm = root_ + "/bin/udevadm";
        paths_.helper = BRX_DRIVER_HELPER;  // the build's copy of the fixed helper
        paths_.requireRootOwnedHelper = false;
        tmp_ = root_ + "/tmp";
        ASSERT_TRUE(makeDirectories(paths_.rulesDir) && makeDirectories(tmp_) &&
                    makeDirectories(root_ + "/bin"));
        rulesName_ = lastPathComponent(BRX_DRIVER_RULES);
        writeText(installed(), kOldRules);
        setPkexec("exec \"$@\"");
        setUdevadmStatus(0);
        ASSERT_EQ(ChildProcess::run({"cp", BRX_DRIVER_PACKAGE, tmp_}), 0);
        const auto plist =
            readPlistFile(std::string(BRX_STAGE_DIR) + "/Kite.app/Contents/Info.plist");
        ASSERT_TRUE(plist);
        ids_ = DriverIds::fromConfiguration(Configuration::fromInfoPlist(*plist));
    }
    void TearDown() override { removeTree(root_); }

    std::string installed() const { return joinPath(paths_.rulesDir, rulesName_); }
    // The stand-in logs each call, then does `body`.
    void setPkexec(const std::string& body) {
        writeText(paths_.pkexec,
                  "#!/bin/sh\necho \"$*\" >>'" + root_ + "/pkexec.log'\n" + body + "\n", true);
    }
    void setUdevadmStatus(int status) {
        writeText(paths_.udevadm,
                  "#!/bin/sh\necho \"$*\" >>'" + root_ + "/udevadm.log'\nexit " +
                      std::to_string(status) + "\n",
                  true);
    }
    std::string udevadmCalls() const { return fileText(root_ + "/udevadm.log"); }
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
    setPkexec("while [ ! -e '" + root_ + "/go' ]; do sleep 0.01; done\nexec \"$@\"");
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

// A package without usable rules never reaches the administrator prompt; rules that are a link
// (which root would follow to any file) are refused by the helper.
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
        {"rules as a link", "KERNEL==\"x\", TAG+=\"uaccess\"\n", true, true},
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
    EXPECT_EQ(prompts.rfind(std::string(BRX_DRIVER_HELPER) + " " + paths_.rulesDir + " ", 0), 0u)
        << prompts;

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

// The helper checks the rules it copied: rules that would run a program or reach another maker's
// devices are refused with nothing installed, even when they pass the unprivileged check.
TEST_F(DriverInstallerTest, TheHelperRefusesRulesThatAreNotThePhones) {
    for (const std::string& extra :
         {std::string("SUBSYSTEM==\"usb\", RUN+=\"/bin/sh -c id\"\n"),
          std::string("SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", ATTR{idVendor}==\"abcd\", "
                      "ATTR{idProduct}==\"0001\", TAG+=\"uaccess\", ENV{ID_MM_DEVICE_IGNORE}=\"1\"\n")}) {
        SCOPED_TRACE(extra);
        const auto rules = root_ + "/" + rulesName_;
        writeText(rules, fileText(BRX_DRIVER_RULES) + "\n" + extra);
        std::string output;
        std::vector<std::string> argv{BRX_DRIVER_HELPER, paths_.rulesDir, rules, paths_.udevadm,
                                      usbIdHex(ids_.vendor)};
        for (int p : ids_.products) argv.push_back(usbIdHex(p));
        EXPECT_EQ(ChildProcess::run(argv, &output), 11) << output;
        EXPECT_EQ(fileText(installed()), kOldRules);
        EXPECT_EQ(udevadmCalls(), "");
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
