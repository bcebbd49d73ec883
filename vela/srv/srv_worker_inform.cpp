// Inform and init transactions, and the nonce request they start with.
#include "common/xml/vela_xml_document.h"
#include "platform/archive.h"
#include "platform/log.h"
#include "platform/run_log.h"
#include "vela/common/auth_module.h"
#include "vela/common/event_tags.h"
#include "vela/common/request_security.h"
#include "vela/common/vela_cipher.h"
#include "vela/common/vela_log.h"
#include "vela/srv/inform_result.h"
#include "vela/srv/network_info.h"
#include "vela/srv/vela_srv_impl.h"
#include "vela/srv/vela_srv_worker.h"

namespace brx {

// Asks the server for a fresh nonce with a POST that has no body, authorized by
// authorizationForNonceRequest. Returns nullopt on a transport failure, on any status other than
// 200, or when the answer has no NONCE header; the caller turns nullopt into an empty nonce.
std::optional<std::string> VelaSrvWorker::downloadGenerateNonce() {
    srv::HttpRequest request;
    request.method = "POST";
    request.url = _manager->zuv_downloadgeneratenonce_url();
    request.headers = {{"Authorization", authorizationForNonceRequest()}};
    request.idleTimeoutSeconds = 15;
    vela::HVDLOG("\r\nHTTP HEADER(send) = \r\n%s", srv::describeHeaders(request.headers).c_str());
    // An empty body is logged, since the request carries none.
    vela::HVDLOG("\r\nHTTP BODY(send) = \r\n%s", "");
    auto response = srv::httpSend(request);
    if (response.transportFailed()) {
        logf("downloadGenerateNonce error : %s", response.error.c_str());
        return std::nullopt;
    }
    if (response.status != 200) {
        logf("downloadGenerateNonce fail %d", static_cast<int>(response.status));
        return std::nullopt;
    }
    for (const auto& [name, value] : response.headers)
        vela::HVDLOG("ZUV_DownloadGenerateNonce Header(recv): %s = %s", name.c_str(),
                     value.c_str());
    vela::HVDLOG("\r\nZUV_DownloadGenerateNonce Data(recv) =\r\n %s", response.body.c_str());
    // Only the header carries the nonce; the body is logged but never read.
    return srv::findHeader(response.headers, "NONCE");
}

// Decrypts the parameter dictionary, gets a nonce, sends the inform request and raises one INFO
// event for the location. Each failure has its own code, from -8 for missing parameters down to -2
// for an unusable answer, so the host can tell how far the call got. On status 200 the result is
// stored with addDownloadInfo before the success event is raised, and a later download for the
// same location reads it from there.
void VelaSrvWorker::VelaPluginRequestInfo(const Bytes& param) {
    vela::HVDLOG(">> VelaPluginRequestInfo %p, %p", (void*)this, (void*)_delegate.get());
    // A parameter that does not decrypt becomes an empty object, so every field below reads empty
    // and the call ends with -8.
    const auto dict = velaDecryptDictionary(param).value_or(nlohmann::json::object());
    const std::string locationId = jsonString(dict, param::LocationId);
    const std::string modelName = jsonString(dict, param::ModelName);
    const std::string version = jsonString(dict, param::Version);
    const std::string buyerCode = jsonString(dict, param::BuyerCode);
    const std::string localCode = jsonString(dict, param::LocalCode);
    const std::string imei = jsonString(dict, param::IMEI);
    const bool factoryBinary = jsonBool(dict, param::FactoryBinary);

    // Each early return goes through here, so the closing trace line is also written on failure
    // paths.
    auto fail = [&](int code) {
        raise(VELASERVER_INFO_FAIL, locationId, code);
        vela::HVDLOG("<< VelaPluginRequestInfo %p, %p", (void*)this, (void*)_delegate.get());
    };
    if (locationId.empty() || modelName.empty()) {
        vela::HVDLOG("%p downloadBinaryInform invalid parameter", (void*)this);
        return fail(-8);
    }

    // A failed nonce request does not stop the call by itself: the empty nonce still goes into the
    // request body, and only a missing signature from generateServerAuthenticationValue ends the
    // call, with -6.
    const std::string nonce = downloadGenerateNonce().value_or("");
    const auto signature = generateServerAuthenticationValue(nonce);
    ClientInfo client{_manager->pluginVersion(), _manager->zuvBinServiceMode(), getCurrentIP(),
                      getHWAddresses()};
    // The tests show this is empty when the version is neither empty nor made of four
    // '/'-separated parts, e.g. "A/B/C". That case reports -7, because the body is checked before
    // the signature.
    auto body = createBinaryInformRequest(modelName, version, buyerCode, localCode, imei,
                                          factoryBinary, nonce, client);
    if (!body) {
        vela::HVDLOG("%p downloadBinaryInform bad request", (void*)this);
        return fail(-7);
    }
    if (!signature) {
        vela::HVDLOG("%p downloadBinaryInform bad nonce", (void*)this);
        return fail(-6);
    }
    const std::string authorization = authorizationForInformAndInit(*signature);
    vela::HVDLOG("%p httpHeaderString = %s", (void*)this, authorization.c_str());
    auto response = post(_manager->zuv_downloadbinaryinform_url(), authorization, *body);
    if (response.transportFailed()) {
        vela::HVDLOG("%p downloadBinaryInform network error %s", (void*)this,
                     response.error.c_str());
        return fail(-5);
    }
    // An empty body counts as a bad status, since the XML answer below is required.
    if (response.body.empty() || response.status != 200) {
        vela::HVDLOG("%p downloadBinaryInform http error %d", (void*)this,
                     static_cast<int>(response.status));
        return fail(-4);
    }
    // The answer's own NONCE header, not the nonce that was sent, goes into the stored result, and
    // without it the answer is rejected with -3.
    const auto answerNonce = srv::findHeader(response.headers, "NONCE");
    if (answerNonce)
        vela::HVDLOG("%p downloadBinaryInform nonce(recv)\n %s", (void*)this, answerNonce->c_str());
    vela::HVDLOG("%p downloadBinaryInform data(recv)\n %s", (void*)this, response.body.c_str());
    if (!answerNonce) {
        vela::HVDLOG("%p downloadBinaryInform no nonce %s", (void*)this, response.body.c_str());
        return fail(-3);
    }
    auto answer = xml::parseXml(response.body);
    if (!answer) {
        vela::HVDLOG("%p downloadBinaryInform xml error %s", (void*)this, response.body.c_str());
        return fail(-2);
    }
    auto status = xml::getXmlValue(*answer, "VELAMsg/VELABody/Results/Status");
    if (status == "200") {
        nlohmann::json result = informResultFromAnswer(*answer, *answerNonce);
        // Names from the server become file names here and in the hosts: an answer that would
        // lead outside their folders is not usable.
        if (std::string key = unsafeNameInInformResult(result); !key.empty()) {
            logf("%p downloadBinaryInform unsafe %s in the answer", (void*)this, key.c_str());
            // Uses the same code as an answer that does not parse.
            return fail(-2);
        }
        vela::HVDLOG("%p binary inform result %s, %s", (void*)this, answerNonce->c_str(),
                     result.dump().c_str());
        _manager->addDownloadInfo(locationId, result);
        raise(VELASERVER_INFO_SUCCESS, locationId, result);
    } else {
        vela::HVDLOG("%p downloadBinaryInform status %s", (void*)this,
                     status.value_or("(null)").c_str());
        raise(VELASERVER_INFO_SUCCESS, locationId,
              status ? nlohmann::json(*status) : nlohmann::json());
    }
    vela::HVDLOG("<< VelaPluginRequestInfo %p, %p", (void*)this, (void*)_delegate.get());
}

// Sends the init transaction for a file named in an earlier inform result, signed with the given
// nonce. Returns false on an empty request, a missing signature, a transport failure, or an answer
// that is empty or not 200. On success a NONCE header in the answer replaces _initNonce; without
// one, _initNonce keeps its previous value and true is still returned.
bool VelaSrvWorker::downloadInit(const std::string& locationId, const std::string& localCode,
                                 const std::string& nonceValue, const std::string& modelType,
                                 const std::string& latestVersion, const std::string& fileName) {
    Bytes body = createBinaryInitRequest(modelType, latestVersion, fileName, localCode, nonceValue);
    if (body.empty()) {
        vela::HVDLOG("%p downloadInit invalid request", (void*)this);
        return false;
    }
    auto signature = generateServerAuthenticationValue(nonceValue);
    if (!signature) {
        vela::HVDLOG("%p downloadInit auth error", (void*)this);
        return false;
    }
    srv::HttpRequest request;
    request.method = "POST";
    request.url = _manager->zuv_downloadbinaryinit_url();
    request.headers = {{"Authorization", authorizationForInformAndInit(*signature)}};
    request.body = toString(body);
    // Headers and body can hold signatures and device data, so they are written only when debug
    // logging is on.
    if (debugLogging()) {  // whole messages only at the debug level
        logf("%p HTTP HEADER(send)\n%s", (void*)this, srv::describeHeaders(request.headers).c_str());
        logf("%p HTTP BODY(send)\n%s", (void*)this, request.body.c_str());
    }
    auto response = srv::httpSend(request);
    if (response.transportFailed()) {
        vela::HVDLOG("%p downloadInit network error %s", (void*)this, response.error.c_str());
        return false;
    }
    if (response.body.empty() || response.status != 200) {
        vela::HVDLOG("%p downloadInit http error %d, %s", (void*)this,
                     static_cast<int>(response.status), response.body.c_str());
        return false;
    }
    vela::HVDLOG("%p ZUV_DownloadBinaryInit(recv)\n %s", (void*)this, response.body.c_str());
    // A missing header is not a failure here.
    if (auto nonce = srv::findHeader(response.headers, "NONCE")) {
        _initNonce = *nonce;
        vela::HVDLOG("%p ZUV_DownloadBinaryInit nonce(recv)\n %s", (void*)this, nonce->c_str());
    }
    return true;
}

}  // namespace brx
