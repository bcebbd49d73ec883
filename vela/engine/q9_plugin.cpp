// The bundle entry of the flashing engine.
#include "vela/engine/q9_engine.h"

extern "C" brx::LumoDeviceProtocol* Q9PluginCreate() {
    return new brx::Q9Engine;
}
