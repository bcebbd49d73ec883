#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/at/at_device_info.h"
#include "platform/bytes.h"

namespace brx::wren {

// The maker's MTP extension as the phone describes it in its device information.
struct MtpExtensionCheck {
    enum class Outcome { Supported, NotSupported, Missing };
    Outcome outcome = Outcome::Missing;
    std::string item;     // the item that holds the token ("halvard.example:2.0")
    std::string version;  // its second part, when supported
};

// Blanks removed, split at ";", the first item holding `token`, split at ":" into exactly two
// parts: supported when the extension id is 6, its version 100 and the second part reads as a
// number of at least 2.0.
MtpExtensionCheck checkHalvardExtension(const std::string& description,
                                        std::uint32_t vendorExtensionId,
                                        std::uint16_t vendorExtensionVersion,
                                        const std::string& token);

// The leading number of a text, as the platform's text-to-number conversion reads it ("2.0b"
// reads 2.0, "abc" 0).
double leadingNumber(const std::string& text);

// The identity dictionary of a cached "DeviceInfo.xml": "BASE", "CON" ("MTP"), "HIDVER", "IMEI"
// (normalised to 14 digits), "MN", "PN", "VER", in this order; the first missing value ends the
// list. Empty for a document that doesn't parse.
at::DeviceProperties identityFromDeviceProfile(const Bytes& xml);
// "Deviceinfo/PlatformVersion" of a "DeviceInfo.xml".
std::optional<std::string> platformVersionFromDeviceProfile(const Bytes& xml);

// The model name the phone reports, without the maker's "HALVARD-" prefix (when more follows).
std::string modelNameWithoutPrefix(const std::string& name);
// Phone paths ("/<model>/<storage>/<folder>/..."): the components between the slashes.
std::vector<std::string> phonePathComponents(const std::string& path);
bool equalsIgnoringCase(const std::string& a, const std::string& b);
// The name a profile file is cached under: ".exml" becomes ".xml"; other names stay.
std::string cachedProfileName(const std::string& name);
bool isEncryptedProfileName(const std::string& name);

}  // namespace brx::wren
