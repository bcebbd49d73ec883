/*
 * Makes the agent's HTTP calls with libcurl. fetchText collects a GET body and accepts only a 200
 * answer with content. serverAnswers probes the root of a server and accepts any HTTP status. Each
 * function creates its own easy handle and cleans it up before judging the result. parseModelInfo
 * reads the feature values out of a model-information XML answer.
 */
#include "wren/core/wren_http.h"

#include <curl/curl.h>

#include "common/settings/endpoints.h"
#include "common/xml/vela_xml_parser.h"
#include "platform/log.h"

namespace brx::wren {

namespace {
// Appends each chunk to the string given as CURLOPT_WRITEDATA. Returning the full byte count tells
// libcurl the chunk was taken, since a smaller return aborts the transfer.
size_t collect(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}
}  // namespace

std::optional<std::string> fetchText(const std::string& url) {
    CURL* curl = curl_easy_init();
    if (!curl) return std::nullopt;
    std::string body;
    long status = 0;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    // The extra CA file is set only when its path is non-empty. Otherwise libcurl's default trust
    // store applies.
    const std::string ca = extraCertificateAuthorityFile();
    if (!ca.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
    const CURLcode code = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    // Redirects are followed, so status belongs to the final response. A 404, a transport error or
    // an empty 200 body all give no value.
    if (code != CURLE_OK || status != 200 || body.empty()) {
        logf("fetch %s failed (%s, HTTP %ld)", url.c_str(), curl_easy_strerror(code), status);
        return std::nullopt;
    }
    return body;
}

namespace {
// Throws the probe's body away, which otherwise libcurl would write to standard output.
size_t discard(char*, size_t size, size_t count, void*) {
    return size * count;
}
}  // namespace

bool serverAnswers(const std::string& url, long seconds) {
    // The server's root: any answer will do, and no endpoint is asked for work.
    const auto scheme = url.find("://");
    if (scheme == std::string::npos) return false;
    const auto path = url.find('/', scheme + 3);
    const std::string root = (path == std::string::npos ? url : url.substr(0, path)) + "/";
    CURL* curl = curl_easy_init();
    if (!curl) return false;
    long status = 0;
    curl_easy_setopt(curl, CURLOPT_URL, root.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, seconds);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, seconds);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
    const std::string ca = extraCertificateAuthorityFile();
    if (!ca.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
    const CURLcode code = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    // A status of 0 means no HTTP response arrived. Any positive status, such as 404, counts as an
    // answer.
    if (code != CURLE_OK || status <= 0) {
        logf("server %s does not answer (%s)", root.c_str(), curl_easy_strerror(code));
        return false;
    }
    return true;
}

std::optional<ModelFeatures> parseModelInfo(const std::string& xml) {
    const Bytes bytes(xml.begin(), xml.end());
    const auto status = VELAXMLParser::queryXML(bytes, "VELAMsg/VELABody/Results/Status");
    // A missing Status node and any value other than exactly "200" are both rejected.
    if (!status || *status != "200") return std::nullopt;
    auto value = [&](const char* path) {
        return VELAXMLParser::queryXML(bytes, std::string("VELAMsg/VELABody/Put/") + path)
            .value_or("");
    };
    // Values are passed in ModelFeatures' field order: driver, Wren, Kite and KSK support, then
    // the KSK URL. Any missing node becomes "".
    return ModelFeatures{value("FEATURE_DRIVER/SUPPORT/Data"), value("FEATURE_WREN/SUPPORT/Data"),
                         value("FEATURE_KITE/SUPPORT/Data"), value("FEATURE_KSK/SUPPORT/Data"),
                         value("FEATURE_KSK/KSK_URL/Data")};
}

}  // namespace brx::wren
