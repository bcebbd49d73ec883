/*
 * Reads and writes the encrypted ".info" beside a package: archive, then encrypt, then an atomic
 * write, and the reverse on read. verifyDownloadInfo accepts a cached package only when its info
 * lists the current version and the package file still exists.
 */
#include "common/registry/predownload_info.h"

#include "common/crypto/log_encryption.h"
#include "platform/archive.h"
#include "platform/file_util.h"
#include "platform/log.h"

namespace brx::predownload {

namespace {
constexpr const char* kSuffix = ".info";
}

std::string infoPath(const std::string& packagePath) {
    return packagePath + kSuffix;
}

std::optional<nlohmann::json> readInfo(const std::string& infoFilePath) {
    const auto encrypted = readFile(infoFilePath);
    // A missing file gives none silently; only decryption and unarchive failures are logged.
    if (!encrypted) return std::nullopt;
    const auto plain = AES128Decrypt(*encrypted);
    if (!plain) {
        logf("%s", "download information does not decrypt");
        return std::nullopt;
    }
    auto info = unarchiveValue(*plain);
    // Anything that is not a dictionary is rejected.
    if (!info || !info->is_object()) {
        logf("%s", "download information does not unarchive");
        return std::nullopt;
    }
    return info;
}

bool writeInfo(const std::string& infoFilePath, const nlohmann::json& info) {
    const auto encrypted = AES128Encrypt(archiveValue(info));
    // Returns false if encryption fails, without touching the file.
    return encrypted && writeFileAtomically(infoFilePath, *encrypted);
}

nlohmann::json makeInfo(const std::vector<std::string>& curVersions,
                        const std::string& latestVersion) {
    return {{"curVersion", curVersions}, {"latestVersion", latestVersion}};
}

bool verifyDownloadInfo(const std::string& infoFilePath, const std::string& curVersion) {
    const std::string suffix = kSuffix;
    // The path must end in ".info" with something before it, so ".info" alone fails.
    if (infoFilePath.size() <= suffix.size() ||
        infoFilePath.compare(infoFilePath.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    const auto info = readInfo(infoFilePath);
    if (!info) return false;
    const auto it = info->find("curVersion");
    bool listed = false;
    if (it != info->end() && it->is_string()) listed = it->get<std::string>() == curVersion;
    if (it != info->end() && it->is_array())
        for (const auto& v : *it)
            listed = listed || (v.is_string() && v.get<std::string>() == curVersion);
    // The package path is the info path minus its suffix: "fw.bin.info" gives "fw.bin".
    return listed && fileExists(infoFilePath.substr(0, infoFilePath.size() - suffix.size()));
}

std::optional<std::string> latestVersion(const std::string& infoFilePath) {
    const auto info = readInfo(infoFilePath);
    if (!info) return std::nullopt;
    const auto it = info->find("latestVersion");
    if (it == info->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace brx::predownload
