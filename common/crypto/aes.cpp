/*
 * Wraps the OpenSSL EVP interface for one-shot AES in ECB and CBC modes, a streaming AES-128 ECB
 * decryptor, MD5 and SHA-256 digests, lower-case hex and a key built from text. The key length
 * picks the cipher variant, and one routine, runCipher, serves both directions and both modes,
 * turning any OpenSSL failure into an empty optional.
 */
#include "common/crypto/aes.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <memory>

namespace brx {
namespace {

// A key of any other length yields null, which runCipher turns into no value.
const EVP_CIPHER* ecbCipher(size_t keyLen) {
    switch (keyLen) {
        case 16:
            return EVP_aes_128_ecb();
        case 24:
            return EVP_aes_192_ecb();
        case 32:
            return EVP_aes_256_ecb();
        default:
            return nullptr;
    }
}

const EVP_CIPHER* cbcCipher(size_t keyLen) {
    switch (keyLen) {
        case 16:
            return EVP_aes_128_cbc();
        case 24:
            return EVP_aes_192_cbc();
        case 32:
            return EVP_aes_256_cbc();
        default:
            return nullptr;
    }
}

// The deleter frees the context on every early return from runCipher.
struct CtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

// iv is null for ECB; pad switches PKCS#7 padding, which is needed on decryption so that wrong
// padding is caught.
std::optional<Bytes> runCipher(const EVP_CIPHER* cipher, const Bytes& key, const std::uint8_t* iv,
                               const Bytes& data, bool encrypt, bool pad) {
    if (!cipher) return std::nullopt;
    std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return std::nullopt;
    if (EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key.data(), iv, encrypt ? 1 : 0) != 1)
        return std::nullopt;
    EVP_CIPHER_CTX_set_padding(ctx.get(), pad ? 1 : 0);
    // Encryption with padding adds up to one block, so the output gets 16 bytes of headroom;
    // Update writes len bytes, Final writes the rest after them.
    Bytes out(data.size() + 16);
    int len = 0, fin = 0;
    if (EVP_CipherUpdate(ctx.get(), out.data(), &len, data.data(), static_cast<int>(data.size())) !=
        1)
        return std::nullopt;
    // Final fails on wrong padding when decrypting, or on an input that is not whole blocks when
    // padding is off.
    if (EVP_CipherFinal_ex(ctx.get(), out.data() + len, &fin) != 1) return std::nullopt;
    // Shrinks the buffer to the bytes actually produced, for example 16 + 16 = 32 for a 16-byte
    // input with padding.
    out.resize(static_cast<size_t>(len + fin));
    return out;
}

Bytes digest(const EVP_MD* md, const Bytes& data) {
    // The buffer starts at the largest digest size and is then cut to the reported length: 16 for
    // MD5, 32 for SHA-256.
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &len, md, nullptr);
    out.resize(len);
    return out;
}

}  // namespace

std::optional<Bytes> aesEcbEncrypt(const Bytes& key, const Bytes& data, bool pad) {
    return runCipher(ecbCipher(key.size()), key, nullptr, data, true, pad);
}

std::optional<Bytes> aesEcbDecrypt(const Bytes& key, const Bytes& data, bool pad) {
    return runCipher(ecbCipher(key.size()), key, nullptr, data, false, pad);
}

std::optional<Bytes> aesCbcEncrypt(const Bytes& key, const Bytes& iv, const Bytes& data) {
    // OpenSSL reads 16 bytes of IV for AES-CBC, so a shorter vector is refused and any bytes past
    // 16 are ignored.
    if (iv.size() < 16) return std::nullopt;
    return runCipher(cbcCipher(key.size()), key, iv.data(), data, true, true);
}

std::optional<Bytes> aesCbcDecrypt(const Bytes& key, const Bytes& iv, const Bytes& data) {
    if (iv.size() < 16) return std::nullopt;
    return runCipher(cbcCipher(key.size()), key, iv.data(), data, false, true);
}

AesEcbStreamDecryptor::AesEcbStreamDecryptor(const Bytes& key16) {
    // On a wrong key size or a failed init ctx_ stays null, and ok() reports it.
    if (key16.size() != 16) return;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (!ctx) return;
    if (EVP_DecryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key16.data(), nullptr) != 1) {
        EVP_CIPHER_CTX_free(ctx);
        return;
    }
    // Without padding, each update returns exactly as many bytes as it was given, with nothing
    // held back for a final call.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    ctx_ = ctx;
}

AesEcbStreamDecryptor::~AesEcbStreamDecryptor() {
    if (ctx_) EVP_CIPHER_CTX_free(static_cast<EVP_CIPHER_CTX*>(ctx_));
}

bool AesEcbStreamDecryptor::update(const std::uint8_t* in, size_t size, std::uint8_t* out) {
    // Only whole blocks are accepted, and the output length must equal the input: 32 bytes in give
    // 32 bytes out.
    if (!ctx_ || size % 16 != 0) return false;
    int len = 0;
    return EVP_DecryptUpdate(static_cast<EVP_CIPHER_CTX*>(ctx_), out, &len, in,
                             static_cast<int>(size)) == 1 &&
           static_cast<size_t>(len) == size;
}

Bytes md5(const Bytes& data) {
    return digest(EVP_md5(), data);
}
Bytes sha256(const Bytes& data) {
    return digest(EVP_sha256(), data);
}

std::string lowerHex(const Bytes& data) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(data.size() * 2);
    for (std::uint8_t b : data) {
        // High nibble first: 0xA5 gives "a5".
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::string md5Hex(const std::string& text) {
    return lowerHex(md5(toBytes(text)));
}

Bytes keyFromText(const std::string& text) {
    // Copies at most 16 characters into a zero-filled key: "abc" gives 61 62 63 followed by 13
    // zero bytes, and longer text is cut at 16.
    Bytes key(16, 0);
    for (size_t i = 0; i < 16 && i < text.size(); ++i) key[i] = static_cast<std::uint8_t>(text[i]);
    return key;
}

}  // namespace brx
