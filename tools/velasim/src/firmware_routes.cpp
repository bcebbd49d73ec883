// The XML transactions: nonce, inform, init and download log.
#include <algorithm>
#include <ctime>

#include "tools/velasim/src/authorization.h"
#include "tools/velasim/src/field_checks.h"
#include "tools/velasim/src/messages.h"
#include "tools/velasim/src/simulator.h"
#include "vela/common/request_security.h"

namespace brx::velasim {

namespace {

// The Put field names of an inform request in their required order; fieldOrderError compares the
// whole list, so a missing, extra or moved field is refused.
const std::vector<std::string> kInformFields = {"ZUV_SW_TYPE",
                                                "ZUV_SW_VERSION",
                                                "DEVICE_FW_VERSION",
                                                "DEVICE_MODEL_NAME",
                                                "ACCESS_MODE",
                                                "DEVICE_BUYER_CODE",
                                                "DEVICE_LOCAL_CODE",
                                                "DEVICE_PDA_CODE1_VERSION",
                                                "DEVICE_CSC_CODE2_VERSION",
                                                "DEVICE_PHONE_FONT_VERSION",
                                                "DEVICE_CONTENTS_DATA_VERSION",
                                                "REPAIR_SUPPORT",
                                                "SECURITY_IP_ADDRESS",
                                                "BINARY_NATURE",
                                                "SECURITY_MAC_ADR",
                                                "DEVICE_IMEI_PUSH",
                                                "LOGIC_CHECK"};

// The Put field names an init request must carry, in this order.
const std::vector<std::string> kInitFields = {"DEVICE_MODEL_TYPE",        "DEVICE_LOCAL_CODE",
                                              "BINARY_VERSION",           "BINARY_FILE_NAME",
                                              "BINARY_DEVICE_LOCAL_CODE", "LOGIC_CHECK"};

// The Put field names a download log must carry, in this order.
const std::vector<std::string> kLogFields = {
    "LOG_DEVICE_MODEL_NAME",    "LOG_DEVICE_BUYER_CODE",  "LOG_DEVICE_LOCAL_CODE",
    "LOG_CURRENT_VERSION",      "LOG_LATEST_VERSION",     "LOG_UPGRADE_DATE",
    "LOG_ACCESS_MODE",          "LOG_UPGRADE_MODE",       "LOG_APP_VERSION",
    "LOG_RESULT_CODE",          "LOG_IMEI_NUMBER",        "LOG_WEB_DOWNLOAD_TIME",
    "LOG_UPDATE_DOWNLOAD_TIME", "LOG_TOTAL_DOWNLOAD_TIME"};

// Empty when the names match exactly; otherwise the message lists every wanted name rather than
// the first difference.
std::string fieldOrderError(const std::vector<std::string>& got,
                            const std::vector<std::string>& want) {
    if (got == want) return {};
    std::string text = "Put fields must be, in order:";
    for (const auto& w : want) text += " " + w;
    return text;
}

bool allHexUpper(const std::string& s) {
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

// Accepts only digits and exactly three dots; the size of each number is not checked.
bool isIpv4OrEmpty(const std::string& s) {
    if (s.empty()) return true;
    int dots = 0;
    for (char c : s) {
        if (c == '.')
            ++dots;
        else if (c < '0' || c > '9')
            return false;
    }
    return dots == 3;
}

// The value errors of an inform document that the server answers with the status "400".
std::string informValueError(const RequestDocument& doc, const std::string& nonce,
                             const std::string& pluginVersion) {
    // The checks run in this order and the first failure is returned; handleInform answers it as
    // status "400" inside an HTTP 200 XML answer.
    if (doc.value("ZUV_SW_TYPE") != "MAC VSM") return "ZUV_SW_TYPE must be \"MAC VSM\"";
    if (doc.value("ZUV_SW_VERSION") != pluginVersion)
        return "ZUV_SW_VERSION must be the server plugin's version " + pluginVersion;
    if (doc.value("DEVICE_MODEL_NAME").empty()) return "DEVICE_MODEL_NAME is empty";
    const std::string mode = doc.value("ACCESS_MODE");
    if (mode != "1" && mode != "2") return "ACCESS_MODE must be \"1\" or \"2\"";
    const std::string nature = doc.value("BINARY_NATURE");
    if (nature != "0" && nature != "1") return "BINARY_NATURE must be \"0\" or \"1\"";
    const std::string version = doc.value("DEVICE_FW_VERSION");
    const std::vector<std::string> partFields = {
        "DEVICE_PDA_CODE1_VERSION", "DEVICE_CSC_CODE2_VERSION", "DEVICE_PHONE_FONT_VERSION",
        "DEVICE_CONTENTS_DATA_VERSION"};
    const std::string repair = doc.value("REPAIR_SUPPORT");
    // With REPAIR_SUPPORT "0" the version is split into four parts that must equal the four part
    // fields in order, e.g. "A/B/C/D" needs PDA "A", CSC "B", font "C" and contents data "D".
    if (repair == "0") {
        auto parts = versionParts(version);
        if (!parts) return "DEVICE_FW_VERSION must have four parts joined by \"/\"";
        for (size_t i = 0; i < 4; ++i)
            if (doc.value(partFields[i]) != (*parts)[i])
                return partFields[i] + " must be part " + std::to_string(i + 1) +
                       " of DEVICE_FW_VERSION";
    } else if (repair == "1") {
        // With "1" the device reports no version: DEVICE_FW_VERSION must be 16 characters of 0-9
        // or A-F and all four part fields must be empty.
        if (version.size() != 16 || !allHexUpper(version))
            return "without a version DEVICE_FW_VERSION must be 16 characters of 0-9A-F";
        for (const auto& f : partFields)
            if (!doc.value(f).empty()) return f + " must be empty without a version";
    } else {
        return "REPAIR_SUPPORT must be \"0\" or \"1\"";
    }
    if (!isIpv4OrEmpty(doc.value("SECURITY_IP_ADDRESS")))
        return "SECURITY_IP_ADDRESS must be an IPv4 address or empty";
    if (!isMacAddressText(doc.value("SECURITY_MAC_ADR")))
        return "SECURITY_MAC_ADR must be empty or bytes of two capital hex digits joined by \":\"";
    if (!isBuyerCode(doc.value("DEVICE_BUYER_CODE")))
        return "DEVICE_BUYER_CODE must be two or three capital letters or digits";
    const std::string imei = doc.value("DEVICE_IMEI_PUSH");
    if (!imei.empty() && !isImei(imei)) return "DEVICE_IMEI_PUSH must be empty or an IMEI";
    // The logic check is recomputed from the firmware version and the nonce the request was signed
    // with, so the document is tied to that nonce.
    if (doc.value("LOGIC_CHECK") != makeLogicCheckWithKey(version, nonce))
        return "LOGIC_CHECK does not match DEVICE_FW_VERSION and the nonce";
    return {};
}

// "Name" = "MAC ZUV", "Ver" = "", then "Name"/"Ver" for WREN, KITE and VSM, the last with the
// server plugin's version.
bool validAppVersion(const nlohmann::json& parts, const std::string& pluginVersion) {
    // parts holds eight [key, value] pairs alternating Name and Ver for the four names below.
    const char* names[] = {"MAC ZUV", "WREN", "KITE", "VSM"};
    if (parts.size() != 8) return false;
    for (size_t i = 0; i < 4; ++i) {
        const auto& name = parts[2 * i];
        const auto& ver = parts[2 * i + 1];
        if (name[0] != "Name" || name[1] != names[i] || ver[0] != "Ver") return false;
    }
    // Index 1 is the Ver of "MAC ZUV", which must be empty, and index 7 the Ver of "VSM", which
    // must equal the plugin version; the Ver values of WREN and KITE are not compared.
    return parts[1][1] == "" && parts[7][1] == pluginVersion;
}

// The value errors of a download log document (HTTP 400).
std::string logValueError(const RequestDocument& doc) {
    // The date is checked against the clock at the time of each request.
    if (!isUpgradeDate(doc.value("LOG_UPGRADE_DATE"), std::time(nullptr)))
        return "LOG_UPGRADE_DATE must be the local time as yyyyMMddHHmmss";
    const std::string buyer = doc.value("LOG_DEVICE_BUYER_CODE");
    if (!buyer.empty() && !isBuyerCode(buyer))
        return "LOG_DEVICE_BUYER_CODE must be empty or two or three capital letters or digits";
    const std::string imei = doc.value("LOG_IMEI_NUMBER");
    // The number must be a 14- or 15-digit IMEI or exactly "EUTIMEI"; empty is refused here,
    // unlike in the inform check.
    if (imei != "EUTIMEI" && !isImei(imei))
        return "LOG_IMEI_NUMBER must be an IMEI, or \"EUTIMEI\" without one";
    return {};
}

// A model with an empty region list serves every sales code.
bool servesRegion(const CatalogModel& model, const std::string& region) {
    return model.regions.empty() ||
           std::find(model.regions.begin(), model.regions.end(), region) != model.regions.end();
}

}  // namespace

// Returns the first catalog package of the model on the asked factory side. A factory package
// always matches; a home package matches when it is the device's current version, has no
// fromVersions, or lists that version among them, so catalog order decides between several
// matches.
const CatalogPackage* Simulator::findInformPackage(const CatalogModel& model, bool factory,
                                                   const std::string& version) const {
    for (const auto& p : catalog_.packages) {
        if (p.model != model.name || p.factory != factory) continue;
        if (factory || p.version == version || p.fromVersions.empty() ||
            std::find(p.fromVersions.begin(), p.fromVersions.end(), version) !=
                p.fromVersions.end())
            return &p;
    }
    return nullptr;
}

// The package of the same model on the other factory side, preferring one with the same version,
// else the first one found; null when the model has packages on only one side.
const CatalogPackage* Simulator::twinPackage(const CatalogPackage& package) const {
    const CatalogPackage* any = nullptr;
    for (const auto& p : catalog_.packages) {
        if (p.model != package.model || p.factory == package.factory) continue;
        if (p.version == package.version) return &p;
        if (!any) any = &p;
    }
    return any;
}

void Simulator::handleNonce(const httplib::Request& req, httplib::Response& res) {
    Exchange ex = begin(req);
    if (answerInjectedStatus(ex, res)) return;
    // Authorization must carry exactly the signed field names, and every value must be empty
    // below, since there is no nonce to sign yet.
    auto auth = parseZuvAuthorization(req.get_header_value("Authorization"));
    if (!auth || auth->names() != signedFieldNames())
        return refuse(ex, res, 401, "the nonce request needs the empty ZUV Authorization");
    for (const auto& f : auth->fields)
        if (!f.second.empty()) return refuse(ex, res, 401, "nonce request fields must be empty");
    // The issued nonce is of kind Generated and bound to no package; handleInform accepts only
    // this kind.
    addNonce(ex, res, NonceKind::Generated, "");
    answerXml(ex, res, 200, answerDocument("200", {}, {}));
    finish(ex, res);
}

void Simulator::handleInform(const httplib::Request& req, httplib::Response& res) {
    Exchange ex = begin(req);
    if (answerInjectedStatus(ex, res)) return;
    std::string error;
    // Inform must be signed over a Generated nonce from the nonce route; issued keeps that nonce
    // for the logic check.
    auto issued = signedNonce(req, NonceKind::Generated, &error);
    if (!issued) return refuse(ex, res, 401, error);
    auto doc = parseRequestDocument(req.body, &error);
    if (!doc) return refuse(ex, res, 400, error);
    error = fieldOrderError(doc->fieldNames(), kInformFields);
    // Get is checked only when the field order passed, so the first error found wins; it must hold
    // CmdID "2" and nothing but LATEST_FW_VERSION.
    if (error.empty() && (!doc->hasGet || doc->getCmdId != "2" ||
                          doc->getFields != std::vector<std::string>{"LATEST_FW_VERSION"}))
        error = "Get must hold CmdID 2 and LATEST_FW_VERSION";
    if (!error.empty()) return refuse(ex, res, 400, error);

    // From here on, failures are not refusals: the answer stays HTTP 200 with "400" or "404"
    // inside the XML, and a new nonce is still issued.
    std::string status = "200";
    error = informValueError(*doc, issued->nonce, pluginVersion_);
    const CatalogPackage* package = nullptr;
    const CatalogModel* model = catalog_.findModel(doc->value("DEVICE_MODEL_NAME"));
    if (!error.empty()) {
        status = "400";
    } else if (!model || !servesRegion(*model, doc->value("DEVICE_LOCAL_CODE"))) {
        status = "404";
        error = "no firmware for this model and sales code";
    } else {
        // BINARY_NATURE "1" asks for the factory package, "0" for the home one.
        const bool factory = doc->value("BINARY_NATURE") == "1";
        package = findInformPackage(*model, factory, doc->value("DEVICE_FW_VERSION"));
        if (!package) {
            status = "404";
            error = "no firmware for this version";
        }
    }
    // Faults scoped to a package can only be taken once the package is known, so an injected
    // status scoped to it answers here.
    if (package) {
        takeFaults(ex, package->binaryName);
        if (answerInjectedStatus(ex, res)) return;
    }
    // An injected xml_status replaces the status; anything other than "200" drops the package, so
    // the answer carries no fields while the validation error is still logged.
    if (const Fault* f = findFault(ex.faults, "xml_status")) {
        status = f->xmlStatus;
        package = status == "200" ? package : nullptr;
    }

    std::vector<AnswerField> results, put;
    if (package) {
        const CatalogPackage* twin = twinPackage(*package);
        // Whichever side the package is on, the twin fills the other; when that side is missing
        // the logic option is "0" with an empty value.
        const CatalogPackage* home = package->factory ? twin : package;
        const CatalogPackage* factory = package->factory ? package : twin;
        const bool factorySupport = package->factory || twin;
        const std::string current = doc->value("DEVICE_FW_VERSION");
        auto currentParts = versionParts(current);
        // The last package of the model whose version equals the device's current one; it supplies
        // CURRENT_OS_VERSION, which is empty when there is none.
        const CatalogPackage* installed = nullptr;
        for (const auto& p : catalog_.packages)
            if (p.model == package->model && p.version == current) installed = &p;
        results.push_back({"LATEST_FW_VERSION", package->version});
        // CDNURL gives the download redirect base when one is set, as the download route uses it;
        // the PDA file falls back to the "home" member when the package has no "pda" member.
        put = {
            {"BINARY_NAME", package->binaryName},
            {"BINARY_BYTE_SIZE", std::to_string(package->fileSize)},
            {"BINARY_CRC", std::to_string(package->crc32)},
            {"DEVICE_MODEL_NAME", model->name},
            {"DEVICE_MODEL_TYPE", model->modelType},
            {"CURRENT_DISPLAY_VERSION", currentParts ? (*currentParts)[0] : ""},
            {"LATEST_DISPLAY_VERSION", package->displayVersion},
            {"CURRENT_OS_VERSION", installed ? installed->osVersion : ""},
            {"LATEST_OS_VERSION", package->osVersion},
            {"CDNURL", downloadRedirect_.empty() ? cdnUrl_ : downloadRedirect_},
            {"FACTORY_SUPPORT", factorySupport ? "1" : "0"},
            {"MODEL_PATH", model->modelPath},
            {"DEVICE_BOOT_FILE", package->memberName("boot")},
            {"DEVICE_PDA_CODE1_FILE",
             package->memberName(package->memberName("pda").empty() ? "home" : "pda")},
            {"DEVICE_CSC_CODE2_FILE", package->memberName("csc")},
            {"DEVICE_PHONE_FONT_FILE", package->memberName("font")},
            {"DEVICE_PIT_FILE", package->memberName("pit")},
            {"LOGIC_OPTION_HOME", home ? home->logicOption : "0"},
            {"LOGIC_VALUE_HOME", home ? home->logicValue : ""},
            {"LOGIC_OPTION_FACTORY", factory ? factory->logicOption : "0"},
            {"LOGIC_VALUE_FACTORY", factory ? factory->logicValue : ""},
            {"SHARING_BINARY", package->sharing ? "1" : "0", true},
            {"DEVICE_CSC_HOME_FILE", package->memberName("csc_home"), true},
            {"USER_DATA_BINARY", package->userData ? "1" : "0", true},
            {"DEVICE_USER_DATA_FILE", package->memberName("user_data"), true},
        };
        ex.entry["binary"] = package->binaryName;
    }
    // The Inform nonce is bound to the offered binary name, empty without a package; handleInit
    // refuses an init that names another package.
    addNonce(ex, res, NonceKind::Inform, package ? package->binaryName : "");
    answerXml(ex, res, 200, answerDocument(status, results, put));
    finish(ex, res, error);
}

void Simulator::handleInit(const httplib::Request& req, httplib::Response& res) {
    Exchange ex = begin(req);
    if (answerInjectedStatus(ex, res)) return;
    std::string error;
    // Init must be signed over a nonce issued by an inform answer.
    auto issued = signedNonce(req, NonceKind::Inform, &error);
    if (!issued) return refuse(ex, res, 401, error);
    auto doc = parseRequestDocument(req.body, &error);
    if (!doc) return refuse(ex, res, 400, error);
    if (doc->hasGet) return refuse(ex, res, 400, "the init request has no Get");
    error = fieldOrderError(doc->fieldNames(), kInitFields);
    if (!error.empty()) return refuse(ex, res, 400, error);
    const std::string name = doc->value("BINARY_FILE_NAME");
    // The logic check over the file name and that nonce comes before the catalog lookup, so a
    // wrong check gets 400 even for an unknown name.
    if (doc->value("LOGIC_CHECK") != makeLogicCheckWithFileName(name, issued->nonce))
        return refuse(ex, res, 400, "LOGIC_CHECK does not match BINARY_FILE_NAME and the nonce");
    const CatalogPackage* package = catalog_.findByBinaryName(name);
    if (!package) return refuse(ex, res, 404, "no package named " + name);
    ex.entry["binary"] = name;
    // Package-scoped faults are taken only after the name is found, so an unknown name always gets
    // 404.
    takeFaults(ex, name);
    if (answerInjectedStatus(ex, res)) return;
    // This check comes after fault injection, so an injected status answers even when the nonce
    // was issued for another package.
    if (issued->binaryName != name)
        return refuse(ex, res, 403, "the inform answer of this nonce named another package");
    const CatalogModel* model = catalog_.findModel(package->model);
    if (doc->value("BINARY_VERSION") != package->version)
        return refuse(ex, res, 400, "BINARY_VERSION is not the package's version");
    if (doc->value("DEVICE_MODEL_TYPE") != model->modelType)
        return refuse(ex, res, 400, "DEVICE_MODEL_TYPE is not the package's model type");
    const std::string region = doc->value("DEVICE_LOCAL_CODE");
    // Both sales codes must be equal and served by the model; a model without regions accepts any
    // code.
    if (region != doc->value("BINARY_DEVICE_LOCAL_CODE") || !servesRegion(*model, region))
        return refuse(ex, res, 400,
                      "DEVICE_LOCAL_CODE and BINARY_DEVICE_LOCAL_CODE must name a "
                      "sales code of the model");
    std::string status = "200";
    // Unlike inform, an injected status here keeps the Init nonce, which is still issued and bound
    // to the name.
    if (const Fault* f = findFault(ex.faults, "xml_status")) status = f->xmlStatus;
    // The production download accepts only an Init nonce and refuses it for any other package.
    addNonce(ex, res, NonceKind::Init, name);
    answerXml(ex, res, 200, answerDocument(status, {}, {}));
    finish(ex, res);
}

void Simulator::handleLog(const httplib::Request& req, httplib::Response& res) {
    Exchange ex = begin(req);
    if (answerInjectedStatus(ex, res)) return;
    // The log request signs a nonce the client chose itself: the header must carry the five log
    // field names, the fixed nc, type and realm, and a 16-character nonce.
    auto auth = parseZuvAuthorization(req.get_header_value("Authorization"));
    if (!auth || auth->names() != logFieldNames())
        return refuse(ex, res, 401,
                      "Authorization fields must be nonce, signature, nc, type, realm");
    if (auth->get("nc") != "00000001" || auth->get("type") != "auth" ||
        auth->get("realm") != "interface")
        return refuse(ex, res, 401,
                      "Authorization must carry nc \"00000001\", type \"auth\" and "
                      "realm \"interface\"");
    if (auth->get("nonce").size() != 16)
        return refuse(ex, res, 401, "the client nonce must have 16 characters");
    std::string error;
    auto doc = parseRequestDocument(req.body, &error);
    if (!doc) return refuse(ex, res, 400, error);
    if (doc->hasGet) return refuse(ex, res, 400, "the log request has no Get");
    error = fieldOrderError(doc->fieldNames(), kLogFields);
    if (!error.empty()) return refuse(ex, res, 400, error);
    // The signature is checked after the body is parsed because it covers LOG_LATEST_VERSION from
    // the document.
    if (auth->get("signature") !=
        logDigestSignature(auth->get("nonce"), doc->value("LOG_LATEST_VERSION")))
        return refuse(ex, res, 401, "the digest signature does not match");
    if (!validAppVersion(doc->appVersion, pluginVersion_))
        return refuse(ex, res, 400,
                      "LOG_APP_VERSION must hold Name and Ver for MAC ZUV (empty "
                      "Ver), WREN, KITE and VSM (the server plugin's version " +
                          pluginVersion_ + "), in this order");
    error = logValueError(*doc);
    if (!error.empty()) return refuse(ex, res, 400, error);
    // Only logs that pass every check are recorded, with the raw header, raw body and parsed
    // fields, as /_control/logs returns them.
    journal_.addLog({{"authorization", req.get_header_value("Authorization")},
                     {"body", req.body},
                     {"fields", doc->fieldsJson()}});
    std::string status = "200";
    // An injected xml_status changes only the answer; the log has already been recorded above.
    if (const Fault* f = findFault(ex.faults, "xml_status")) status = f->xmlStatus;
    answerXml(ex, res, 200, answerDocument(status, {}, {}));
    finish(ex, res);
}

}  // namespace brx::velasim
