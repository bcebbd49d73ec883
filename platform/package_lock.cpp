/*
 * Derives a cached package's lock and work paths from the package path and uses file locks to
 * decide when the package or a run's work folder may be deleted. Removal takes both package locks
 * without waiting, then sweeps work folders whose owner lock is free. PackageWorkFolder makes a
 * unique folder named with the process id, holds its owner lock while the object lives, and
 * deletes the folder in its destructor.
 */
#include "platform/package_lock.h"

#include <stdlib.h>
#include <unistd.h>

#include "platform/file_util.h"
#include "platform/log.h"

namespace brx {
namespace package_lock {
namespace {

// <root>/<kind>/<model> for the package <root>/<model>/<package>.
std::string beside(const std::string& packagePath, const char* kind) {
    const auto modelFolder = parentPath(packagePath);
    // For /c/M1/p.bin and kind ".locks": modelFolder is /c/M1, so the result is /c/.locks/M1.
    return joinPath(joinPath(parentPath(modelFolder), kind), lastPathComponent(modelFolder));
}

}  // namespace

std::string writeLockPath(const std::string& packagePath) {
    return joinPath(beside(packagePath, ".locks"), lastPathComponent(packagePath) + ".write");
}

std::string useLockPath(const std::string& packagePath) {
    return joinPath(beside(packagePath, ".locks"), lastPathComponent(packagePath) + ".use");
}

std::string workRoot(const std::string& packagePath) { return beside(packagePath, ".work"); }

bool removeUnlessInUse(const std::string& packagePath, const std::function<void()>& remove) {
    FileLock writing(writeLockPath(packagePath));
    FileLock using_(useLockPath(packagePath));
    // Both locks are tried without blocking, so any run that writes or uses the package makes this
    // return at once instead of waiting.
    if (!writing.tryExclusive() || !using_.tryExclusive()) {
        logf("firmware cache: %s is in use by another run: kept", packagePath.c_str());
        return false;
    }
    remove();
    sweepEndedWorkFolders(packagePath);
    return true;
}

int sweepEndedWorkFolders(const std::string& packagePath) {
    const auto root = workRoot(packagePath);
    const auto prefix = lastPathComponent(packagePath) + ".";
    int removed = 0;
    for (const auto& entry : sortedFolderEntries(root)) {
        // rfind at position 0 is a prefix test: with prefix "p.bin." the entry p.bin.4242.aB3xYz
        // is swept, but p.bin2.x is not.
        if (entry.rfind(prefix, 0) != 0) continue;
        const auto folder = joinPath(root, entry);
        FileLock owner(joinPath(folder, kOwnerName));
        if (!owner.tryExclusive()) continue;  // its run goes on
        // The lock was only a probe: being free shows the run has ended, so it is dropped before
        // the tree is removed.
        owner.unlock();
        if (removeTree(folder)) ++removed;
    }
    return removed;
}

}  // namespace package_lock

PackageWorkFolder::PackageWorkFolder(const std::string& packagePath) : package_(packagePath) {
    const auto root = package_lock::workRoot(packagePath);
    if (!isDirectory(root) && !makeDirectories(root)) {
        logf("firmware cache: no work folder below %s", root.c_str());
        return;
    }
    std::string pattern = joinPath(root, lastPathComponent(packagePath) + "." +
                                             std::to_string(::getpid()) + ".XXXXXX");
    // mkdtemp fills the six X's in place, e.g. p.bin.4242.aB3xYz, so the pid and the random suffix
    // keep concurrent runs apart; on any failure path_ stays empty.
    if (!::mkdtemp(pattern.data())) {
        logf("firmware cache: no work folder below %s", root.c_str());
        return;
    }
    auto owner = std::make_unique<FileLock>(joinPath(pattern, package_lock::kOwnerName));
    if (!owner->tryExclusive()) {
        removeTree(pattern);
        return;
    }
    owner_ = std::move(owner);
    path_ = pattern;
}

PackageWorkFolder::~PackageWorkFolder() {
    if (path_.empty()) return;
    owner_.reset();
    removeTree(path_);
}

}  // namespace brx
