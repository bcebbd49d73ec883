#pragma once
#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/bytes.h"

namespace brx::phonesim {

using SimClock = std::chrono::steady_clock;

// One serial port of a phone, served on a pseudo-terminal in raw mode. It reads command lines from
// the host and sends scheduled output (so answers can come late or in pieces). The simulator keeps
// a slave descriptor open, so the host may open and close the port as often as it likes.
class ModemPort {
  public:
    ModemPort() = default;
    ~ModemPort();
    ModemPort(const ModemPort&) = delete;
    ModemPort& operator=(const ModemPort&) = delete;

    // False when no pseudo-terminal could be made.
    bool open();
    // The port disappears: the host sees a hang-up; pending output is dropped.
    void close();
    bool isOpen() const { return master_ >= 0; }
    int fd() const { return master_; }
    const std::string& slavePath() const { return slavePath_; }

    // Reads what the host sent; returns the complete command lines (ended by CR or LF).
    std::vector<std::string> readLines();
    // Sends `bytes` after `delayMs` (after anything scheduled before it).
    void send(const Bytes& bytes, int delayMs = 0);
    void send(const std::string& text, int delayMs = 0) { send(toBytes(text), delayMs); }
    // Runs `action` after `delayMs`, in order with the output.
    void schedule(std::function<void()> action, int delayMs);
    // Sends what is due; returns milliseconds to the next item (-1 when none).
    int runDue();

  private:
    struct Item {
        SimClock::time_point due;
        Bytes bytes;
        std::function<void()> action;
    };
    SimClock::time_point nextSlot(int delayMs) const;

    int master_ = -1;
    int slave_ = -1;
    std::string slavePath_;
    std::string lineBuffer_;
    std::deque<Item> queue_;
};

}  // namespace brx::phonesim
