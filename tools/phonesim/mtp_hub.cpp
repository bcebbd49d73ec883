/*
 * Keeps, for each simulated phone, an MtpPhone together with a listening Unix stream socket and
 * the connections accepted on it, keyed by the Phone's address. addPhone creates the entry,
 * phoneOnBus opens the socket under devRoot_, and phoneOffBus or the destructor closes it and
 * drops its connections. The event loop polls the descriptors from pollFds and gives each ready
 * one to onPoll, which accepts a client or drives a connection's writes and reads and erases it
 * once it has closed. The "mtp" control commands change the phone's config or the MtpPhone's fault
 * switches in place, so they take effect on the next transaction served.
 */
#include "tools/phonesim/mtp_hub.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "common/mtp/mtp_device_finder.h"
#include "platform/file_util.h"
#include "platform/log.h"
#include "tools/phonesim/phone.h"

namespace brx::phonesim {

using nlohmann::json;

MtpHub::MtpHub(std::string root, std::string devRoot, MtpPhone::After after)
    : root_(std::move(root)), devRoot_(std::move(devRoot)), after_(std::move(after)) {}

// Closing each entry also unlinks its socket file, so no stale socket outlives the hub.
MtpHub::~MtpHub() {
    for (auto& [phone, served] : phones_) closeServing(served);
}

MtpHub::Served* MtpHub::find(const Phone& phone) {
    auto it = phones_.find(&phone);
    return it == phones_.end() ? nullptr : &it->second;
}

const MtpHub::Served* MtpHub::find(const Phone& phone) const {
    auto it = phones_.find(&phone);
    return it == phones_.end() ? nullptr : &it->second;
}

// The MtpPhone keeps its files under <root>/phones/<id>; constructing it seeds a new phone's
// storage.
void MtpHub::addPhone(Phone& phone) {
    Served served;
    served.phone = std::make_unique<MtpPhone>(
        phone, joinPath(joinPath(root_, "phones"), phone.config().id), after_);
    MtpPhone* mtp = served.phone.get();
    auto [it, added] = phones_.emplace(&phone, std::move(served));
    // std::map nodes stay where they are when other phones are added, so this pointer into the map
    // stays valid for the lambda while the entry exists.
    Served* self = &it->second;
    // Events the phone raises, such as objects added or removed, reach every connection open to it
    // at that moment.
    mtp->broadcastEvent = [self](const Bytes& event) {
        for (auto& c : self->connections) c->queueEvent(event);
    };
}

std::string MtpHub::socketPath(const Phone& phone) const {
    return mtp::SimMtpDeviceFinder::socketPath(devRoot_, phone.config().sysfsName());
}

bool MtpHub::serving(const Phone& phone) const {
    const Served* s = find(phone);
    return s && s->listener >= 0;
}

// Nothing is served for an unknown phone, a phone with MTP disabled, or one in download or
// installer mode. Any earlier listener and its connections are closed first, so plugging in again
// always gives a fresh socket.
bool MtpHub::phoneOnBus(Phone& phone) {
    Served* s = find(phone);
    if (!s || !phone.config().mtp.enabled || phone.inDownloadMode() || phone.inInstallerMode())
        return false;
    closeServing(*s);
    const std::string path = socketPath(phone);
    makeDirectories(parentPath(path));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path must also hold the terminating NUL, hence ">=" rather than ">".
    if (path.size() >= sizeof addr.sun_path) {
        logf("phonesim: %s: MTP socket path too long: %s", phone.config().id.c_str(), path.c_str());
        return false;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ::unlink(path.c_str());
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd, 8) != 0) {
        logf("phonesim: %s: cannot serve MTP on %s", phone.config().id.c_str(), path.c_str());
        if (fd >= 0) ::close(fd);
        return false;
    }
    s->listener = fd;
    s->socket = path;
    return true;
}

// Destroying the connections closes their descriptors; unlinking the socket file makes the phone
// vanish for clients that look for it.
void MtpHub::closeServing(Served& s) {
    s.connections.clear();
    if (s.listener >= 0) {
        ::close(s.listener);
        s.listener = -1;
        ::unlink(s.socket.c_str());
        s.socket.clear();
    }
}

void MtpHub::phoneOffBus(Phone& phone) {
    if (Served* s = find(phone)) closeServing(*s);
}

void MtpHub::flashCompleted(Phone& phone, bool factory) {
    if (Served* s = find(phone)) s->phone->flashCompleted(factory);
}

// POLLOUT is asked only while a connection has output queued, so an idle connection does not wake
// the loop.
std::vector<pollfd> MtpHub::pollFds() const {
    std::vector<pollfd> fds;
    for (const auto& [phone, s] : phones_) {
        if (s.listener >= 0) fds.push_back({s.listener, POLLIN, 0});
        for (const auto& c : s.connections)
            fds.push_back(
                {c->fd(), static_cast<short>(POLLIN | (c->wantsWrite() ? POLLOUT : 0)), 0});
    }
    return fds;
}

// Each descriptor belongs to one entry, so the search ends at the first match. A failed accept is
// ignored, and the listener is reported ready again on the next poll. Writes run before reads, and
// POLLHUP or POLLERR go to onReadable, whose recv then marks the connection closed. The function
// returns right after erasing, so the invalidated iterator is never used again.
void MtpHub::onPoll(const pollfd& ready) {
    if (!ready.revents) return;
    for (auto& [phone, s] : phones_) {
        if (ready.fd == s.listener) {
            const int client =
                ::accept4(s.listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (client >= 0)
                s.connections.push_back(std::make_unique<MtpConnection>(client, *s.phone));
            return;
        }
        for (auto it = s.connections.begin(); it != s.connections.end(); ++it) {
            if ((*it)->fd() != ready.fd) continue;
            if (ready.revents & POLLOUT) (*it)->onWritable();
            if (ready.revents & (POLLIN | POLLHUP | POLLERR)) (*it)->onReadable();
            if ((*it)->closed()) s.connections.erase(it);
            return;
        }
    }
}

// w[1] is the phone's id, already resolved by the caller into `phone`. Example: "mtp p1
// profile-delay 500 2" sets a 500 ms delay and two listings. requestProfile gives the listing
// count precedence over the delay. Negative numbers are clamped to 0.
std::optional<std::string> MtpHub::command(const std::vector<std::string>& w, Phone* phone,
                                           std::vector<std::string>& reply) {
    if (w.empty() || w[0] != "mtp") return std::nullopt;
    if (w.size() < 3)
        return std::string(
            "usage: mtp <id> extension|profile|profile-delay|hang|read-fault|unplug-at|hang-at|split|"
            "state|data|wipe|seed ...");
    if (!phone) return "no such phone " + w[1];
    Served* s = find(*phone);
    if (!s) return std::string("no MTP for ") + w[1];
    MtpPhone& mtp = *s->phone;
    MtpPhoneConfig& config = phone->config().mtp;
    const std::string& what = w[2];
    if (what == "extension" && w.size() == 4) {
        if (w[3] == "missing")
            config.extensionVersion.reset();
        else
            config.extensionVersion = w[3];
        return std::string();
    }
    if (what == "profile" && w.size() == 4) {
        auto mode = profileModeFromName(w[3]);
        if (!mode) return std::string("usage: mtp <id> profile normal|never|short|partial");
        config.profile = *mode;
        return std::string();
    }
    if (what == "profile-delay" && (w.size() == 4 || w.size() == 5)) {
        try {
            config.profileDelayMs = std::max(0, std::stoi(w[3]));
            config.profileAfterListings = w.size() == 5 ? std::max(0, std::stoi(w[4])) : 0;
        } catch (...) {
            return std::string("bad number");
        }
        return std::string();
    }
    // Without an operation code, hang stores 0, which onCommand takes as "the next transaction,
    // whatever its code". Base 0 accepts "0x1009" as well as decimal, and the cast keeps only the
    // low 16 bits.
    if (what == "hang") {
        std::uint16_t op = 0;
        if (w.size() == 4) {
            try {
                op = static_cast<std::uint16_t>(std::stoul(w[3], nullptr, 0));
            } catch (...) {
                return std::string("bad operation code ") + w[3];
            }
        }
        mtp.hang = op;
        return std::string();
    }
    // objectOperation matches a name against either the bare file name or the path relative to
    // storage 0.
    if (what == "read-fault" && w.size() >= 4) {
        if (w.size() == 4 && w[3] == "clear") {
            mtp.readFaults.clear();
            return std::string();
        }
        // The name may hold spaces: the rest of the line.
        std::string name = w[3];
        for (size_t i = 4; i < w.size(); ++i) name += " " + w[i];
        mtp.readFaults.insert(name);
        return std::string();
    }
    // Example: "unplug-at 1000 write" unplugs once 1000 bytes of a SendObject data phase have
    // arrived. Without a direction, the fault applies to reads. The `used` check rejects trailing
    // text such as "100k".
    if ((what == "unplug-at" || what == "hang-at") && (w.size() == 4 || w.size() == 5)) {
        MtpPhone::TransferFault fault;
        fault.unplug = what == "unplug-at";
        try {
            size_t used = 0;
            fault.atByte = std::stoull(w[3], &used);
            if (used != w[3].size()) throw std::invalid_argument(w[3]);
        } catch (...) {
            return std::string("bad byte count ") + w[3];
        }
        if (w.size() == 5 && w[4] != "read" && w[4] != "write")
            return std::string("usage: mtp <id> ") + what + " <bytes> [read|write]";
        fault.write = w.size() == 5 && w[4] == "write";
        mtp.transferFault = fault;
        return std::string();
    }
    if (what == "transfer-fault" && w.size() == 4 && w[3] == "clear") {
        mtp.transferFault.reset();
        return std::string();
    }
    // Any form other than "split off" turns splitting on.
    if (what == "split") {
        mtp.split = !(w.size() == 4 && w[3] == "off");
        return std::string();
    }
    if (what == "state") {
        reply.push_back(state(*phone).dump());
        return std::string();
    }
    if (what == "data") {
        for (const auto& line : mtp.dataLines()) reply.push_back(line.dump());
        return std::string();
    }
    if (what == "wipe") return mtp.wipe() ? std::string() : std::string("cannot wipe");
    if (what == "seed") return mtp.seed() ? std::string() : std::string("cannot write the data");
    return "unknown mtp command " + what;
}

// Null when the phone has no MTP entry; otherwise the MtpPhone's state plus its socket path and
// the number of open connections.
json MtpHub::state(const Phone& phone) const {
    const Served* s = find(phone);
    if (!s) return nullptr;
    json j = s->phone->state();
    j["socket"] = s->socket;
    j["connections"] = s->connections.size();
    return j;
}

}  // namespace brx::phonesim
