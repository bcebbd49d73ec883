#pragma once
#include <string>

namespace brx {

struct Configuration;
struct Folders;

enum class ServerKind { Development, Staging, Production };

// The server set chosen by the flag files: development wins over staging; none gives production.
ServerKind chooseServerKind(const Folders& folders);

// "scheme://host/path" with the test override applied.
std::string makeEndpoint(const std::string& scheme, const std::string& host,
                         const std::string& path);

// When BRX_SERVER_BASE_URL is set (for example "http://127.0.0.1:18080"), it replaces the scheme,
// host and port of the URL and keeps the path and query. Otherwise the URL is returned as it is.
std::string applyServerBaseOverride(const std::string& url);
// An extra certificate authority file to trust (BRX_CA_FILE), or empty.
std::string extraCertificateAuthorityFile();

struct FirmwareEndpoints {
    std::string zuv_downloadgeneratenonce_url;
    std::string zuv_downloadlog_url;
    std::string zuv_downloadbinaryinform_url;
    std::string zuv_downloadbinaryinit_url;
    std::string zuv_downloadbinary_url;
    bool isRunningServer = false;
};
// The applications' firmware endpoint table (the same paths on every server).
FirmwareEndpoints applicationFirmwareEndpoints(ServerKind kind, const Configuration& config);

struct ApplicationEndpoints {
    std::string zuv_downloadapplicationinform_url;
    std::string zuv_downloadapplicationinit_url;
    std::string zuv_downloadapplication_url;
};
ApplicationEndpoints applicationServerEndpoints(ServerKind kind, const Configuration& config);

}  // namespace brx
