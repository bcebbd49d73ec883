#pragma once
#include <deque>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <unordered_map>

#include "platform/bytes.h"

namespace brx::velasim {

// Which answer handed the nonce out; each request accepts only the kind that precedes it:
// inform signs a nonce of the nonce request, init one of an inform answer, a production
// download one of an init answer.
enum class NonceKind { Generated, Inform, Init };

struct IssuedNonce {
    std::string nonce;
    NonceKind kind = NonceKind::Generated;
    std::string binaryName;  // inform and init answers: the package they describe
    bool used = false;       // a nonce of the nonce request signs one inform only
};

// The nonces the server handed out, and their signatures under the shared key. A nonce of the
// nonce request is good for one inform; the nonces of inform and init answers stay valid (a
// download may run its init again with the same inform nonce, and resume with the same init
// nonce). The oldest are forgotten past a limit.
class NonceRegistry {
  public:
    explicit NonceRegistry(Bytes authKey, size_t limit = 100000);

    // A fresh 16-character nonce of [A-Za-z0-9], remembered with its kind.
    std::string issue(NonceKind kind, const std::string& binaryName = {});
    // A random text of another length that is not remembered (the wrong-length fault).
    std::string unregistered(size_t length);

    // The remembered nonce of that kind whose signature is `signature`.
    std::optional<IssuedNonce> findBySignature(const std::string& signature, NonceKind kind) const;
    std::optional<IssuedNonce> find(const std::string& nonce) const;
    // Marks the nonce used; false when it already was (or is unknown).
    bool use(const std::string& nonce);
    // 32 lower-case hex digits: the authentication transform of the 16 nonce bytes.
    std::optional<std::string> sign(const std::string& nonce) const;

  private:
    std::string randomText(size_t length);

    Bytes key_;
    size_t limit_;
    mutable std::mutex mutex_;
    std::mt19937_64 random_;
    std::deque<std::string> order_;
    std::unordered_map<std::string, IssuedNonce> byNonce_;
    std::unordered_map<std::string, std::string> bySignature_;
};

}  // namespace brx::velasim
