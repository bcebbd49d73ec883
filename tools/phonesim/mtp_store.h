#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/mtp/mtp_dataset.h"
#include "tools/phonesim/mtp_config.h"

namespace brx::phonesim {

// A phone's storages as MTP objects, kept as files and folders in
// <phone folder>/storage/<description>/. Handles are given out as objects are seen and stay the
// same for a path as long as the simulator runs.
class MtpStore {
  public:
    MtpStore(std::string storageRoot, std::vector<StorageConfig> storages);

    // Storage ids: (index + 1) << 16 | 1.
    std::vector<std::uint32_t> storageIds() const;
    std::optional<mtp::MtpStorageInfo> storageInfo(std::uint32_t storageId) const;
    // The folder of a storage on this computer.
    std::optional<std::string> storageFolder(std::uint32_t storageId) const;
    std::string folderOf(const StorageConfig& storage) const;
    const std::vector<StorageConfig>& storages() const { return storages_; }

    // The objects below `parent` (kRootParent: the storage's root; 0: every object of the
    // storage); kAllStorages takes every storage. None with `code` set for an unknown storage or
    // parent.
    std::optional<std::vector<std::uint32_t>> children(std::uint32_t storageId,
                                                       std::uint32_t parent, std::uint16_t& code);
    std::optional<mtp::MtpObjectInfo> objectInfo(std::uint32_t handle);
    std::optional<std::string> localPath(std::uint32_t handle);
    bool remove(std::uint32_t handle);
    // A new object below `parent`: a folder is made at once; for a file the handle is reserved
    // and its local path returned in `path` (the bytes come with SendObject). None with `code`
    // set when the name or the place is refused.
    std::optional<std::uint32_t> create(std::uint32_t storageId, std::uint32_t parent,
                                        const mtp::MtpObjectInfo& info, std::string& path,
                                        std::uint16_t& code);
    // The handle of a path relative to a storage folder (given out when new).
    std::uint32_t handleFor(size_t storageIndex, const std::string& relativePath);

  private:
    struct Object {
        size_t storage;
        std::string relative;  // "DCIM/Camera/IMG_0001.jpg"
    };
    std::optional<size_t> indexOf(std::uint32_t storageId) const;
    std::string absolute(const Object& o) const;
    std::uint64_t usedBytes(size_t index) const;

    std::string root_;
    std::vector<StorageConfig> storages_;
    std::map<std::uint32_t, Object> objects_;
    std::map<std::pair<size_t, std::string>, std::uint32_t> byPath_;
    std::uint32_t next_ = 1;
};

}  // namespace brx::phonesim
