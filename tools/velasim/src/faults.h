#pragma once
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace brx::velasim {

// One injected fault (docs/velasim.md has the table):
//   "status"            answer HTTP `status` (404, 500 ...) instead
//   "drop_after"        close the connection after `bytes` body bytes (every kind of answer)
//   "ignore_range"      downloads: answer 200 with the whole file to a ranged request
//   "throttle"          downloads: send at most `bytes_per_second`
//   "no_nonce"          nonce, inform, init: leave out the NONCE header
//   "bad_nonce_length"  nonce, inform, init: a NONCE of `length` characters (default 15)
//   "not_xml"           XML answers: a body that is not XML (status 200)
//   "xml_status"        inform, init, log: HTTP 200 with `status` inside the XML answer
// It applies to requests whose path is `path` ("ZUV_DownloadBinary.do", with or without the
// leading "/"; "*" or absent: every firmware path) and, when `binary` is set, that concern that
// package; `times` requests (default 1; -1: every request).
struct Fault {
    std::string path;
    std::string kind;
    std::string binary;
    int times = 1;
    std::int64_t bytes = 0;
    std::int64_t bytesPerSecond = 0;
    int status = 0;
    std::string xmlStatus;
    int length = 15;
    std::int64_t delayMs = 0;

    nlohmann::json toJson() const;
};

// No value, with `error` set, for an unknown kind or a missing value.
std::optional<Fault> parseFault(const nlohmann::json& value, std::string* error);

// The faults in force. Each request takes every fault that matches it, which uses up one of
// each fault's times.
class FaultTable {
  public:
    void add(const Fault& fault);
    void clear();
    // The faults for the path and scoped to exactly `binaryName`: a request takes the unscoped
    // ones with "" first and, once it knows its package, that package's ones.
    std::vector<Fault> take(const std::string& path, const std::string& binaryName);
    nlohmann::json list() const;

  private:
    mutable std::mutex mutex_;
    std::vector<Fault> faults_;
};

// The first fault of that kind in a list taken for a request.
const Fault* findFault(const std::vector<Fault>& faults, const std::string& kind);

}  // namespace brx::velasim
