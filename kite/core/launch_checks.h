#pragma once
#include <string>
#include <vector>

#include "common/settings/configuration.h"
#include "platform/connection_lock.h"

namespace brx::kite {

// A competing product found running at launch, with the text its warning shows.
struct CompetingProduct {
    std::string bundleIdentifier;
    std::string textKey;            // "MNU_LumoRunning" or "MNU_FerrylinkRunning"
    bool renameToTwinpane = false;  // every "Ferrylink" of the text reads "Twinpane"
};

// The maker's other desktop products that run now, in the order the launch checks them.
std::vector<CompetingProduct> competingProductsRunning(const Configuration& config,
                                                       const std::string& procRoot = "/proc");
// The Twinpane wording of a warning text.
std::string twinpaneText(std::string text);

// Takes the connection lock once, without waiting. When another live process holds it: logs
// "connection lock fail" and goes on without it, leaving the holder's lock and file alone. A lock
// file left by a process that died is free and simply taken.
bool takeConnectionLockAtLaunch(ConnectionLock& lock);

}  // namespace brx::kite
