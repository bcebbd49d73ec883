#include "updater/core/package_installer.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/archive.h"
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

constexpr const char* kJournalName = "journal.json";
constexpr const char* kWorkFolderInfix = ".update-";

// Undoes one recorded swap. With a backup: only when the old item really was moved aside (the
// updater may have stopped before) is the item at the target removed and the old one put back.
// Without one, whatever is at the target came with the update.
bool undoSwap(const std::string& target, const std::string& backup) {
    if (!backup.empty()) {
        if (!pathExists(backup)) return true;
        if (pathExists(target) && !removeTree(target)) return false;
        return ::rename(backup.c_str(), target.c_str()) == 0;
    }
    return !pathExists(target) || removeTree(target);
}

std::string workFolderPrefix(const std::string& installDir) {
    return "." + lastPathComponent(installDir) + kWorkFolderInfix;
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
        joinPath(parentPath(installDir_), workFolderPrefix(installDir_) + "XXXXXX");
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

// The swap is written to the journal before either rename, so an updater that dies between them
// leaves enough behind for recoverInterruptedInstalls to put the old item back.
bool PackageInstaller::swapIn(const std::string& prepared, const std::string& target,
                              std::string& why) {
    std::string backup;
    if (pathExists(target)) {
        const std::string olds = joinPath(work_, "old-" + std::to_string(counter_));
        makeDirectory(olds);
        backup = joinPath(olds, lastPathComponent(target));
    }
    swaps_.push_back({target, backup});
    if (!writeJournal()) {
        swaps_.pop_back();
        why = "cannot write the journal of the update";
        return false;
    }
    if (!backup.empty() && ::rename(target.c_str(), backup.c_str()) != 0) {
        why = "cannot move " + target + " aside";
        return false;  // the caller undoes the recorded swap (nothing moved: nothing to do)
    }
    if (::rename(prepared.c_str(), target.c_str()) != 0) {
        why = "cannot move the new " + lastPathComponent(target) + " into place";
        return false;
    }
    return true;
}

bool PackageInstaller::writeJournal() {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& s : swaps_) list.push_back({{"target", s.target}, {"backup", s.backup}});
    const std::string text = list.dump();
    return writeFileAtomically(joinPath(work_, kJournalName), Bytes(text.begin(), text.end()));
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
    if (!members) return false;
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
    for (const auto& app : replaced) {
        if (!isRealDirectory(joinPath(staged, app))) {
            why = zipPath + " holds no folder " + app;
            return false;
        }
    }

    const size_t before = swaps_.size();
    for (const auto& name : sortedFolderEntries(staged)) {
        const bool replaces = std::find(replaced.begin(), replaced.end(), name) != replaced.end();
        const std::string prepared = prepareEntry(name, staged, replaces, why);
        if (prepared.empty() || !swapIn(prepared, joinPath(installDir_, name), why)) {
            // This zip goes all or nothing: its items already swapped in go back at once.
            while (swaps_.size() > before) {
                if (!undoSwap(swaps_.back().target, swaps_.back().backup)) {
                    why += "; and " + swaps_.back().target + " could not be put back";
                    return false;  // the record stays for rollBack and recovery
                }
                swaps_.pop_back();
            }
            writeJournal();
            return false;
        }
    }
    removeTree(staged);
    return true;
}

void PackageInstaller::commit() {
    swaps_.clear();
    // Without its journal a work folder holds nothing to restore, whatever is left of it.
    if (!work_.empty()) ::unlink(joinPath(work_, kJournalName).c_str());
    dropWorkFolder();
}

bool PackageInstaller::rollBack() {
    while (!swaps_.empty()) {
        if (!undoSwap(swaps_.back().target, swaps_.back().backup)) {
            logf("cannot put %s back (it waits in %s)", swaps_.back().target.c_str(),
                 swaps_.back().backup.c_str());
            writeJournal();
            return false;  // the work folder and its journal stay for the next start
        }
        swaps_.pop_back();
    }
    dropWorkFolder();
    return true;
}

void PackageInstaller::dropWorkFolder() {
    if (!work_.empty()) removeTree(work_);
    work_.clear();
}

bool recoverInterruptedInstalls(const std::string& installDir) {
    bool allRecovered = true;
    const std::string prefix = workFolderPrefix(installDir);
    for (const auto& name : sortedFolderEntries(parentPath(installDir))) {
        if (name.rfind(prefix, 0) != 0) continue;
        const std::string work = joinPath(parentPath(installDir), name);
        const auto bytes = readFile(joinPath(work, kJournalName));
        if (!bytes) {  // nothing was swapped, or the install was committed
            removeTree(work);
            continue;
        }
        const auto swaps = nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, false);
        bool undone = swaps.is_array();
        // Walked backwards: the last swap is undone first. Only items of the installation folder
        // and copies inside this work folder are touched.
        for (size_t i = undone ? swaps.size() : 0; undone && i > 0; --i) {
            const std::string target = jsonString(swaps[i - 1], "target");
            const std::string backup = jsonString(swaps[i - 1], "backup");
            const bool inPlace = parentPath(target) == installDir &&
                                 isSafeFileName(lastPathComponent(target)) &&
                                 (backup.empty() || backup.rfind(work + "/", 0) == 0);
            undone = inPlace && undoSwap(target, backup);
        }
        if (undone) {
            logf("an interrupted update of %s was undone", installDir.c_str());
            removeTree(work);
        } else {
            logf("an interrupted update in %s could not be undone; it is kept", work.c_str());
            allRecovered = false;
        }
    }
    return allRecovered;
}

}  // namespace brx::updater
