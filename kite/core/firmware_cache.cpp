/*
 * Derives a run's firmware package path from its device (model subfolder of the home-image or
 * repair-image folder) and the decrypted, unpacked and information paths beside it. The
 * information file lists the current versions a package still serves; the completed-download and
 * completed-upload clean-ups drop the run's version and keep the package while other versions
 * remain. While the device plugin uses a package, the run holds a shared use lock and its own work
 * folder; removals go through package_lock so a package in use elsewhere stays. Registry records
 * are reloaded, edited and saved around each clean-up, and free disk space is checked in 64-bit
 * integers.
 */
#include "kite/core/firmware_cache.h"

#include <sys/statvfs.h>

#include <cinttypes>

#include "common/registry/imei.h"
#include "common/registry/predownload_info.h"
#include "platform/archive.h"
#include "platform/file_util.h"
#include "platform/log.h"

namespace brx::kite {
namespace {

// A dot counts only after the last slash, so "m/fw.zip.enc" gives "m/fw.zip" while "m/v1.2/fw"
// comes back unchanged.
std::string withoutLastExtension(const std::string& path) {
    const auto slash = path.rfind('/');
    const auto dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path;
    return path.substr(0, dot);
}

// The factory image of a phone whose current version is unknown is not bound to any listed
// version, so the reuse bookkeeping does not apply to it.
bool bookkeepingApplies(const UIDeviceInfo& device) {
    // False only for a factory image with an empty version; a factory image with a known version
    // keeps its version list like any other package.
    return !(device.usingFactoryBinary && device.version.empty());
}

}  // namespace

FirmwareCache::FirmwareCache(const KiteGlobalSettings& settings, DeviceManager& registry)
    : settings_(settings), registry_(registry) {}

std::string FirmwareCache::decryptedPath(const std::string& packagePath) {
    return withoutLastExtension(packagePath);
}

std::string FirmwareCache::unpackedPath(const std::string& packagePath) {
    // Strips two extensions: "m/fw.zip.enc" decrypts to "m/fw.zip" and unpacks to "m/fw".
    return withoutLastExtension(withoutLastExtension(packagePath));
}

std::string FirmwareCache::infoPath(const std::string& packagePath) {
    return predownload::infoPath(packagePath);
}

std::optional<std::string> FirmwareCache::packagePath(const std::string& folder,
                                                      const std::string& model,
                                                      const std::string& fileName) const {
    // An empty name is a plain absence and is not logged; a model or name refused by
    // isSafeFileName is logged, since it could lead outside the folder.
    if (fileName.empty()) return std::nullopt;
    if (!isSafeFileName(model) || !isSafeFileName(fileName)) {
        logf("firmware cache: refusing package name \"%s\" of model \"%s\"", fileName.c_str(),
             model.c_str());
        return std::nullopt;
    }
    return joinPath(joinPath(folder, model), fileName);
}

std::optional<std::string> FirmwareCache::packagePath(const UIDeviceInfo& device) const {
    const auto& folder =
        device.usingFactoryBinary ? settings_.facotryFirmwareDownDir : settings_.firmwareDownDir;
    return packagePath(folder, device.model, device.binaryFileName);
}

std::optional<nlohmann::json> FirmwareCache::readInfo(const std::string& infoFilePath) const {
    return predownload::readInfo(infoFilePath);
}

bool FirmwareCache::writeInfo(const std::string& infoFilePath, const nlohmann::json& info) const {
    return predownload::writeInfo(infoFilePath, info);
}

std::optional<std::string> FirmwareCache::processDownloadedFile(const std::string& packagePath,
                                                                const std::string& curVersion,
                                                                const std::string& latestVersion) {
    // A fresh download serves exactly one current version, the device's own.
    const nlohmann::json info = predownload::makeInfo({curVersion}, latestVersion);
    const auto path = infoPath(packagePath);
    if (!writeInfo(path, info)) {
        logf("download information not written: %s", path.c_str());
        return std::nullopt;
    }
    return path;
}

bool FirmwareCache::verifyDownloadInfo(const std::string& infoFilePath,
                                       const std::string& curVersion) const {
    return predownload::verifyDownloadInfo(infoFilePath, curVersion);
}

std::optional<std::string> FirmwareCache::readDownloadLatestVersionInfo(
    const std::string& infoFilePath) const {
    return predownload::latestVersion(infoFilePath);
}

bool FirmwareCache::isLatestBinaryExist(const UIDeviceInfo& device) const {
    const auto package = packagePath(device);
    // All four must hold: package and information file on disk, the file valid for the device's
    // current version, and its recorded latest version equal to the offered one. Without an object
    // downloadInfo the offered version is empty, so only an empty recorded version matches.
    if (!package || !fileExists(*package) || !fileExists(infoPath(*package))) return false;
    if (!verifyDownloadInfo(infoPath(*package), device.version)) return false;
    const auto latest = readDownloadLatestVersionInfo(infoPath(*package));
    const auto offered = device.downloadInfo.is_object()
                             ? jsonString(device.downloadInfo, "latest_fw_version")
                             : std::string();
    return latest && *latest == offered;
}

bool FirmwareCache::canDeleteDownloadedFile(const std::string& packagePath,
                                            const std::string& version) const {
    logf("%s", ">>>>canDeleteDownloadedFile<<<<");
    const auto info = readInfo(infoPath(packagePath));
    // A missing file, a missing "curVersion" or a single string all allow deletion. For an array,
    // ["1.0"] with "1.0" gives true, while ["1.0","1.1"] or ["1.1"] with "1.0" give false.
    if (!info) return true;
    const auto it = info->find("curVersion");
    if (it == info->end()) return true;
    if (it->is_string()) return true;
    return it->is_array() && it->size() == 1 && (*it)[0].is_string() &&
           (*it)[0].get<std::string>() == version;
}

std::optional<std::string> FirmwareCache::reprocessDownloadedFile(const std::string& packagePath,
                                                                  const std::string& version) {
    const auto path = infoPath(packagePath);
    auto info = readInfo(path);
    if (!info) return std::nullopt;
    // operator[] inserts a null "curVersion" when it is missing; it is not an array, so the file
    // is rewritten with nothing erased.
    auto& versions = (*info)["curVersion"];
    if (versions.is_array()) {
        for (auto it = versions.begin(); it != versions.end(); ++it) {
            // Only the first matching entry goes; a duplicate version stays listed.
            if (it->is_string() && it->get<std::string>() == version) {
                versions.erase(it);
                break;
            }
        }
    }
    if (!writeInfo(path, *info)) {
        logf("download information not written: %s", path.c_str());
        return std::nullopt;
    }
    return path;
}

bool FirmwareCache::usePackage(const std::string& packagePath) {
    // Any earlier hold ends first, so the cache holds at most one package at a time.
    releasePackage();
    auto use = std::make_unique<FileLock>(package_lock::useLockPath(packagePath));
    // A shared lock lets several runs use the same package at once.
    if (!use->tryShared()) {
        // Only a removal holds it alone, for the moment of removing.
        logf("firmware cache: %s is being removed by another run", packagePath.c_str());
        return false;
    }
    // Existence is checked only after the lock is taken, so a removal cannot happen between this
    // check and the hold.
    if (!fileExists(packagePath)) {
        logf("firmware cache: %s is gone", packagePath.c_str());
        return false;
    }
    // The hold is kept even when no work folder could be made; the call still succeeds and
    // workFolder() then returns empty.
    use_ = std::move(use);
    work_ = std::make_unique<PackageWorkFolder>(packagePath);
    if (work_->path().empty()) {
        logf("firmware cache: no work folder of the run's own for %s", packagePath.c_str());
        work_.reset();
    }
    return true;
}

void FirmwareCache::releasePackage() {
    work_.reset();
    use_.reset();
}

void FirmwareCache::removePackage(const std::string& packagePath) {
    package_lock::removeUnlessInUse(packagePath, [&] {
        removeTree(packagePath);
        removeTree(infoPath(packagePath));
    });
}

void FirmwareCache::deleteWorkFiles(const std::string& packagePath) {
    // The run's own work folder goes with its hold on the package; files beside the package
    // (left by an older layout) only while no other run works on it.
    if (work_ && work_->packagePath() == packagePath) releasePackage();
    package_lock::removeUnlessInUse(packagePath, [&] {
        removeTree(decryptedPath(packagePath));
        removeTree(unpackedPath(packagePath));
    });
}

void FirmwareCache::deleteAllFiles(const std::string& packagePath) {
    // Work files go before the package and its information file.
    deleteWorkFiles(packagePath);
    removePackage(packagePath);
}

bool FirmwareCache::keepForOtherVersions(const UIDeviceInfo& runDevice,
                                         const std::string& packagePath) {
    if (!bookkeepingApplies(runDevice)) return false;
    // When no other version needs the package the caller may remove it; otherwise the run's
    // version is dropped and the package kept, even if rewriting the file fails.
    if (canDeleteDownloadedFile(packagePath, runDevice.version)) return false;
    reprocessDownloadedFile(packagePath, runDevice.version);
    return true;
}

Device* FirmwareCache::recordFor(const std::string& model, const std::string& imei,
                                 bool matchModel) {
    // IMEIs are compared after normalizing; the first matching record wins, and with matchModel
    // false a record of any model can match.
    const auto wanted = imeiNormalized(imei);
    for (auto& record : registry_.devices()) {
        if (matchModel && record.deviceModelName != model) continue;
        const auto recorded =
            record.deviceInfo.is_object() ? jsonString(record.deviceInfo, "IMEI") : std::string();
        if (imeiNormalized(recorded) == wanted) return &record;
    }
    return nullptr;
}

void FirmwareCache::downloadCanceledFileDelete(const UIDeviceInfo* runDevice) {
    if (!runDevice) return;
    if (const auto package = packagePath(*runDevice)) deleteWorkFiles(*package);
}

void FirmwareCache::downloadCompletedFileDelete(const UIDeviceInfo* runDevice) {
    if (!runDevice) return;
    const auto package = packagePath(*runDevice);
    if (!package) return;
    deleteWorkFiles(*package);
    keepForOtherVersions(*runDevice, *package);
}

void FirmwareCache::uploadDeviceCompletedBinaryFileDelete(const UIDeviceInfo* runDevice,
                                                          int currentPage) {
    if (!runDevice) return;
    const auto package = packagePath(*runDevice);
    if (!package) return;
    deleteWorkFiles(*package);
    // The run's version was dropped and other versions still need the package, so neither the
    // package nor the record changes.
    if (keepForOtherVersions(*runDevice, *package)) return;
    registry_.reLoadDeviceInfoFile();
    // An upgrade, or a run whose upgrade failed, removes the package now and clears the record's
    // download name and version.
    if (currentPage == kUpgradePage || runDevice->upgradeFail) {
        removePackage(*package);
        if (auto* record = recordFor(runDevice->model, runDevice->IMEI, false)) {
            record->latestDownloadBinaryFileName.clear();
            record->latestDownloadBinaryVersion.clear();
            registry_.saveDeviceLog();
        }
        return;
    }
    // A repair: the package stays until the window closes.
    if (auto* record = recordFor(runDevice->model, runDevice->IMEI, true)) {
        record->isBinaryNeedToDeleteWhenClose = "YES";
        record->latestDownloadBinaryFileName = runDevice->binaryFileName;
        registry_.saveDeviceLog();
    }
}

void FirmwareCache::binaryFileDelete(const UIDeviceInfo* runDevice) {
    if (!runDevice) return;
    if (const auto package = packagePath(*runDevice)) deleteAllFiles(*package);
}

void FirmwareCache::closeKiteBinaryFileDelete(int currentPage) {
    registry_.reLoadDeviceInfoFile();
    bool changed = false;
    for (auto& record : registry_.devices()) {
        if (record.isBinaryNeedToDeleteWhenClose != "YES") continue;
        const auto& name = record.latestDownloadBinaryFileName;
        // The home-image copy is removed only when closing from the repair page; the repair-image
        // copy always is.
        if (currentPage == kRepairPage) {
            if (auto home = packagePath(settings_.firmwareDownDir, record.deviceModelName, name))
                deleteAllFiles(*home);
        }
        if (auto repair =
                packagePath(settings_.facotryFirmwareDownDir, record.deviceModelName, name))
            deleteAllFiles(*repair);
        // The mark is cleared even when the stored name is empty or refused and nothing was
        // removed.
        record.isBinaryNeedToDeleteWhenClose = "NO";
        changed = true;
    }
    // Every phone's marked package goes: a factory image is several gigabytes.
    if (changed) registry_.saveDeviceLog();
}

void FirmwareCache::updateLatestVersionToDeviceInfoFile(const nlohmann::json& info) {
    if (!info.is_object()) return;
    registry_.reLoadDeviceInfoFile();
    // The record must match both "MN" and "IMEI"; without one nothing is written.
    auto* record = recordFor(jsonString(info, "MN"), jsonString(info, "IMEI"), true);
    if (!record) return;
    bool changed = false;
    const auto fw = info.find("LATEST_FW_VER");
    // A non-string "LATEST_FW_VER" is ignored, and the registry is saved only when a value
    // changed.
    if (fw != info.end() && fw->is_string() && record->latestDownloadBinaryVersion != *fw) {
        record->latestDownloadBinaryVersion = fw->get<std::string>();
        changed = true;
    }
    const auto os = info.find("LATEST_OS_VER");
    if (os != info.end() && os->is_string()) {
        // A record without an object deviceInfo gets an empty one before the OS version is stored.
        if (!record->deviceInfo.is_object()) record->deviceInfo = nlohmann::json::object();
        const auto have = record->deviceInfo.find("LATEST_OS_VER");
        if (have == record->deviceInfo.end() || *have != *os) {
            record->deviceInfo["LATEST_OS_VER"] = *os;
            changed = true;
        }
    }
    if (changed) registry_.saveDeviceLog();
}

std::uint64_t getFreeDiskspace(const std::string& folder) {
    struct statvfs fs {};
    if (statvfs(folder.c_str(), &fs) != 0) {
        // errno is read before logf, which could overwrite it.
        const int code = errno;
        logf("Error Obtaining System Memory Info: Domain = %s, Code = %i", "NSPOSIXErrorDomain",
             code);
        return 0;
    }
    // Multiplied in 64 bits: 4,000,000 blocks of 4096 bytes give 16,384,000,000, which passes the
    // 15,000,000,000 check.
    return freeBytes(fs.f_bavail, fs.f_frsize);
}

FreeSpaceSource freeSpaceOf(std::string folder) {
    return [folder = std::move(folder)] { return getFreeDiskspace(folder); };
}

bool checkDiskSpace(const FreeSpaceSource& freeSpace) {
    const std::uint64_t free = freeSpace();
    logf("disk space = %" PRIu64, free);
    return free >= kRequiredFreeBytes;
}

std::string stringFromFileSize(std::uint64_t size) {
    const double s = static_cast<double>(size);
    constexpr double kKiB = 1024.0, kMiB = kKiB * 1024, kGiB = kMiB * 1024, kTiB = kGiB * 1024;
    // Thresholds are strict: exactly 1024 bytes prints "1024B", and 1536 bytes prints "1.50KB".
    if (s > kTiB) return format("%.2fTB", s / kTiB);
    if (s > kGiB) return format("%.2fGB", s / kGiB);
    if (s > kMiB) return format("%.2fMB", s / kMiB);
    if (s > kKiB) return format("%.2fKB", s / kKiB);
    return format("%" PRIu64 "B", size);
}

}  // namespace brx::kite
