/*
 * Keeps the state that every request of one plugin shares, and starts each request on its own
 * thread. VelaSrvCore holds the settings, the plugin version, the clock, the last inform result
 * for each location id and the worker running a download for each location id. A single mutex
 * guards the version and both tables, and the clock is an atomic pointer. VelaSrvImpl builds the
 * core from the configuration, the flag-file settings and the bundle's version. It hands each
 * request to a fresh VelaSrvWorker, and a cancel reaches the worker that beginDownload recorded
 * for that location.
 */
#include "vela/srv/vela_srv_impl.h"

#include <thread>

#include "common/settings/configuration.h"
#include "common/settings/folders.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "vela/common/plugin_bundle.h"
#include "vela/srv/vela_srv_worker.h"

namespace brx {

VelaSrvCore::VelaSrvCore(SrvSettings settings, std::string pluginVersion)
    : settings_(std::move(settings)),
      pluginVersion_(std::move(pluginVersion)),
      clock_(&RealClock::shared()) {}

std::string VelaSrvCore::pluginVersion() const {
    std::lock_guard lock(mutex_);
    return pluginVersion_;
}

void VelaSrvCore::setPluginVersion(const std::string& version) {
    std::lock_guard lock(mutex_);
    pluginVersion_ = version;
}

// The atomic load lets setClock run alongside readers without taking the mutex.
Clock& VelaSrvCore::clock() const {
    return *clock_.load();
}

void VelaSrvCore::setClock(Clock* clock) {
    // A null pointer puts back the shared real clock, so clock() always has an object to return.
    clock_.store(clock ? clock : &RealClock::shared());
}

void VelaSrvCore::addDownloadInfo(const std::string& locationId, const nlohmann::json& info) {
    // A null result returns before the lock, so any earlier entry for the location stays in place.
    if (info.is_null()) return;
    std::lock_guard lock(mutex_);
    downloadInfo_[locationId] = info;
}

std::optional<nlohmann::json> VelaSrvCore::downloadInfoForRequest(
    const std::string& locationId) const {
    std::lock_guard lock(mutex_);
    auto it = downloadInfo_.find(locationId);
    if (it == downloadInfo_.end()) return std::nullopt;
    // Returns a copy, so the caller uses it after the lock is released.
    return it->second;
}

void VelaSrvCore::removeDownloadInfo(const std::string& locationId) {
    std::lock_guard lock(mutex_);
    downloadInfo_.erase(locationId);
}

void VelaSrvCore::beginDownload(const std::string& locationId,
                                std::shared_ptr<VelaSrvWorker> worker) {
    std::lock_guard lock(mutex_);
    // A second download for the same location replaces the worker recorded before it.
    activeDownload_[locationId] = std::move(worker);
}

void VelaSrvCore::endDownload(const std::string& locationId, const VelaSrvWorker* worker) {
    std::lock_guard lock(mutex_);
    auto it = activeDownload_.find(locationId);
    // Erases only while the entry is still this worker, so an older worker that ends late does not
    // remove a newer one that replaced it.
    if (it != activeDownload_.end() && it->second.get() == worker) activeDownload_.erase(it);
}

std::shared_ptr<VelaSrvWorker> VelaSrvCore::activeDownload(const std::string& locationId) const {
    std::lock_guard lock(mutex_);
    auto it = activeDownload_.find(locationId);
    // The shared_ptr copy keeps the worker alive after the lock is dropped, even if endDownload
    // erases it meanwhile.
    return it == activeDownload_.end() ? nullptr : it->second;
}

namespace {

std::shared_ptr<VelaSrvCore> makeCore() {
    Configuration config = velaSrvConfiguration();
    SrvSettings settings = loadSettings(Folders::current(config.kiteBundleIdentifier), config);
    return std::make_shared<VelaSrvCore>(settings, loadPluginVersion(velaSrvBundlePath()));
}

}  // namespace

// Each request runs on its own thread; the thread keeps the worker (and through it the plugin's
// state and the host's callback) alive until the operation has ended, and the plugin waits for its
// threads when it is destroyed.
template <typename Operation>
void VelaSrvImpl::run(VelaCallbackRef callback, const Bytes& param, Operation operation) {
    auto worker = std::make_shared<VelaSrvWorker>(std::move(callback), core_);
    // The lambda holds its own copies of the worker pointer, the parameters and the operation, so
    // nothing it uses depends on the caller's stack.
    threads_.start([worker, param, operation] { operation(worker, param); });
}

VelaSrvImpl::VelaSrvImpl() : core_(makeCore()) {}

void VelaSrvImpl::VelaPluginRequestInfo(VelaCallbackRef callback, const Bytes& param) {
    run(std::move(callback), param, [](const std::shared_ptr<VelaSrvWorker>& w, const Bytes& p) {
        w->VelaPluginRequestInfo(p);
    });
}

void VelaSrvImpl::VelaPluginDownloadBinary(VelaCallbackRef callback, const Bytes& param) {
    run(std::move(callback), param, [](const std::shared_ptr<VelaSrvWorker>& w, const Bytes& p) {
        w->VelaPluginDownloadBinary(p);
    });
}

void VelaSrvImpl::VelaPluginSendLog(VelaCallbackRef callback, const Bytes& param) {
    run(std::move(callback), param,
        [](const std::shared_ptr<VelaSrvWorker>& w, const Bytes& p) { w->VelaPluginSendLog(p); });
}

bool VelaSrvImpl::VelaPluginDownloadCancel(const std::string& locationId) {
    // The lock is held for the lookup only, never while waiting.
    std::shared_ptr<VelaSrvWorker> worker = core_->activeDownload(locationId);
    // With no download recorded for the location, this returns false at once without waiting.
    if (!worker) return false;
    return worker->VelaPluginDownloadCancel();
}

}  // namespace brx
