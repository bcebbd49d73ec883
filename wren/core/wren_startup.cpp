/*
 * Drives the launch. parseLaunchArguments turns the CALLER/MESSAGE arguments into a
 * CallerArguments. WrenStartup then writes the device list, polls connectivity on a main-thread
 * timer, and on the first success runs startUp. startUp checks free space, loads the user's
 * options, queries the model for a bootstrap caller and hands the window style to installPlugin.
 * internetTimer_ also serves as the waiting flag: zero means the connectivity phase is over, so a
 * late tick or a repeated call does nothing. Each path that ends the process goes through
 * env_.terminate.
 */
#include "wren/core/wren_startup.h"

#include <cinttypes>

#include "platform/file_util.h"
#include "platform/log.h"

namespace brx::wren {

// Each argument is tested against the prefixes in table order, and only the first match is taken.
// A later argument with the same prefix overwrites an earlier value. For example, "MESSAGE2:abc"
// fails "CALLER:", matches "MESSAGE2:" and sets callerMessage2 to "abc".
CallerArguments parseLaunchArguments(const std::vector<std::string>& arguments) {
    CallerArguments c;
    struct Field {
        const char* prefix;
        std::string CallerArguments::*field;
        const char* log;
    };
    // The longer prefixes first: "MESSAGE:" must not take "MESSAGE2:...".
    const Field fields[] = {{"CALLER:", &CallerArguments::caller, "caller = %s"},
                            {"MESSAGE2:", &CallerArguments::callerMessage2, "caller Message2= %s"},
                            {"MESSAGE3:", &CallerArguments::callerMessage3, "caller Message3= %s"},
                            {"MESSAGE4:", &CallerArguments::callerMessage4, "caller Message4= %s"},
                            {"MESSAGE:", &CallerArguments::callerMessage, "caller Message= %s"}};
    for (const auto& a : arguments) {
        for (const auto& f : fields) {
            const std::string prefix = f.prefix;
            // rfind at position 0 is a starts-with test: the prefix counts only at the very start
            // of the argument.
            if (a.rfind(prefix, 0) != 0) continue;
            c.*(f.field) = a.substr(prefix.size());
            // The logged value is the stored one, which is empty when the argument is the bare
            // prefix.
            logf(f.log, (c.*(f.field)).c_str());
            break;
        }
    }
    return c;
}

WrenStartup::~WrenStartup() {
    // A timer still pending is cancelled so it cannot call back into a destroyed object.
    if (internetTimer_ != 0) env_.main->cancelTimer(internetTimer_);
}

void WrenStartup::applicationDidFinishLaunching() {
    // The timer id is stored before the direct call below because checkInternetConnection returns
    // at once while internetTimer_ is zero.
    internetTimer_ =
        env_.main->startTimer(kInternetInterval, true, [this] { checkInternetConnection(); });
    checkInternetConnection();
    // The device list is fetched whatever the connectivity result, and its return value is ignored
    // here.
    fetchDeviceList();
}

bool WrenStartup::fetchDeviceList() {
    // A missing fetch function counts as a failed fetch, so the existing file is left as it is.
    const auto text = env_.fetch ? env_.fetch(env_.settings->xmlDownServer_url) : std::nullopt;
    if (!text) return false;
    makeDirectory(env_.settings->appSupportDir);
    // Replaced whole: Kite may be reading it for display names at this moment.
    return writeFileAtomically(joinPath(env_.settings->appSupportDir, "ModelName.xml"),
                               Bytes(text->begin(), text->end()));
}

void WrenStartup::checkInternetConnection() {
    // Zero also covers a tick that arrives after the timer was cancelled.
    if (internetTimer_ == 0) return;  // already through
    const bool available = env_.internetReachable();
    logf("internet = %i", available ? 1 : 0);
    if (available) {
        env_.main->cancelTimer(internetTimer_);
        internetTimer_ = 0;
        return startUp();
    }
    // The count includes the immediate check from applicationDidFinishLaunching. With
    // kInternetAttempts at 5, the fifth consecutive failure shows the alert and ends the process.
    if (++internetFailures_ < kInternetAttempts) return;
    env_.main->cancelTimer(internetTimer_);
    internetTimer_ = 0;
    env_.screens->alert({"WREN_NoInternetConnection", {}});
    env_.terminate();
}

void WrenStartup::startUp() {
    const std::uint64_t free = env_.freeDiskSpace();
    logf("disk space = %" PRIu64, free);
    // Below 100,000,000 free bytes the user is alerted and the process ends before any options are
    // loaded.
    if (free < kMinimumFreeBytes) {
        env_.screens->alert({"WREN_NoDiskSpace", {}});
        return env_.terminate();
    }
    // Options are loaded before the caller is examined, so settingsLoaded runs even for a
    // bootstrap whose model turns out to be unsupported.
    appSettings_ = AppSettings::loadOrCreate(env_.settings->appSettingFileFullPath);
    if (env_.settingsLoaded) env_.settingsLoaded(appSettings_);
    if (caller_.isBootstrap()) {
        // A missing queryModel function is treated like a failed query, which ends the process.
        features_ = env_.queryModel ? env_.queryModel(caller_.callerMessage) : std::nullopt;
        if (!features_) {
            logf("%s", "모델조회 실패 or 타임아웃 발생");
            return env_.terminate();
        }
        // Any value other than exactly "TRUE" stops here without terminating: started_ stays false
        // and installPlugin is never called.
        if (features_->kite != "TRUE") {
            logf("Kite not support.(model : %s)", caller_.callerMessage.c_str());
            return;
        }
        logf("Kite support.(model : %s)", caller_.callerMessage.c_str());
    }
    // Old-style windows are used only for a bootstrap caller whose callerMessage4 is not "YES";
    // every other caller gets the new style.
    newStyleWindows_ = !(caller_.isBootstrap() && caller_.callerMessage4 != "YES");
    started_ = true;
    if (env_.installPlugin) env_.installPlugin(newStyleWindows_);
}

}  // namespace brx::wren
