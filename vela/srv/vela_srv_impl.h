#pragma once
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/worker_threads.h"
#include "vela/common/contract.h"
#include "vela/srv/srv_settings.h"

namespace brx {

class Clock;
class VelaSrvWorker;

// The server plugin's state that outlives any single request: the configuration fixed at
// creation and the two per-phone tables. Workers keep it alive while they run, so a host may drop
// the plugin object while a request is still under way.
class VelaSrvCore {
  public:
    explicit VelaSrvCore(SrvSettings settings, std::string pluginVersion);

    const SrvSettings& settings() const { return settings_; }
    const std::string& zuv_downloadgeneratenonce_url() const {
        return settings_.zuv_downloadgeneratenonce_url;
    }
    const std::string& zuv_downloadlog_url() const { return settings_.zuv_downloadlog_url; }
    const std::string& zuv_downloadbinaryinform_url() const {
        return settings_.zuv_downloadbinaryinform_url;
    }
    const std::string& zuv_downloadbinaryinit_url() const {
        return settings_.zuv_downloadbinaryinit_url;
    }
    const std::string& zuv_downloadbinary_url() const { return settings_.zuv_downloadbinary_url; }
    const std::string& zuvBinServiceMode() const { return settings_.zuvBinServiceMode; }
    bool isRunningServer() const { return settings_.isRunningServer; }

    std::string pluginVersion() const;
    void setPluginVersion(const std::string& version);
    Clock& clock() const;
    void setClock(Clock* clock);

    // Download-information table: "LocationId" -> inform result. A null result is not stored.
    void addDownloadInfo(const std::string& locationId, const nlohmann::json& info);
    std::optional<nlohmann::json> downloadInfoForRequest(const std::string& locationId) const;
    void removeDownloadInfo(const std::string& locationId);

    // Active-download table: "LocationId" -> the worker downloading for that phone.
    void beginDownload(const std::string& locationId, std::shared_ptr<VelaSrvWorker> worker);
    // Removes the registration only when it still belongs to `worker`.
    void endDownload(const std::string& locationId, const VelaSrvWorker* worker);
    std::shared_ptr<VelaSrvWorker> activeDownload(const std::string& locationId) const;

  private:
    const SrvSettings settings_;
    mutable std::mutex mutex_;  // both tables and the plugin version
    std::string pluginVersion_;
    std::map<std::string, nlohmann::json> downloadInfo_;
    std::map<std::string, std::shared_ptr<VelaSrvWorker>> activeDownload_;
    std::atomic<Clock*> clock_;
};

// The server plugin's principal object.
class VelaSrvImpl final : public VelaServerManager {
  public:
    // Reads the configuration from the flag files and the bundle's own Info.plist.
    VelaSrvImpl();
    explicit VelaSrvImpl(std::shared_ptr<VelaSrvCore> core) : core_(std::move(core)) {}

    void VelaPluginRequestInfo(VelaCallbackRef callback, const Bytes& param) override;
    void VelaPluginDownloadBinary(VelaCallbackRef callback, const Bytes& param) override;
    bool VelaPluginDownloadCancel(const std::string& locationId) override;
    void VelaPluginSendLog(VelaCallbackRef callback, const Bytes& param) override;
    std::string pluginVersion() const override { return core_->pluginVersion(); }
    void setPluginVersion(const std::string& version) override { core_->setPluginVersion(version); }
    void setClock(Clock* clock) override { core_->setClock(clock); }

    const std::shared_ptr<VelaSrvCore>& core() const { return core_; }

  private:
    template <typename Operation>
    void run(VelaCallbackRef callback, const Bytes& param, Operation operation);

    std::shared_ptr<VelaSrvCore> core_;
    // Declared last: destroying the plugin first waits for its request threads.
    WorkerThreads threads_;
};

}  // namespace brx
