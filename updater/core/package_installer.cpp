#include "updater/core/package_installer.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

#include <nlohmann/json.hpp>

#include "common/settings/app_settings.h"
#include "platform/archive.h"
#include "platform/archive_listing.h"
#include "platform/child_process.h"
#include "platform/connection_lock.h"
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

// The identity of what stands at a path (device and inode; a rename keeps them), none when nothing
// does.
std::optional<ItemId> idOf(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return ItemId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

bool exchangeItems(const std::string& a, const std::string& b) {
    return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
}

}  // namespace

// Where one recorded swap stands, from what is at its two paths now.
SwapState stateOf(const Swap& s) {
    const auto atTarget = idOf(s.target);
    if (!s.backup.empty()) {
        // An exchange: the new item waits at `backup` until it happens, the old one after.
        if (atTarget == s.oldItem && idOf(s.backup) == s.newItem) return SwapState::kNotDone;
        if (atTarget == s.newItem && idOf(s.backup) == s.oldItem) return SwapState::kDone;
        return SwapState::kForeign;
    }
    if (!atTarget) return SwapState::kNotDone;
    return atTarget == s.newItem ? SwapState::kDone : SwapState::kForeign;
}

namespace {

// Undoes one recorded swap that was done: the old item is exchanged back in one step, so the
// name never stands empty; an item that replaced nothing is removed.
bool undoSwap(const Swap& s) {
    switch (stateOf(s)) {
        case SwapState::kNotDone:
            return true;
        case SwapState::kForeign:
            return false;
        case SwapState::kDone:
            break;
    }
    if (!s.backup.empty()) return exchangeItems(s.backup, s.target);
    return removeTree(s.target);
}

nlohmann::json idJson(const std::optional<ItemId>& id) {
    if (!id) return nullptr;
    return nlohmann::json::array({id->device, id->inode});
}

std::optional<ItemId> idFromJson(const nlohmann::json& j) {
    if (!j.is_array() || j.size() != 2 || !j[0].is_number_unsigned() || !j[1].is_number_unsigned())
        return std::nullopt;
    return ItemId{j[0].get<uint64_t>(), j[1].get<uint64_t>()};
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

std::string updateLockPath(const std::string& installDir) {
    return joinPath(parentPath(installDir), "." + lastPathComponent(installDir) + ".update.lock");
}

bool PackageInstaller::ensureWorkFolder(std::string& why) {
    if (!work_.empty()) return true;
    auto lock = std::make_shared<ConnectionLock>(updateLockPath(installDir_));
    if (!lock->tryLock()) {
        why = "another update of " + installDir_ + " is under way";
        return false;
    }
    lock_ = lock;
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

// The swap is written to the journal before it happens, so an updater that dies at any moment
// leaves enough behind to tell whether it happened and to undo it. An installed item is exchanged
// with its replacement in one step (renameat2 RENAME_EXCHANGE): at every instant the old or the
// new item stands at its name.
bool PackageInstaller::swapIn(const std::string& prepared, const std::string& target,
                              std::string& why) {
    Swap swap;
    swap.target = target;
    std::string waiting = prepared;
    if (pathExists(target)) {
        // The new item waits in a folder of its own in the work folder; the old one takes its
        // place there by the exchange.
        const std::string slot = joinPath(work_, "swap-" + std::to_string(++slot_));
        waiting = joinPath(slot, lastPathComponent(target));
        if (!makeDirectory(slot) || ::rename(prepared.c_str(), waiting.c_str()) != 0) {
            why = "cannot make ready the new " + lastPathComponent(target);
            return false;
        }
        swap.backup = waiting;
        swap.oldItem = idOf(target);
        swap.fromVersion = bundleShortVersion(target);
    }
    swap.newItem = idOf(waiting);
    swap.toVersion = bundleShortVersion(waiting);
    swaps_.push_back(swap);
    if (!writeJournal()) {
        swaps_.pop_back();
        why = "cannot write the journal of the update";
        return false;
    }
    step("journal " + lastPathComponent(target));
    const bool swapped =
        swap.backup.empty()
            ? ::renameat2(AT_FDCWD, waiting.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0
            : exchangeItems(waiting, target);
    if (!swapped) {
        why = "cannot swap in the new " + lastPathComponent(target);
        return false;  // the caller undoes the recorded swap (not done: nothing to do)
    }
    step("swapped " + lastPathComponent(target));
    return true;
}

bool PackageInstaller::writeJournal() {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& s : swaps_)
        list.push_back({{"target", s.target},
                        {"backup", s.backup},
                        {"old", idJson(s.oldItem)},
                        {"new", idJson(s.newItem)},
                        {"from", s.fromVersion},
                        {"to", s.toVersion}});
    const std::string text = nlohmann::json{{"swaps", list}}.dump();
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
    step("unpacked " + lastPathComponent(zipPath));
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
                if (!undoSwap(swaps_.back())) {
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
        if (!undoSwap(swaps_.back())) {
            logf("cannot put %s back (it waits in %s)", swaps_.back().target.c_str(),
                 swaps_.back().backup.c_str());
            writeJournal();
            lock_.reset();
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
    lock_.reset();
}

namespace {

// The swaps of a journal, when it is one this updater writes and names only items of the
// installation folder and waiting places inside its own work folder.
std::optional<std::vector<Swap>> readJournal(const Bytes& bytes, const std::string& installDir,
                                             const std::string& work) {
    const auto doc = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (!doc.is_object() || !doc.contains("swaps") || !doc["swaps"].is_array()) return std::nullopt;
    std::vector<Swap> swaps;
    for (const auto& j : doc["swaps"]) {
        Swap s;
        s.target = jsonString(j, "target");
        s.backup = jsonString(j, "backup");
        s.fromVersion = jsonString(j, "from");
        s.toVersion = jsonString(j, "to");
        s.oldItem = j.contains("old") ? idFromJson(j["old"]) : std::nullopt;
        s.newItem = j.contains("new") ? idFromJson(j["new"]) : std::nullopt;
        const bool inPlace = parentPath(s.target) == installDir &&
                             isSafeFileName(lastPathComponent(s.target)) &&
                             (s.backup.empty() || s.backup.rfind(work + "/", 0) == 0);
        if (!inPlace || !s.newItem || s.backup.empty() != !s.oldItem) return std::nullopt;
        swaps.push_back(std::move(s));
    }
    return swaps;
}

std::string describe(const std::vector<Swap>& swaps) {
    std::string text;
    for (const auto& s : swaps)
        text += (text.empty() ? "" : ", ") + lastPathComponent(s.target) + " " +
                (s.fromVersion.empty() ? "(none)" : s.fromVersion) + " -> " +
                (s.toVersion.empty() ? "(none)" : s.toVersion);
    return text;
}

}  // namespace

bool recoverInterruptedInstalls(const std::string& installDir) {
    ConnectionLock lock(updateLockPath(installDir));
    if (!lock.tryLock()) {
        logf("an update of %s is under way: its journal is left to it", installDir.c_str());
        return true;
    }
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
        const auto swaps = readJournal(*bytes, installDir, work);
        if (!swaps) {
            logf("the journal in %s is not followed; the folder is kept", work.c_str());
            allRecovered = false;
            continue;
        }
        // Checked whole before anything is undone: an installation that is not what the journal
        // left (updated since, or put back by hand) is never taken back to the journal's versions.
        const bool describesInstalled =
            std::none_of(swaps->begin(), swaps->end(),
                         [](const Swap& s) { return stateOf(s) == SwapState::kForeign; });
        if (!describesInstalled) {
            logf("an interrupted update of %s (%s) is ignored: the installed set is no longer what "
                 "it left",
                 installDir.c_str(), describe(*swaps).c_str());
            removeTree(work);
            continue;
        }
        // Walked backwards: the last swap is undone first.
        bool undone = true;
        for (size_t i = swaps->size(); undone && i > 0; --i) undone = undoSwap((*swaps)[i - 1]);
        if (undone) {
            logf("an interrupted update of %s was rolled back (%s)", installDir.c_str(),
                 describe(*swaps).c_str());
            removeTree(work);
        } else {
            logf("an interrupted update in %s could not be undone; it is kept", work.c_str());
            allRecovered = false;
        }
    }
    return allRecovered;
}

}  // namespace brx::updater
