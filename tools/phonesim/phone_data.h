#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace brx::phonesim {

// One category of the phone's user data and where it lives on the "Phone" storage.
struct DataCategory {
    const char* name;    // "contacts"
    const char* folder;  // "PhoneData/Contacts"
};

const std::vector<DataCategory>& dataCategories();
// The category a path on the "Phone" storage belongs to ("" when none).
std::string categoryOfPath(const std::string& relativePath);

// Writes the default user data of a phone into its "Phone" storage folder: the same bytes for the
// same phone id, every time.
bool seedPhoneData(const std::string& storageFolder, const std::string& phoneId);
// A factory reset: empties the storage folder and puts back the empty standard folders.
bool wipePhoneData(const std::string& storageFolder);
// Creates the standard folders (and the category folders) where missing.
bool makeStandardFolders(const std::string& storageFolder);

struct DataFile {
    std::string category;
    std::string path;  // relative to the storage folder
    std::uint64_t size = 0;
    std::uint32_t crc32 = 0;
};
// The files of the user-data folders, in path order.
std::vector<DataFile> listPhoneData(const std::string& storageFolder);

}  // namespace brx::phonesim
