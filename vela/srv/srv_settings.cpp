/*
 * Turns the configuration and the flag folder into the plugin's SrvSettings. velaSrvEndpoints
 * picks the hosts and paths for a server kind; loadSettings adds the kind chosen from the folders
 * and the service mode from a flag file. velaSrvConfiguration reads the configuration from the
 * plugin bundle's Info.plist. Nothing is cached: each call rebuilds its result.
 */
#include "vela/srv/srv_settings.h"

#include "common/settings/configuration.h"
#include "common/settings/folders.h"
#include "platform/file_util.h"
#include "platform/plist.h"
#include "vela/common/plugin_bundle.h"

namespace brx {

SrvSettings velaSrvEndpoints(ServerKind kind, const Configuration& c) {
    SrvSettings s;
    // Production splits its hosts: nonce, log, inform and init go over https to the front server,
    // and only the binary comes from a separate host over http.
    if (kind == ServerKind::Production) {
        const std::string& front = c.productionFrontServer;
        s.zuv_downloadgeneratenonce_url =
            makeEndpoint("https", front, "ZUV_DownloadGenerateNonce.do");
        s.zuv_downloadlog_url = makeEndpoint("https", front, "ZUV_DownloadLog.do");
        s.zuv_downloadbinaryinform_url =
            makeEndpoint("https", front, "ZUV_DownloadBinaryInform.do");
        s.zuv_downloadbinaryinit_url =
            makeEndpoint("https", front, "ZUV_DownloadBinaryInitForMass.do");
        s.zuv_downloadbinary_url =
            makeEndpoint("http", c.productionBinaryServer, "ZUV_DownloadBinaryForMass.do");
        s.isRunningServer = true;
        return s;
    }
    // Any kind other than Production or Development falls through to the staging server. All five
    // endpoints then share one host, with the non-mass init and binary paths.
    const std::string& host =
        kind == ServerKind::Development ? c.developmentServer : c.stagingServer;
    s.zuv_downloadgeneratenonce_url = makeEndpoint("https", host, "ZUV_DownloadGenerateNonce.do");
    s.zuv_downloadlog_url = makeEndpoint("https", host, "ZUV_DownloadLog.do");
    s.zuv_downloadbinaryinform_url = makeEndpoint("https", host, "ZUV_DownloadBinaryInform.do");
    s.zuv_downloadbinaryinit_url = makeEndpoint("https", host, "ZUV_DownloadBinaryInit.do");
    s.zuv_downloadbinary_url = makeEndpoint("http", host, "ZUV_DownloadBinary.do");
    s.isRunningServer = false;
    return s;
}

SrvSettings loadSettings(const Folders& folders, const Configuration& config) {
    SrvSettings s = velaSrvEndpoints(chooseServerKind(folders), config);
    // The mode depends only on the flag's presence: "1" when the flag is present, "2" otherwise.
    std::string mode(folders.hasFlag(".binaryDownTestModeFlag") ? "1" : "2");
    s.zuvBinServiceMode = std::move(mode);
    return s;
}

Configuration velaSrvConfiguration() {
    std::string bundle = velaSrvBundlePath();
    // Outside a bundle there is nothing to read, so the default-constructed configuration is used.
    if (bundle.empty()) return Configuration{};
    auto info = readPlistFile(joinPath(bundle, "Contents/Info.plist"));
    // A missing or unreadable Info.plist still goes through fromInfoPlist, as an empty object, so
    // its defaults apply.
    return Configuration::fromInfoPlist(info ? *info : nlohmann::json::object());
}

}  // namespace brx
