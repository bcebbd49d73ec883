// Kite's launch steps.
#include "kite/core/kite_delegate.h"
#include "kite/core/launch_checks.h"
#include "kite/core/popups.h"
#include "platform/log.h"

namespace brx::kite {

bool KiteDelegate::applicationDidFinishLaunching() {
    logf(">> Kite version = %s", env_.kiteVersion.c_str());
    // Each competing product running shows its warning and asks to quit. The requests take
    // effect once the warnings are through, so two products give two warnings; a refused quit
    // lets the launch go on.
    bool quitRequested = false;
    for (const auto& product :
         competingProductsRunning(env_.settings->configuration, env_.procRoot)) {
        Popup warning = product.renameToTwinpane        ? popups::twinpaneRunningWarning()
                        : product.textKey == "MNU_LumoRunning" ? popups::lumoRunningWarning()
                                                               : popups::ferrylinkRunningWarning();
        popup(warning);
        quitRequested = true;
    }
    if (quitRequested && applicationShouldTerminate()) return false;
    takeConnectionLockAtLaunch(conLock_);
    setupPhoneDock();
    return true;
}

}  // namespace brx::kite
