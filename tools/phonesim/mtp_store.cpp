/*
 * Serves a phone's configured storages as MTP storages and objects, each storage being a folder
 * named by its description under the root. A storage id holds the storage index plus one in its
 * upper 16 bits and 1 in its lower 16; indexOf turns an id back into an index and refuses any
 * other form. Handles come from handleFor the first time a storage-relative path is seen, whether
 * by a listing, by objectInfo looking up a parent, or by create. objects_ and byPath_ map in both
 * directions, so a path keeps its handle. Each query reads the file system afresh, so changes made
 * on disk show in the next listing, size or info.
 */
#include "tools/phonesim/mtp_store.h"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>

#include "common/mtp/mtp_codes.h"
#include "platform/file_util.h"

namespace brx::phonesim {

namespace fs = std::filesystem;
using namespace brx::mtp;

namespace {

// Formats the time as UTC in the compact MTP date form, for example 0 becomes "19700101T000000";
// those 15 characters fit the 32-byte buffer.
std::string mtpDate(std::time_t t) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%S", &tm);
    return buf;
}

}  // namespace

// Makes every storage folder at once so listings and usedBytes find it; the result of
// makeDirectories is not checked here.
MtpStore::MtpStore(std::string storageRoot, std::vector<StorageConfig> storages)
    : root_(std::move(storageRoot)), storages_(std::move(storages)) {
    for (const auto& s : storages_) makeDirectories(folderOf(s));
}

std::string MtpStore::folderOf(const StorageConfig& storage) const {
    return joinPath(root_, storage.description);
}

// Index 0 gives 0x00010001 and index 1 gives 0x00020001; indexOf reverses this.
std::vector<std::uint32_t> MtpStore::storageIds() const {
    std::vector<std::uint32_t> ids;
    for (size_t i = 0; i < storages_.size(); ++i)
        ids.push_back(static_cast<std::uint32_t>((i + 1) << 16 | 1));
    return ids;
}

std::optional<size_t> MtpStore::indexOf(std::uint32_t storageId) const {
    const size_t index = (storageId >> 16);
    // For 0x00020001 the index is 2 and the result is 1; an id with a low half other than 1, an
    // index of 0 or one past the last storage all give none.
    if ((storageId & 0xFFFF) != 1 || index < 1 || index > storages_.size()) return std::nullopt;
    return index - 1;
}

std::optional<std::string> MtpStore::storageFolder(std::uint32_t storageId) const {
    auto index = indexOf(storageId);
    if (!index) return std::nullopt;
    return folderOf(storages_[*index]);
}

std::uint64_t MtpStore::usedBytes(size_t index) const {
    std::uint64_t used = 0;
    std::error_code ec;
    // An error from opening or advancing the walk ends it, and the bytes counted so far are
    // returned.
    for (auto it = fs::recursive_directory_iterator(folderOf(storages_[index]), ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file(ec)) used += it->file_size(ec);
    }
    return used;
}

std::optional<MtpStorageInfo> MtpStore::storageInfo(std::uint32_t storageId) const {
    auto index = indexOf(storageId);
    if (!index) return std::nullopt;
    const StorageConfig& s = storages_[*index];
    MtpStorageInfo info;
    // A "Card" storage reports type 4 and any other description reports 3.
    info.storageType = s.description == "Card" ? 4 : 3;  // removable or fixed RAM
    info.accessCapability = 0;
    info.maxCapacity = s.capacity;
    const std::uint64_t used = usedBytes(*index);
    // Free space is the configured free figure less what the folder holds, floored at zero: free
    // 1000 and used 300 give 700, while used 1200 gives 0.
    info.freeSpaceBytes = s.free > used ? s.free - used : 0;
    info.description = s.description;
    info.volumeLabel = s.description;
    return info;
}

std::string MtpStore::absolute(const Object& o) const {
    // An empty relative path stands for the storage folder itself.
    return o.relative.empty() ? folderOf(storages_[o.storage])
                              : joinPath(folderOf(storages_[o.storage]), o.relative);
}

// A path seen before returns its first handle; a new path takes the next counter value, starting
// at 1, so no handle is given out twice, even after remove.
std::uint32_t MtpStore::handleFor(size_t storageIndex, const std::string& relativePath) {
    auto key = std::make_pair(storageIndex, relativePath);
    auto it = byPath_.find(key);
    if (it != byPath_.end()) return it->second;
    const std::uint32_t handle = next_++;
    objects_[handle] = Object{storageIndex, relativePath};
    byPath_[key] = handle;
    return handle;
}

std::optional<std::vector<std::uint32_t>> MtpStore::children(std::uint32_t storageId,
                                                             std::uint32_t parent,
                                                             std::uint16_t& code) {
    // With kAllStorages each storage is walked in index order and the handles are appended in that
    // order.
    std::vector<size_t> indexes;
    if (storageId == kAllStorages) {
        for (size_t i = 0; i < storages_.size(); ++i) indexes.push_back(i);
    } else if (auto index = indexOf(storageId)) {
        indexes.push_back(*index);
    } else {
        code = kRespInvalidStorageId;
        return std::nullopt;
    }
    std::vector<std::uint32_t> handles;
    for (size_t index : indexes) {
        std::string base;  // relative folder
        if (parent != kRootParent && parent != 0) {
            auto it = objects_.find(parent);
            // An unknown parent, or one that is no longer a directory on disk, fails the whole
            // call even when other storages were listed.
            if (it == objects_.end() || !isDirectory(absolute(it->second))) {
                code = kRespInvalidParentObject;
                return std::nullopt;
            }
            // A parent on another storage adds nothing for this storage, so with kAllStorages only
            // the parent's own storage contributes.
            if (it->second.storage != index) continue;
            base = it->second.relative;
        }
        const std::string folder =
            base.empty() ? folderOf(storages_[index]) : joinPath(folderOf(storages_[index]), base);
        // Parent 0 leaves base empty, so the recursive walk starts at the storage root and the
        // relative paths match the ones handleFor gets elsewhere; they are sorted, for example "A"
        // before "A/b" before "B".
        if (parent == 0) {
            std::vector<std::string> all;
            std::error_code ec;
            for (auto it = fs::recursive_directory_iterator(folder, ec);
                 !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
                all.push_back(fs::relative(it->path(), folder).string());
            std::sort(all.begin(), all.end());
            for (const auto& rel : all) handles.push_back(handleFor(index, rel));
            continue;
        }
        for (const auto& name : sortedFolderEntries(folder))
            handles.push_back(handleFor(index, base.empty() ? name : joinPath(base, name)));
    }
    return handles;
}

std::optional<MtpObjectInfo> MtpStore::objectInfo(std::uint32_t handle) {
    auto it = objects_.find(handle);
    if (it == objects_.end()) return std::nullopt;
    const Object& o = it->second;
    struct stat st {};
    // Returns none for the storage root itself and for a path that is gone from disk.
    if (o.relative.empty() || ::stat(absolute(o).c_str(), &st) != 0) return std::nullopt;
    MtpObjectInfo info;
    info.storageId = static_cast<std::uint32_t>((o.storage + 1) << 16 | 1);
    const bool folder = S_ISDIR(st.st_mode);
    info.format = folder ? kFormatAssociation : kFormatUndefined;
    info.associationType = folder ? kAssociationGenericFolder : 0;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    info.compressedSize =
        folder ? 0 : static_cast<std::uint32_t>(std::min<std::uint64_t>(size, 0xFFFFFFFF));
    const std::string parentRel = o.relative.find('/') == std::string::npos
                                      ? std::string()
                                      : o.relative.substr(0, o.relative.rfind('/'));
    // For "DCIM/Camera/x.jpg" the parent is the handle of "DCIM/Camera", given out now if it is
    // new; a top-level object gets parent 0.
    info.parent = parentRel.empty() ? 0 : handleFor(o.storage, parentRel);
    info.filename = lastPathComponent(o.relative);
    info.dateCreated = info.dateModified = mtpDate(st.st_mtime);
    return info;
}

std::optional<std::string> MtpStore::localPath(std::uint32_t handle) {
    auto it = objects_.find(handle);
    if (it == objects_.end() || it->second.relative.empty()) return std::nullopt;
    const std::string path = absolute(it->second);
    if (!fileExists(path) && !isDirectory(path)) return std::nullopt;
    return path;
}

// remove_all deletes a folder together with its contents. The handle stays in both maps, so a path
// made again gets its old handle back.
bool MtpStore::remove(std::uint32_t handle) {
    auto path = localPath(handle);
    if (!path) return false;
    std::error_code ec;
    fs::remove_all(*path, ec);
    return !ec;
}

std::optional<std::uint32_t> MtpStore::create(std::uint32_t storageId, std::uint32_t parent,
                                              const MtpObjectInfo& info, std::string& path,
                                              std::uint16_t& code) {
    auto index = indexOf(storageId);
    if (!index) {
        code = kRespInvalidStorageId;
        return std::nullopt;
    }
    // As the phone's own file system takes names: anything but "/", NUL, "." and "..", up to
    // 255 bytes.
    const std::string& n = info.filename;
    // Checked before any path is set, so a refused name leaves `path` untouched.
    if (n.empty() || n == "." || n == ".." || n.size() > 255 ||
        n.find_first_of(std::string("/\0", 2)) != std::string::npos) {
        code = kRespInvalidParameter;
        return std::nullopt;
    }
    std::string base;
    if (parent != kRootParent && parent != 0) {
        auto it = objects_.find(parent);
        // Unlike children, a parent on another storage is refused here instead of skipped.
        if (it == objects_.end() || it->second.storage != *index ||
            !isDirectory(absolute(it->second))) {
            code = kRespInvalidParentObject;
            return std::nullopt;
        }
        base = it->second.relative;
    }
    const std::string relative = base.empty() ? info.filename : joinPath(base, info.filename);
    path = joinPath(folderOf(storages_[*index]), relative);
    // A file is not written here: only its handle is reserved. A name that already exists returns
    // the existing handle.
    if (info.isFolder() && !makeDirectories(path)) {
        code = kRespGeneralError;
        return std::nullopt;
    }
    return handleFor(*index, relative);
}

}  // namespace brx::phonesim
