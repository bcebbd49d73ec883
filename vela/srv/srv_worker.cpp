// VelaSrvWorker: construction, events and the shared request settings.
#include <unistd.h>

#include "platform/log.h"
#include "vela/common/vela_log.h"
#include "vela/srv/vela_srv_impl.h"
#include "vela/srv/vela_srv_worker.h"

namespace brx {

VelaSrvWorker::VelaSrvWorker(VelaCallbackRef delegate, std::shared_ptr<VelaSrvCore> manager)
    : _delegate(std::move(delegate)), _manager(std::move(manager)) {
    vela::HVDLOG("VelaSrvWorker init");
}

// Closing here releases a download file that an interrupted transfer may have left open.
VelaSrvWorker::~VelaSrvWorker() {
    closeFile();
    vela::HVDLOG("VelaSrvWorker dealloc");
}

// Events are dropped when no delegate is set. The worker itself is passed as the sender, so one
// delegate can tell workers apart.
void VelaSrvWorker::raise(std::int32_t tag, const nlohmann::json& value1,
                          const nlohmann::json& value2) {
    if (_delegate) _delegate->VelaPluginEvent(this, tag, value1, value2);
}

// The Authorization value and the body are both written to the log before sending. The request
// gives up after 15 idle seconds.
srv::HttpResponse VelaSrvWorker::post(const std::string& url, const std::string& authorization,
                                      const Bytes& body) {
    srv::HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.headers = {{"Authorization", authorization}};
    request.body = toString(body);
    request.idleTimeoutSeconds = 15;
    vela::HVDLOG("%p HTTP HEADER(send)\n%s", (void*)this,
                 srv::describeHeaders(request.headers).c_str());
    vela::HVDLOG("%p HTTP BODY(send)\n%s", (void*)this, request.body.c_str());
    return srv::httpSend(request);
}

void VelaSrvWorker::closeFile() {
    // -1 marks "no file". Resetting it makes repeated calls harmless; the file is closed after
    // every transfer step and again in the destructor.
    if (_downloadFileHandle >= 0) {
        ::close(_downloadFileHandle);
        _downloadFileHandle = -1;
    }
}

}  // namespace brx
