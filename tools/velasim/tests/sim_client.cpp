/*
 * Builds the client side of the firmware-server protocol for tests: field lists, XML request
 * documents, Authorization values, and HTTP shorthands against a server URL. A typical exchange
 * calls fetchNonce, signs that nonce with signatureOf, and passes the result through authSigned.
 * It then wraps informFields or initFields in requestDocument and sends them with post. Answers
 * are read back through their headers or with xmlValue.
 */
#include "tools/velasim/tests/sim_client.h"

#include <pugixml.hpp>

#include "common/crypto/log_encryption.h"
#include "vela/common/auth_module.h"
#include "vela/common/request_security.h"

namespace brx::velasim::test {

std::string signatureOf(const std::string& nonce) {
    auto key = hexDecode(BRX_AUTH_KEY_HEX);
    auto out = authTransform(*key, Bytes(nonce.begin(), nonce.end()));
    // Yields an empty string when the transform or the hex encoding fails.
    return out ? hexEncode(*out).value_or("") : "";
}

static std::string envelope(const std::string& body) {
    // Every document carries session 0 and message 1; the body text goes unchanged between the
    // VELABody tags.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<VELAMsg>\n  <VELAHdr>\n"
           "    <ProtoVer>1.0</ProtoVer>\n    <SessionID>0</SessionID>\n    <MsgID>1</MsgID>\n"
           "  </VELAHdr>\n  <VELABody>\n" +
           body + "  </VELABody>\n</VELAMsg>\n";
}

static std::string putFields(const Fields& put) {
    std::string out;
    // Fields keep their given order, and names and values are inserted as given, so duplicates
    // produce repeated elements.
    for (const auto& [name, value] : put)
        out += "      <" + name + ">\n        <Data>" + value + "</Data>\n      </" + name + ">\n";
    return out;
}

std::string requestDocument(const Fields& put, bool informGet) {
    std::string body = "    <Put>\n      <CmdID>1</CmdID>\n" + putFields(put) + "    </Put>\n";
    // Adds a second command, CmdID 2, which asks the server for LATEST_FW_VERSION alongside the
    // Put.
    if (informGet)
        body += "    <Get>\n      <CmdID>2</CmdID>\n      <LATEST_FW_VERSION/>\n    </Get>\n";
    return envelope(body);
}

std::string logDocument(const Fields& before, const std::vector<std::string>& apps,
                        const Fields& after) {
    std::string app = "      <LOG_APP_VERSION>\n        <Data>\n";
    const char* names[] = {"MAC ZUV", "WREN", "KITE", "VSM"};
    // Always writes four Name/Ver pairs in this fixed order. Missing versions become empty, and
    // extra versions are ignored; for example, apps {"2.1"} gives MAC ZUV 2.1 and three empty Ver
    // elements.
    for (size_t i = 0; i < 4; ++i)
        app += std::string("          <Name>") + names[i] + "</Name>\n          <Ver>" +
               (i < apps.size() ? apps[i] : "") + "</Ver>\n";
    app += "        </Data>\n      </LOG_APP_VERSION>\n";
    return envelope("    <Put>\n      <CmdID>1</CmdID>\n" + putFields(before) + app +
                    putFields(after) + "    </Put>\n");
}

Fields informFields(const std::string& model, const std::string& version,
                    const std::string& localCode, bool factory, const std::string& nonce) {
    std::vector<std::string> parts(4);
    // An empty version sends this fixed firmware string, leaves all four parts empty, and sets
    // REPAIR_SUPPORT to 1.
    std::string fw = version.empty() ? "0123456789ABCDEF" : version;
    if (!version.empty()) {
        size_t start = 0;
        // Splits the version at '/' into four parts; for example, kA100Old gives A100XXU1AAA1,
        // A100BRX1AAA1, A100XXU1AAA1, A100XXU1AAA1.
        for (int i = 0; i < 4; ++i) {
            size_t slash = version.find('/', start);
            parts[i] = version.substr(start, slash - start);
            start = slash + 1;
        }
    }
    // LOGIC_CHECK is derived from the same fw string sent as DEVICE_FW_VERSION, together with the
    // nonce, so both describe one version.
    return {{"ZUV_SW_TYPE", "MAC VSM"},
            {"ZUV_SW_VERSION", "1.0.0"},
            {"DEVICE_FW_VERSION", fw},
            {"DEVICE_MODEL_NAME", model},
            {"ACCESS_MODE", "2"},
            {"DEVICE_BUYER_CODE", "BX"},
            {"DEVICE_LOCAL_CODE", localCode},
            {"DEVICE_PDA_CODE1_VERSION", parts[0]},
            {"DEVICE_CSC_CODE2_VERSION", parts[1]},
            {"DEVICE_PHONE_FONT_VERSION", parts[2]},
            {"DEVICE_CONTENTS_DATA_VERSION", parts[3]},
            {"REPAIR_SUPPORT", version.empty() ? "1" : "0"},
            {"SECURITY_IP_ADDRESS", "192.0.2.10"},
            {"BINARY_NATURE", factory ? "1" : "0"},
            {"SECURITY_MAC_ADR", "02:00:00:00:00:01"},
            {"DEVICE_IMEI_PUSH", "35000000000001"},
            {"LOGIC_CHECK", makeLogicCheckWithKey(fw, nonce)}};
}

Fields initFields(const std::string& modelType, const std::string& localCode,
                  const std::string& version, const std::string& binaryName,
                  const std::string& nonce) {
    // Here LOGIC_CHECK is derived from the binary file name rather than from a version.
    return {{"DEVICE_MODEL_TYPE", modelType},
            {"DEVICE_LOCAL_CODE", localCode},
            {"BINARY_VERSION", version},
            {"BINARY_FILE_NAME", binaryName},
            {"BINARY_DEVICE_LOCAL_CODE", localCode},
            {"LOGIC_CHECK", makeLogicCheckWithFileName(binaryName, nonce)}};
}

std::string authEmpty() {
    return authorizationForNonceRequest();
}
std::string authSigned(const std::string& s) {
    return authorizationForInformAndInit(s);
}
std::string authDownload(const std::string& n, const std::string& s) {
    return authorizationForDownload(n, s);
}

HttpAnswer post(const std::string& base, const std::string& path, const std::string& auth,
                const std::string& body) {
    HttpRequest r;
    r.method = "POST";
    r.url = base + "/" + path;
    // An empty auth omits the Authorization header entirely.
    if (!auth.empty()) r.headers.push_back("Authorization: " + auth);
    r.body = body;
    return httpCall(r);
}

HttpAnswer get(const std::string& base, const std::string& pathAndQuery,
               std::vector<std::string> headers, size_t maxBody) {
    HttpRequest r;
    r.url = base + "/" + pathAndQuery;
    r.headers = std::move(headers);
    // maxBody is passed on unchanged; the header declares 0 as its default.
    r.maxBody = maxBody;
    return httpCall(r);
}

std::string fetchNonce(const std::string& base) {
    // Posts an empty body under the nonce-request authorization and returns only the answer's
    // "nonce" header.
    return post(base, "ZUV_DownloadGenerateNonce.do", authEmpty(), "").header("nonce");
}

std::string xmlValue(const std::string& xml, const std::string& xpath) {
    pugi::xml_document doc;
    // Unparsable XML and a missing node both produce an empty string.
    if (!doc.load_string(xml.c_str())) return {};
    auto node = doc.select_node(xpath.c_str());
    return node ? node.node().text().get() : "";
}

}  // namespace brx::velasim::test
