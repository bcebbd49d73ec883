/*
 * Builds the simulator's catalog of phone models and firmware packages from a JSON document,
 * either a file or the embedded default, and renders it back as JSON for the control endpoint.
 * parseCatalog checks the top-level shape, then parses every model before any package so that each
 * package's model can be looked up, and it rejects duplicate model names and duplicate binary
 * names. The first error stops parsing and leaves its message in `error`. Each field reader keeps
 * the default when the key is absent and fails only on a wrong type. Package parsing derives
 * defaults from the version's four parts and the model name, and builds the archive member list
 * that "images" may then edit.
 */
#include "tools/velasim/src/catalog.h"

#include <set>

#include "platform/file_util.h"
#include "vela/common/firmware_key.h"

namespace brx::velasim {

namespace {

// The roles an archive may hold, in the order they are packed.
const std::vector<std::string> kRoles = {"pda",       "font", "csc", "csc_home",
                                         "user_data", "boot", "pit", "home"};

// Member names follow the package classification: the inform answer names them, and the
// device plugin looks them up exactly.
std::vector<PackageMember> defaultMembers(const CatalogPackage& p,
                                          const std::vector<std::string>& parts) {
    const std::string& m = p.model;
    const std::string tag = ".tar.md5";
    std::vector<PackageMember> out;
    // Example: model BRX-A100 with first version part A100XXU2BBB2 gives the single member
    // BRX-A100_HOME_A100XXU2BBB2.tar.md5.
    if (!p.factory && !p.sharing) {
        // A home image that is not shared is one combined image.
        out.push_back({"home", m + "_HOME_" + parts[0] + tag});
        return out;
    }
    // Otherwise members are added in kRoles order. PDA, BOOT and USERDATA names use the first
    // version part, the csc names use the second, and the PHONE name (role "font") uses the third;
    // the fourth part names no member.
    out.push_back({"pda", m + "_PDA_" + parts[0] + tag});
    out.push_back({"font", m + "_PHONE_" + parts[2] + tag});
    // Factory images get the csc role, and shared home images get the csc_home role under a
    // HOME_CSC name.
    if (p.factory)
        out.push_back({"csc", m + "_CSC_" + parts[1] + tag});
    else
        out.push_back({"csc_home", m + "_HOME_CSC_" + parts[1] + tag});
    // A user_data member needs factory, sharing and userData all set. pit is factory-only and is
    // named after the model alone.
    if (p.factory && p.sharing && p.userData)
        out.push_back({"user_data", m + "_USERDATA_" + parts[0] + tag});
    out.push_back({"boot", m + "_BOOT_" + parts[0] + tag});
    if (p.factory) out.push_back({"pit", m + ".pit"});
    return out;
}

// Each reader leaves *out untouched when the key is absent, so the caller's default survives. A
// present key of the wrong type sets *error and returns false.
bool readString(const nlohmann::json& o, const char* key, std::string* out, std::string* error) {
    if (!o.contains(key)) return true;
    if (!o[key].is_string()) {
        *error = std::string("\"") + key + "\" must be a string";
        return false;
    }
    *out = o[key].get<std::string>();
    return true;
}

bool readBool(const nlohmann::json& o, const char* key, bool* out, std::string* error) {
    if (!o.contains(key)) return true;
    if (!o[key].is_boolean()) {
        *error = std::string("\"") + key + "\" must be true or false";
        return false;
    }
    *out = o[key].get<bool>();
    return true;
}

bool readStrings(const nlohmann::json& o, const char* key, std::vector<std::string>* out,
                 std::string* error) {
    if (!o.contains(key)) return true;
    if (!o[key].is_array()) {
        *error = std::string("\"") + key + "\" must be an array of strings";
        return false;
    }
    // Elements are appended to whatever *out already holds. A bad element leaves the earlier ones
    // appended, but callers drop the whole result on failure.
    for (const auto& v : o[key]) {
        if (!v.is_string()) {
            *error = std::string("\"") + key + "\" must be an array of strings";
            return false;
        }
        out->push_back(v.get<std::string>());
    }
    return true;
}

bool readInteger(const nlohmann::json& o, const char* key, std::int64_t* out, std::string* error) {
    if (!o.contains(key)) return true;
    // Negative integers are refused, so the later cast of the seed to unsigned keeps its value. A
    // float such as 1.5 fails is_number_integer.
    if (!o[key].is_number_integer() || o[key].get<std::int64_t>() < 0) {
        *error = std::string("\"") + key + "\" must be a non-negative integer";
        return false;
    }
    *out = o[key].get<std::int64_t>();
    return true;
}

bool validFaults(const nlohmann::json& faults, std::string* error) {
    if (!faults.is_array()) {
        *error = "\"faults\" must be an array";
        return false;
    }
    // Only the shape is checked: every element must be an object holding a "fault" key, and its
    // other keys pass through unchecked.
    for (const auto& f : faults)
        if (!f.is_object() || !f.contains("fault")) {
            *error = "each fault must be an object with \"fault\"";
            return false;
        }
    return true;
}

// "features": {"kite": "TRUE", "wren": ..., "driver": ..., "ksk": ..., "ksk_url": ...}.
bool readFeatures(const nlohmann::json& o, CatalogModel* m, std::string* error) {
    if (!o.contains("features")) return true;
    const nlohmann::json& f = o["features"];
    if (!f.is_object()) {
        *error = "\"features\" must be an object";
        return false;
    }
    for (const auto& [key, value] : f.items()) {
        // Unknown keys fail before any value is read, so a misspelled feature is an error rather
        // than a silently kept default.
        if (key != "kite" && key != "wren" && key != "driver" && key != "ksk" && key != "ksk_url") {
            *error = "unknown feature \"" + key + "\"";
            return false;
        }
    }
    // The chain stops at the first non-string value. Features read before it stay set on *m, but
    // the model is then discarded.
    return readString(f, "kite", &m->featureKite, error) &&
           readString(f, "wren", &m->featureWren, error) &&
           readString(f, "driver", &m->featureDriver, error) &&
           readString(f, "ksk", &m->featureKsk, error) &&
           readString(f, "ksk_url", &m->kskUrl, error);
}

std::optional<CatalogModel> parseModel(const nlohmann::json& o, std::string* error) {
    CatalogModel m;
    if (!o.is_object() || !readString(o, "name", &m.name, error) ||
        !readString(o, "model_type", &m.modelType, error) ||
        !readString(o, "model_path", &m.modelPath, error) ||
        !readStrings(o, "regions", &m.regions, error) ||
        !readString(o, "display_name", &m.displayName, error) ||
        !readBool(o, "in_device_list", &m.listed, error) || !readFeatures(o, &m, error))
        return std::nullopt;
    // The default display name is built before the name is checked. An empty name is refused right
    // after, so "Brellix " alone never survives.
    if (m.displayName.empty()) m.displayName = "Brellix " + m.name;
    // The name feeds file names and the default model path "/firmware/<name>/", hence the
    // file-name check.
    if (m.name.empty() || !isSafeFileName(m.name)) {
        *error = "a model needs a \"name\" usable in file names";
        return std::nullopt;
    }
    if (m.modelType.empty()) m.modelType = m.name;
    if (m.modelPath.empty()) m.modelPath = "/firmware/" + m.name + "/";
    return m;
}

std::optional<CatalogPackage> parsePackage(const nlohmann::json& o, std::string* error) {
    CatalogPackage p;
    // Defaults when the keys are missing: a home image, archive content and seed 1.
    std::string image = "home", content = "archive";
    std::int64_t seed = 1;
    if (!o.is_object() || !readString(o, "model", &p.model, error) ||
        !readString(o, "image", &image, error) ||
        !readStrings(o, "from_versions", &p.fromVersions, error) ||
        !readString(o, "version", &p.version, error) ||
        !readString(o, "display_version", &p.displayVersion, error) ||
        !readString(o, "os_version", &p.osVersion, error) ||
        !readString(o, "logic_option", &p.logicOption, error) ||
        !readString(o, "logic_value", &p.logicValue, error) ||
        !readBool(o, "sharing", &p.sharing, error) ||
        !readBool(o, "user_data", &p.userData, error) ||
        !readString(o, "content", &content, error) ||
        !readInteger(o, "size", &p.sparseSize, error) ||
        !readInteger(o, "image_size", &p.imageSize, error) ||
        !readInteger(o, "seed", &seed, error) ||
        !readString(o, "binary_name", &p.binaryName, error))
        return std::nullopt;
    // readInteger has already refused negatives, so this cast keeps the number.
    p.seed = static_cast<std::uint64_t>(seed);
    if (image != "home" && image != "factory") {
        *error = "\"image\" must be \"home\" or \"factory\"";
        return std::nullopt;
    }
    p.factory = image == "factory";
    if (content != "archive" && content != "sparse" && content != "corrupt_archive") {
        *error = "\"content\" must be \"archive\", \"sparse\" or \"corrupt_archive\"";
        return std::nullopt;
    }
    p.sparse = content == "sparse";
    p.corruptArchive = content == "corrupt_archive";
    // "size" defaults to 0, so a sparse package without it is refused.
    if (p.sparse && p.sparseSize <= 0) {
        *error = "a sparse package needs a positive \"size\"";
        return std::nullopt;
    }
    // Example: "A100XXU2BBB2/A100BRX2BBB2/A100XXU2BBB2/A100XXU2BBB2" splits into four parts, while
    // an absent version gives one empty part and is refused.
    auto parts = versionParts(p.version);
    if (!parts) {
        *error = "\"version\" must have four parts joined by \"/\": " + p.version;
        return std::nullopt;
    }
    for (const auto& from : p.fromVersions)
        if (!versionParts(from)) {
            *error = "\"from_versions\" entries must have four parts: " + from;
            return std::nullopt;
        }
    // Only logic option "1" makes the value count, as keyText shows, so only then is its length
    // checked.
    if (p.logicOption == "1" && p.logicValue.size() < 16) {
        *error = "a logic value (logic option \"1\") needs at least 16 characters";
        return std::nullopt;
    }
    // Example: a factory BRX-A100 package with first part A100XXU2BBB2 gets display version
    // A100XXU2BBB2 and binary name BRX-A100_FACTORY_A100XXU2BBB2.7z.enc4.
    if (p.displayVersion.empty()) p.displayVersion = (*parts)[0];
    if (p.binaryName.empty())
        p.binaryName = p.model + (p.factory ? "_FACTORY_" : "_HOME_") + (*parts)[0] + ".7z.enc4";
    // An explicit binary_name comes straight from the document, so it is checked as well as the
    // derived one.
    if (!isSafeFileName(p.binaryName)) {
        *error = "\"binary_name\" must be a plain file name";
        return std::nullopt;
    }
    // Sparse packages keep an empty member list, and their "images" key is not read.
    if (!p.sparse) {
        p.members = defaultMembers(p, *parts);
        if (o.contains("images")) {
            if (!o["images"].is_object()) {
                *error = "\"images\" must be an object of role to member name";
                return std::nullopt;
            }
            // Each entry first drops every member of its role, then adds the new name at the end
            // of the list unless the name is "". So {"boot": ""} removes the default boot member,
            // and {"pit": "x.pit"} gives a home image a pit member.
            for (const auto& [role, name] : o["images"].items()) {
                if (std::find(kRoles.begin(), kRoles.end(), role) == kRoles.end() ||
                    !name.is_string()) {
                    *error = "unknown image role or bad name: " + role;
                    return std::nullopt;
                }
                std::erase_if(p.members,
                              [&r = role](const PackageMember& m) { return m.role == r; });
                std::string n = name.get<std::string>();
                if (n.empty()) continue;  // "" removes the member
                if (!isSafeFileName(n)) {
                    *error = "member names must be plain file names: " + n;
                    return std::nullopt;
                }
                p.members.push_back({role, n});
            }
        }
        // Clearing every default member through "images" leaves nothing to pack, which is refused
        // here.
        if (p.members.empty()) {
            *error = "an archive package needs at least one member";
            return std::nullopt;
        }
    }
    if (o.contains("faults")) {
        if (!validFaults(o["faults"], error)) return std::nullopt;
        // Package faults replace the default empty array and are stored as given.
        p.faults = o["faults"];
    }
    return p;
}

}  // namespace

// Returns the first member with the role, or an empty string when the package has none.
std::string CatalogPackage::memberName(const std::string& role) const {
    for (const auto& m : members)
        if (m.role == role) return m.name;
    return {};
}

std::string CatalogPackage::keyText() const {
    // Under any logic option other than "1", the logic value is passed as empty, whatever the
    // document held.
    return firmwareKeyText(model, version, logicOption == "1" ? logicValue : "");
}

const CatalogModel* Catalog::findModel(const std::string& name) const {
    // The returned pointer points into models and stays good only until that vector changes, for
    // instance by a later push_back.
    for (const auto& m : models)
        if (m.name == name) return &m;
    return nullptr;
}

const CatalogPackage* Catalog::findByBinaryName(const std::string& binaryName) const {
    for (const auto& p : packages)
        if (p.binaryName == binaryName) return &p;
    return nullptr;
}

std::optional<std::vector<std::string>> versionParts(const std::string& version) {
    std::vector<std::string> parts;
    size_t start = 0;
    // Splits at every "/" and keeps empty pieces, so "a//b/c" and "a/b/c/" both count as four
    // parts; only the count is checked.
    for (;;) {
        size_t slash = version.find('/', start);
        // On the last piece slash is npos, so substr gets a huge count and takes the rest of the
        // string.
        parts.push_back(version.substr(start, slash - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    if (parts.size() != 4) return std::nullopt;
    return parts;
}

std::optional<Catalog> parseCatalog(const nlohmann::json& doc, std::string* error) {
    Catalog c;
    if (!doc.is_object() || !doc.contains("models") || !doc["models"].is_array() ||
        !doc.contains("packages") || !doc["packages"].is_array()) {
        *error = "a catalog is an object with the arrays \"models\" and \"packages\"";
        return std::nullopt;
    }
    // Models are read first so that every package's model can be looked up below.
    for (const auto& m : doc["models"]) {
        auto model = parseModel(m, error);
        if (!model) return std::nullopt;
        if (c.findModel(model->name)) {
            *error = "model listed twice: " + model->name;
            return std::nullopt;
        }
        c.models.push_back(*model);
    }
    // Binary names must be unique because findByBinaryName returns only the first match, so a
    // second package with the same name could never be found.
    std::set<std::string> names;
    for (const auto& p : doc["packages"]) {
        auto package = parsePackage(p, error);
        if (!package) return std::nullopt;
        if (!c.findModel(package->model)) {
            *error = "package of an unknown model: " + package->model;
            return std::nullopt;
        }
        if (!names.insert(package->binaryName).second) {
            *error = "binary name used twice: " + package->binaryName;
            return std::nullopt;
        }
        c.packages.push_back(*package);
    }
    if (doc.contains("faults")) {
        if (!validFaults(doc["faults"], error)) return std::nullopt;
        // Catalog-wide faults are kept as given after the same shape check.
        c.faults = doc["faults"];
    }
    return c;
}

std::optional<Catalog> loadCatalogFile(const std::string& path, std::string* error) {
    auto bytes = readFile(path);
    if (!bytes) {
        *error = "cannot read " + path;
        return std::nullopt;
    }
    // With exceptions disabled, bad JSON yields a discarded value instead of a throw.
    auto doc = nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, false);
    if (doc.is_discarded()) {
        *error = path + " is not JSON";
        return std::nullopt;
    }
    return parseCatalog(doc, error);
}

Catalog builtInCatalog() {
    // The text is parsed on every call, and parseCatalog fills in what it leaves out. For example,
    // the sparse BRX-S500 package gets binary name BRX-S500_HOME_S500XXU2BBB2.7z.enc4 and no
    // members, and the unshared BRX-A100 home package gets a single home member.
    static const char* kBuiltIn = R"({
  "models": [
    {"name": "BRX-A100", "model_path": "/firmware/BRX-A100/", "regions": ["BRX", "XAA"]},
    {"name": "BRX-B200", "model_path": "/firmware/BRX-B200/", "regions": ["BRX"]},
    {"name": "BRX-S500", "model_path": "/firmware/BRX-S500/", "regions": []}
  ],
  "packages": [
    {"model": "BRX-A100", "image": "home",
     "from_versions": ["A100XXU1AAA1/A100BRX1AAA1/A100XXU1AAA1/A100XXU1AAA1"],
     "version": "A100XXU2BBB2/A100BRX2BBB2/A100XXU2BBB2/A100XXU2BBB2",
     "os_version": "14", "logic_option": "0", "seed": 100},
    {"model": "BRX-A100", "image": "factory",
     "version": "A100XXU2BBB2/A100BRX2BBB2/A100XXU2BBB2/A100XXU2BBB2",
     "os_version": "14", "logic_option": "1", "logic_value": "k3Q9zT1mW7pX5rV2", "seed": 101},
    {"model": "BRX-B200", "image": "home", "sharing": true,
     "from_versions": ["B200XXU1AAA1/B200BRX1AAA1/B200XXU1AAA1/B200XXU1AAA1"],
     "version": "B200XXU3CCC3/B200BRX3CCC3/B200XXU3CCC3/B200XXU3CCC3",
     "os_version": "15", "logic_option": "1", "logic_value": "Zp4Lq8Rt2Wv6Yx0N", "seed": 200},
    {"model": "BRX-B200", "image": "factory", "sharing": true, "user_data": true,
     "version": "B200XXU3CCC3/B200BRX3CCC3/B200XXU3CCC3/B200XXU3CCC3",
     "os_version": "15", "logic_option": "0", "seed": 201},
    {"model": "BRX-S500", "image": "home", "content": "sparse", "size": 5368709120,
     "from_versions": ["S500XXU1AAA1/S500BRX1AAA1/S500XXU1AAA1/S500XXU1AAA1"],
     "version": "S500XXU2BBB2/S500BRX2BBB2/S500XXU2BBB2/S500XXU2BBB2"}
  ]
})";
    std::string error;
    auto c = parseCatalog(nlohmann::json::parse(kBuiltIn), &error);
    // If the embedded text failed validation, this returns an empty catalog and the error text is
    // not passed on.
    return c ? *c : Catalog{};
}

// Writes each model and package back under its document keys, plus derived values: binary size and
// CRC, the model's path, the key text and the file path.
nlohmann::json describeCatalog(const Catalog& catalog) {
    nlohmann::json out = {{"models", nlohmann::json::array()},
                          {"packages", nlohmann::json::array()}};
    for (const auto& m : catalog.models)
        out["models"].push_back({{"name", m.name},
                                 {"model_type", m.modelType},
                                 {"model_path", m.modelPath},
                                 {"regions", m.regions},
                                 {"display_name", m.displayName},
                                 {"in_device_list", m.listed},
                                 {"features",
                                  {{"kite", m.featureKite},
                                   {"wren", m.featureWren},
                                   {"driver", m.featureDriver},
                                   {"ksk", m.featureKsk},
                                   {"ksk_url", m.kskUrl}}}});
    for (const auto& p : catalog.packages) {
        nlohmann::json members = nlohmann::json::object();
        // Roles become object keys, so the order of the member list is not kept in the output.
        for (const auto& m : p.members) members[m.role] = m.name;
        // model_path is empty when the package's model is not in this catalog.
        const CatalogModel* model = catalog.findModel(p.model);
        out["packages"].push_back({{"model", p.model},
                                   {"image", p.factory ? "factory" : "home"},
                                   {"from_versions", p.fromVersions},
                                   {"version", p.version},
                                   {"logic_option", p.logicOption},
                                   {"logic_value", p.logicValue},
                                   {"sharing", p.sharing},
                                   {"user_data", p.userData},
                                   {"content", p.sparse           ? "sparse"
                                               : p.corruptArchive ? "corrupt_archive"
                                                                  : "archive"},
                                   {"binary_name", p.binaryName},
                                   {"binary_size", p.fileSize},
                                   {"binary_crc", p.crc32},
                                   {"model_path", model ? model->modelPath : ""},
                                   {"key_text", p.keyText()},
                                   {"members", members},
                                   {"file", p.filePath}});
    }
    return out;
}

}  // namespace brx::velasim
