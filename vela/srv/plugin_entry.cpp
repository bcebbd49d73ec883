// The factory that VELASRV.bundle's Info.plist names ("BRXPluginFactory").
#include "vela/common/plugin_bundle.h"
#include "vela/srv/vela_srv_impl.h"

namespace {
// Lives in this plugin's own binary: its address tells the plugin which bundle it came from.
const char kOwnImage = 0;
}  // namespace

extern "C" __attribute__((visibility("default"))) brx::VelaServerManager* VelaSrvImplCreate() {
    brx::noteOwnBundle(brx::PluginKind::server, &kOwnImage);
    return new brx::VelaSrvImpl;
}
