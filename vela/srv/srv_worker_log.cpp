// Download log upload.
#include "platform/archive.h"
#include "platform/clock.h"
#include "vela/common/event_tags.h"
#include "vela/common/request_security.h"
#include "vela/common/vela_cipher.h"
#include "vela/common/vela_log.h"
#include "vela/srv/vela_srv_impl.h"
#include "vela/srv/vela_srv_worker.h"

namespace brx {

// Reads the download log fields from the decrypted parameter and raises one SENDLOG event for the
// location: -3 when a required field is empty, -1 when sendDownloadLog fails, and success with an
// empty string otherwise.
void VelaSrvWorker::VelaPluginSendLog(const Bytes& param) {
    vela::HVDLOG(">> VelaPluginSendLog %p, %p", (void*)this, (void*)_delegate.get());
    // A parameter that does not decrypt reads as all fields empty, which ends in -3.
    const auto dict = velaDecryptDictionary(param).value_or(nlohmann::json::object());
    auto text = [&](const char* key) { return jsonString(dict, key); };
    DownloadLogFields f;
    f.modelName = text(param::ModelName);
    f.buyerCode = text(param::BuyerCode);
    f.localCode = text(param::LocalCode);
    f.curVersion = text(param::Version);
    f.latestVersion = text(param::LatestVersion);
    // The access mode comes from the manager's service mode, not from the caller.
    f.accessMode = _manager->zuvBinServiceMode();
    f.upgradeMode = text(param::UpgradeMode);
    f.wrenVersion = text(param::WrenVersion);
    f.kiteVersion = text(param::KiteVersion);
    f.resultCode = text(param::ResultCode);
    f.imei = text(param::IMEI);
    f.webDownloadTime = text(param::WebDownloadTime);
    f.updateDownloadTime = text(param::UpdateDownloadTime);
    f.totalDownloadTime = text(param::TotalDownloadTime);
    const std::string locationId = text(param::LocationId);

    // Buyer code, local code, current version, IMEI and the three times may be empty. The location
    // id is not checked either, so an empty one is used as it is in the event.
    if (f.modelName.empty() || f.upgradeMode.empty() || f.wrenVersion.empty() ||
        f.kiteVersion.empty() || f.resultCode.empty() || f.latestVersion.empty()) {
        vela::HVDLOG("%p VelaPluginSendLog invalid parameter", (void*)this);
        raise(VELASERVER_SENDLOG_FAIL, locationId, -3);
    } else if (sendDownloadLog(f)) {
        raise(VELASERVER_SENDLOG_SUCCESS, locationId, "");
    } else {
        raise(VELASERVER_SENDLOG_FAIL, locationId, -1);
    }
    vela::HVDLOG("<< VelaPluginSendLog %p, %p", (void*)this, (void*)_delegate.get());
}

// Signs and posts one download log. The signature is built locally from a new random client nonce,
// so no nonce request goes to the server first; the client nonce and the signature both go into
// the authorization header. Returns false on an empty request body, a transport failure, or an
// answer that is empty or not 200.
bool VelaSrvWorker::sendDownloadLog(const DownloadLogFields& f) {
    vela::HVDLOG("%p sendDownloadLog %s, %s, %s, %s, %s, %s, %s, %s, %s, %s", (void*)this,
                 f.modelName.c_str(), f.buyerCode.c_str(), f.localCode.c_str(),
                 f.curVersion.c_str(), f.latestVersion.c_str(), f.accessMode.c_str(),
                 f.upgradeMode.c_str(), f.wrenVersion.c_str(), f.kiteVersion.c_str(),
                 f.resultCode.c_str());
    // Made anew for each call, so two sends of the same log carry different signatures.
    const std::string clientNonce = getRandomString(16);
    const std::string ha1 = getMD5Hash("auth:" + clientNonce + ":00000001");
    // The second hash ties the signature to the latest version, which is one of the required
    // fields.
    const std::string ha2 = getMD5Hash("interface:" + f.latestVersion);
    const std::string signature = getMD5Hash(ha1 + ":ZUV:" + ha2);

    // The upgrade date is the manager clock's current time, as formatted by formatUpgradeDate.
    Bytes body = createDownloadLogRequest(f, _manager->pluginVersion(),
                                          formatUpgradeDate(_manager->clock().now()));
    if (body.empty()) {
        vela::HVDLOG("%p sendDownloadLog invalid request", (void*)this);
        return false;
    }
    const std::string authorization = authorizationForLog(clientNonce, signature);
    vela::HVDLOG("%p httpHeaderString = %s", (void*)this, authorization.c_str());
    auto response = post(_manager->zuv_downloadlog_url(), authorization, body);
    if (response.transportFailed()) {
        vela::HVDLOG("%p sendDownloadLog network error %s", (void*)this, response.error.c_str());
        return false;
    }
    if (response.body.empty() || response.status != 200) {
        vela::HVDLOG("%p sendDownloadLog status %d", (void*)this,
                     static_cast<int>(response.status));
        return false;
    }
    vela::HVDLOG("%p sendDownloadLog response\n%s", (void*)this, response.body.c_str());
    return true;
}

}  // namespace brx
