#pragma once
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tools/phonesim/control_server.h"
#include "tools/phonesim/mtp_hub.h"
#include "tools/phonesim/phone.h"
#include "tools/phonesim/sysfs_tree.h"

namespace brx::phonesim {

// The simulated phones, the tree they appear in, the control socket and the event loop.
class Simulator final : public PhoneHost {
  public:
    Simulator(std::string root, bool removeRootAtEnd);
    ~Simulator() override;

    bool start(const std::vector<PhoneConfig>& phones, std::string& error);
    // The start line: {"sysfs","dev","media","control","phones":[...]}.
    nlohmann::json startInfo() const;
    // Lines run one after another at start ("sleep <ms>" pauses the script).
    void setScript(std::vector<std::string> lines) { script_.assign(lines.begin(), lines.end()); }
    // Runs until `stopFd` becomes readable, `watchFd` (stdin) closes, or "quit" comes.
    void run(int stopFd, int watchFd);

    // One control command; fills the reply lines; returns an error text (empty on success).
    std::string command(const std::string& line, std::vector<std::string>& reply);

    bool attach(Phone& phone) override;
    void detach(Phone& phone) override;
    void after(int delayMs, std::function<void()> action) override;
    std::string storeFolder(const Phone& phone) const override;
    void wake() override;
    void flashCompleted(Phone& phone, const TargetReport& report) override;

    // A phone's state as one JSON object (the "state" command).
    nlohmann::json phoneStatus(const Phone& phone) const;

  private:
    // The download-mode commands (state, switch, reboot, answer, sales, fault with the
    // mode-change and flash kinds); none when `w[0]` is none of them.
    std::optional<std::string> downloadCommand(const std::vector<std::string>& w,
                                               const std::string& line,
                                               std::vector<std::string>& reply);
    int runTimers();  // ms to the next timer, -1 when none
    Phone* find(const std::string& id);
    Phone* findByBlock(const std::string& block);
    std::string addPhone(const PhoneConfig& config);
    int runScript();  // ms to the next script step, -1 when done

    std::string root_;
    bool removeRoot_;
    SysfsTree tree_;
    ControlServer control_;
    MtpHub mtp_;
    std::vector<std::unique_ptr<Phone>> phones_;
    std::deque<std::string> script_;
    SimClock::time_point scriptDue_ = SimClock::now();
    std::multimap<SimClock::time_point, std::function<void()>> timers_;
    int wakeFd_ = -1;
    bool quit_ = false;
};

}  // namespace brx::phonesim
