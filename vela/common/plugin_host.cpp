/*
 * Loads plugin bundles with dlopen and wraps each factory's object in a ServerPlugin or
 * DevicePlugin handle. Each handle forwards calls when a plugin is present; otherwise it does
 * nothing, returns false, or returns an empty version. Handles keep the object in a shared_ptr, so
 * copies share one plugin object, which is deleted with the last copy. The library itself is never
 * closed. The file also formats the hosts' event log line.
 */
#include "vela/common/plugin_host.h"

#include <dlfcn.h>

#include "platform/file_util.h"
#include "platform/log.h"
#include "platform/plist.h"
#include "vela/common/event_tags.h"

namespace brx {

void* loadBundleFactory(const std::string& bundlePath) {
    auto info = readPlistFile(joinPath(bundlePath, "Contents/Info.plist"));
    if (!info || !info->is_object()) {
        logf("plugin bundle %s: no readable Info.plist", bundlePath.c_str());
        return nullptr;
    }
    std::string executable = info->value("CFBundleExecutable", "");
    std::string factory = info->value("BRXPluginFactory", "");
    // An executable name that isSafeFileName rejects, or a missing factory key, stops loading
    // before anything is opened.
    if (!isSafeFileName(executable) || factory.empty()) {
        logf("plugin bundle %s: Info.plist names no binary or factory", bundlePath.c_str());
        return nullptr;
    }
    std::string binary = joinPath(bundlePath, "Contents/Linux/" + executable);
    // RTLD_NOW resolves every symbol at load time, so a bundle with unresolved dependencies fails
    // here with a logged dlerror rather than during a later call. RTLD_LOCAL keeps the bundle's
    // symbols out of the process's global lookup.
    void* handle = dlopen(binary.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        logf("plugin bundle %s: %s", bundlePath.c_str(), dlerror());
        return nullptr;
    }
    void* symbol = dlsym(handle, factory.c_str());
    if (!symbol) logf("plugin bundle %s: no factory %s", bundlePath.c_str(), factory.c_str());
    return symbol;
}

ServerPlugin ServerPlugin::load(const std::string& bundlePath) {
    ServerPlugin p;
    // Any failure in loadBundleFactory yields null, which leaves impl_ empty and the plugin
    // absent. The host owns the object that the factory creates, so reset hands it to the
    // shared_ptr.
    if (auto f = reinterpret_cast<VelaServerFactory>(loadBundleFactory(bundlePath)))
        p.impl_.reset(f());
    return p;
}

void ServerPlugin::VelaPluginRequestInfo(VelaCallbackRef cb, const Bytes& param) const {
    // The callback is moved into the plugin. With no plugin it is simply dropped and never
    // receives an event.
    if (impl_) impl_->VelaPluginRequestInfo(std::move(cb), param);
}
void ServerPlugin::VelaPluginDownloadBinary(VelaCallbackRef cb, const Bytes& param) const {
    if (impl_) impl_->VelaPluginDownloadBinary(std::move(cb), param);
}
bool ServerPlugin::VelaPluginDownloadCancel(const std::string& locationId) const {
    // false means either that no download was running or that there is no plugin; the caller
    // cannot tell which.
    return impl_ ? impl_->VelaPluginDownloadCancel(locationId) : false;
}
void ServerPlugin::VelaPluginSendLog(VelaCallbackRef cb, const Bytes& param) const {
    if (impl_) impl_->VelaPluginSendLog(std::move(cb), param);
}
std::string ServerPlugin::pluginVersion() const {
    return impl_ ? impl_->pluginVersion() : "";
}

DevicePlugin DevicePlugin::load(const std::string& bundlePath) {
    DevicePlugin p;
    if (auto f = reinterpret_cast<VelaDeviceFactory>(loadBundleFactory(bundlePath)))
        p.impl_.reset(f());
    return p;
}

void DevicePlugin::VelaPluginUploadBinary(VelaCallbackRef cb, const Bytes& param) const {
    if (impl_) impl_->VelaPluginUploadBinary(std::move(cb), param);
}
void DevicePlugin::VelaPluginDeviceCheck(VelaCallbackRef cb, const Bytes& param) const {
    if (impl_) impl_->VelaPluginDeviceCheck(std::move(cb), param);
}
std::string DevicePlugin::pluginVersion() const {
    return impl_ ? impl_->pluginVersion() : "";
}

std::string describeEventValue(const nlohmann::json& value) {
    // Null is shown as "(null)" so every log line keeps its field count. Strings are shown without
    // the quotes that dump would add.
    if (value.is_null()) return "(null)";
    if (value.is_string()) return value.get<std::string>();
    return value.dump();
}

void logVelaEvent(const void* sender, std::int32_t tag, const nlohmann::json& value1,
                  const nlohmann::json& value2) {
    // A known tag gets the sender pointer and the name, separated by spaces. An unknown tag gets
    // the hex tag, no sender, and commas. For example, tag 0x7A with "1A200000" and null gives
    // "VelaPluginEvent 7a, 1A200000, (null)".
    if (auto name = velaEventTagName(tag))
        logf("VelaPluginEvent[%p] %s %s %s", sender, name->c_str(),
             describeEventValue(value1).c_str(), describeEventValue(value2).c_str());
    else
        logf("VelaPluginEvent %x, %s, %s", static_cast<unsigned>(tag),
             describeEventValue(value1).c_str(), describeEventValue(value2).c_str());
}

}  // namespace brx
