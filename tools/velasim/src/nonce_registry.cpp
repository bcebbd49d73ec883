/*
 * Remembers issued nonces under one mutex. issue draws a unique 16-character nonce and stores it
 * by text and by the lower-case hex of its authentication transform. It also queues the nonce in
 * issue order, and past the limit the oldest nonces leave both maps. Lookups by signature also
 * check the kind, and use lets a nonce be claimed once.
 */
#include "tools/velasim/src/nonce_registry.h"

#include "common/crypto/log_encryption.h"
#include "vela/common/auth_module.h"

namespace brx::velasim {

namespace {
std::string lowerHex(const Bytes& b) {
    return hexEncode(b).value_or("");
}
}  // namespace

NonceRegistry::NonceRegistry(Bytes authKey, size_t limit)
    : key_(std::move(authKey)), limit_(limit), random_(std::random_device{}()) {}

std::string NonceRegistry::randomText(size_t length) {
    static const char* letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string out;
    // The modulus 62 matches the length of the alphabet above, so each draw indexes one of its
    // characters.
    for (size_t i = 0; i < length; ++i) out += letters[random_() % 62];
    return out;
}

std::string NonceRegistry::issue(NonceKind kind, const std::string& binaryName) {
    std::lock_guard lock(mutex_);
    std::string nonce;
    // Redraws until the nonce is not already remembered, so the keys of byNonce_ stay unique.
    do nonce = randomText(16);
    while (byNonce_.count(nonce));
    auto signature = authTransform(key_, Bytes(nonce.begin(), nonce.end()));
    byNonce_[nonce] = {nonce, kind, binaryName};
    // If the transform fails, the nonce is still remembered but can never be found by signature.
    if (signature) bySignature_[lowerHex(*signature)] = nonce;
    order_.push_back(nonce);
    while (order_.size() > limit_) {
        const std::string& old = order_.front();
        // The signature key is recomputed from the old nonce, because only the nonce itself is
        // queued.
        if (auto s = authTransform(key_, Bytes(old.begin(), old.end())))
            bySignature_.erase(lowerHex(*s));
        byNonce_.erase(old);
        order_.pop_front();
    }
    return nonce;
}

std::string NonceRegistry::unregistered(size_t length) {
    std::lock_guard lock(mutex_);
    return randomText(length);
}

std::optional<IssuedNonce> NonceRegistry::findBySignature(const std::string& signature,
                                                          NonceKind kind) const {
    std::lock_guard lock(mutex_);
    auto s = bySignature_.find(signature);
    if (s == bySignature_.end()) return std::nullopt;
    auto n = byNonce_.find(s->second);
    if (n == byNonce_.end() || n->second.kind != kind) return std::nullopt;
    return n->second;
}

std::optional<IssuedNonce> NonceRegistry::find(const std::string& nonce) const {
    std::lock_guard lock(mutex_);
    auto n = byNonce_.find(nonce);
    if (n == byNonce_.end()) return std::nullopt;
    return n->second;
}

bool NonceRegistry::use(const std::string& nonce) {
    std::lock_guard lock(mutex_);
    auto n = byNonce_.find(nonce);
    if (n == byNonce_.end() || n->second.used) return false;
    n->second.used = true;
    return true;
}

std::optional<std::string> NonceRegistry::sign(const std::string& nonce) const {
    // Takes no lock because it reads only the key; a text of any other length, such as one from
    // unregistered, gets no signature.
    if (nonce.size() != 16) return std::nullopt;
    auto out = authTransform(key_, Bytes(nonce.begin(), nonce.end()));
    if (!out) return std::nullopt;
    return lowerHex(*out);
}

}  // namespace brx::velasim
