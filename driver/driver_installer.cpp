/*
 * Installs a udev rules driver package. The zip is unpacked into a fresh temporary folder, its
 * single rules file is checked, and a root helper is run through pkexec; progress, failure and
 * success go to the sink as tagged events. Authorization is detected from the helper's output,
 * after which a thread ticks progress until the helper exits. The temporary folder and the zip are
 * removed whatever the outcome.
 */
#include "driver/driver_installer.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "common/crypto/log_encryption.h"
#include "driver/udev_rules.h"
#include "platform/child_process.h"
#include "platform/file_util.h"
#include "platform/log.h"

namespace brx::driver {

namespace {

// Exit statuses of pkexec itself and of the helper script.
constexpr int kPkexecDismissed = 126;
constexpr int kHelperLoadFailed = 10;
constexpr int kHelperCopyFailed = 11;
constexpr int kHelperRemoveFailed = 12;
constexpr int kUnzipFailed = -5;
constexpr const char* kAuthorizedLine = "authorized\n";

// 10 maps to a load failure and 11 to a copy failure; 12 and every other status map to a remove
// failure.
int failureOfHelper(int status) {
    switch (status) {
        case kHelperLoadFailed:
            return kDriverLoadFailed;
        case kHelperCopyFailed:
            return kDriverCopyFailed;
        case kHelperRemoveFailed:
        // Not authorised, or the helper never got as far as its first step: nothing was changed.
        default:
            return kDriverRemoveFailed;
    }
}

std::string findRules(const std::string& dir) {
    std::string found;
    for (const auto& name : sortedFolderEntries(dir)) {
        if (name.size() <= 6 || name.compare(name.size() - 6, 6, ".rules") != 0) continue;
        // A second rules file makes the result empty, which install treats as no rules file.
        if (!found.empty()) return {};  // one rules file per package
        found = name;
    }
    return found;
}

}  // namespace

DriverIds DriverIds::fromConfiguration(const Configuration& config) {
    DriverIds ids;
    ids.vendor = config.usbVendorId;
    // Union of three PID lists in first-seen order: modem {1,2} and CD {2,3} give {1,2,3}.
    for (const auto* list : {&config.supportedDeviceModemPids, &config.supportedDeviceCdPids,
                             &config.supportedDeviceRepairModemPids})
        for (int id : *list)
            if (std::find(ids.products.begin(), ids.products.end(), id) == ids.products.end())
                ids.products.push_back(id);
    return ids;
}

DriverInstaller::DriverInstaller(DriverPaths paths, DriverIds ids, std::string tmpDir, Clock& clock,
                                 EventSink sink)
    : paths_(std::move(paths)),
      ids_(std::move(ids)),
      tmpDir_(std::move(tmpDir)),
      clock_(clock),
      sink_(std::move(sink)) {}

DriverInstaller::~DriverInstaller() {
    stopProgress();
}

void DriverInstaller::send(int tag, int value) {
    if (sink_) sink_(tag, value);
}

int DriverInstaller::installPackage(const std::string& packageName) {
    // The name is checked before it is joined to the temporary folder path; a refused name is
    // reported as an unzip failure.
    if (!isSafeFileName(packageName)) {
        logf("driver package name refused: %s", packageName.c_str());
        send(kTagFailed, kUnzipFailed);
        return -1;
    }
    const auto zip = joinPath(tmpDir_, packageName);
    std::string unpacked = joinPath(tmpDir_, ".driver-XXXXXX");
    int result = -1;
    // mkdtemp replaces the XXXXXX in the string's own buffer, so unpacked then holds the real
    // folder name; on failure it is cleared so that no removal is tried.
    if (!::mkdtemp(unpacked.data())) {
        logf("driver package: cannot make a folder in %s", tmpDir_.c_str());
        unpacked.clear();
        send(kTagFailed, kUnzipFailed);
    } else if (int status = ChildProcess::run({paths_.unzip, "-o", zip, "-d", unpacked}, nullptr);
               status != 0) {
        logf("driver package unzip status = %d", status);
        send(kTagFailed, kUnzipFailed);
    } else {
        result = install(unpacked);
    }
    // The unpacked folder and the zip are both removed on every path, success or failure.
    if (!unpacked.empty()) removeTree(unpacked);
    ::unlink(zip.c_str());
    return result;
}

int DriverInstaller::install(const std::string& dir) {
    const auto rulesName = findRules(dir);
    const auto rules = joinPath(dir, rulesName);
    struct stat st {};
    // The package is the user's: a link in it could point anywhere.
    const bool plainFile =
        !rulesName.empty() && ::lstat(rules.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    // lstat doesn't follow links, so a rules entry that is a link counts as not plain and is never
    // read.
    const auto text = plainFile ? readFile(rules) : std::nullopt;
    // An empty problem string means the rules passed; any text names the reason and is reported as
    // a copy failure.
    const auto problem = text ? udevRulesProblem(std::string(text->begin(), text->end()))
                              : "no rules file (or not a plain file)";
    if (!problem.empty()) {
        logf("driver package unusable: %s", problem.c_str());
        send(kTagFailed, kDriverCopyFailed);
        return -1;
    }
    // Checked before pkexec starts; a problem is reported as a remove failure and nothing runs.
    if (const auto why = helperProblem(); !why.empty()) {
        logf("driver install not started: %s", why.c_str());
        send(kTagFailed, kDriverRemoveFailed);
        return -1;
    }
    installing_ = true;
    const int result = runHelper(rules);
    installing_ = false;
    return result;
}

std::string DriverInstaller::helperProblem() const {
    struct stat st {};
    if (::stat(paths_.helper.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return "the rules helper " + paths_.helper +
               " is not installed (install the package, or run ./run install)";
    if (!paths_.requireRootOwnedHelper) return {};
    // The helper and every folder above it: root's, and nobody else may write them.
    for (std::string path = paths_.helper; !path.empty() && path != "/";
         path = parentPath(path)) {
        // Each step requires owner uid 0 and no group or other write bit; the break ends a
        // relative path once parentPath returns it unchanged.
        if (::lstat(path.c_str(), &st) != 0 || st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)))
            return path + " is not root's alone: the rules helper is not run";
        if (path == parentPath(path)) break;
    }
    return {};
}

int DriverInstaller::runHelper(const std::string& rules) {
    // No arguments: the helper chooses nothing on its caller's word.
    const std::vector<std::string> argv{paths_.pkexec, paths_.helper};
    ChildProcess child;
    if (!child.start(argv)) {
        logf("driver install: cannot start %s", paths_.pkexec.c_str());
        send(kTagFailed, kDriverRemoveFailed);
        return -1;
    }
    // The helper says so first thing: from then on it runs with the administrator's rights.
    const bool authorized = child.waitForOutput(kAuthorizedLine);
    if (authorized) {
        logLine("authorization success");
        startProgress();
    }
    const int status = child.wait();
    HVDLOG("pkexec udev-install status = %d", status);
    HVDLOG("%s", child.output().c_str());
    // Status 126 without the authorized line counts as the user dismissing the dialog; progress
    // was never started in that case.
    if (!authorized && status == kPkexecDismissed) {
        logLine("authorization cancel");
        send(kTagFailed, kDriverAuthCancelled);
        return -1;
    }
    stopProgress();
    if (!authorized || status != 0) {
        // Without the authorized line any failure is a remove failure; with it, the helper's
        // status picks the code, so 11 gives a copy failure.
        send(kTagFailed, authorized ? failureOfHelper(status) : kDriverRemoveFailed);
        return -1;
    }
    // The version is read from the rules file of the same name in the installed rules folder.
    const auto version = installedVersion(lastPathComponent(rules));
    logf("driver installed, version %s", version.value_or("(none)").c_str());
    send(kTagProgress, 100);
    send(kTagInstalled, 0);
    return 0;
}

void DriverInstaller::startProgress() {
    stopProgress();
    progress_ = 0;
    progressStop_ = false;
    progressThread_ = std::thread([this] {
        // One tick each 0.1 s, about 10 s from 1 to 100, unless stopProgress sets the flag first;
        // on success 100 is sent again.
        while (progress_ < 100 && !progressStop_) {
            const int value = ++progress_;
            send(kTagProgress, value);
            clock_.sleepFor(0.1);
            logf("kext progress timer %d", value);
        }
    });
}

void DriverInstaller::stopProgress() {
    progressStop_ = true;
    if (progressThread_.joinable()) progressThread_.join();
}

void DriverInstaller::cancel() {
    // Only sends the cancelled event, and only while the helper runs, since install sets
    // installing_ just around runHelper.
    if (installing_) send(kTagFailed, kDriverCancelled);
}

std::optional<std::string> DriverInstaller::installedVersion(const std::string& rulesName) const {
    return readDriverVersion(joinPath(paths_.rulesDir, rulesName));
}

}  // namespace brx::driver
