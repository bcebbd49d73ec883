#include "updater/core/package_installer.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

#include "platform/archive_listing.h"
#include "platform/child_process.h"
#include "platform/file_util.h"
#include "platform/log.h"

namespace brx::updater {

namespace fs = std::filesystem;

std::vector<std::string> replacedApplications(const std::string& zipFileName) {
    if (zipFileName.rfind("KITE", 0) == 0) return {"Kite.app"};
    if (zipFileName.rfind("WREN_", 0) == 0) return {"Wren.app", "Wren Updater.app"};
    return {};
}

namespace {

bool pathExists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

bool isRealDirectory(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The first component of every member path.
std::set<std::string> topLevelNames(const std::vector<ArchiveMember>& members) {
    std::set<std::string> names;
    for (const auto& m : members) {
        std::string first = m.path.substr(0, m.path.find('/'));
        if (!first.empty() && first != ".") names.insert(first);
    }
    return names;
}

// Anything unpacked that is neither a plain file nor a folder (unzip and 7za may read a name
// differently, so the unpacked tree is checked as well as the listing).
std::string oddEntryIn(const std::string& folder) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const auto type = it->symlink_status(ec).type();
        if (type != fs::file_type::regular && type != fs::file_type::directory)
            return it->path().string();
    }
    return ec ? folder : std::string();
}

// Moves the unpacked tree `src` over the copy `dst`: files replace files (a link in the copy is
// replaced, never followed), folders merge, and a file and a folder of the same name swap kinds.
bool mergeTree(const std::string& src, const std::string& dst) {
    for (const auto& name : sortedFolderEntries(src)) {
        const std::string s = joinPath(src, name), d = joinPath(dst, name);
        if (isRealDirectory(s) && isRealDirectory(d)) {
            if (!mergeTree(s, d)) return false;
            continue;
        }
        if (isRealDirectory(d) && !removeTree(d)) return false;
        if (isRealDirectory(s) && pathExists(d) && ::remove(d.c_str()) != 0) return false;
        if (::rename(s.c_str(), d.c_str()) != 0) return false;
    }
    return true;
}

}  // namespace

PackageInstaller::PackageInstaller(std::string installDir, InstallPrograms programs)
    : installDir_(std::move(installDir)), programs_(std::move(programs)) {}

PackageInstaller::~PackageInstaller() {
    rollBack();
}

bool PackageInstaller::ensureWorkFolder(std::string& why) {
    if (!work_.empty()) return true;
    // Beside the installation folder: the same file system, so the swaps are renames.
    std::string pattern =
        joinPath(parentPath(installDir_), "." + lastPathComponent(installDir_) + ".update-XXXXXX");
    if (!::mkdtemp(pattern.data())) {
        why = "no work folder beside " + installDir_;
        return false;
    }
    work_ = pattern;
    return true;
}

std::string PackageInstaller::prepareEntry(const std::string& name, const std::string& staged,
                                           bool replaces, std::string& why) {
    const std::string fresh = joinPath(staged, name);
    const std::string target = joinPath(installDir_, name);
    if (replaces || !isRealDirectory(target) || !isRealDirectory(fresh)) return fresh;
    // Over the installed bundle: a copy of it takes the new files, then the copy is swapped in.
    const std::string merged = joinPath(work_, "merge-" + std::to_string(counter_) + "-" + name);
    std::error_code ec;
    fs::copy(target, merged, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec || !mergeTree(fresh, merged)) {
        why = "cannot lay the new files over a copy of " + target;
        return {};
    }
    return merged;
}

bool PackageInstaller::swapIn(const std::string& prepared, const std::string& target,
                              std::string& why) {
    std::string backup;
    if (pathExists(target)) {
        const std::string olds = joinPath(work_, "old-" + std::to_string(counter_));
        makeDirectory(olds);
        backup = joinPath(olds, lastPathComponent(target));
        if (::rename(target.c_str(), backup.c_str()) != 0) {
            why = "cannot move " + target + " aside";
            return false;
        }
    }
    if (::rename(prepared.c_str(), target.c_str()) != 0) {
        if (!backup.empty()) ::rename(backup.c_str(), target.c_str());
        why = "cannot move the new " + lastPathComponent(target) + " into place";
        return false;
    }
    swaps_.push_back({target, backup});
    return true;
}

bool PackageInstaller::install(const std::string& zipPath, std::string& why, int& unzipStatus) {
    unzipStatus = -1;
    ++counter_;
    std::string listing;
    const int listed = ChildProcess::run({programs_.sevenZip, "l", "-slt", zipPath}, &listing);
    if (listed != 0) {
        why = "cannot list " + zipPath;
        return false;
    }
    if (auto refusal = refusalOfListing(listing)) {
        why = "refused " + zipPath + ": " + *refusal;
        return false;
    }
    const auto members = parseArchiveListing(listing, why);
    const auto names = topLevelNames(*members);
    if (names.empty()) {
        why = zipPath + " is empty";
        return false;
    }
    const auto replaced = replacedApplications(lastPathComponent(zipPath));
    for (const auto& app : replaced) {
        if (!names.count(app)) {
            why = zipPath + " lacks " + app + ", which it replaces";
            return false;
        }
    }

    if (!ensureWorkFolder(why)) return false;
    const std::string staged = joinPath(work_, "unpack-" + std::to_string(counter_));
    if (!makeDirectory(staged)) {
        why = "cannot make " + staged;
        return false;
    }
    std::string unzipOutput;
    unzipStatus = ChildProcess::run({programs_.unzip, "-xqo", zipPath, "-d", staged}, &unzipOutput);
    if (unzipStatus != 0) {
        logf("Failed to unpack lists to %s", zipPath.c_str());
        why = "unzip ended with " + std::to_string(unzipStatus) + ": " + unzipOutput;
        return false;
    }
    if (auto odd = oddEntryIn(staged); !odd.empty()) {
        why = "refused after unpacking: " + odd;
        return false;
    }

    const size_t before = swaps_.size();
    for (const auto& name : sortedFolderEntries(staged)) {
        const bool replaces = std::find(replaced.begin(), replaced.end(), name) != replaced.end();
        const std::string prepared = prepareEntry(name, staged, replaces, why);
        if (prepared.empty() || !swapIn(prepared, joinPath(installDir_, name), why)) {
            // This zip goes all or nothing: its items already swapped in go back at once.
            while (swaps_.size() > before) {
                const Swap s = swaps_.back();
                swaps_.pop_back();
                removeTree(s.target);
                if (!s.backup.empty()) ::rename(s.backup.c_str(), s.target.c_str());
            }
            return false;
        }
    }
    removeTree(staged);
    return true;
}

void PackageInstaller::commit() {
    swaps_.clear();
    dropWorkFolder();
}

bool PackageInstaller::rollBack() {
    bool restored = true;
    while (!swaps_.empty()) {
        const Swap s = swaps_.back();
        swaps_.pop_back();
        if (pathExists(s.target) && !removeTree(s.target)) restored = false;
        if (!s.backup.empty() && ::rename(s.backup.c_str(), s.target.c_str()) != 0) {
            logf("cannot put %s back (it waits in %s)", s.target.c_str(), s.backup.c_str());
            restored = false;
        }
    }
    // A copy that could not be put back stays in the work folder rather than being lost.
    if (restored) dropWorkFolder();
    return restored;
}

void PackageInstaller::dropWorkFolder() {
    if (!work_.empty()) removeTree(work_);
    work_.clear();
}

}  // namespace brx::updater
