// Parameter blobs cross from the host into the plugins.
#include <cstddef>
#include <cstdint>

#include "vela/common/vela_cipher.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    brx::Bytes bytes(data, data + size);
    brx::velaDecryptDictionary(bytes);
    // Also the archive behind the cipher: encrypt the input and decode it as a blob.
    if (auto blob = brx::velaEncrypt(bytes)) brx::velaDecryptDictionary(*blob);
    return 0;
}
