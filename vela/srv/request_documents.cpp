/*
 * Builds the XML request bodies sent to the firmware server: the inform request, the init request
 * and the download log, plus the date text that the log carries. Each builder starts a document
 * with beginPut, which adds a Put command numbered 1 under the envelope. It then appends data
 * fields in a fixed order and returns the pretty-printed serialization. Only the inform request
 * adds a sibling Get command numbered 2, and only it can fail, when its version text does not
 * split into four parts. The inform and init requests each carry a LOGIC_CHECK built from the
 * nonce: inform keys it with the firmware version, init with the file name.
 */
#include "vela/srv/request_documents.h"

#include <ctime>

#include "common/xml/vela_xml_document.h"
#include "platform/log.h"
#include "vela/common/request_security.h"
#include "vela/common/vela_log.h"

namespace brx {
namespace {

// Splits on every '/', keeping empty pieces. "A/B/C/D" gives four parts, "A//C/D" also gives four
// with an empty second one, and "A/B/C/" gives four with an empty last one. The final piece is
// taken with end == npos, so substr runs to the end of the string.
std::vector<std::string> splitVersion(const std::string& version) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        size_t end = version.find('/', start);
        parts.push_back(version.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return parts;
}

// The Put node is returned, and its parent is the envelope node, which createBinaryInformRequest
// reaches through put.parent() to add its Get command.
pugi::xml_node beginPut(pugi::xml_document& doc) {
    auto put = xml::makeVelaEnvelope(doc).append_child("Put");
    xml::appendTextElement(put, "CmdID", "1");
    return put;
}

}  // namespace

std::optional<Bytes> createBinaryInformRequest(
    const std::string& modelName, const std::string& version, const std::string& buyerCode,
    const std::string& localCode, const std::string& imei, bool factoryBinary,
    const std::string& nonceValue, const ClientInfo& client) {
    vela::HVDLOG("%p createBinaryInformRequest %s, %s, %s, %s, %s, %d", (void*)pthread_self(),
                 modelName.c_str(), version.c_str(), buyerCode.c_str(), localCode.c_str(),
                 imei.c_str(), factoryBinary ? 1 : 0);
    // Starts as four empty strings, so an empty version still fills the four version fields below,
    // with empty text.
    std::vector<std::string> parts(4);
    std::string fwVersion = version;
    // An empty version means the phone's version is unknown. That case sends REPAIR_SUPPORT "1"
    // and a generated DEVICE_FW_VERSION in place of the real one.
    const std::string repairSupport(version.empty() ? "1" : "0");
    if (!version.empty()) {
        parts = splitVersion(version);
        // Anything other than exactly four parts refuses the whole request, because the fields
        // below index parts[0] to parts[3].
        if (parts.size() != 4) {
            vela::HVDLOG("%p createBinaryInformRequest invalid version: %s", (void*)pthread_self(),
                         version.c_str());
            return std::nullopt;
        }
    } else {
        fwVersion = makeAlphaNumber16();
    }
    // Computed from fwVersion after the substitution, so with an empty version the check matches
    // the generated value that is actually sent.
    std::string logicCheck = makeLogicCheckWithKey(fwVersion, nonceValue);

    pugi::xml_document doc;
    auto put = beginPut(doc);
    xml::appendDataField(put, "ZUV_SW_TYPE", "MAC VSM");
    xml::appendDataField(put, "ZUV_SW_VERSION", client.pluginVersion);
    xml::appendDataField(put, "DEVICE_FW_VERSION", fwVersion);
    xml::appendDataField(put, "DEVICE_MODEL_NAME", modelName);
    xml::appendDataField(put, "ACCESS_MODE", client.accessMode);
    xml::appendDataField(put, "DEVICE_BUYER_CODE", buyerCode);
    xml::appendDataField(put, "DEVICE_LOCAL_CODE", localCode);
    xml::appendDataField(put, "DEVICE_PDA_CODE1_VERSION", parts[0]);
    xml::appendDataField(put, "DEVICE_CSC_CODE2_VERSION", parts[1]);
    xml::appendDataField(put, "DEVICE_PHONE_FONT_VERSION", parts[2]);
    xml::appendDataField(put, "DEVICE_CONTENTS_DATA_VERSION", parts[3]);
    xml::appendDataField(put, "REPAIR_SUPPORT", repairSupport);
    xml::appendDataField(put, "SECURITY_IP_ADDRESS", client.ipAddress);
    xml::appendDataField(put, "BINARY_NATURE", factoryBinary ? "1" : "0");
    xml::appendDataField(put, "SECURITY_MAC_ADR", client.macAddress);
    xml::appendDataField(put, "DEVICE_IMEI_PUSH", imei);
    xml::appendDataField(put, "LOGIC_CHECK", logicCheck);
    // Get is a sibling of Put under the same envelope, not a child of it. It carries the next
    // command number and asks for the latest firmware version.
    auto get = put.parent().append_child("Get");
    xml::appendTextElement(get, "CmdID", "2");
    get.append_child("LATEST_FW_VERSION");
    return xml::serializePretty(doc);
}

Bytes createBinaryInitRequest(const std::string& modelType, const std::string& latestVersion,
                              const std::string& fileName, const std::string& localCode,
                              const std::string& nonceValue) {
    vela::HVDLOG("%p createBinaryInitRequest %s, %s, %s, %s, %s", (void*)pthread_self(),
                 modelType.c_str(), latestVersion.c_str(), fileName.c_str(), localCode.c_str(),
                 nonceValue.c_str());
    pugi::xml_document doc;
    auto put = beginPut(doc);
    xml::appendDataField(put, "DEVICE_MODEL_TYPE", modelType);
    xml::appendDataField(put, "DEVICE_LOCAL_CODE", localCode);
    xml::appendDataField(put, "BINARY_VERSION", latestVersion);
    xml::appendDataField(put, "BINARY_FILE_NAME", fileName);
    // localCode is sent twice, under DEVICE_LOCAL_CODE and BINARY_DEVICE_LOCAL_CODE. Unlike the
    // inform request, the logic check here is keyed by the file name.
    xml::appendDataField(put, "BINARY_DEVICE_LOCAL_CODE", localCode);
    xml::appendDataField(put, "LOGIC_CHECK", makeLogicCheckWithFileName(fileName, nonceValue));
    return xml::serializePretty(doc);
}

Bytes createDownloadLogRequest(const DownloadLogFields& f, const std::string& pluginVersion,
                               const std::string& upgradeDate) {
    pugi::xml_document doc;
    auto put = beginPut(doc);
    xml::appendDataField(put, "LOG_DEVICE_MODEL_NAME", f.modelName);
    xml::appendDataField(put, "LOG_DEVICE_BUYER_CODE", f.buyerCode);
    xml::appendDataField(put, "LOG_DEVICE_LOCAL_CODE", f.localCode);
    xml::appendDataField(put, "LOG_CURRENT_VERSION", f.curVersion);
    xml::appendDataField(put, "LOG_LATEST_VERSION", f.latestVersion);
    xml::appendDataField(put, "LOG_UPGRADE_DATE", upgradeDate);
    xml::appendDataField(put, "LOG_ACCESS_MODE", f.accessMode);
    xml::appendDataField(put, "LOG_UPGRADE_MODE", f.upgradeMode);
    // A single Data element holds all four Name/Ver pairs in the listed order, each Name directly
    // followed by its Ver. The first entry always sends an empty version.
    auto data = put.append_child("LOG_APP_VERSION").append_child("Data");
    for (const auto& [name, version] : {std::pair<std::string, std::string>{"MAC ZUV", ""},
                                        {"WREN", f.wrenVersion},
                                        {"KITE", f.kiteVersion},
                                        {"VSM", pluginVersion}}) {
        xml::appendTextElement(data, "Name", name);
        xml::appendTextElement(data, "Ver", version);
    }
    xml::appendDataField(put, "LOG_RESULT_CODE", f.resultCode);
    // An empty IMEI is replaced by the fixed placeholder text, so the field is never sent empty.
    xml::appendDataField(put, "LOG_IMEI_NUMBER", f.imei.empty() ? "EUTIMEI" : f.imei);
    xml::appendDataField(put, "LOG_WEB_DOWNLOAD_TIME", f.webDownloadTime);
    xml::appendDataField(put, "LOG_UPDATE_DOWNLOAD_TIME", f.updateDownloadTime);
    xml::appendDataField(put, "LOG_TOTAL_DOWNLOAD_TIME", f.totalDownloadTime);
    return xml::serializePretty(doc);
}

std::string formatUpgradeDate(double secondsSinceEpoch) {
    // The cast truncates the fractional seconds; for example, 1.9 seconds past a minute formats as
    // second 01.
    std::time_t t = static_cast<std::time_t>(secondsSinceEpoch);
    std::tm local{};
    localtime_r(&t, &local);
    char text[32];
    // The output is 14 digits plus a terminator, well inside the 32-byte buffer.
    std::strftime(text, sizeof(text), "%Y%m%d%H%M%S", &local);
    return text;
}

}  // namespace brx
