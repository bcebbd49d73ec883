#pragma once
#include <string>

namespace brx::velasim {

// The simulator's own test certificate authority and the server certificate it signs for
// 127.0.0.1 (IP subject alternative name) and "localhost", as PEM files in "<state>/tls".
struct TlsFiles {
    std::string caCert;
    std::string serverCert;
    std::string serverKey;
};

// Reuses the files when all of them are present and load, else makes new ones (P-256 keys,
// ten years). False with `error` set on failure.
bool ensureTlsFiles(const std::string& stateDir, TlsFiles* files, std::string* error);

}  // namespace brx::velasim
