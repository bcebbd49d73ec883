#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace brx::wren {

// One answer of the application or package service.
struct HttpAnswer {
    bool transportOk = false;  // an HTTP answer arrived
    bool timedOut = false;
    long status = 0;
    std::string body;
    std::string error;  // the transport's reason when !transportOk
};

// POST of an XML document and GET, no cache, 60 s time-out, cookies kept in the process's store.
HttpAnswer postXml(const std::string& url, const std::string& body);
HttpAnswer httpGet(const std::string& url);
// The text percent-escaped for a query value.
std::string escapeQueryValue(const std::string& text);
// The text at `path` ("VELAMsg/VELABody/Results/Status") in a service's XML answer; none when the
// answer is no XML or has no such element.
std::optional<std::string> answerValue(const std::string& body, const char* path);

// A resumable download into "<final>.tmp", renamed to the final name when complete.
struct DownloadOutcome {
    enum class Kind { Success, Failed, WriteFailed, Cancelled };
    Kind kind = Kind::Failed;
    long status = 0;
    std::string why;
};

// Downloads `url` to `finalPath`. An existing part file is resumed with "Range: bytes=<size>-":
// a 206 whose Content-Range starts at that size is appended; a 200 replaces the part file with
// the whole body (never appended); a 206 for another offset fails without touching it. Any other
// status fails. The part file of an interrupted transfer stays for the next attempt; `progress`
// gets bytes of this answer × 100 / its length. `cancel` is polled while the transfer runs.
DownloadOutcome downloadFile(const std::string& url, const std::string& finalPath,
                             const std::function<void(double)>& progress,
                             const std::atomic<bool>& cancel);

}  // namespace brx::wren
