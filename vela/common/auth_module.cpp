/*
 * Loads a 16-byte key from a parameter file and uses it to sign 16-byte blocks through a
 * CAuthModule whose life is Create, then AuthenticateData, then Destroy. Create reads the file,
 * checks its size and magic prefix, deciphers the key and keeps it in a heap Context whose flags
 * tell how far Create got. The free functions build a fresh module for each call, so each
 * signature rereads the file; generateServerAuthenticationValue wraps them for an ASCII nonce and
 * returns hex.
 */
#include "vela/common/auth_module.h"

#include <cstring>

#include "common/crypto/aes.h"
#include "platform/file_util.h"
#include "platform/log.h"
#include "vela/common/plugin_bundle.h"
#include "vela/common/vela_cipher.h"

namespace brx {
namespace {

// "authparam.cli": the 8-byte magic, then the 16-byte key enciphered with the fixed cipher key.
constexpr char kMagic[] = "BRXAUTH1";
constexpr size_t kMagicSize = 8;

std::optional<Bytes> readAuthParamKey(const std::string& path, int& code) {
    auto data = readFile(path);
    if (!data) {
        code = CAuthModule::kParamFileUnreadable;
        return std::nullopt;
    }
    // The file must be the magic plus 32 enciphered bytes, 40 in all; any other size or prefix is
    // malformed before deciphering is tried.
    if (data->size() != kMagicSize + 32 || std::memcmp(data->data(), kMagic, kMagicSize) != 0) {
        code = CAuthModule::kParamFileMalformed;
        return std::nullopt;
    }
    // Deciphering must yield exactly 16 bytes, the key size authTransform requires.
    auto key = velaDecrypt(Bytes(data->begin() + kMagicSize, data->end()));
    if (!key || key->size() != 16) {
        code = CAuthModule::kParamFileMalformed;
        return std::nullopt;
    }
    code = 0;
    return key;
}

}  // namespace

struct CAuthModule::Context {
    std::uint8_t created = 0;
    std::uint8_t initialized = 0;
    struct Transform {
        Bytes key;
        Bytes input;
        Bytes output;
    };
    Transform* transform = nullptr;
};

CAuthModule::~CAuthModule() {
    if (context_) {
        logLine("CAuthModule destroyed without Destroy()");
        Destroy();
    }
}

int CAuthModule::Create(const std::string& path) {
    // A second Create on a live module, or an empty path, returns 0 without loading a key.
    if (context_ || path.empty()) return 0;
    context_ = new Context;
    context_->created = 1;
    context_->transform = new (std::nothrow) Context::Transform;
    // On a failure from here on, the context stays attached with created set but initialized
    // clear; Destroy releases it.
    if (!context_->transform) return kTransformUnavailable;
    int code = 0;
    auto key = readAuthParamKey(path, code);
    if (!key) return code;
    context_->transform->key = std::move(*key);
    context_->initialized = 1;
    return 0;
}

bool CAuthModule::FlagCreated() const {
    return context_ && context_->created;
}

bool CAuthModule::FlagInitialized() const {
    return context_ && context_->initialized;
}

int CAuthModule::AuthenticateData(const std::uint8_t* in, std::uint8_t* out) {
    // Returns -4 until Create has loaded a key; then reads exactly 16 bytes from in and writes
    // exactly 16 to out.
    if (!FlagInitialized()) return -4;
    if (!in || !out) return -1;
    Context::Transform& t = *context_->transform;
    t.input.assign(in, in + 16);  // feed
    if (t.input.size() != 16) return -5;
    auto result = authTransform(t.key, t.input);  // transform
    if (!result) return -6;
    t.output = std::move(*result);
    if (t.output.size() != 16) return -5;  // read
    std::memcpy(out, t.output.data(), 16);
    return 0;
}

void CAuthModule::Destroy() {
    if (!context_) return;
    delete context_->transform;
    delete context_;
    context_ = nullptr;
}

int AuthModule_AuthenticateDataWithParamFile(const std::string& paramPath, const std::uint8_t* in,
                                             std::uint8_t* out) {
    CAuthModule module;
    int rc = module.Create(paramPath);
    // Create's 0 alone is not enough, since it also returns 0 for an empty path; the flags must
    // show the key was loaded, else -1.
    if (rc == 0 && !(module.FlagCreated() && module.FlagInitialized())) rc = -1;
    if (rc == 0) rc = module.AuthenticateData(in, out);
    // Runs on every path, so the destructor's log line never fires here.
    module.Destroy();
    return rc;
}

int AuthModule_AuthenticateData(const std::uint8_t* in, std::uint8_t* out) {
    std::string bundle = velaSrvBundlePath();
    // With no bundle found the path is empty, which ends as -1 above.
    std::string path = bundle.empty() ? "" : joinPath(bundle, "Contents/Resources/authparam.cli");
    return AuthModule_AuthenticateDataWithParamFile(path, in, out);
}

static std::optional<std::string> signNonce(const std::string& nonce,
                                            int (*sign)(const std::string&, const std::uint8_t*,
                                                        std::uint8_t*),
                                            const std::string& path) {
    // Only 16 bytes with the top bit clear pass, one character per block byte; a 17-character or
    // non-ASCII nonce yields no value and a log line.
    if (nonce.size() != 16 ||
        std::any_of(nonce.begin(), nonce.end(), [](char c) { return c & 0x80; })) {
        logf("generateServerAuthenticationValue fail %s", nonce.c_str());
        return std::nullopt;
    }
    std::uint8_t out[16];
    int rc = sign(path, reinterpret_cast<const std::uint8_t*>(nonce.data()), out);
    if (rc != 0) {
        logf("generateServerAuthenticationValue: could not authenticate %d", rc);
        return std::nullopt;
    }
    return velaHexEncode(Bytes(out, out + 16));
}

std::optional<std::string> generateServerAuthenticationValue(const std::string& nonce,
                                                             const std::string& paramPath) {
    return signNonce(nonce, AuthModule_AuthenticateDataWithParamFile, paramPath);
}

std::optional<std::string> generateServerAuthenticationValue(const std::string& nonce) {
    return signNonce(
        nonce,
        [](const std::string&, const std::uint8_t* in, std::uint8_t* out) {
            return AuthModule_AuthenticateData(in, out);
        },
        "");
}

bool writeAuthParamFile(const std::string& path, const Bytes& key16) {
    if (key16.size() != 16) return false;
    auto enc = velaEncrypt(key16);
    if (!enc) return false;
    std::string data(kMagic, kMagicSize);
    data.append(enc->begin(), enc->end());
    return writeFileAtomically(path, toBytes(data));
}

std::optional<Bytes> authTransform(const Bytes& key16, const Bytes& block16) {
    if (key16.size() != 16 || block16.size() != 16) return std::nullopt;
    return aesEcbEncrypt(key16, block16, false);
}

}  // namespace brx
