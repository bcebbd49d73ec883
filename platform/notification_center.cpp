/*
 * Registers handlers under a name in a mutex-guarded list and delivers posts synchronously; ids
 * come from a counter starting at 1, so removal by id matches at most one entry.
 */
#include "platform/notification_center.h"

#include <algorithm>

namespace brx {

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter center;
    return center;
}

NotificationCenter::ObserverId NotificationCenter::addObserver(const std::string& name,
                                                               Handler handler) {
    std::lock_guard lock(mutex_);
    ObserverId id = nextId_++;
    entries_.push_back({id, name, std::make_shared<Handler>(std::move(handler))});
    return id;
}

void NotificationCenter::removeObserver(ObserverId id) {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [id](const Entry& e) { return e.id == id; });
}

void NotificationCenter::post(const std::string& name, const nlohmann::json& object,
                              const nlohmann::json& userInfo) {
    std::vector<std::shared_ptr<Handler>> targets;
    {
        std::lock_guard lock(mutex_);
        for (const auto& e : entries_)
            if (e.name == name) targets.push_back(e.handler);
    }
    Notification n{name, object, userInfo};
    // Handlers run outside the lock through copied shared pointers, so one removed during delivery
    // still receives this post, and any handler may add or remove observers without deadlock.
    for (const auto& h : targets) (*h)(n);
}

}  // namespace brx
