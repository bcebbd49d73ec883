/*
 * Derives a per-nonce AES key and wraps a profile document as IV plus ciphertext. The nonce is
 * written as eight hex digits, hashed after the salt and cut to a 16-byte key, which
 * encryptProfile and decryptProfile both use.
 */
#include "common/mtp/profile_cipher.h"

#include <cstdio>

#include "common/crypto/log_encryption.h"

namespace brx::mtp {

std::string profileNonceText(std::uint32_t nonce) {
    char buf[16];
    // Example: nonce 0x1A2B becomes 00001a2b, zero-padded to eight lower-case digits.
    std::snprintf(buf, sizeof buf, "%08x", nonce);
    return buf;
}

Bytes profileKey(const std::string& nonceText) {
    Bytes digest = SHA256(std::string(kProfileSalt) + nonceText);
    // SHA-256 gives 32 bytes; keeping the first 16 yields an AES-128 key.
    digest.resize(16);
    return digest;
}

Bytes encryptProfile(const Bytes& document, const std::string& nonceText, const Bytes& iv16) {
    Bytes out(iv16.begin(), iv16.begin() + 16);
    auto cipher = ZDRijndael::encrypt(document, profileKey(nonceText), iv16);
    if (cipher) out.insert(out.end(), cipher->begin(), cipher->end());
    return out;
}

std::optional<Bytes> decryptProfile(const Bytes& file, const std::string& nonceText) {
    // The first 16 bytes are the IV; a file of exactly 16 bytes leaves an empty ciphertext for the
    // decryptor to judge.
    if (file.size() < 16) return std::nullopt;
    const Bytes iv(file.begin(), file.begin() + 16);
    const Bytes cipher(file.begin() + 16, file.end());
    return ZDRijndael::decrypt(cipher, profileKey(nonceText), iv);
}

}  // namespace brx::mtp
