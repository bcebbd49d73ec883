#pragma once
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "vela/engine/lumo_device.h"

namespace brx {

// The ordered images handed to the flashing engine: full paths, or no value as a placeholder.
using FileList = LumoFileList;

// The entry of `list` equal to `name` (logging "matching unzipped file %@"), or none. A name that
// is not a plain file name never matches.
std::optional<std::string> matchingNameInList(const std::string& name,
                                              const std::vector<std::string>& list);

struct Classified {
    FileList files;
    int found = 0;  // entries that are real files
    bool bootFound = false;
};

// Factory or sharing image: PDA, phone font, CSC (home CSC when sharing a home image), user data
// (factory + sharing + user data only), boot; each looked up by its "BinaryInfo" name in `listing`.
Classified classifyFactoryOrSharing(const std::vector<std::string>& listing,
                                    const std::string& folder, const nlohmann::json& binaryInfo,
                                    bool factoryBinary, bool sharingBinary, bool userdataBinary);
// Home image that is not sharing: the first "tar" or "md5" file of the listing, or none.
std::optional<std::string> firstHomeImage(const std::vector<std::string>& listing);

// The regular files (no links, no folders) directly in `folder`, sorted by name.
std::vector<std::string> listRegularFiles(const std::string& folder);

}  // namespace brx
