/*
 * Picks the image files for the flashing engine out of an unpacked folder. listRegularFiles gives
 * the sorted names. classifyFactoryOrSharing looks up each image named in binaryInfo and builds a
 * list with one slot per image, using no-value placeholders. firstHomeImage picks a single archive
 * for other home images.
 */
#include "vela/dev/file_list.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "platform/archive.h"
#include "platform/file_util.h"
#include "platform/log.h"

namespace brx {

namespace fs = std::filesystem;

std::optional<std::string> matchingNameInList(const std::string& name,
                                              const std::vector<std::string>& list) {
    // A name that fails isSafeFileName is rejected before the listing is scanned.
    if (!isSafeFileName(name)) return std::nullopt;
    for (const auto& entry : list) {
        if (entry == name) {
            logf("matching unzipped file %s", entry.c_str());
            return entry;
        }
    }
    return std::nullopt;
}

Classified classifyFactoryOrSharing(const std::vector<std::string>& listing,
                                    const std::string& folder, const nlohmann::json& binaryInfo,
                                    bool factoryBinary, bool sharingBinary, bool userdataBinary) {
    Classified out;
    // add always appends exactly one entry, so every slot keeps its position. If only the boot
    // image is found, the result is [none, none, none, path] with found 1 and bootFound true.
    auto add = [&](const char* key, bool isBoot = false) -> bool {
        auto name = matchingNameInList(jsonString(binaryInfo, key), listing);
        if (!name) {
            out.files.push_back(std::nullopt);
            return false;
        }
        out.files.push_back(joinPath(folder, *name));
        ++out.found;
        if (isBoot) out.bootFound = true;
        return true;
    };
    add("device_pda_code1_file");
    add("device_phone_font_file");
    // The home CSC name is used only when sharing without factory.
    add(!factoryBinary && sharingBinary ? "DEVICE_CSC_HOME_FILE" : "device_csc_code2_file");
    // The user data slot exists only when all three flags are set; otherwise the list has four
    // entries.
    if (factoryBinary && sharingBinary && userdataBinary) {
        if (add("DEVICE_USER_DATA_FILE")) logf("[addUserdataBinary]");
    }
    add("device_boot_file", true);
    return out;
}

std::optional<std::string> firstHomeImage(const std::vector<std::string>& listing) {
    std::optional<std::string> first;
    for (const auto& name : listing) {
        logf("unzipped file %s", name.c_str());
        // The extension is compared in lower case, so "A.TAR" matches. The loop keeps going after
        // the first match so that every name is logged.
        std::string ext = fs::path(name).extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (!first && (ext == ".tar" || ext == ".md5")) first = name;
    }
    return first;
}

std::vector<std::string> listRegularFiles(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    // An iteration error ends the listing early without notice, and the partial result is still
    // returned. An entry whose status cannot be read has no regular type and is skipped.
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        std::error_code sec;
        if (it->symlink_status(sec).type() == fs::file_type::regular)
            names.push_back(it->path().filename().string());
    }
    // Sorting makes the "first" of firstHomeImage the alphabetically first match, whatever the
    // directory order.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace brx
