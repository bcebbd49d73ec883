// Hex texts and cipher blobs arrive from state files and parameter blobs.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/crypto/log_encryption.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    brx::hexDecode(text);
    brx::LogEncryption::decodeHexString(text);
    brx::LogEncryption::aesDecryptString(text);
    brx::Bytes bytes(data, data + size);
    if (auto plain = brx::AES128Decrypt(bytes)) {
        auto again = brx::AES128Encrypt(*plain);
        if (!again || *again != bytes) __builtin_trap();
    }
    return 0;
}
