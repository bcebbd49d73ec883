#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace brx::velasim {

// One piece of software the application server hands out: the two plugins ("MAC VDM",
// "MAC VSM"), the applications ("kite", "wren") and the USB driver ("driver").
struct ServedApp {
    std::string type;
    std::vector<std::string> bundles;  // staged folders the zip holds (none for the driver)
    std::string driverPackage;         // the driver's ready-made zip
    std::string version;
    std::string zipName;  // file name on the server
    std::string zipPath;  // built on first use
    std::int64_t zipSize = 0;
    bool plugin() const { return type == "MAC VDM" || type == "MAC VSM"; }
};

// The served software, zipped from the real staged bundles: each zip holds the bundle folders
// with "CFBundleShortVersionString" of their Info.plist set to the served version, so that an
// install reads back the version it was offered. Zips are built on first use and kept in the
// state folder per type and version.
class AppCatalog {
  public:
    // `stageDir`: the staged "Brellix Software Update" folder; `driverPackage`: the driver zip;
    // `workDir`: where the zips are built. Types whose bundles are not staged are not served.
    AppCatalog(std::string stageDir, std::string driverPackage, std::string workDir);

    // The type as served, its zip built; none when the type is not served (or the zip could not
    // be built: `error` says why).
    std::optional<ServedApp> find(const std::string& type, std::string* error);
    // The type that serves a zip of that name (zip built), if any.
    std::optional<ServedApp> findByZipName(const std::string& zipName, std::string* error);
    // Serve another version of the type (for tests: a newer one appears). False with `error`
    // for an unknown type or an unusable version.
    bool setVersion(const std::string& type, const std::string& version, std::string* error);
    nlohmann::json describe() const;

    static bool isKnownType(const std::string& type);

  private:
    bool build(ServedApp& app, std::string* error);

    std::string stageDir_, workDir_;
    mutable std::mutex mutex_;
    std::map<std::string, ServedApp> apps_;
};

// Version texts are dot-separated numbers ("1.2.10").
bool isPlainVersion(const std::string& version);

}  // namespace brx::velasim
