// A minimal server plugin used by the contract tests: each request runs on its own thread and
// answers through the callback; destroying the plugin waits for its threads.

#include "platform/archive.h"
#include "platform/notification_center.h"
#include "platform/worker_threads.h"
#include "vela/common/auth_module.h"
#include "vela/common/contract.h"
#include "vela/common/event_tags.h"
#include "vela/common/plugin_bundle.h"
#include "vela/common/vela_cipher.h"
#include "vela/common/vela_log.h"

namespace brx {
namespace {

// Only the address of this constant is used: noteOwnBundle receives it with PluginKind::server,
// and loadPluginVersion turns the result into version_.
const char kOwnImage = 0;  // its address lies in this plugin's binary

// Every request lambda captures the raw this pointer as the sender, so the threads must finish
// before the object goes; threads_ is declared last and is therefore destroyed first.
class TestSrv final : public VelaServerManager {
  public:
    TestSrv() : version_(loadPluginVersion(noteOwnBundle(PluginKind::server, &kOwnImage))) {}

    // An undecryptable or non-dictionary parameter is answered with VELASERVER_INFO_FAIL and code
    // -8. Otherwise the LocationId is echoed back with a signature made from the Nonce, and it
    // becomes an empty string when generateServerAuthenticationValue gives no value.
    void VelaPluginRequestInfo(VelaCallbackRef cb, const Bytes& param) override {
        threads_.start([cb, param, self = this] {
            auto dict = velaDecryptDictionary(param);
            if (!dict) {
                cb->VelaPluginEvent(self, VELASERVER_INFO_FAIL, nullptr, -8);
                return;
            }
            std::string loc = jsonString(*dict, "LocationId");
            vela::HVDLOG("request for %s", loc.c_str());
            auto sig = generateServerAuthenticationValue(jsonString(*dict, "Nonce"));
            cb->VelaPluginEvent(self, VELASERVER_INFO_SUCCESS, loc,
                                {{"signature", sig.value_or("")}});
        });
    }
    // Unlike the info request, a bad parameter is read as an empty object rather than rejected.
    // The note is posted before the callback, so an observer always sees it before the fixed
    // success answer.
    void VelaPluginDownloadBinary(VelaCallbackRef cb, const Bytes& param) override {
        threads_.start([cb, param, self = this] {
            auto dict = velaDecryptDictionary(param).value_or(nlohmann::json::object());
            std::string loc = jsonString(dict, "LocationId");
            NotificationCenter::defaultCenter().post("TEST_PLUGIN_NOTE", loc);
            cb->VelaPluginEvent(self, VELASERVER_DOWNLOAD_SUCCESS, loc, "/tmp/none");
        });
    }
    // Cancelling always fails, and the log, clock and other hooks do nothing.
    bool VelaPluginDownloadCancel(const std::string&) override { return false; }
    void VelaPluginSendLog(VelaCallbackRef, const Bytes&) override {}
    std::string pluginVersion() const override { return version_; }
    void setPluginVersion(const std::string& v) override { version_ = v; }
    void setClock(Clock*) override {}

  private:
    std::string version_;
    WorkerThreads threads_;
};

}  // namespace
}  // namespace brx

extern "C" brx::VelaServerManager* TestSrvCreate() {
    return new brx::TestSrv;
}
