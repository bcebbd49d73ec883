/*
 * Derives where a firmware package is decrypted and unpacked, builds the decryption key text from
 * the model, version and the chosen logic option of the binary info, and runs decryption and then
 * unpacking. packagePaths strips one extension for each output, so the decrypted archive and the
 * unpack folder sit beside the package or inside a work folder. prepareFirmwarePackage calls
 * decryptFirmwareFile and then unzipFirmwareFile, and clears both outputs when unpacking yields no
 * images.
 */
#include "vela/dev/package_preparation.h"

#include <unistd.h>

#include "platform/archive.h"
#include "platform/file_util.h"
#include "platform/log.h"
#include "vela/common/firmware_key.h"
#include "vela/common/vela_log.h"
#include "vela/dev/firmware_decrypt.h"

namespace brx {

namespace {

// The path without the last extension of its last component; empty when there is none.
std::string withoutExtension(const std::string& path) {
    // Only the last component is searched, so a dot in a folder name is never taken, and a leading
    // dot counts as no extension. Example: "/a/b.c/fw.tar.enc" gives name "fw.tar.enc" with its
    // dot at 6, so 4 characters are cut, leaving "/a/b.c/fw.tar".
    const std::string name = lastPathComponent(path);
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return {};
    return path.substr(0, path.size() - (name.size() - dot));
}

}  // namespace

PackagePaths packagePaths(const std::string& filePath) {
    PackagePaths p;
    // Example: "fw.tar.enc" gives decrypted "fw.tar" and folder "fw"; "fw.enc" gives decrypted
    // "fw", which has no extension, so the folder becomes "fw.unpacked".
    p.decrypted = withoutExtension(filePath);
    if (p.decrypted.empty()) p.decrypted = filePath + ".decrypted";
    p.folder = withoutExtension(p.decrypted);
    if (p.folder.empty()) p.folder = p.decrypted + ".unpacked";
    return p;
}

PackagePaths packagePaths(const std::string& filePath, const std::string& workFolder) {
    if (workFolder.empty()) return packagePaths(filePath);
    // Only the package's file name is kept and its folder is replaced, so "/pkgs/fw.tar.enc" with
    // "/run1" gives "/run1/fw.tar" and "/run1/fw".
    PackagePaths p = packagePaths(joinPath(workFolder, lastPathComponent(filePath)));
    return p;
}

std::string decryptionKeyText(const std::string& modelName, const std::string& version,
                              const nlohmann::json& binaryInfo, bool factoryBinary) {
    std::string option, value;
    if (factoryBinary) {
        logf("factoryBinary");
        option = jsonString(binaryInfo, "LOGIC_OPTION_FACTORY");
        value = jsonString(binaryInfo, "LOGIC_VALUE_FACTORY");
    } else {
        logf("homeBinary");
        option = jsonString(binaryInfo, "LOGIC_OPTION_HOME");
        value = jsonString(binaryInfo, "LOGIC_VALUE_HOME");
    }
    // Any option text other than exactly "1" clears the value, so firmwareKeyText then gets an
    // empty value.
    if (option == "1")
        logf("use new logic with %s", value.c_str());
    else
        value.clear();
    std::string key = firmwareKeyText(modelName, version, value);
    vela::HVDLOG("decrypt key = %s", key.c_str());
    return key;
}

FileList prepareFirmwarePackage(const PackageRequest& request, const UnzipSettings& unzip,
                                const EventSink& emit, Clock& clock) {
    const PackagePaths paths = packagePaths(request.filePath, request.workFolder);
    if (!decryptFirmwareFile(request.filePath, paths.decrypted, request.keyText, emit, clock))
        return {};
    FileList list = unzipFirmwareFile(paths.decrypted, paths.folder, request.binaryInfo,
                                      request.factoryBinary, unzip, emit, clock);
    // An empty list is the only failure signal from unzipFirmwareFile. The folder goes only when
    // it carries the plugin's mark, so a foreign folder at that path survives.
    if (list.empty()) {
        ::unlink(paths.decrypted.c_str());
        removeOwnUnpackFolder(paths.folder);
    }
    return list;
}

}  // namespace brx
