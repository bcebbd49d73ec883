#pragma once
#include <functional>
#include <list>
#include <map>
#include <string>

#include "platform/clock.h"

struct sd_bus;
struct sd_bus_slot;

namespace brx {

// The assistant's desktop-wide notifications ("AppRegister", "ShouldExit", "Launched"), addressed
// to the device service object "DadorIzoriVuzurir", as signals on the user's D-Bus session bus:
//   path      /com/brellix/DadorIzoriVuzurir
//   interface com.brellix.DadorIzoriVuzurir
//   member    the notification name
//   body      a{ss}: the user info, for example {"appId": "com.brellix.kite"}
// Without a session bus the object logs once, posts nothing and never calls a handler.
inline constexpr char kDesktopServiceObject[] = "DadorIzoriVuzurir";
inline constexpr char kDesktopBusPath[] = "/com/brellix/DadorIzoriVuzurir";
inline constexpr char kDesktopBusInterface[] = "com.brellix.DadorIzoriVuzurir";

// One connection to the session bus (sd-bus). Not thread-safe: use it from one thread, the main
// thread. It runs no thread of its own: the owner watches fd() for input and calls
// processPending() (a Qt QSocketNotifier), or lets pollOn() call it from a main-thread timer.
class DesktopBus {
  public:
    using UserInfo = std::map<std::string, std::string>;
    using Handler = std::function<void(const UserInfo&)>;

    // Connects to the session bus of DBUS_SESSION_BUS_ADDRESS (else $XDG_RUNTIME_DIR/bus).
    DesktopBus();
    ~DesktopBus();
    DesktopBus(const DesktopBus&) = delete;
    DesktopBus& operator=(const DesktopBus&) = delete;

    bool connected() const { return bus_ != nullptr; }
    // Emits the notification and flushes it to the bus before returning (immediate delivery).
    bool post(const std::string& name, const UserInfo& userInfo);
    // Calls `handler` for each notification `name` that any process emits, once the match is in
    // place at the bus (when this returns true). A body that is not a{ss} gives an empty map.
    bool subscribe(const std::string& name, Handler handler);

    // The connection's descriptor (-1 without a bus) and the dispatch of what arrived. Call
    // processPending() when fd() is readable, and once after post() or subscribe(), which may
    // have read signals while waiting for the bus.
    int fd() const;
    void processPending();
    // Dispatches from a repeating timer of `main` every `interval` seconds, for event loops that
    // cannot watch a descriptor; cancelled when the object goes.
    void pollOn(MainThread& main, double interval);

  private:
    struct Subscription {
        Handler handler;
        sd_bus_slot* slot = nullptr;
    };

    sd_bus* bus_ = nullptr;
    std::list<Subscription> subscriptions_;  // stable: each handler is its slot's userdata
    MainThread* pollMain_ = nullptr;
    MainThread::TimerId pollTimer_ = 0;
    bool processFailed_ = false;
};

// An application's registration with the device service: posts "AppRegister" {"appId"} now and
// again whenever the service announces "Launched"; "ShouldExit" {"appId"} when quitting. Nothing
// depends on an answer. Keep it alive as long as the bus, whose "Launched" handler refers to it.
class DesktopRegistration {
  public:
    DesktopRegistration(DesktopBus& bus, std::string appId);
    void postShouldExit();

  private:
    void postAppRegister();
    DesktopBus& bus_;
    std::string appId_;
};

}  // namespace brx
