#pragma once
#include <algorithm>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/clock.h"

namespace brx {

// Answers filed by key (a location id, an IMEI) for a flow that polls for them, each map under its
// own lock.
class ResultBoard {
  public:
    // A waiting flow makes room for its answer before it asks.
    void expect(const std::string& locationId, nlohmann::json placeholder) {
        std::lock_guard<std::mutex> guard(lock_);
        results_[locationId] = std::move(placeholder);
    }
    void forget(const std::string& locationId) {
        std::lock_guard<std::mutex> guard(lock_);
        results_.erase(locationId);
    }
    // Replaces an existing entry only; false when nobody waits for that location.
    bool replace(const std::string& locationId, nlohmann::json value) {
        std::lock_guard<std::mutex> guard(lock_);
        auto it = results_.find(locationId);
        if (it == results_.end()) return false;
        it->second = std::move(value);
        changed_.notify_all();
        return true;
    }
    void file(const std::string& locationId, nlohmann::json value) {
        std::lock_guard<std::mutex> guard(lock_);
        results_[locationId] = std::move(value);
        changed_.notify_all();
    }
    // No answer will come any more (the flows' owner is going): every wait, now and later,
    // ends at once with none.
    void close() {
        std::lock_guard<std::mutex> guard(lock_);
        closed_ = true;
        changed_.notify_all();
    }
    // Polls the entry of the location until `ready` accepts it or `seconds` of the clock pass,
    // checking at least every `interval`; the accepted entry, none after the time is up or once
    // the board is closed. On a real clock an answer filed meanwhile ends the wait at once.
    std::optional<nlohmann::json> await(const std::string& locationId, Clock& clock, double seconds,
                                        double interval,
                                        const std::function<bool(const nlohmann::json&)>& ready) {
        std::unique_lock<std::mutex> guard(lock_);
        const double deadline = clock.now() + seconds;
        for (;;) {
            auto it = results_.find(locationId);
            if (it != results_.end() && ready(it->second)) return it->second;
            if (closed_) return std::nullopt;
            const double left = deadline - clock.now();
            if (left <= 0) return std::nullopt;
            clock.waitOn(changed_, guard, std::min(interval, left));
        }
    }
    std::optional<nlohmann::json> get(const std::string& locationId) const {
        std::lock_guard<std::mutex> guard(lock_);
        auto it = results_.find(locationId);
        if (it == results_.end()) return std::nullopt;
        return it->second;
    }

  private:
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::map<std::string, nlohmann::json> results_;
    bool closed_ = false;
};

}  // namespace brx
