#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "common/registry/kite_device_manager.h"
#include "common/registry/ui_device_info.h"
#include "common/settings/global_settings.h"
#include "platform/file_lock.h"
#include "platform/package_lock.h"

namespace brx::kite {

// Kite's screens as the clean-ups see them.
inline constexpr int kUpgradePage = 1;
inline constexpr int kRepairPage = 2;

// The downloaded firmware cache: one subfolder per model in the home-image and the repair-image
// folder; beside each package its decrypted archive, its unpacked folder and an encrypted
// information file listing the current versions the package upgrades from. Wren's background
// download writes the same layout.
class FirmwareCache {
  public:
    FirmwareCache(const KiteGlobalSettings& settings, DeviceManager& registry);

    // The four paths that belong to one package.
    static std::string decryptedPath(const std::string& packagePath);  // without the last extension
    static std::string unpackedPath(const std::string& packagePath);   // without the last two
    static std::string infoPath(const std::string& packagePath);       // + ".info"

    // folder / model / binaryFileName, where the folder is the repair-image folder when the device
    // uses the factory image. None when the device has no package name or when the model or the
    // package name would lead outside the folder.
    std::optional<std::string> packagePath(const UIDeviceInfo& device) const;
    std::optional<std::string> packagePath(const std::string& folder, const std::string& model,
                                           const std::string& fileName) const;

    // Writes package + ".info" for a web download; the path written, none when writing failed.
    std::optional<std::string> processDownloadedFile(const std::string& packagePath,
                                                     const std::string& curVersion,
                                                     const std::string& latestVersion);
    bool verifyDownloadInfo(const std::string& infoFilePath, const std::string& curVersion) const;
    std::optional<std::string> readDownloadLatestVersionInfo(const std::string& infoFilePath) const;
    bool isLatestBinaryExist(const UIDeviceInfo& device) const;
    // True when no other current version still needs the package.
    bool canDeleteDownloadedFile(const std::string& packagePath, const std::string& version) const;
    // Drops the version from the information file; the file's path, none when it is missing.
    std::optional<std::string> reprocessDownloadedFile(const std::string& packagePath,
                                                       const std::string& version);

    // The run hands its package to the device plugin: it holds the package (no other process
    // removes it until the run ends) and gets a work folder of its own for the decrypted archive
    // and the unpacked images. False when the package is no longer on disk (removed by another
    // process after this run's download); the run then fails like a download.
    bool usePackage(const std::string& packagePath);
    // The run's work folder, empty when it has none.
    std::string workFolder() const { return work_ ? work_->path() : std::string(); }
    // The run is done with its package: its work folder goes and its hold ends.
    void releasePackage();

    // Clean-ups of the run's package; each does nothing without a run device. A package another
    // run (of any process) writes or uses is kept.
    void downloadCanceledFileDelete(const UIDeviceInfo* runDevice);
    void downloadCompletedFileDelete(const UIDeviceInfo* runDevice);
    void uploadDeviceCompletedBinaryFileDelete(const UIDeviceInfo* runDevice, int currentPage);
    void binaryFileDelete(const UIDeviceInfo* runDevice);
    void closeKiteBinaryFileDelete(int currentPage);

    // {"MN", "IMEI", "LATEST_OS_VER", "LATEST_FW_VER"} into the phone's registry record.
    void updateLatestVersionToDeviceInfoFile(const nlohmann::json& info);

  private:
    std::optional<nlohmann::json> readInfo(const std::string& infoFilePath) const;
    bool writeInfo(const std::string& infoFilePath, const nlohmann::json& info) const;
    void deleteWorkFiles(const std::string& packagePath);
    void deleteAllFiles(const std::string& packagePath);
    // Reuse bookkeeping shared by the completed-download and completed-upload clean-ups: true when
    // the package must stay for other versions (the version has been dropped from its list).
    bool keepForOtherVersions(const UIDeviceInfo& runDevice, const std::string& packagePath);
    Device* recordFor(const std::string& model, const std::string& imei, bool matchModel);

    // Removes package + ".info" unless another run writes or uses it.
    void removePackage(const std::string& packagePath);

    const KiteGlobalSettings& settings_;
    DeviceManager& registry_;
    std::unique_ptr<FileLock> use_;           // the run's hold on its package
    std::unique_ptr<PackageWorkFolder> work_;  // the run's work folder
};

// Free bytes on the volume of `folder` (Kite's home path, else the home folder), exact: available
// blocks times fragment size, in 64-bit integers; 0 when the file-system attributes cannot be read.
std::uint64_t getFreeDiskspace(const std::string& folder);
// The byte count of `availableBlocks` blocks of `fragmentSize` bytes.
constexpr std::uint64_t freeBytes(std::uint64_t availableBlocks, std::uint64_t fragmentSize) {
    return availableBlocks * fragmentSize;
}

// Where the disk-space check gets the free bytes from; tests hand in exact counts.
using FreeSpaceSource = std::function<std::uint64_t()>;
// getFreeDiskspace of the folder.
FreeSpaceSource freeSpaceOf(std::string folder);
// The free space an upgrade or a repair needs on the computer before it downloads.
inline constexpr std::uint64_t kRequiredFreeBytes = 15'000'000'000;
// Logs "disk space = <bytes>"; true when at least kRequiredFreeBytes are free (compared as
// integers, so 14,999,999,999 is refused and 15,000,000,000 passes). On false the caller shows the
// not-enough-space popup.
bool checkDiskSpace(const FreeSpaceSource& freeSpace);
// "%.2fTB", "%.2fGB", "%.2fMB", "%.2fKB" above 2^40, 2^30, 2^20, 1024 bytes, else "%uB".
std::string stringFromFileSize(std::uint64_t size);

}  // namespace brx::kite
