// Wren's registry over MTP: opening a phone by location, its storages and files, and the
// phone's profile (extension check, profile request, decryption into the cache, identity).
#include <algorithm>
#include <map>

#include "common/mtp/mtp_codes.h"
#include "common/mtp/profile_cipher.h"
#include "common/registry/mtp_device_profile.h"
#include "common/registry/wren_device_manager.h"
#include "common/usb/location_id.h"
#include "platform/file_util.h"
#include "platform/log.h"
#include "platform/paths.h"

namespace brx::wren {

using mtp::MtpStatus;
using nlohmann::json;

namespace {

// Number of times the profile folder is polled after the request. With the 1 s pause this waits
// about 5 s, plus transfer time.
constexpr int kProfileRounds = 5;
constexpr double kProfileRoundPause = 1.0;
// Extra reads of an encrypted profile file that came back missing or empty.
constexpr int kEmptyProfileRereads = 3;

// Where files read from the phone are copied first: always below the home folder.
std::string mtpCopyFolder() {
    return joinPath(joinPath(homeDirectory(), kAppSupportFolderName), ".tmp");
}

// Rejects the whole list when any one name fails isSafeFileName, and logs the first bad name. An
// empty list passes.
bool allSafe(const std::vector<std::string>& names) {
    for (const auto& name : names) {
        if (!isSafeFileName(name)) {
            logf("unsafe name from the phone: %s", name.c_str());
            return false;
        }
    }
    return true;
}

}  // namespace

// A single function-static mutex shared by every DeviceManager. openMTPDevice, closeMTPDevice,
// fileLists and the storage refresh in saveDynamicProfile take it. readStorageList, resolveFolder
// and listChildren do not lock it themselves.
std::mutex& DeviceManager::mtpClassLock() {
    static std::mutex lock;
    return lock;
}

// Reads the storage ids, then the info of each storage. The first failing call ends the read with
// nullopt, and `status` holds that error.
std::optional<std::vector<MtpStorageNode>> DeviceManager::readStorageList(MtpDeviceNode& device,
                                                                          MtpStatus& status) {
    std::vector<std::uint32_t> ids;
    status = device.session->getStorageIds(ids);
    if (status != mtp::kMtpOk) return std::nullopt;
    std::vector<MtpStorageNode> storages;
    for (std::uint32_t id : ids) {
        MtpStorageNode node{id, {}};
        status = device.session->getStorageInfo(id, node.info);
        if (status != mtp::kMtpOk) return std::nullopt;
        storages.push_back(std::move(node));
    }
    // An empty but successful read still returns a list, with status kMtpEndOfStorages.
    // openMTPDevice treats the empty list as a failure.
    status = storages.empty() ? mtp::kMtpEndOfStorages : mtp::kMtpOk;
    return storages;
}

bool DeviceManager::openMTPDevice(const std::string& locationText) {
    std::lock_guard lock(mtpClassLock());
    // Any open phone is released first, so a failed open leaves no phone open.
    closeMTPDeviceLocked();
    const auto location = parseLocationId(locationText);
    if (!location) {
        logf("bad location id %s", locationText.c_str());
        return false;
    }
    // The finder is created lazily from the USB scanner, unless setMtpDeviceFinder already gave
    // one.
    if (!mtpFinder_) mtpFinder_ = mtp::makeMtpDeviceFinder(usbDetect_.scanner());
    std::string problem;
    const auto devices = mtpFinder_->connectedDevices(problem);
    if (!problem.empty()) logf("MTP devices: %s", problem.c_str());
    const mtp::MtpDeviceEntry* chosen = nullptr;
    for (const auto& d : devices) {
        logf("MTP device %s at location %X", d.name.c_str(), d.locationId);
        // The first device at the location is chosen. Every device is still logged.
        if (!chosen && d.locationId == *location) chosen = &d;
    }
    if (!chosen) {
        logf("no MTP device at location %X", *location);
        return false;
    }
    std::string error;
    auto transport = chosen->open(error);
    if (!transport) {
        logf("%s", error.c_str());
        return false;
    }
    auto node = std::make_unique<MtpDeviceNode>();
    node->locationId = chosen->locationId;
    node->name = chosen->name;
    node->session = std::make_unique<mtp::MtpSession>(std::move(transport), main_.clock());
    MtpStatus status = node->session->openSession();
    if (status == mtp::kMtpOk) status = node->session->getDeviceInfo(node->info);
    if (status != mtp::kMtpOk) {
        logf("MTP session of %s failed: %s", node->name.c_str(),
             mtp::mtpStatusText(status).c_str());
        return false;
    }
    auto storages = readStorageList(*node, status);
    logf("mtpStorageHead status = %x", status);
    if (!storages || storages->empty()) return false;  // releasing the node closes the session
    // The node and its storage list are stored together, and only when all steps succeed. So
    // either both are set or neither is.
    curDeviceNode = std::move(node);
    storageHeadNode = std::move(storages);
    return true;
}

void DeviceManager::closeMTPDeviceLocked() {
    storageHeadNode.reset();
    curDeviceNode.reset();
}

void DeviceManager::closeMTPDevice() {
    std::lock_guard lock(mtpClassLock());
    closeMTPDeviceLocked();
}

std::optional<std::string> DeviceManager::getMTPModelName(MtpDeviceNode& device) {
    if (device.info.model.empty()) {
        logLine("mtpGetModelName[2] fail");
        return std::nullopt;
    }
    // The name comes from the model field of the device information read at open, with its prefix
    // removed by modelNameWithoutPrefix.
    return modelNameWithoutPrefix(device.info.model);
}

std::optional<std::string> DeviceManager::mtpModelName() {
    if (!curDeviceNode) return std::nullopt;
    return getMTPModelName(*curDeviceNode);
}

std::optional<std::string> DeviceManager::isSupportHalvardMTPExtension() {
    if (!curDeviceNode) {
        logLine("failed to read MTP extension info, not connected");
        return std::nullopt;
    }
    MtpVendorExtInfo ext;
    const MtpStatus status = getMTPDeviceInfoVendorExt(*curDeviceNode, ext);
    if (status != mtp::kMtpOk) {
        logf("failed to read MTP extension info, %s", mtp::mtpStatusText(status).c_str());
        return std::nullopt;
    }
    // checkHalvardExtension decides from the description, extension id, version and the configured
    // token. Only the Supported outcome returns text; every other outcome returns nullopt.
    const auto check =
        checkHalvardExtension(ext.description, ext.vendorExtensionId, ext.vendorExtensionVersion,
                              gSettings.configuration.mtpExtensionToken);
    switch (check.outcome) {
        case MtpExtensionCheck::Outcome::Supported:
            return check.version;
        case MtpExtensionCheck::Outcome::NotSupported:
            logf("not supported MTP extension ID or version, %s", check.item.c_str());
            break;
        case MtpExtensionCheck::Outcome::Missing:
            logf("MTP extension is not supported, %s", ext.description.c_str());
            break;
    }
    return std::nullopt;
}

std::optional<std::vector<json>> DeviceManager::diskInformation() {
    const auto model = mtpModelName();
    // The model name becomes the first part of each volume path, so a phone without one fails
    // here.
    if (!curDeviceNode || !storageHeadNode || !model) {
        logLine("failed to connect");
        return std::nullopt;
    }
    std::map<int, json> byType;
    for (const auto& storage : *storageHeadNode) {
        const std::string& description = storage.info.description;
        // Storages with no description, or described as "OSP" in any case, are left out.
        if (description.empty() || equalsIgnoringCase(description, "OSP")) continue;
        // Only the exact description "Card" is type 2; every other description is type 1. A later
        // storage of the same type replaces the earlier entry in the map.
        const int type = description == "Card" ? 2 : 1;
        const std::uint64_t total = storage.info.maxCapacity;
        const std::uint64_t used =
            total > storage.info.freeSpaceBytes ? total - storage.info.freeSpaceBytes : 0;
        // For example, storages "Phone" then "Card" get indexes 0 and 1. Because a repeated type
        // does not grow the map, a second type-1 storage would also get index 1.
        const size_t index = byType.size();  // entries collected before this one
        byType[type] = json{{"volumePath", "/" + *model + "/" + description},
                            {"TotalSpace", total},
                            {"UsedSize", used},
                            {"diskType", type},
                            {"diskIndex", index}};
    }
    if (byType.empty()) return std::nullopt;
    std::vector<json> entries;
    // Type 1 comes first, then the other types in ascending order (the map's order).
    if (byType.count(1)) entries.push_back(byType[1]);
    for (const auto& [type, entry] : byType) {
        if (type != 1) entries.push_back(entry);
    }
    return entries;
}

std::optional<std::vector<MtpPathNode>> DeviceManager::listChildren(const MtpPathNode& folder) {
    std::vector<std::uint32_t> handles;
    // This requires an open phone, because curDeviceNode is dereferenced without a check.
    auto& session = *curDeviceNode->session;
    MtpStatus status = session.getObjectHandles(folder.storageId, folder.handle, handles);
    if (status != mtp::kMtpOk) {
        logf("mtpGetFolderListHead fail %x", status);
        return std::nullopt;
    }
    std::vector<MtpPathNode> children;
    // One getObjectInfo call is made per handle. Any single failure discards the whole listing.
    for (std::uint32_t handle : handles) {
        MtpPathNode child;
        child.storageId = folder.storageId;
        child.handle = handle;
        status = session.getObjectInfo(handle, child.info);
        if (status != mtp::kMtpOk) {
            logf("mtpGetNextFileNode fail %x", status);
            return std::nullopt;
        }
        child.isFolder = child.info.isFolder();
        children.push_back(std::move(child));
    }
    return children;
}

std::optional<MtpPathNode> DeviceManager::resolveFolder(
    const std::vector<std::string>& components) {
    // Path form: an optional model name (any case), then a storage description (any case), then
    // folder names matched exactly and only against folders. For example, {"M","Phone","Download"}
    // skips "M", picks the storage "Phone" and finds the folder "Download" at its root.
    if (!curDeviceNode || !storageHeadNode) return std::nullopt;
    size_t i = 0;
    const auto model = mtpModelName();
    if (i < components.size() && model && equalsIgnoringCase(components[i], *model)) ++i;
    // An empty path, or one holding only the model name, resolves to nothing.
    if (i >= components.size()) return std::nullopt;
    const MtpStorageNode* storage = nullptr;
    for (const auto& s : *storageHeadNode) {
        if (equalsIgnoringCase(s.info.description, components[i])) {
            storage = &s;
            break;
        }
    }
    if (!storage) return std::nullopt;
    MtpPathNode node;
    node.storageId = storage->storageId;
    // A path that names only a storage resolves to that storage's root, kRootParent.
    node.handle = mtp::kRootParent;
    for (++i; i < components.size(); ++i) {
        auto children = listChildren(node);
        if (!children) return std::nullopt;
        auto it = std::find_if(children->begin(), children->end(), [&](const MtpPathNode& c) {
            return c.isFolder && c.info.filename == components[i];
        });
        if (it == children->end()) return std::nullopt;
        node = *it;
    }
    return node;
}

std::optional<std::vector<json>> DeviceManager::fileLists(const std::string& path) {
    // The lock covers both resolving the folder and listing it.
    std::lock_guard lock(mtpClassLock());
    auto folder = resolveFolder(phonePathComponents(path));
    if (!folder) return std::nullopt;
    auto children = listChildren(*folder);
    if (!children) return std::nullopt;
    std::vector<json> files;
    for (const auto& child : *children) {
        if (child.isFolder) continue;
        // A folder holding a ".nomedia" file yields no listing at all. So does a folder with no
        // files. Subfolders are always skipped.
        if (equalsIgnoringCase(child.info.filename, ".nomedia")) return std::nullopt;
        files.push_back(json{{"FileName", child.info.filename},
                             {"FileSize", child.info.compressedSize},
                             {"NodeID", format("%X", child.handle)}});
    }
    if (files.empty()) return std::nullopt;
    return files;
}

std::optional<Bytes> DeviceManager::readFileData(const std::string& path) {
    if (path.empty()) {
        logLine("File Path is nil");
        return std::nullopt;
    }
    if (!curDeviceNode) {
        logLine("failed to connect");
        return std::nullopt;
    }
    auto components = phonePathComponents(path);
    // Every component, including the file name, must pass isSafeFileName, because the components
    // also name local folders below the copy folder.
    if (components.empty() || !allSafe(components)) return std::nullopt;
    const std::string name = components.back();
    components.pop_back();
    auto folder = resolveFolder(components);
    std::optional<MtpPathNode> file;
    // The file is reported as not existing also when its folder cannot be resolved or listed.
    if (folder) {
        if (auto children = listChildren(*folder)) {
            for (const auto& c : *children) {
                if (c.info.filename == name) {
                    file = c;
                    break;
                }
            }
        }
    }
    if (!file) {
        logf("%s path is not exist", path.c_str());
        return std::nullopt;
    }
    if (file->isFolder) {
        logf("%s path is Directory", path.c_str());
        return std::nullopt;
    }
    // The local copy mirrors the folder components. For example, {"M","Phone","a"} and the name
    // "b.xml" give <home>/<app support folder>/.tmp/M/Phone/a/b.xml.
    std::string local = mtpCopyFolder();
    for (const auto& c : components) local = joinPath(local, c);
    const std::string folderPath = local;
    local = joinPath(local, name);
    if (!makeDirectories(folderPath)) {
        logf("Create Folder Path(%s) fail.", folderPath.c_str());
        return std::nullopt;
    }
    logf("File Upload %s to %s", path.c_str(), local.c_str());
    const MtpStatus status = curDeviceNode->session->getObjectToFile(file->handle, local);
    if (status != mtp::kMtpOk) {
        logf("Download %s to %s failed", path.c_str(), local.c_str());
        return std::nullopt;
    }
    // The local copy is removed whether or not it could be read. The data read, or nullopt, is
    // returned.
    auto data = readFile(local);
    if (!data) logf("Open File Handle failed. File Path = %s", local.c_str());
    if (std::remove(local.c_str()) != 0) logf("Delete File fail. File Path = %s", local.c_str());
    return data;
}

bool DeviceManager::deleteFolderWithPath(const std::string& path) {
    auto node = resolveFolder(phonePathComponents(path));
    // A storage root (kRootParent) is refused, so only a folder inside a storage can be deleted.
    if (!node || node->handle == mtp::kRootParent) return false;
    const MtpStatus status = curDeviceNode->session->deleteObject(node->handle);
    if (status != mtp::kMtpOk) {
        logf("mtpDeleteNode %s fail %x", path.c_str(), status);
        return false;
    }
    return true;
}

bool DeviceManager::reEnumerateAtFolder(const std::string& path) {
    auto node = resolveFolder(phonePathComponents(path));
    // Lists the folder once and discards the result. Returns true when the folder resolves and its
    // listing succeeds.
    return node && listChildren(*node).has_value();
}

std::optional<std::string> DeviceManager::showProfile(const std::string& folderName) {
    MTPExtRequest request;
    // A control request with operation parameter 2 and message id 1 that carries the folder name.
    // The nonce text is made from the first response parameter.
    request.opParams = {2};
    request.info.messageID = 1;
    request.info.messageString = folderName;
    const MTPExtResponse response = sendControl(request);
    if (response.errorCode == mtp::kRespOk && !response.responseParams.empty())
        return mtp::profileNonceText(response.responseParams[0]);
    logf("MTPExtResponse errorcode = %x", static_cast<unsigned>(response.errorCode));
    return std::nullopt;
}

std::string DeviceManager::profileCacheFolder(const std::string& modelName) const {
    return joinPath(joinPath(joinPath(gSettings.appSupportDir, "profile"), "Cache"), modelName);
}

bool DeviceManager::saveDynamicProfile(const std::string& modelName) {
    std::optional<std::string> volume;
    // The profile goes to the first type-1 storage, which diskInformation lists first.
    if (auto disks = diskInformation()) {
        for (const auto& d : *disks) {
            if (d.value("diskType", 0) == 1) {
                volume = d.value("volumePath", "");
                break;
            }
        }
    }
    if (!volume) {
        logLine("saveDynamicProfile: no phone storage");
        return false;
    }
    const std::string folder = *volume + "/" + mtp::kProfileFolderName;
    // Any earlier profile folder is deleted first, with failure ignored, so files from an older
    // request are not read.
    deleteFolderWithPath(folder);
    const auto nonce = showProfile(mtp::kProfileFolderName);
    if (!nonce) return false;
    // Each round lists the folder. Once any file name contains "DeviceInfo", every listed file is
    // loaded and the folder is deleted. Otherwise the storages are re-read under the lock, the
    // folder is listed again and the loop waits 1 s. After 5 rounds without success, the folder is
    // deleted and false is returned.
    for (int round = 0; round < kProfileRounds; ++round) {
        if (auto files = fileLists(folder)) {
            const bool ready = std::any_of(files->begin(), files->end(), [](const json& f) {
                return f.value("FileName", "").find("DeviceInfo") != std::string::npos;
            });
            if (ready) {
                const bool loaded = loadProfile(modelName, folder, *files, *nonce);
                deleteFolderWithPath(folder);
                return loaded;
            }
        }
        // The phone may still be writing: read the storages and the folder afresh.
        {
            std::lock_guard lock(mtpClassLock());
            MtpStatus status = mtp::kMtpOk;
            if (curDeviceNode) {
                // A failed re-read keeps the previous storage list.
                if (auto storages = readStorageList(*curDeviceNode, status))
                    storageHeadNode = std::move(storages);
            }
        }
        reEnumerateAtFolder(folder);
        main_.clock().sleepFor(kProfileRoundPause);
    }
    deleteFolderWithPath(folder);
    logf("no profile from the phone after %d rounds", kProfileRounds);
    return false;
}

bool DeviceManager::loadProfile(const std::string& modelName, const std::string& profileFolderPath,
                                const std::vector<json>& fileList, const std::string& nonce) {
    // The model name becomes a folder of the cache, so it must be a safe file name.
    if (!allSafe({modelName})) return false;
    const std::string cache = profileCacheFolder(modelName);
    if (!makeDirectories(cache)) {
        logf("Create Folder Path(%s) fail.", cache.c_str());
        return false;
    }
    bool cached = false;
    for (const auto& entry : fileList) {
        const std::string name = entry.value("FileName", "");
        // Unsafe names are skipped one by one instead of stopping the load.
        if (!allSafe({name})) continue;
        const std::string phonePath = profileFolderPath + "/" + name;
        auto data = readFileData(phonePath);
        Bytes content;
        // An encrypted file gets up to 3 re-reads while it is missing or empty. If it is still
        // under 16 bytes, the whole load stops and returns whether DeviceInfo.xml was already
        // cached, which is true only when that file came earlier in the list.
        if (isEncryptedProfileName(name)) {
            for (int retry = 0; retry < kEmptyProfileRereads && (!data || data->empty()); ++retry)
                data = readFileData(phonePath);
            if (!data || data->size() < 16) {
                logLine("failed to read profile data");
                return cached;
            }
            // Decrypted with the nonce from showProfile. A file that fails to decrypt is skipped,
            // and the load goes on.
            auto plain = mtp::decryptProfile(*data, nonce);
            if (!plain) {
                logf("failed to decrypt profile %s", name.c_str());
                continue;
            }
            content = std::move(*plain);
        } else {
            if (!data) continue;
            content = std::move(*data);
        }
        const std::string cachedName = cachedProfileName(name);
        if (!writeFileAtomically(joinPath(cache, cachedName), content)) {
            logf("cannot write %s", joinPath(cache, cachedName).c_str());
            continue;
        }
        // The result is true only when some file was written to the cache under the name
        // "DeviceInfo.xml".
        if (cachedName == "DeviceInfo.xml") cached = true;
    }
    return cached;
}

std::optional<std::string> DeviceManager::checkAndroidOSVersion(const std::string& modelName) {
    std::optional<std::string> version;
    // An unsafe model name is treated like a missing profile.
    if (isSafeFileName(modelName)) {
        // This reads the DeviceInfo.xml that loadProfile cached, so it finds a version only after
        // a profile load for this model has succeeded.
        if (auto xml = readFile(joinPath(profileCacheFolder(modelName), "DeviceInfo.xml")))
            version = platformVersionFromDeviceProfile(*xml);
    }
    if (!version) {
        logLine("checkAndroidOSVersion fail");
        return std::nullopt;
    }
    logf("%s android version = %s", modelName.c_str(), version->c_str());
    return version;
}

std::optional<at::DeviceProperties> DeviceManager::loadDevProfile(const std::string& modelName,
                                                                  const std::string& fileName) {
    if (!isSafeFileName(modelName) || !isSafeFileName(fileName)) return std::nullopt;
    auto xml = readFile(joinPath(profileCacheFolder(modelName), fileName));
    if (!xml) return std::nullopt;
    // The identity is parsed from the cached profile XML. The result is nullopt when the file
    // cannot be read.
    return identityFromDeviceProfile(*xml);
}

std::optional<at::DeviceProperties> DeviceManager::checkDeviceInfoUsingDynamicProfile(
    const std::string& modelName) {
    auto props = loadDevProfile(modelName, "DeviceInfo.xml");
    if (props) {
        std::string text;
        // Only a loaded profile is logged, as one "key = value;" line per property inside braces.
        for (const auto& [k, v] : *props) text += "    " + k + " = " + v + ";\n";
        logf("load device profile\n{\n%s}", text.c_str());
    }
    return props;
}

}  // namespace brx::wren
