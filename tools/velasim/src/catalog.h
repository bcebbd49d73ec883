#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace brx::velasim {

// A phone model the server knows.
struct CatalogModel {
    std::string name;                  // DEVICE_MODEL_NAME
    std::string modelType;             // DEVICE_MODEL_TYPE (default: the name)
    std::string modelPath;             // MODEL_PATH, the production download path prefix ("/.../")
    std::vector<std::string> regions;  // accepted sales codes; empty: any
    // The agent's services: the display name in the device list and the model's features in the
    // model-information answer ("TRUE"/"FALSE" texts as the service sends them).
    std::string displayName;  // default "Brellix <name>"
    bool listed = true;       // "in_device_list": false leaves it out of the device list
    std::string featureKite = "TRUE", featureWren = "TRUE", featureDriver = "TRUE",
                featureKsk = "FALSE", kskUrl;
};

// One member of a package archive: its role (pda, csc, boot, font, pit, csc_home, user_data,
// home) and its file name.
struct PackageMember {
    std::string role;
    std::string name;
};

// One firmware image the server hands out.
struct CatalogPackage {
    std::string model;
    bool factory = false;                   // "image": "home" or "factory"
    std::vector<std::string> fromVersions;  // home images: the versions it upgrades; empty: any
    std::string version;                    // the latest version, four parts joined by "/"
    std::string displayVersion;
    std::string osVersion;
    std::string logicOption = "0";
    std::string logicValue;
    bool sharing = false;
    bool userData = false;
    bool sparse = false;  // "content": "sparse": a zero-filled file of `sparseSize`
    // "content": "corrupt_archive": the archive as usual with its 7-Zip start header's checksum
    // broken, so the package downloads and decrypts but does not unpack.
    bool corruptArchive = false;
    std::int64_t sparseSize = 0;
    std::int64_t imageSize = 65536;  // bytes of each generated image inside the archive
    std::uint64_t seed = 1;
    std::string binaryName;
    std::vector<PackageMember> members;               // archive content (empty for sparse packages)
    nlohmann::json faults = nlohmann::json::array();  // faults scoped to this package

    // Filled once the package file exists (package_builder.h).
    std::string filePath;
    std::int64_t fileSize = 0;
    std::uint32_t crc32 = 0;

    std::string memberName(const std::string& role) const;
    // The key text the package is encrypted under (firmware_key.h).
    std::string keyText() const;
};

struct Catalog {
    std::vector<CatalogModel> models;
    std::vector<CatalogPackage> packages;
    nlohmann::json faults = nlohmann::json::array();  // faults active from the start

    const CatalogModel* findModel(const std::string& name) const;
    const CatalogPackage* findByBinaryName(const std::string& binaryName) const;
};

// The four "/"-separated parts of a version, or no value when it has another number of parts.
std::optional<std::vector<std::string>> versionParts(const std::string& version);

// Reads a catalog document (format in docs/velasim.md); no value with `error` set when invalid.
std::optional<Catalog> parseCatalog(const nlohmann::json& document, std::string* error);
std::optional<Catalog> loadCatalogFile(const std::string& path, std::string* error);
// The catalog served without --catalog.
Catalog builtInCatalog();

// The catalog as the control endpoint shows it.
nlohmann::json describeCatalog(const Catalog& catalog);

}  // namespace brx::velasim
