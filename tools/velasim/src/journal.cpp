/*
 * Keeps the request log and the download logs behind one mutex. addRequest stamps each entry with
 * a rising "seq" starting at 1, and clearing requests does not reset it. The readers return copies
 * of the arrays.
 */
#include "tools/velasim/src/journal.h"

namespace brx::velasim {

long Journal::addRequest(nlohmann::json entry) {
    std::lock_guard lock(mutex_);
    entry["seq"] = nextSeq_;
    requests_.push_back(std::move(entry));
    return nextSeq_++;
}

nlohmann::json Journal::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void Journal::clearRequests() {
    std::lock_guard lock(mutex_);
    requests_ = nlohmann::json::array();
}

void Journal::addLog(nlohmann::json log) {
    std::lock_guard lock(mutex_);
    logs_.push_back(std::move(log));
}

nlohmann::json Journal::logs() const {
    std::lock_guard lock(mutex_);
    return logs_;
}

void Journal::clearLogs() {
    std::lock_guard lock(mutex_);
    logs_ = nlohmann::json::array();
}

}  // namespace brx::velasim
