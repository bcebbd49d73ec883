#include "tools/velasim/src/certificates.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdio.h>
#include <unistd.h>

#include <memory>

#include "platform/file_util.h"

namespace brx::velasim {

namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

// Ten years counted as 365-day years.
constexpr long kValiditySeconds = 10L * 365 * 24 * 3600;

Key newKey() {
    // On failure the Key holds null, which ensureTlsFiles checks.
    return Key(EVP_EC_gen("P-256"), EVP_PKEY_free);
}

bool addExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // Passing the issuer lets extensions such as the authority key identifier be taken from the
    // issuer certificate; for the self-signed CA the issuer is the certificate itself.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) return false;
    bool ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

Cert makeCertificate(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey,
                     bool authority) {
    Cert cert(X509_new(), X509_free);
    if (!cert) return Cert(nullptr, X509_free);
    // The value 2 selects X.509 v3, which the extensions below require.
    X509_set_version(cert.get(), 2);
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    // Clearing the top bit keeps the 128-bit random serial positive when read as a DER INTEGER.
    serial[0] &= 0x7F;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    // notBefore lies one hour in the past, so the certificate is already valid when written.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), kValiditySeconds);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("velasim"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    // With no issuer the certificate names and signs itself with its own key, which makes it the
    // root.
    X509* signer = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    bool ok = true;
    if (authority) {
        ok = addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE") &&
             addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign") &&
             addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
    } else {
        ok = addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE") &&
             addExtension(cert.get(), signer, NID_key_usage,
                          "critical,digitalSignature,keyEncipherment") &&
             addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth") &&
             addExtension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost") &&
             addExtension(cert.get(), signer, NID_subject_key_identifier, "hash") &&
             addExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
    }
    // A failed extension or a failed signature yields an empty Cert, which ensureTlsFiles reports
    // as an error.
    if (!ok || X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256()) <= 0)
        return Cert(nullptr, X509_free);
    return cert;
}

// Writes through a temporary file and a rename, so another simulator starting on the same
// state folder reads either nothing or whole files.
template <typename Write>
bool writePem(const std::string& path, Write write) {
    // The process id in the temporary name keeps two simulators on one folder from writing into
    // the same temporary file.
    std::string tmp = path + ".tmp" + std::to_string(getpid());
    FILE* f = fopen(tmp.c_str(), "wb");
    if (!f) return false;
    bool ok = write(f);
    // fclose runs even after a failed write so the handle is closed, and its result counts because
    // buffered data is flushed there.
    ok = fclose(f) == 0 && ok;
    if (ok) ok = rename(tmp.c_str(), path.c_str()) == 0;
    // On any failure the temporary file is removed and the previous file at path stays as it was.
    if (!ok) unlink(tmp.c_str());
    return ok;
}

bool loads(const std::string& certPath, const std::string& keyPath) {
    FILE* f = fopen(certPath.c_str(), "rb");
    if (!f) return false;
    X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
    fclose(f);
    if (!cert) return false;
    // Only expiry is checked: a notAfter in the future counts as usable.
    bool valid = X509_cmp_current_time(X509_get0_notAfter(cert)) > 0;
    X509_free(cert);
    if (keyPath.empty()) return valid;
    f = fopen(keyPath.c_str(), "rb");
    if (!f) return false;
    // Only whether a private key can be read matters; it is not matched against the certificate.
    EVP_PKEY* key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    fclose(f);
    EVP_PKEY_free(key);
    return valid && key;
}

}  // namespace

bool ensureTlsFiles(const std::string& stateDir, TlsFiles* files, std::string* error) {
    std::string dir = joinPath(stateDir, "tls");
    files->caCert = joinPath(dir, "ca.pem");
    files->serverCert = joinPath(dir, "server.pem");
    files->serverKey = joinPath(dir, "server-key.pem");
    // Reuse needs the CA certificate and the server certificate both unexpired and the server key
    // readable; anything else regenerates everything.
    if (loads(files->caCert, "") && loads(files->serverCert, files->serverKey)) return true;
    if (!makeDirectories(dir)) {
        *error = "cannot create " + dir;
        return false;
    }
    // Both keys are new on every regeneration, so the CA changes too and clients trusting the old
    // ca.pem must load the new one.
    Key caKey = newKey(), serverKey = newKey();
    if (!caKey || !serverKey) {
        *error = "cannot make P-256 keys";
        return false;
    }
    Cert ca = makeCertificate(caKey.get(), "velasim test CA", nullptr, nullptr, true);
    if (!ca) {
        *error = "cannot make the CA certificate";
        return false;
    }
    Cert server = makeCertificate(serverKey.get(), "127.0.0.1", ca.get(), caKey.get(), false);
    if (!server) {
        *error = "cannot make the server certificate";
        return false;
    }
    // The && chain stops at the first failed write, and files already renamed into place stay
    // there.
    bool ok = writePem(joinPath(dir, "ca-key.pem"),
                       [&](FILE* f) {
                           return PEM_write_PrivateKey(f, caKey.get(), nullptr, nullptr, 0, nullptr,
                                                       nullptr) == 1;
                       }) &&
              writePem(files->serverKey,
                       [&](FILE* f) {
                           return PEM_write_PrivateKey(f, serverKey.get(), nullptr, nullptr, 0,
                                                       nullptr, nullptr) == 1;
                       }) &&
              writePem(files->serverCert,
                       [&](FILE* f) { return PEM_write_X509(f, server.get()) == 1; }) &&
              writePem(files->caCert, [&](FILE* f) { return PEM_write_X509(f, ca.get()) == 1; });
    if (!ok) *error = "cannot write the certificates into " + dir;
    return ok;
}

}  // namespace brx::velasim
