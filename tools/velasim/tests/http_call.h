#pragma once
#include <map>
#include <string>
#include <vector>

namespace brx::velasim::test {

// One HTTP exchange through libcurl, as a client would make it.
struct HttpAnswer {
    int curlCode = 0;  // CURLE_OK, or the transfer error (18 for a connection closed early)
    long status = 0;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    double seconds = 0;

    bool has(const std::string& lowerName) const { return headers.count(lowerName) > 0; }
    std::string header(const std::string& lowerName) const;
};

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::string> headers;  // "Name: value"
    std::string body;
    bool bodyLength = true;  // false: a POST with neither body nor Content-Length (curl -X POST)
    std::string caPath;      // HTTPS: the certificate authority to trust
    size_t maxBody = 0;      // stop reading after this many body bytes (0: read all)
};

HttpAnswer httpCall(const HttpRequest& request);

}  // namespace brx::velasim::test
