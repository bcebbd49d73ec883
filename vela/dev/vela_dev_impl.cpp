/*
 * Builds the device plugin object and runs each upload or device-check request on a new
 * VelaDevWorker in a thread from threads_. Settings common to all requests live in one Shared
 * object: the clock, a USB port locator built from the plugin's Info.plist, the engine bundle path
 * and the archiver. Each worker receives its own copy of these through context(). The C entry
 * point records which bundle the plugin came from, then creates the object.
 */
#include "vela/dev/vela_dev_impl.h"

#include "common/settings/configuration.h"
#include "platform/clock.h"
#include "platform/file_util.h"
#include "platform/plist.h"
#include "vela/common/plugin_bundle.h"
#include "vela/dev/engine_session.h"
#include "vela/dev/firmware_unzip.h"
#include "vela/dev/vela_dev_worker.h"

namespace brx {

namespace {
// The device plugin's own Info.plist: USB ids and bundle identifiers.
Configuration ownConfiguration() {
    // An empty bundle path or an unreadable plist falls back to an empty JSON object, so the
    // configuration is still built.
    std::string bundle = velaDevBundlePath();
    auto info =
        bundle.empty() ? std::nullopt : readPlistFile(joinPath(bundle, "Contents/Info.plist"));
    return Configuration::fromInfoPlist(info ? *info : nlohmann::json::object());
}
}  // namespace

struct VelaDevImpl::Shared {
    std::atomic<Clock*> clock{&RealClock::shared()};
    std::shared_ptr<PortLocator> ports = makeUsbPortLocator(ownConfiguration());
    std::string enginePath = q9BundlePath();
    std::string archiver = findArchiver(velaDevBundlePath());

    // Copies every field, so a later setClock affects only workers created after it.
    DeviceWorkerContext context() const {
        DeviceWorkerContext c;
        c.clock = clock.load();
        c.ports = ports;
        c.enginePath = enginePath;
        c.archiver = archiver;
        return c;
    }
};

VelaDevImpl::VelaDevImpl()
    : shared_(std::make_shared<Shared>()), pluginVersion_(loadPluginVersion(velaDevBundlePath())) {}

void VelaDevImpl::setClock(Clock* clock) {
    // A null clock puts the real clock back, so workers never get a null clock.
    shared_->clock = clock ? clock : &RealClock::shared();
}

void VelaDevImpl::VelaPluginUploadBinary(VelaCallbackRef callback, const Bytes& param) {
    // The worker is held only by the thread's lambda, and param is copied into it, so both stay
    // valid after this call returns.
    auto worker = std::make_shared<VelaDevWorker>(std::move(callback), shared_->context());
    threads_.start([worker, param] { worker->VelaPluginUploadBinary(param); });
}

void VelaDevImpl::VelaPluginDeviceCheck(VelaCallbackRef callback, const Bytes& param) {
    auto worker = std::make_shared<VelaDevWorker>(std::move(callback), shared_->context());
    threads_.start([worker, param] { worker->VelaPluginDeviceCheck(param); });
}

}  // namespace brx

namespace {
// Lives in this plugin's own binary: its address tells the plugin which bundle it came from.
const char kOwnImage = 0;
}  // namespace

extern "C" brx::VelaDeviceManager* VelaDevImplCreate() {
    // The address of kOwnImage lets the plugin find its bundle, and it must be recorded before the
    // object reads bundle paths. Ownership of the returned object passes to the caller.
    brx::noteOwnBundle(brx::PluginKind::device, &kOwnImage);
    return new brx::VelaDevImpl;
}
