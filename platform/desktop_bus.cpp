/*
 * Wraps one sd-bus connection to the user's session bus for emitting and receiving a{ss} signals
 * on one fixed path and interface. The constructor either opens the bus or leaves bus_ null, and
 * every later call checks that first and then does nothing. subscribe keeps each handler in a list
 * node and gives the node's address to sd-bus as the match's userdata; onSignal decodes the body
 * and calls that handler. Handlers run only inside processPending, which the owner drives from the
 * descriptor or through the pollOn timer.
 */
#include "platform/desktop_bus.h"

#include <systemd/sd-bus.h>

#include <cstring>

#include "platform/log.h"

namespace brx {

namespace {

// Fails on a wrong signature or any read error, possibly after some entries were already stored; a
// repeated key keeps its last value.
bool readUserInfo(sd_bus_message* m, DesktopBus::UserInfo& info) {
    if (!sd_bus_message_has_signature(m, "a{ss}")) return false;
    if (sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "{ss}") <= 0) return false;
    while (sd_bus_message_enter_container(m, SD_BUS_TYPE_DICT_ENTRY, "ss") > 0) {
        const char* key = nullptr;
        const char* value = nullptr;
        if (sd_bus_message_read(m, "ss", &key, &value) < 0) return false;
        info[key] = value;
        if (sd_bus_message_exit_container(m) < 0) return false;
    }
    return sd_bus_message_exit_container(m) >= 0;
}

int onSignal(sd_bus_message* message, void* userdata, sd_bus_error*) {
    DesktopBus::UserInfo info;
    // A partly read body is dropped, so a handler sees the whole map or an empty one.
    if (!readUserInfo(message, info)) info.clear();
    (*static_cast<DesktopBus::Handler*>(userdata))(info);
    return 0;
}

}  // namespace

DesktopBus::DesktopBus() {
    const int r = sd_bus_open_user(&bus_);
    if (r < 0) {
        bus_ = nullptr;
        logf("desktop bus: no session bus (%s); desktop notifications are off", std::strerror(-r));
    }
}

// The timer goes first so no poll can dispatch into an object being torn down; slots are released
// before the bus closes.
DesktopBus::~DesktopBus() {
    if (pollMain_) pollMain_->cancelTimer(pollTimer_);
    for (auto& s : subscriptions_) sd_bus_slot_unref(s.slot);
    if (bus_) sd_bus_flush_close_unref(bus_);
}

bool DesktopBus::post(const std::string& name, const UserInfo& userInfo) {
    if (!bus_) return false;
    sd_bus_message* m = nullptr;
    // Each step runs only while r is non-negative, so the first failure skips the rest, its errno
    // is logged, and the message is still unreferenced.
    int r =
        sd_bus_message_new_signal(bus_, &m, kDesktopBusPath, kDesktopBusInterface, name.c_str());
    if (r >= 0) r = sd_bus_message_open_container(m, SD_BUS_TYPE_ARRAY, "{ss}");
    for (auto it = userInfo.begin(); r >= 0 && it != userInfo.end(); ++it)
        r = sd_bus_message_append(m, "{ss}", it->first.c_str(), it->second.c_str());
    if (r >= 0) r = sd_bus_message_close_container(m);
    if (r >= 0) r = sd_bus_send(bus_, m, nullptr);
    sd_bus_message_unref(m);
    if (r >= 0) r = sd_bus_flush(bus_);
    if (r < 0) logf("desktop bus: %s not posted (%s)", name.c_str(), std::strerror(-r));
    return r >= 0;
}

bool DesktopBus::subscribe(const std::string& name, Handler handler) {
    if (!bus_) return false;
    // The entry is added first so the slot field and handler address exist when the match is
    // installed; on failure it is removed again.
    auto& s = subscriptions_.emplace_back(Subscription{std::move(handler)});
    const int r = sd_bus_match_signal(bus_, &s.slot, nullptr, kDesktopBusPath, kDesktopBusInterface,
                                      name.c_str(), onSignal, &s.handler);
    if (r < 0) {
        logf("desktop bus: cannot listen for %s (%s)", name.c_str(), std::strerror(-r));
        subscriptions_.pop_back();
        return false;
    }
    return true;
}

int DesktopBus::fd() const {
    return bus_ ? sd_bus_get_fd(bus_) : -1;
}

void DesktopBus::processPending() {
    if (!bus_) return;
    int r;
    // sd_bus_process returns a positive value while it handled something, so the loop drains
    // everything queued.
    while ((r = sd_bus_process(bus_, nullptr)) > 0) {
    }
    if (r < 0 && !processFailed_) {
        processFailed_ = true;  // a lost bus would fail on every call: say it once
        logf("desktop bus: connection lost (%s)", std::strerror(-r));
    }
}

void DesktopBus::pollOn(MainThread& main, double interval) {
    // A second call replaces the earlier timer, so only one timer polls.
    if (pollMain_) pollMain_->cancelTimer(pollTimer_);
    pollMain_ = &main;
    pollTimer_ = main.startTimer(interval, true, [this] { processPending(); });
}

DesktopRegistration::DesktopRegistration(DesktopBus& bus, std::string appId)
    : bus_(bus), appId_(std::move(appId)) {
    bus_.subscribe("Launched", [this](const DesktopBus::UserInfo&) { postAppRegister(); });
    postAppRegister();
}

void DesktopRegistration::postAppRegister() {
    bus_.post("AppRegister", {{"appId", appId_}});
}

void DesktopRegistration::postShouldExit() {
    bus_.post("ShouldExit", {{"appId", appId_}});
}

}  // namespace brx
