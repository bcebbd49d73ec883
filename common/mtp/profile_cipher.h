#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "platform/bytes.h"

namespace brx::mtp {

// The folder the phone writes its profile into, and the salt of the profile key.
inline constexpr const char* kProfileFolderName = "FerrylinkProfile";
inline constexpr const char* kProfileSalt = "5c7a20f1e38b94d6";

// The nonce the phone answers, as text: 8 lower-case hexadecimal digits.
std::string profileNonceText(std::uint32_t nonce);
// AES-128 key: the first 16 bytes of SHA-256 over the salt followed by the nonce text.
Bytes profileKey(const std::string& nonceText);
// An encrypted profile file: the 16-byte initialisation vector, then AES-CBC (PKCS#7) of the
// document under the profile key.
Bytes encryptProfile(const Bytes& document, const std::string& nonceText, const Bytes& iv16);
// None when the file is shorter than 16 bytes or doesn't decrypt under the nonce's key.
std::optional<Bytes> decryptProfile(const Bytes& file, const std::string& nonceText);

}  // namespace brx::mtp
