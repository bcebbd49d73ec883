/*
 * Runs the phone simulator: it owns the phones, the sysfs/dev tree they appear in, the MTP hub and
 * the control socket, and drives them all from one poll loop. Control lines come from the socket
 * or a start script and go through command, which handles the simple commands itself and offers
 * the rest to the MTP hub and downloadCommand before the per-phone ones. Phones call back into it
 * as their host: attach and detach put them in or take them out of the tree and hub, after
 * schedules delayed actions in a time-ordered multimap, and wake pokes an eventfd so the loop
 * looks for finished flashes. Each loop pass runs due script lines, port actions and timers, takes
 * the poll timeout from the nearest of them, then dispatches readable descriptors.
 */
#include "tools/phonesim/simulator.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <sstream>

namespace brx::phonesim {

using nlohmann::json;

namespace {

// udisks2's answer to unmounting a file system that is not mounted.
constexpr const char* kNotMountedError = "org.freedesktop.UDisks2.Error.NotMounted";

// Splits on any whitespace, so runs of spaces collapse and a blank line gives no words.
std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> w;
    for (std::string s; in >> s;) w.push_back(s);
    return w;
}

// The reply lines of "help", returned in this order.
const char* kHelp[] = {
    "list                          phones: id, state, location, callout, model",
    "plug <id> | unplug <id>       connect or disconnect a phone",
    "lock <id> | unlock <id>       a locked phone refuses to tell who it is",
    "cd <id> show [unmounted]|remove  show (mounted, or not) or take away the CD-ROM volume",
    "volumes                       CD-ROM volumes: block, mount point, name",
    "unmount <block> [force]       unmount a volume (the disk stays)",
    "eject <block>                 eject the disk (the volume goes away)",
    "fault <id> <kind> [ms] [xN]   silent|garbage|stray|split|slow|vanish for the next N answers",
    "fault <id> mode-refuse|mode-error   \"AT+VELA?\" gets OK (no switch) or ERROR, until cleared",
    "fault <id> flash-<kind> [bytes]     vanish|silent|corrupt-ack|bad-checksum|cancel|hold-commit "
    "in the next flash",
    "release <id>                  a commit held by flash-hold-commit goes ahead",
    "fault <id> clear              forget pending faults",
    "at <id> rule <rule>           scripted answers: <command> [#N|#N-M|#N-] [from N] "
    "[ok|error|none|silent|garbled|hangup|unplug|answer] [delay MS]",
    "at <id> clear|show            forget the rules and counts; list them",
    "state <id>                    the phone's state as JSON (mode, version, images, last flash)",
    "switch <id>                   into download mode, as after \"AT+VELA?\"",
    "reboot <id>                   out of download mode, back in normal mode",
    "answer <id> dvif|rooting <json>     the device-check answer (null, \"default\", text, layout, "
    "hex)",
    "sales <id> <code>             the sales code (DVIF answer, OMCCODE, end of PRD)",
    "add <json>                    add (and plug) a phone",
    "mtp <id> extension <v>|missing      the vendor extension item of the phone's MTP description",
    "mtp <id> profile normal|never|short|partial   what the profile request writes",
    "mtp <id> profile-delay <ms> [listings]   when the profile files appear",
    "mtp <id> hang [opcode]        the next MTP transaction (of that operation) never answers",
    "mtp <id> read-fault <name>|clear    reads of that object (file name or path) fail, until "
    "cleared",
    "mtp <id> unplug-at <bytes> [read|write]   the phone leaves the bus after that many object "
    "bytes",
    "mtp <id> hang-at <bytes> [read|write]     the phone stops answering after that many object "
    "bytes",
    "mtp <id> transfer-fault clear forget a pending unplug-at or hang-at",
    "mtp <id> split [off]          MTP containers in 7-byte frames",
    "mtp <id> state|data           MTP state as JSON; the user-data files, one JSON line each",
    "mtp <id> wipe|seed            wipe the user data (as a factory image does); put it back",
    "sleep <ms>                    (scripts) pause before the next line",
    "quit                          stop the simulator",
};

}  // namespace

// Members are built in declaration order (root_, removeRoot_, tree_, control_, mtp_), so tree_
// exists when mtp_ asks it for devRoot().
Simulator::Simulator(std::string root, bool removeRootAtEnd)
    : root_(std::move(root)),
      removeRoot_(removeRootAtEnd),
      tree_(root_),
      control_([this](const std::string& line, std::vector<std::string>& reply) {
          return command(line, reply);
      }),
      mtp_(root_, tree_.devRoot(),
           [this](int ms, std::function<void()> action) { after(ms, std::move(action)); }) {
    // On failure wakeFd_ is -1, and wake and run then skip the eventfd.
    wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

// Phones still on the bus are unplugged first; the timers are then dropped without running, since
// many of them capture phones.
Simulator::~Simulator() {
    for (auto& phone : phones_) {
        std::string ignored;
        if (phone->state() != PhoneState::Unplugged) phone->unplug(ignored);
    }
    phones_.clear();
    timers_.clear();
    if (wakeFd_ >= 0) ::close(wakeFd_);
    if (removeRoot_) {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
}

// Steps run in order and stop at the first failure; phones added before a failing one stay added.
bool Simulator::start(const std::vector<PhoneConfig>& phones, std::string& error) {
    if (!tree_.create()) {
        error = "cannot create " + root_;
        return false;
    }
    if (!control_.listen(root_ + "/control.sock")) {
        error = "cannot listen on " + root_ + "/control.sock";
        return false;
    }
    for (const auto& config : phones) {
        error = addPhone(config);
        if (!error.empty()) return false;
    }
    return true;
}

// "callout" is empty for a phone without a tty, and "mtp" is empty when the hub is not serving
// that phone.
json Simulator::startInfo() const {
    json list = json::array();
    for (const auto& phone : phones_) {
        const auto& c = phone->config();
        list.push_back(
            {{"id", c.id},
             {"state", stateName(phone->state())},
             {"location", hexLocation(c)},
             {"callout", phone->ttyName().empty() ? "" : tree_.devRoot() + "/" + phone->ttyName()},
             {"model", c.model},
             {"imei", c.imei},
             {"mtp", mtp_.serving(*phone) ? mtp_.socketPath(*phone) : ""}});
    }
    return json{{"sysfs", tree_.sysfsRoot()},
                {"dev", tree_.devRoot()},
                {"media", tree_.mediaRoot()},
                {"control", control_.path()},
                {"phones", list}};
}

// Rejects a repeated id and a second phone on the same sysfs port; a phone whose plug then fails
// stays in phones_ and the hub, and only the error is returned.
std::string Simulator::addPhone(const PhoneConfig& config) {
    if (find(config.id)) return "duplicate phone id " + config.id;
    for (const auto& other : phones_) {
        if (other->config().sysfsName() == config.sysfsName())
            return "two phones on port " + config.sysfsName();
    }
    // The index passed is the phone's position in phones_, e.g. 0 for the first phone added.
    phones_.push_back(std::make_unique<Phone>(config, static_cast<int>(phones_.size()), *this));
    mtp_.addPhone(*phones_.back());
    std::string error;
    if (config.plugged && !phones_.back()->plug(error)) return error;
    return {};
}

Phone* Simulator::find(const std::string& id) {
    for (auto& p : phones_) {
        if (p->config().id == id) return p.get();
    }
    return nullptr;
}

// Only phones that currently show a volume match, so a hidden CD leaves its block name unknown.
Phone* Simulator::findByBlock(const std::string& block) {
    for (auto& p : phones_) {
        if (p->blockName() == block && p->showsVolume()) return p.get();
    }
    return nullptr;
}

bool Simulator::attach(Phone& phone) {
    // The MTP socket is there before the device folder shows its interface.
    mtp_.phoneOnBus(phone);
    // A refused device takes its MTP socket away again, so the hub never serves a phone missing
    // from the tree.
    if (!tree_.addDevice(phone)) {
        mtp_.phoneOffBus(phone);
        return false;
    }
    if (phone.showsVolume()) tree_.addVolume(phone);
    // A volume configured as not mounted is written and then unmounted, the same path the cd
    // command uses.
    if (phone.showsVolume() && !phone.cdMounted()) tree_.unmountVolume(phone);
    return true;
}

void Simulator::after(int delayMs, std::function<void()> action) {
    // Negative delays count as 0; the multimap keeps equal times in insertion order, so actions
    // due together run in the order they were scheduled.
    timers_.emplace(SimClock::now() + std::chrono::milliseconds(std::max(delayMs, 0)),
                    std::move(action));
}

std::string Simulator::storeFolder(const Phone& phone) const {
    return root_ + "/phones/" + phone.config().id + "/store";
}

void Simulator::wake() {
    const std::uint64_t one = 1;
    if (wakeFd_ >= 0 && ::write(wakeFd_, &one, sizeof one) < 0) {
        // The counter is full: the loop is awake anyway.
    }
}

int Simulator::runTimers() {
    // Each due action is moved out and erased before it runs, so timers it adds (possibly already
    // due) change no iterator in use and run in this same pass.
    while (!timers_.empty() && timers_.begin()->first <= SimClock::now()) {
        auto action = std::move(timers_.begin()->second);
        timers_.erase(timers_.begin());
        action();  // may add timers
    }
    if (timers_.empty()) return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(timers_.begin()->first -
                                                                      SimClock::now());
    // One ms is added because the cast rounds down: 2.6 ms left gives 2, returned as 3, so poll
    // never wakes just before the timer; an overdue timer gives 1.
    return static_cast<int>(std::max<long>(left.count(), 0) + 1);
}

void Simulator::detach(Phone& phone) {
    tree_.removeDevice(phone);
    mtp_.phoneOffBus(phone);
}

void Simulator::flashCompleted(Phone& phone, const TargetReport& report) {
    // A factory image repartitions the phone or carries a user-data image: it wipes the phone.
    bool factory = !report.pitName.empty() || (report.options & 1) != 0;
    for (std::string image : report.images) {
        std::transform(image.begin(), image.end(), image.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        if (image.find("USERDATA") != std::string::npos) factory = true;
    }
    mtp_.flashCompleted(phone, factory);
}

// Order matters: the fixed commands come first, then the MTP hub, then downloadCommand, and only
// then the phone commands here, so an earlier handler that claims a word shadows the later ones.
std::string Simulator::command(const std::string& line, std::vector<std::string>& reply) {
    auto w = words(line);
    if (w.empty()) return {};
    const std::string& cmd = w[0];
    std::string error;
    if (cmd == "help") {
        reply.assign(std::begin(kHelp), std::end(kHelp));
        return {};
    }
    if (cmd == "quit") {
        quit_ = true;
        return {};
    }
    if (cmd == "list") {
        for (const auto& p : phones_) {
            const auto& c = p->config();
            reply.push_back("phone\t" + c.id + "\t" + stateName(p->state()) + "\t" +
                            hexLocation(c) + "\t" +
                            (p->ttyName().empty() ? "" : tree_.devRoot() + "/" + p->ttyName()) +
                            "\t" + c.model);
        }
        return {};
    }
    if (cmd == "volumes") {
        for (const auto& p : phones_) {
            if (!p->showsVolume()) continue;
            reply.push_back("volume\t" + p->blockName() + "\t" +
                            (p->cdMounted() ? tree_.mountPoint(*p) : "") + "\t" +
                            p->config().volumeName);
        }
        return {};
    }
    if (cmd == "add") {
        // The JSON is everything after the first "add" in the line, with its spacing kept, e.g.
        // `add {"id":"p2"}` gives ` {"id":"p2"}`.
        const std::string text = line.substr(line.find("add") + 3);
        json value = json::parse(text, nullptr, false);
        if (value.is_discarded()) return "bad json";
        auto config = phoneFromJson(value, phones_.size(), error);
        if (!config) return error;
        return addPhone(*config);
    }
    if (cmd == "sleep") return {};  // only meaningful in scripts
    // The hub gets a null phone when there is no second word or no phone has that id, and must
    // cope with both.
    if (auto result = mtp_.command(w, w.size() > 1 ? find(w[1]) : nullptr, reply)) return *result;
    if (auto result = downloadCommand(w, line, reply)) return *result;
    if (cmd == "unmount" || cmd == "eject") {
        if (w.size() < 2) return "usage: " + cmd + " <block>";
        Phone* p = findByBlock(w[1]);
        if (!p) return "no such disk " + w[1];
        // Unmount keeps the volume and only drops its file system; eject removes the volume and
        // clears the phone's CD flag.
        if (cmd == "unmount") {
            // As udisks2: a file system that is not mounted can't be unmounted (the drive can
            // still be ejected).
            if (!p->cdMounted())
                return std::string(kNotMountedError) + ": Error unmounting /dev/" + w[1] +
                       ": not mounted";
            tree_.unmountVolume(*p);
            p->setCdMounted(false);
        } else {
            tree_.removeVolume(*p);
            p->setCd(false);
            // The installer's eject is the phone's cue to come back as a modem.
            if (p->inInstallerMode() && !p->leaveInstaller(error)) return error;
        }
        return {};
    }
    // Every command from here on needs an existing phone id as its second word.
    if (w.size() < 2) return "usage: " + cmd + " <phone id> ...";
    Phone* phone = find(w[1]);
    if (!phone) return "no such phone " + w[1];
    if (cmd == "plug") return phone->plug(error) ? "" : error;
    if (cmd == "unplug") return phone->unplug(error) ? "" : error;
    if (cmd == "lock" || cmd == "unlock") return phone->lock(cmd == "lock", error) ? "" : error;
    if (cmd == "cd") {
        if (w.size() < 3 || (w[2] != "show" && w[2] != "remove") ||
            (w.size() > 3 && w[3] != "unmounted"))
            return "usage: cd <id> show [unmounted]|remove";
        const bool show = w[2] == "show";
        // Asking for the state the CD already has does nothing, so "show unmounted" on a shown
        // volume leaves it mounted.
        if (show == phone->cdShown()) return {};
        phone->setCd(show);
        // Off the bus or in download mode only the flag changes; the tree follows when the phone
        // is next attached.
        if (phone->onBus() && !phone->inDownloadMode()) {
            if (show && !tree_.addVolume(*phone)) return "cannot write the volume";
            if (!show) tree_.removeVolume(*phone);
        }
        if (show && w.size() > 3) {  // the volume appears without a mounted file system
            if (phone->onBus() && !phone->inDownloadMode()) tree_.unmountVolume(*phone);
            phone->setCdMounted(false);
        }
        return {};
    }
    if (cmd == "at") {
        // The rule text is the rest of the line after the id, with its spacing kept; the search
        // starts after the command word so an id that also occurs in it is not matched there, e.g.
        // "at p1 rule X ok" gives " rule X ok".
        const size_t id = line.find(w[1], line.find(cmd) + cmd.size());
        return atScriptCommand(phone->atScript(), line.substr(id + w[1].size()), reply);
    }
    if (cmd == "fault") {
        if (w.size() < 3) return "usage: fault <id> <kind> [ms] [xN]";
        if (w[2] == "clear") {
            phone->clearFaults();
            return {};
        }
        auto kind = faultKindFromName(w[2]);
        if (!kind) return "unknown fault " + w[2];
        // Defaults are value 1000 and count 1; "xN" sets the count (at least 1) and any other
        // number the value (at least 0), e.g. "fault p1 slow 250 x3" gives value 250, count 3.
        Fault fault{*kind, 1000, 1};
        for (size_t i = 3; i < w.size(); ++i) {
            try {
                if (w[i][0] == 'x')
                    fault.count = std::max(1, std::stoi(w[i].substr(1)));
                else
                    fault.value = std::max(0, std::stoi(w[i]));
            } catch (...) {
                // stoi throws on text without a leading number, including a bare "x".
                return "bad number " + w[i];
            }
        }
        phone->addFault(fault);
        return {};
    }
    return "unknown command " + cmd;
}

int Simulator::runScript() {
    while (!script_.empty() && SimClock::now() >= scriptDue_) {
        std::string line = script_.front();
        script_.pop_front();
        auto w = words(line);
        // Blank lines and lines whose first word starts with '#' are skipped.
        if (w.empty() || w[0][0] == '#') continue;
        // A sleep only moves the due time; the loop stops on the next pass because now is before
        // scriptDue_.
        if (w[0] == "sleep" && w.size() > 1) {
            int ms = std::atoi(w[1].c_str());
            scriptDue_ = SimClock::now() + std::chrono::milliseconds(std::max(ms, 0));
            continue;
        }
        std::vector<std::string> reply;
        std::string error = command(line, reply);
        // A failing line is reported on stderr and the script carries on with the next one.
        if (!error.empty())
            std::fprintf(stderr, "phonesim: script: %s: %s\n", line.c_str(), error.c_str());
    }
    if (script_.empty()) return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(scriptDue_ - SimClock::now());
    // No extra ms is added here, unlike runTimers, so a pass can wake just short of the due time
    // and poll again.
    return static_cast<int>(std::max<long>(left.count(), 0));
}

void Simulator::run(int stopFd, int watchFd) {
    while (!quit_) {
        int timeout = runScript();
        for (auto& p : phones_) {
            // runDue gives the ms to the port's next scheduled action, or a negative value when
            // there is none.
            if (ModemPort* port = p->atPort()) {
                int t = port->runDue();
                if (t >= 0 && (timeout < 0 || t < timeout)) timeout = t;
            }
        }
        // After the ports: their scheduled actions may set timers (a phone leaving for download
        // mode comes back on one).
        const int timer = runTimers();
        if (timer >= 0 && (timeout < 0 || timer < timeout)) timeout = timer;
        std::vector<pollfd> fds;
        fds.push_back({stopFd, POLLIN, 0});
        if (watchFd >= 0) fds.push_back({watchFd, POLLIN, 0});
        // The eventfd's index shifts by one depending on whether watchFd is polled.
        const size_t wakeAt = fds.size();
        if (wakeFd_ >= 0) fds.push_back({wakeFd_, POLLIN, 0});
        const size_t controlStart = fds.size();
        for (int fd : control_.fds()) fds.push_back({fd, POLLIN, 0});
        const size_t mtpStart = fds.size();
        for (const auto& p : mtp_.pollFds()) fds.push_back(p);
        const size_t mtpEnd = fds.size();
        const size_t phoneStart = fds.size();
        std::vector<Phone*> polled;
        for (auto& p : phones_) {
            if (ModemPort* port = p->atPort()) {
                fds.push_back({port->fd(), POLLIN, 0});
                polled.push_back(p.get());
            }
        }
        // A poll error (an interrupting signal, say) starts the pass again.
        if (::poll(fds.data(), fds.size(), timeout) < 0) continue;
        if (fds[0].revents) break;
        // Input on stdin is read and thrown away; only its end (a read of 0, or an error) stops
        // the loop.
        if (watchFd >= 0 && fds[1].revents) {
            char buf[256];
            if (::read(watchFd, buf, sizeof buf) <= 0) break;  // stdin closed
        }
        if (wakeFd_ >= 0 && fds[wakeAt].revents) {
            std::uint64_t count = 0;
            // Reading resets the eventfd counter; every phone is asked, and each one checks for
            // itself whether its download service has finished.
            if (::read(wakeFd_, &count, sizeof count) > 0) {
                for (auto& p : phones_) p->onDownloadEnded();
            }
        }
        for (size_t i = controlStart; i < mtpStart; ++i) {
            if (fds[i].revents) control_.onReadable(fds[i].fd);
        }
        // The hub sees each of its descriptors on every pass, readable or not, and reads the
        // revents itself.
        for (size_t i = mtpStart; i < mtpEnd; ++i) mtp_.onPoll(fds[i]);
        for (size_t i = 0; i < polled.size(); ++i) {
            // The phone may have been unplugged or switched by a control command just now.
            if ((fds[phoneStart + i].revents & POLLIN) && polled[i]->atPort())
                polled[i]->onReadable();
        }
    }
}

}  // namespace brx::phonesim
