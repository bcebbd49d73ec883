/*
 * Turns the flag-file server choice and the configured hosts into full endpoint URLs.
 * chooseServerKind picks development, staging or production from Folders. The two table functions
 * pick the matching host and build each URL through makeEndpoint, which passes every result
 * through applyServerBaseOverride so BRX_SERVER_BASE_URL can redirect all of them at once.
 */
#include "common/settings/endpoints.h"

#include <cstdlib>

#include "common/settings/configuration.h"
#include "common/settings/folders.h"

namespace brx {

ServerKind chooseServerKind(const Folders& folders) {
    if (folders.hasFlag(".developmentServerFlag")) return ServerKind::Development;
    if (folders.hasFlag(".stagingServerFlag")) return ServerKind::Staging;
    return ServerKind::Production;
}

std::string applyServerBaseOverride(const std::string& url) {
    const char* base = std::getenv("BRX_SERVER_BASE_URL");
    // An empty variable counts as unset.
    if (!base || !*base) return url;
    std::string b = base;
    while (!b.empty() && b.back() == '/') b.pop_back();
    // Path and query of the original: everything from the first '/' after "scheme://host".
    auto schemeEnd = url.find("://");
    size_t hostStart = schemeEnd == std::string::npos ? 0 : schemeEnd + 3;
    auto pathStart = url.find('/', hostStart);
    std::string rest = pathStart == std::string::npos ? "/" : url.substr(pathStart);
    return b + rest;
}

std::string extraCertificateAuthorityFile() {
    const char* ca = std::getenv("BRX_CA_FILE");
    // An empty variable yields the same empty result as an unset one.
    return ca ? ca : "";
}

std::string makeEndpoint(const std::string& scheme, const std::string& host,
                         const std::string& path) {
    // The '/' is added here, so path is given without a leading slash.
    return applyServerBaseOverride(scheme + "://" + host + "/" + path);
}

FirmwareEndpoints applicationFirmwareEndpoints(ServerKind kind, const Configuration& c) {
    const bool prod = kind == ServerKind::Production;
    const std::string& host = kind == ServerKind::Development ? c.developmentServer
                              : kind == ServerKind::Staging   ? c.stagingServer
                                                              : c.productionFrontServer;
    FirmwareEndpoints e;
    e.zuv_downloadgeneratenonce_url = makeEndpoint("https", host, "ZUV_DownloadGenerateNonce.do");
    e.zuv_downloadlog_url = makeEndpoint("https", host, "ZUV_DownloadLog.do");
    e.zuv_downloadbinaryinform_url = makeEndpoint("https", host, "ZUV_DownloadBinaryInform.do");
    e.zuv_downloadbinaryinit_url = makeEndpoint("https", host, "ZUV_DownloadBinaryInit.do");
    // Outside production only the binary download uses plain http; the nonce, log, inform and init
    // calls stay on https.
    e.zuv_downloadbinary_url = makeEndpoint(prod ? "https" : "http", host, "ZUV_DownloadBinary.do");
    e.isRunningServer = prod;
    return e;
}

ApplicationEndpoints applicationServerEndpoints(ServerKind kind, const Configuration& c) {
    const bool prod = kind == ServerKind::Production;
    const std::string& host = kind == ServerKind::Development ? c.applicationDevelopmentServer
                              : kind == ServerKind::Staging   ? c.applicationStagingServer
                                                              : c.applicationProductionServer;
    ApplicationEndpoints e;
    e.zuv_downloadapplicationinform_url =
        makeEndpoint("https", host, "ZUV_DownloadApplicationInform.do");
    e.zuv_downloadapplicationinit_url =
        makeEndpoint("https", host, "ZUV_DownloadApplicationInit.do");
    e.zuv_downloadapplication_url =
        makeEndpoint(prod ? "https" : "http", host, "ZUV_DownloadApplication.do");
    return e;
}

}  // namespace brx
