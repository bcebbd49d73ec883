#pragma once
#include <poll.h>

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tools/phonesim/mtp_phone.h"

namespace brx::phonesim {

class Phone;

// The phones' MTP sockets: one listening socket per phone on the bus in normal mode
// (<dev>/mtp/<bus>-<ports>.sock), its connections, and the "mtp" control commands.
class MtpHub {
  public:
    MtpHub(std::string root, std::string devRoot, MtpPhone::After after);
    ~MtpHub();

    // A phone joins the simulator (its storages and user data are made when new).
    void addPhone(Phone& phone);
    // The phone shows its MTP interface (before its device folder appears) or loses it.
    bool phoneOnBus(Phone& phone);
    void phoneOffBus(Phone& phone);
    void flashCompleted(Phone& phone, bool factory);
    std::string socketPath(const Phone& phone) const;
    bool serving(const Phone& phone) const;

    // The event loop's part: descriptors to poll and what to do when they are ready.
    std::vector<pollfd> pollFds() const;
    void onPoll(const pollfd& ready);

    // "mtp <id> ...": none when `w[0]` isn't "mtp"; else an error text (empty on success).
    std::optional<std::string> command(const std::vector<std::string>& w, Phone* phone,
                                       std::vector<std::string>& reply);
    nlohmann::json state(const Phone& phone) const;

  private:
    struct Served {
        std::unique_ptr<MtpPhone> phone;
        int listener = -1;
        std::string socket;
        std::vector<std::unique_ptr<MtpConnection>> connections;
    };
    Served* find(const Phone& phone);
    const Served* find(const Phone& phone) const;
    void closeServing(Served& served);

    std::string root_;
    std::string devRoot_;
    MtpPhone::After after_;
    std::map<const Phone*, Served> phones_;
};

}  // namespace brx::phonesim
