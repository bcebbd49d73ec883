#pragma once
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace brx::srv {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// The last header of that name, compared without regard to case.
std::optional<std::string> findHeader(const HttpHeaders& headers, const std::string& name);
// Header lines "Name: value", one per line, as the logs show them.
std::string describeHeaders(const HttpHeaders& headers);

struct HttpRequest {
    std::string method = "GET";  // "GET" or "POST"
    std::string url;
    HttpHeaders headers;
    std::string body;                // sent with POST
    double idleTimeoutSeconds = 15;  // no byte for this long ends the request
};

struct HttpResponse {
    long status = 0;
    HttpHeaders headers;
    std::string body;
    std::string error;  // a transport error's description; empty when the exchange completed
    bool transportFailed() const { return !error.empty(); }
};

// Receives one streamed answer on the calling thread.
class HttpStreamDelegate {
  public:
    virtual ~HttpStreamDelegate() = default;
    // The final response's status and headers, before any body byte; false stops the transfer.
    virtual bool didReceiveResponse(long status, const HttpHeaders& headers) = 0;
    // A piece of the body; false stops the transfer.
    virtual bool didReceiveData(const char* data, size_t length) = 0;
    // Polled during the transfer (several times a second); true stops it.
    virtual bool shouldCancel() = 0;
};

enum class StreamEnd { Finished, StoppedByDelegate, Failed };
struct StreamOutcome {
    StreamEnd end = StreamEnd::Failed;
    long status = 0;
    std::string error;
};

// Every request goes through libcurl with one process-wide share handle, so that all workers
// see one cookie store (which accepts all cookies). TLS is verified against the system's
// certificate authorities and, in addition, the one named by BRX_CA_FILE. Nothing is cached.
HttpResponse httpSend(const HttpRequest& request);
StreamOutcome httpStream(const HttpRequest& request, HttpStreamDelegate& delegate);

// Escapes the bytes that may not stand in a URL (blanks, control and non-ASCII characters, '%',
// quotes and the like) as %XX, keeping the URL's own delimiters.
std::string percentEscapeUrl(const std::string& url);

}  // namespace brx::srv
