#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/bytes.h"
#include "vela/engine/protocol/download_link.h"

namespace brx {

// Faults the phone side can be told to show during a flash. `afterBytes` counts image bytes
// received in the session before the fault strikes.
struct TargetFault {
    enum class Kind {
        None,
        Vanish,         // the port disappears (the descriptor is closed)
        StopAnswering,  // the phone keeps reading but never answers again
        CorruptAck,     // one acknowledgement goes out with a broken checksum
        UserCancel,     // the phone aborts the flash (its user cancelled)
        BadChecksum,    // the phone computes a wrong image checksum (storage fault)
        HoldCommit,     // the phone acknowledges the commit only once released (a slow write)
    };
    Kind kind = Kind::None;
    std::uint64_t afterBytes = 0;
};

// What one served session did.
struct TargetReport {
    enum class Outcome {
        None,
        Completed,
        HostAborted,
        HostError,
        Failed,
        Vanished,
        Silent,
        Stopped
    };
    Outcome outcome = Outcome::None;
    std::string firmwareVersion;      // from the session header
    std::vector<std::string> images;  // stored image names, in order
    std::string pitName;              // the partition table received, if any
    std::uint8_t options = 0;         // option bits of the session header
    std::uint64_t bytesReceived = 0;
    bool rebooted = false;
    std::string error;
};

// The phone side of the download-mode protocol: serves one flash on a descriptor it owns (the
// master side of a pseudo-terminal, or a tty), verifies every checksum and stores the images in a
// folder. Raw device-check commands ("DVIF", "ROOTING") written outside frames get their
// configured answers.
class DownloadTarget {
  public:
    struct Options {
        std::string storeFolder;
        std::string deviceName = "VELA-TARGET";
        std::uint32_t maxChunk = 512 * 1024;
        std::uint16_t window = 16;
        std::map<std::string, Bytes> checkAnswers;  // raw command -> answer bytes
    };

    DownloadTarget(int fd, Options options);
    ~DownloadTarget();  // closes the descriptor
    DownloadTarget(const DownloadTarget&) = delete;
    DownloadTarget& operator=(const DownloadTarget&) = delete;

    void setFault(TargetFault fault) { fault_ = fault; }
    // Serves until a session ends (reboot, abort, error, fault), the host side goes away or stop()
    // is called.
    TargetReport serve();
    // Ends serve() from another thread.
    void stop() { stop_ = true; }
    // Lets a commit held by a HoldCommit fault be acknowledged (from another thread; a release
    // before the commit arrives lets it through at once).
    void release() { released_ = true; }
    // A commit is being held now.
    bool holdingCommit() const { return holding_; }
    // How long a held commit waits for its release at most: under the host's 60 s for a commit.
    static constexpr double kHoldLimit = 50.0;
    // The descriptor is closed (after a Vanish fault); -1 then.
    int fd() const { return fd_; }

  private:
    enum class Step { Continue, Done };
    Step handle(const dl::FrameView& frame, TargetReport& report);
    Step onData(const dl::FrameView& frame, TargetReport& report);
    Step onImageEnd(const dl::FrameView& frame, TargetReport& report);
    bool reply(std::uint8_t type, std::uint32_t seq, const Bytes& payload);
    bool replyError(std::uint32_t seq, std::uint32_t code, const std::string& message,
                    TargetReport& report);
    Step strike(TargetReport& report);
    void holdCommit();
    void onJunk(const std::string& junk);
    void dropPartial();
    void resetSession(TargetReport& report);

    int fd_;
    Options options_;
    TargetFault fault_;
    bool faultDone_ = false;
    bool silent_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<bool> released_{false};
    std::atomic<bool> holding_{false};
    dl::DownloadLink link_;
    std::string junk_;

    // Session state.
    bool helloDone_ = false;
    std::uint32_t chunk_ = 0;  // agreed in the handshake
    bool sessionOpen_ = false;
    std::uint32_t imageCount_ = 0;
    std::uint32_t imagesDone_ = 0;
    bool committed_ = false;
    // Current image.
    bool imageOpen_ = false;
    std::uint32_t imageIndex_ = 0;
    std::uint8_t imageKind_ = 0;
    std::string imageName_;
    std::uint64_t imageSize_ = 0;
    std::uint32_t imageCrcWanted_ = 0;
    std::uint64_t imageReceived_ = 0;
    std::uint32_t imageCrc_ = 0;
    int imageFd_ = -1;
};

const char* targetOutcomeName(TargetReport::Outcome outcome);

}  // namespace brx
