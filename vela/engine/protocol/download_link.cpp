/*
 * Carries frames over an open serial port descriptor and switches it to non-blocking mode, so
 * every wait is a poll with a limit. Reads go straight into the FrameDecoder's buffer. receive()
 * loops through decoding, a stop check and a read of at most 50 ms until it has a frame or meets
 * its deadline, a stop, a closed port or corruption. poll() takes only what has already arrived.
 * sendBytes() keeps decoding incoming bytes while the port refuses more. Frames found then wait in
 * pending_ and are handed out first.
 */
#include "vela/engine/protocol/download_link.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace brx::dl {

namespace {

// Monotonic seconds, so deadlines do not move when the wall clock is set.
double steadyNow() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The longest single wait, which bounds how late receive() and sendBytes() notice a stop request.
constexpr int kSliceMs = 50;
// What one read asks for when no frame header has arrived yet; once it has, a read asks for the
// rest of that frame and no more.
constexpr size_t kReadChunk = 256 * 1024;

void copyOut(const FrameView& view, Frame& out) {
    out.type = view.type;
    out.seq = view.seq;
    out.payload.assign(view.payload, view.payload + view.size);
    out.payloadCrc = view.payloadCrc;
}

}  // namespace

// Non-blocking mode makes read and write return EAGAIN instead of waiting. The flags are left
// alone when they cannot be read or already include O_NONBLOCK.
DownloadLink::DownloadLink(int fd) : fd_(fd) {
    const int flags = ::fcntl(fd_, F_GETFL);
    if (flags >= 0 && !(flags & O_NONBLOCK)) ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
}

const char* linkResultName(DownloadLink::Result r) {
    switch (r) {
        case DownloadLink::Result::Ok:
            return "ok";
        case DownloadLink::Result::Timeout:
            return "time-out";
        case DownloadLink::Result::Closed:
            return "port closed";
        case DownloadLink::Result::Corrupt:
            return "corrupt frame";
        case DownloadLink::Result::Stopped:
            return "stopped";
        case DownloadLink::Result::Interrupted:
            return "interrupted by the other side";
    }
    return "?";
}

bool DownloadLink::makeRaw(int fd) {
    struct termios t;
    if (::tcgetattr(fd, &t) != 0) return false;
    ::cfmakeraw(&t);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    return ::tcsetattr(fd, TCSANOW, &t) == 0;
}

DownloadLink::Result DownloadLink::readNow() {
    for (;;) {
        // Example: a buffered header plus 300 bytes of a 1000-byte payload asks for 704 more (1020
        // - 316). Without a header, a 256 KiB block is asked for.
        size_t want = decoder_.missing();
        if (want == 0) want = kReadChunk;
        ssize_t n = ::read(fd_, decoder_.reserve(want), want);
        if (n > 0) {
            decoder_.commit(static_cast<size_t>(n));
            return Result::Ok;
        }
        if (n < 0 && errno == EINTR) continue;
        // EAGAIN means nothing is waiting now. It is reported as Timeout so that callers decide
        // whether to poll.
        if (n < 0 && errno == EAGAIN) return Result::Timeout;
        error_ = n == 0 ? "end of file" : std::strerror(errno);
        return Result::Closed;
    }
}

DownloadLink::Result DownloadLink::readSome(int waitMs) {
    // Read first: on a busy port there is nearly always something, and the poll is saved.
    const Result r = readNow();
    // A waitMs of 0 makes this a plain non-blocking read, which poll() and sendBytes() rely on.
    if (r != Result::Timeout || waitMs == 0) return r;
    struct pollfd p = {fd_, POLLIN, 0};
    int rc = ::poll(&p, 1, waitMs);
    if (rc < 0) {
        // An interrupted poll counts as Ok with nothing read, so the caller's loop checks its
        // deadline and reads again.
        if (errno == EINTR) return Result::Ok;
        error_ = std::strerror(errno);
        return Result::Closed;
    }
    if (rc == 0) return Result::Timeout;
    // Readiness without data still returns Ok. Only revents that lack POLLIN, such as a hang-up or
    // an error, close the link.
    if (p.revents & POLLIN) {
        const Result again = readNow();
        return again == Result::Timeout ? Result::Ok : again;
    }
    error_ = "hang-up";
    return Result::Closed;
}

DownloadLink::Result DownloadLink::decoded(FrameView& out, bool& have) {
    have = false;
    // Junk first: it came before any frame still in the buffer. Answering it may decode frames
    // that arrive meanwhile; they queue behind those decoded earlier.
    if (pending_.empty()) {
        std::string junk = decoder_.takeJunk();
        if (!junk.empty() && onJunk_) onJunk_(junk);
    }
    if (!pending_.empty()) {
        // The queued frame moves into current_ so the view's payload pointer stays valid until the
        // next call.
        current_ = std::move(pending_.front());
        pending_.pop_front();
        out = {current_.type, current_.seq, current_.payload.data(),
               static_cast<std::uint32_t>(current_.payload.size()), current_.payloadCrc};
        have = true;
        return Result::Ok;
    }
    switch (decoder_.next(out)) {
        case FrameDecoder::Status::Frame:
            have = true;
            return Result::Ok;
        case FrameDecoder::Status::NeedMore:
            return Result::Ok;
        case FrameDecoder::Status::Corrupt:
            error_ = decoder_.lastError();
            return Result::Corrupt;
    }
    return Result::Ok;
}

DownloadLink::Result DownloadLink::receive(FrameView& out, double timeout) {
    const double deadline = steadyNow() + timeout;
    for (;;) {
        bool have = false;
        if (Result r = decoded(out, have); r != Result::Ok) return r;
        if (have) return Result::Ok;
        // A frame already buffered is returned even when stop is set, because the stop is checked
        // only when no frame is ready.
        if (stop_ && stop_->load()) return Result::Stopped;
        double left = deadline - steadyNow();
        if (left <= 0) {
            error_ = "no answer in time";
            return Result::Timeout;
        }
        // The +1 keeps a sub-millisecond remainder from becoming a zero wait: with 0.0004 s left,
        // ms is 1, not 0.
        int ms = static_cast<int>(left * 1000) + 1;
        Result r = readSome(ms < kSliceMs ? ms : kSliceMs);
        if (r == Result::Closed) return r;
    }
}

DownloadLink::Result DownloadLink::receive(Frame& out, double timeout) {
    FrameView view;
    const Result r = receive(view, timeout);
    if (r == Result::Ok) copyOut(view, out);
    return r;
}

bool DownloadLink::poll(Frame& out, Result& failure) {
    failure = Result::Ok;
    for (;;) {
        bool have = false;
        FrameView view;
        if (Result r = decoded(view, have); r != Result::Ok) {
            failure = r;
            return false;
        }
        if (have) {
            copyOut(view, out);
            return true;
        }
        // Only a read that brought bytes loops again. Timeout here means nothing more has arrived,
        // and false with failure Ok says so.
        Result r = readSome(0);
        if (r == Result::Closed) {
            failure = r;
            return false;
        }
        if (r == Result::Timeout) return false;
    }
}

DownloadLink::Result DownloadLink::send(const Frame& frame, double timeout) {
    Bytes bytes = encodeFrame(frame);
    return sendBytes(bytes.data(), bytes.size(), timeout);
}

DownloadLink::Result DownloadLink::sendBytes(const std::uint8_t* data, size_t size,
                                             double timeout) {
    const double deadline = steadyNow() + timeout;
    // A stop request is honoured only before the first byte: a frame is never left half-written.
    bool started = false;
    bool corrupt = false;
    while (size > 0) {
        ssize_t n = ::write(fd_, data, size);
        if (n > 0) {
            data += n;
            size -= static_cast<size_t>(n);
            started = true;
            // A short write means the port's buffer is full: trying again at once would only
            // earn EAGAIN, so the wait below comes first.
            if (size == 0) break;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno != EAGAIN) {
            error_ = std::strerror(errno);
            return Result::Closed;
        }
        if (!started && stop_ && stop_->load()) return Result::Stopped;
        if (steadyNow() > deadline) {
            error_ = "port does not take data";
            return Result::Timeout;
        }
        struct pollfd p = {fd_, POLLOUT | POLLIN, 0};
        // Waiting for input too lets the loop drain the other side while the port will not take
        // more.
        if (::poll(&p, 1, kSliceMs) < 0 && errno != EINTR) {
            error_ = std::strerror(errno);
            return Result::Closed;
        }
        if (p.revents & (POLLERR | POLLNVAL)) {
            error_ = "port error";
            return Result::Closed;
        }
        // Frames decoded here go to pending_, so the next receive() or poll() hands them out in
        // arrival order. Junk is passed on as it is found.
        if (p.revents & POLLIN) {
            if (readSome(0) == Result::Closed) return Result::Closed;
            Frame frame;
            bool have = true;
            while (have) {
                std::string junk = decoder_.takeJunk();
                if (!junk.empty() && onJunk_) onJunk_(junk);
                switch (decoder_.next(frame)) {
                    case FrameDecoder::Status::Frame:
                        pending_.push_back(std::move(frame));
                        frame = {};
                        break;
                    case FrameDecoder::Status::NeedMore:
                        have = false;
                        break;
                    case FrameDecoder::Status::Corrupt:
                        // Reported once this frame is out: a half-written frame would leave
                        // the other side unable to read the ERROR that follows.
                        error_ = decoder_.lastError();
                        corrupt = true;
                        have = false;
                        break;
                }
            }
            // Any queued ERROR or ABORT frame, from this call or an earlier one, ends the write at
            // once with Interrupted, whether or not bytes of this frame have gone out.
            for (const auto& f : pending_)
                if (f.type == 0x7E || f.type == 0x7F) return Result::Interrupted;  // ERROR, ABORT
        }
        // After a hang-up the write still goes on as long as the port reports itself writable.
        if ((p.revents & POLLHUP) && !(p.revents & POLLOUT)) {
            error_ = "hang-up";
            return Result::Closed;
        }
    }
    return corrupt ? Result::Corrupt : Result::Ok;
}

}  // namespace brx::dl
