#pragma once
#include <mutex>

#include <nlohmann/json.hpp>

namespace brx::velasim {

// What the server was asked (the request log) and the download logs it accepted, for tests to
// read back through the control endpoints.
class Journal {
  public:
    // Appends a request entry and returns its sequence number.
    long addRequest(nlohmann::json entry);
    nlohmann::json requests() const;
    void clearRequests();

    void addLog(nlohmann::json log);
    nlohmann::json logs() const;
    void clearLogs();

  private:
    mutable std::mutex mutex_;
    long nextSeq_ = 1;
    nlohmann::json requests_ = nlohmann::json::array();
    nlohmann::json logs_ = nlohmann::json::array();
};

}  // namespace brx::velasim
