#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "vela/engine/protocol/download_frame.h"

namespace brx::dl {

// Framed exchange over a descriptor (a tty in raw mode). Waits are real I/O: poll with a deadline,
// in slices short enough to notice a stop request. The link sets the descriptor non-blocking and
// reads before it polls, so a busy port costs one system call per read; incoming bytes go
// straight into the decoder's buffer.
class DownloadLink {
  public:
    enum class Result { Ok, Timeout, Closed, Corrupt, Stopped, Interrupted };

    explicit DownloadLink(int fd);
    // Puts a terminal into raw mode (8 bits, no echo, no translation); false when it is no tty.
    static bool makeRaw(int fd);

    // Set from another thread to end every wait with Stopped.
    void setStopFlag(const std::atomic<bool>* stop) { stop_ = stop; }

    Result send(const Frame& frame, double timeout);
    // Writes every byte, reading what arrives meanwhile so neither side blocks. Interrupted: the
    // other side sent ABORT or ERROR while the port took no data (the frame is then left unfinished
    // and the session is over); receive() and poll() hand that frame out next.
    Result sendBytes(const std::uint8_t* data, size_t size, double timeout);
    // The next frame, waiting at most `timeout` seconds.
    Result receive(Frame& out, double timeout);
    // The same without copying the payload: the view is valid until the next call on this link.
    Result receive(FrameView& out, double timeout);
    // Whether a frame is ready without waiting (reads what is readable now).
    bool poll(Frame& out, Result& failure);

    // Called with bytes that arrive outside frames (raw commands on the same port).
    void setJunkHandler(std::function<void(const std::string&)> handler) {
        onJunk_ = std::move(handler);
    }
    int fd() const { return fd_; }
    const std::string& error() const { return error_; }

  private:
    // Reads what is there; waits up to `waitMs` for something when nothing is. Timeout: nothing.
    Result readSome(int waitMs);
    Result readNow();
    Result decoded(FrameView& out, bool& have);

    int fd_;
    const std::atomic<bool>* stop_ = nullptr;
    FrameDecoder decoder_;
    std::string error_;
    std::function<void(const std::string&)> onJunk_;
    std::deque<Frame> pending_;  // frames decoded while sending
    Frame current_;              // the pending frame handed out last as a view
};

const char* linkResultName(DownloadLink::Result r);

}  // namespace brx::dl
