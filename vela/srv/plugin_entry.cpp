// The factory that VELASRV.bundle's Info.plist names ("BRXPluginFactory").
#include "vela/srv/vela_srv_impl.h"

extern "C" __attribute__((visibility("default"))) brx::VelaServerManager* VelaSrvImplCreate() {
    return new brx::VelaSrvImpl;
}
