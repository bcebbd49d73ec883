#pragma once
#include <optional>
#include <string>

#include "platform/bytes.h"

namespace brx {

// One-shot AES in ECB mode, PKCS#7 padding unless `pad` is false (then the input must be whole
// blocks). The key is 16, 24 or 32 bytes. No value when the cipher fails (bad padding included).
std::optional<Bytes> aesEcbEncrypt(const Bytes& key, const Bytes& data, bool pad = true);
std::optional<Bytes> aesEcbDecrypt(const Bytes& key, const Bytes& data, bool pad = true);
// AES in CBC mode with PKCS#7 padding; the first 16 bytes of `iv` are used.
std::optional<Bytes> aesCbcEncrypt(const Bytes& key, const Bytes& iv, const Bytes& data);
std::optional<Bytes> aesCbcDecrypt(const Bytes& key, const Bytes& iv, const Bytes& data);

// Streaming AES-128 ECB decryption without padding, for large files: feed whole blocks.
class AesEcbStreamDecryptor {
  public:
    explicit AesEcbStreamDecryptor(const Bytes& key16);
    ~AesEcbStreamDecryptor();
    AesEcbStreamDecryptor(const AesEcbStreamDecryptor&) = delete;
    AesEcbStreamDecryptor& operator=(const AesEcbStreamDecryptor&) = delete;
    bool ok() const { return ctx_ != nullptr; }
    // Decrypts `size` bytes (a multiple of 16) from `in` into `out` (which may be `in` itself);
    // false on a cipher failure.
    bool update(const std::uint8_t* in, size_t size, std::uint8_t* out);

  private:
    void* ctx_ = nullptr;
};

Bytes md5(const Bytes& data);
Bytes sha256(const Bytes& data);
// Two lower-case hex digits per byte.
std::string lowerHex(const Bytes& data);
// Lower-case hex of the digest.
std::string md5Hex(const std::string& text);

// The key as the helpers use it: the text copied into a zero-filled 17-byte buffer, first 16 bytes.
Bytes keyFromText(const std::string& text);

}  // namespace brx
