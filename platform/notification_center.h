#pragma once
#include <cstdint>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace brx {

struct Notification {
    std::string name;
    nlohmann::json object;    // sender-chosen value, often a location id
    nlohmann::json userInfo;  // dictionary or null
};

// In-process notification centre: delivery is synchronous, on the posting thread, to the observers
// registered for the name when the post starts. Adding and removing observers is thread-safe and
// may happen from inside a handler.
class NotificationCenter {
  public:
    using Handler = std::function<void(const Notification&)>;
    using ObserverId = std::uint64_t;

    // The one centre of the process. Hosts export it, so plugins loaded into them share it.
    static NotificationCenter& defaultCenter();

    ObserverId addObserver(const std::string& name, Handler handler);
    void removeObserver(ObserverId id);
    void post(const std::string& name, const nlohmann::json& object = nullptr,
              const nlohmann::json& userInfo = nullptr);

  private:
    struct Entry {
        ObserverId id;
        std::string name;
        std::shared_ptr<Handler> handler;
    };
    std::mutex mutex_;
    std::vector<Entry> entries_;
    ObserverId nextId_ = 1;
};

}  // namespace brx
