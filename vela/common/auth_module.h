#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "platform/bytes.h"

namespace brx {

// The authentication module: a keyed transform of one 16-byte block (AES-128 of the block under a
// key that the parameter file "authparam.cli" holds in enciphered form).
class CAuthModule {
  public:
    CAuthModule() = default;
    ~CAuthModule();  // Destroy() must have been called; a still-attached context is logged
    CAuthModule(const CAuthModule&) = delete;
    CAuthModule& operator=(const CAuthModule&) = delete;

    // Codes of the create step.
    static constexpr int kParamFileUnreadable = -2;
    static constexpr int kParamFileMalformed = -3;
    static constexpr int kTransformUnavailable = -7;

    int Create(const std::string& path);
    bool FlagCreated() const;
    bool FlagInitialized() const;
    int AuthenticateData(const std::uint8_t* in, std::uint8_t* out);
    void Destroy();

  private:
    struct Context;
    Context* context_ = nullptr;
};

// One signature, loading the parameter file afresh: 0, or -1 (missing buffer, module not created
// and initialised), -4, -5, -6, or the create step's own code.
int AuthModule_AuthenticateData(const std::uint8_t* in, std::uint8_t* out);
int AuthModule_AuthenticateDataWithParamFile(const std::string& paramPath, const std::uint8_t* in,
                                             std::uint8_t* out);

// 32 lower-case hex digits signing a 16-character ASCII nonce; no value for another length or a
// failing module.
std::optional<std::string> generateServerAuthenticationValue(const std::string& nonce);
std::optional<std::string> generateServerAuthenticationValue(const std::string& nonce,
                                                             const std::string& paramPath);

// The parameter file's format, for the build and the server simulator.
bool writeAuthParamFile(const std::string& path, const Bytes& key16);
// The transform itself: AES-128 of the 16-byte block under the key.
std::optional<Bytes> authTransform(const Bytes& key16, const Bytes& block16);

}  // namespace brx
