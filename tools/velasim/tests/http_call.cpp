/*
 * Performs one blocking HTTP request through libcurl's easy interface and collects the answer.
 * onHeader files each header line into a map keyed by lower-case name, and onBody appends body
 * bytes until an optional limit is reached. httpCall wires both callbacks to a fresh handle, runs
 * the transfer, then reads the status code and total time. Each call creates and frees its own
 * handle and header list, so calls share no state.
 */
#include "tools/velasim/tests/http_call.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>

namespace brx::velasim::test {

namespace {

// Passed to onBody as its user pointer, so the callback sees both the answer being filled and the
// byte limit.
struct Collector {
    HttpAnswer* answer;
    size_t maxBody;
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* c = static_cast<Collector*>(user);
    c->answer->body.append(data, size * count);
    // Returning fewer bytes than were offered makes libcurl abort the transfer with a write error.
    // The chunk is appended first, so the body can overshoot the limit: a limit of 100 with
    // 64-byte chunks keeps 128 bytes.
    if (c->maxBody && c->answer->body.size() >= c->maxBody) return 0;  // stop here
    return size * count;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* answer = static_cast<HttpAnswer*>(user);
    std::string line(data, size * count);
    // Lines without a colon, such as the status line and the empty line ending the headers, are
    // skipped. A repeated header name keeps its last value.
    auto colon = line.find(':');
    if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        std::string value = line.substr(colon + 1);
        // Leading spaces and tabs are removed, then trailing CR and LF, so "Nonce:  abc\r\n" is
        // stored as "abc".
        value.erase(0, value.find_first_not_of(" \t"));
        while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
        answer->headers[name] = value;
    }
    return size * count;
}

}  // namespace

std::string HttpAnswer::header(const std::string& lowerName) const {
    auto it = headers.find(lowerName);
    return it == headers.end() ? std::string() : it->second;
}

HttpAnswer httpCall(const HttpRequest& r) {
    HttpAnswer answer;
    Collector collector{&answer, r.maxBody};
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, r.url.c_str());
    // NOSIGNAL stops libcurl from using signals for its timeouts. Every call gives up after 60
    // seconds in all.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &collector);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &answer);
    if (!r.caPath.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, r.caPath.c_str());
    // CUSTOMREQUEST only renames the method, so the request goes out with no body and no
    // Content-Length, like curl -X POST.
    if (r.method == "POST" && !r.bodyLength) {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "POST");
    } else if (r.method == "POST") {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, r.body.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(r.body.size()));
    }
    curl_slist* headers = nullptr;
    for (const auto& h : r.headers) headers = curl_slist_append(headers, h.c_str());
    // Content-Type is added only when a body is sent.
    if (r.method == "POST" && r.bodyLength)
        headers = curl_slist_append(headers, "Content-Type: text/xml");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // A transfer error is left in curlCode instead of stopping here. The status is read anyway and
    // stays 0 if no response line arrived.
    answer.curlCode = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
    curl_easy_getinfo(curl, CURLINFO_TOTAL_TIME, &answer.seconds);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return answer;
}

}  // namespace brx::velasim::test
