#include "kite/core/launch_checks.h"

#include "platform/file_util.h"
#include "platform/log.h"
#include "platform/workspace.h"

namespace brx::kite {

std::vector<CompetingProduct> competingProductsRunning(const Configuration& config,
                                                       const std::string& procRoot) {
    const std::vector<CompetingProduct> products = {
        {config.lumoBundleIdentifier, "MNU_LumoRunning", false},
        {config.ferrylinkBundleIdentifier, "MNU_FerrylinkRunning", false},
        {config.twinpaneBundleIdentifier, "MNU_FerrylinkRunning", true},
    };
    std::vector<std::string> running;
    for (const auto& app : runningApplications(procRoot)) running.push_back(app.bundleIdentifier);
    std::vector<CompetingProduct> found;
    for (const auto& product : products)
        for (const auto& id : running)
            if (!product.bundleIdentifier.empty() && id == product.bundleIdentifier) {
                found.push_back(product);
                break;
            }
    return found;
}

std::string twinpaneText(std::string text) {
    const std::string from = "Ferrylink", to = "Twinpane";
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

bool takeConnectionLockAtLaunch(ConnectionLock& lock) {
    if (lock.tryLock()) return true;
    // Another live process holds it (a dead holder's flock is gone with it, so tryLock would have
    // succeeded). Its file stays: deleting it would let the next taker lock a new file while the
    // holder still talks to the phone through the old one.
    logLine("connection lock fail");
    return false;
}

}  // namespace brx::kite
