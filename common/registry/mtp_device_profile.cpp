/*
 * Helpers for a phone reached over MTP. They check the maker's vendor extension in the device
 * description, build the identity dictionary and platform version from a cached "DeviceInfo.xml",
 * and handle model names, phone paths and profile file names. split backs both the extension check
 * and the path parsing.
 */
#include "common/registry/mtp_device_profile.h"

#include <cctype>
#include <charconv>

#include "common/registry/imei.h"
#include "common/xml/vela_xml_document.h"

namespace brx::wren {

namespace {

// Empty parts are kept: "a;;b" gives "a", "", "b", and an empty text gives one empty part.
std::vector<std::string> split(const std::string& text, char sep) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(sep, start);
        parts.push_back(
            text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) return parts;
        start = at + 1;
    }
}

}  // namespace

double leadingNumber(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    double value = 0;
    const char* first = text.data() + i;
    // std::from_chars neither skips whitespace nor accepts '+', so both are stepped over here; "
    // +2.5x" reads 2.5. If nothing parses, value stays 0.
    if (i < text.size() && text[i] == '+') ++first;
    std::from_chars(first, text.data() + text.size(), value);
    return value;
}

MtpExtensionCheck checkHalvardExtension(const std::string& description,
                                        std::uint32_t vendorExtensionId,
                                        std::uint16_t vendorExtensionVersion,
                                        const std::string& token) {
    std::string compact;
    for (char c : description) {
        // Blanks inside items are dropped too, so "a b:2.0" becomes "ab:2.0".
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') compact.push_back(c);
    }
    MtpExtensionCheck check;
    for (const auto& item : split(compact, ';')) {
        // An empty token matches nothing, so the outcome stays Missing.
        if (token.empty() || item.find(token) == std::string::npos) continue;
        check.item = item;
        // The first item holding the token decides the result, even when that result is
        // NotSupported.
        check.outcome = MtpExtensionCheck::Outcome::NotSupported;
        const auto parts = split(item, ':');
        // For example, "halvard.example:2.0" splits into two parts and 2.0 ≥ 2.0, so it is
        // Supported with version "2.0". "x:1.9" or "x:2:0" (three parts) stays NotSupported.
        if (parts.size() == 2 && vendorExtensionId == 6 && vendorExtensionVersion == 100 &&
            leadingNumber(parts[1]) >= 2.0) {
            check.outcome = MtpExtensionCheck::Outcome::Supported;
            check.version = parts[1];
        }
        return check;
    }
    return check;
}

at::DeviceProperties identityFromDeviceProfile(const Bytes& xml) {
    at::DeviceProperties props;
    auto doc = xml::parseXml(xml);
    if (!doc) return props;
    // "CON" has no path and is always set to "MTP" once the loop reaches it.
    const std::pair<const char*, const char*> fields[] = {
        {"BASE", "Deviceinfo/BaseModel"},       {"CON", nullptr},
        {"HIDVER", "Deviceinfo/HiddenVersion"}, {"IMEI", "Deviceinfo/IMEI"},
        {"MN", "Deviceinfo/ModelName"},         {"PN", "Deviceinfo/PhoneNumber"},
        {"VER", "Deviceinfo/Version"}};
    for (const auto& [key, path] : fields) {
        if (!path) {
            props[key] = "MTP";
            continue;
        }
        auto value = xml::getXmlValue(*doc, path);
        // If "BaseModel" is missing the result is empty; any later key after a missing one is
        // absent as well.
        if (!value) break;
        props[key] = std::string(key) == "IMEI" ? imeiNormalized(*value) : *value;
    }
    return props;
}

std::optional<std::string> platformVersionFromDeviceProfile(const Bytes& xml) {
    auto doc = xml::parseXml(xml);
    if (!doc) return std::nullopt;
    return xml::getXmlValue(*doc, "Deviceinfo/PlatformVersion");
}

std::string modelNameWithoutPrefix(const std::string& name) {
    static const std::string prefix = "HALVARD-";
    // The name must be strictly longer than the prefix, so "HALVARD-" alone is returned unchanged.
    if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0)
        return name.substr(prefix.size());
    return name;
}

std::vector<std::string> phonePathComponents(const std::string& path) {
    std::vector<std::string> out;
    for (auto& part : split(path, '/')) {
        // A terminating zero character is not part of a name.
        const size_t zero = part.find('\0');
        // Everything from the first zero character on is dropped.
        if (zero != std::string::npos) part.resize(zero);
        // Empty components from leading, doubled or trailing slashes are dropped: "/a//b/" gives
        // "a", "b".
        if (!part.empty()) out.push_back(part);
    }
    return out;
}

bool equalsIgnoringCase(const std::string& a, const std::string& b) {
    // Compares byte by byte with std::tolower, so only single-byte letters fold.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

bool isEncryptedProfileName(const std::string& name) {
    const size_t dot = name.rfind('.');
    // The check is case-sensitive, and dot > 0 keeps a bare ".exml" from counting.
    return dot != std::string::npos && dot > 0 && name.substr(dot + 1) == "exml";
}

std::string cachedProfileName(const std::string& name) {
    if (!isEncryptedProfileName(name)) return name;
    // "p.exml" becomes "p.xml".
    return name.substr(0, name.rfind('.')) + ".xml";
}

}  // namespace brx::wren
