#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "vela/engine/protocol/download_link.h"

namespace brx {

class Clock;

// Time limits of the host side, in seconds of real I/O.
struct FlashTimeouts {
    double handshake = 3.0;  // per HELLO attempt
    int handshakeTries = 3;
    double answer = 10.0;  // any other acknowledgement
    double commit = 60.0;  // the phone writes its partitions on COMMIT
};

// One image to send.
struct FlashImage {
    std::string path;
    std::string name;
    std::uint8_t kind = 0;
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
};

// The host side of one flash over an open port: handshake, session header, the partition table and
// every image in acknowledged windows of chunks, commit, reboot.
class FlashSession {
  public:
    enum class Outcome { Completed, Cancelled, Failed };
    struct Callbacks {
        std::function<void(std::uint64_t total)> started;
        std::function<void(std::uint64_t delta)> progress;
        std::function<void(const std::string&)> message;
    };

    FlashSession(int fd, const std::atomic<bool>& cancel, FlashTimeouts timeouts, Clock& clock);
    Outcome run(std::vector<FlashImage> images, std::uint8_t options, const std::string& version,
                const Callbacks& callbacks);
    const std::string& error() const { return error_; }

  private:
    bool handshake();
    bool exchange(std::uint8_t type, const Bytes& payload, std::uint8_t wanted, dl::Frame& answer,
                  double timeout);
    bool sendImage(std::uint32_t index, const FlashImage& image, const Callbacks& callbacks);
    bool fail(const std::string& why, dl::DownloadLink::Result r = dl::DownloadLink::Result::Ok);
    bool answerProblem(const dl::Frame& frame);
    void reportProgress(std::uint64_t acked, bool flush, const Callbacks& callbacks);

    int fd_;
    const std::atomic<bool>& cancel_;
    FlashTimeouts timeouts_;
    Clock& clock_;
    dl::DownloadLink link_;
    std::uint32_t seq_ = 1;
    std::uint32_t chunk_ = 0;
    std::uint16_t window_ = 0;
    bool cancelled_ = false;
    bool phoneCancelled_ = false;
    bool linkBroken_ = false;
    bool interrupted_ = false;  // a frame was left unfinished
    std::string error_;
    std::uint64_t total_ = 0;
    std::uint64_t reported_ = 0;
    std::uint64_t sentBefore_ = 0;
};

// Size and CRC-32 of a file, read in large blocks; false when it cannot be read or `cancel` is set.
bool fileSizeAndCrc(const std::string& path, std::uint64_t& size, std::uint32_t& crc,
                    const std::atomic<bool>& cancel);

}  // namespace brx
