#pragma once
#include <nlohmann/json.hpp>
#include <string>

#include "vela/dev/event_sink.h"
#include "vela/dev/file_list.h"
#include "vela/dev/firmware_unzip.h"

namespace brx {

class Clock;

// Where a package is decrypted and unpacked: "FilePath" without its last extension, and that
// without its next one. A name without an extension gets ".decrypted" / ".unpacked" added, so the
// output never replaces the input.
struct PackagePaths {
    std::string decrypted;
    std::string folder;
};
PackagePaths packagePaths(const std::string& filePath);
// The same names inside `workFolder` (a run's folder of its own) when it is given.
PackagePaths packagePaths(const std::string& filePath, const std::string& workFolder);

// The key text for the package: the factory or home logic option and value of "BinaryInfo"
// (counted only when the option is "1"), then firmwareKeyText. Logs as the plugin does.
std::string decryptionKeyText(const std::string& modelName, const std::string& version,
                              const nlohmann::json& binaryInfo, bool factoryBinary);

struct PackageRequest {
    std::string filePath;
    std::string keyText;
    nlohmann::json binaryInfo;
    bool factoryBinary = false;
    // "WorkFolder": the host's folder for this run's decrypted archive and unpacked images, so
    // that runs of other processes on the same package never share (or remove) them; empty:
    // beside the package.
    std::string workFolder = {};
};

// Decrypts and unpacks; the classified image list, or an empty list after event 17 or 18. On
// failure neither the decrypted archive nor the unpack folder is left behind.
FileList prepareFirmwarePackage(const PackageRequest& request, const UnzipSettings& unzip,
                                const EventSink& emit, Clock& clock);

}  // namespace brx
