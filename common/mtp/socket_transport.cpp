/*
 * Carries MTP traffic to a simulated phone over a Unix stream socket: every send becomes one frame
 * on a channel, and incoming frames are sorted into a queue per channel. connect opens the socket,
 * and the private constructor starts a reader thread that does all reads; callers send under
 * writeMutex_ and take frames from bulk_, events_ and answers_ under mutex_. One condition
 * variable, changed_, wakes both sides: the reader after each batch of frames, and callers when
 * they drain bulk data, cancel or need an answer. The destructor stops and joins the reader before
 * it closes the descriptor.
 */
#include "common/mtp/socket_transport.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "common/mtp/mtp_codes.h"
#include "platform/log.h"

namespace brx::mtp {

namespace {
// How long a class request waits for its answer (the phone answers them at once).
constexpr auto kRequestAnswerWait = std::chrono::seconds(5);
}  // namespace

std::unique_ptr<SocketTransport> SocketTransport::connect(const std::string& path,
                                                          std::string& error) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path must also hold the terminating zero, which the memcpy below copies with size() + 1,
    // so a path that fills it exactly is refused.
    if (path.size() >= sizeof addr.sun_path) {
        error = "socket path too long: " + path;
        return nullptr;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    // SOCK_CLOEXEC keeps the descriptor out of any program started later with exec.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return nullptr;
    }
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        error = "cannot connect to " + path + ": " + std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    // The constructor is private, so std::make_unique cannot reach it and the object is built with
    // new.
    return std::unique_ptr<SocketTransport>(new SocketTransport(fd, path));
}

SocketTransport::SocketTransport(int fd, std::string path) : fd_(fd), path_(std::move(path)) {
    // The thread starts in the body, after fd_ and path_ are set, because readerLoop uses both at
    // once.
    reader_ = std::thread([this] { readerLoop(); });
}

SocketTransport::~SocketTransport() {
    {
        std::lock_guard lock(mutex_);
        // stopping_ is set under mutex_ so that a reader parked in changed_.wait sees it, and
        // shutdown makes a blocked read return. Either way the reader exits before the join, and
        // fd_ is closed only afterwards so the thread never reads a closed descriptor.
        stopping_ = true;
    }
    changed_.notify_all();
    ::shutdown(fd_, SHUT_RDWR);
    if (reader_.joinable()) reader_.join();
    ::close(fd_);
}

void SocketTransport::readerLoop() {
    FrameReader frames;
    // A frame may span several reads; FrameReader keeps the partial bytes between feeds and hands
    // out only whole frames.
    std::uint8_t buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        std::vector<Frame> got;
        std::string error;
        // A read of 0 (the peer closed) or a failed read feeds nothing, so got stays empty and the
        // transport is marked closed below.
        if (n > 0) error = frames.feed(buf, static_cast<size_t>(n), got);
        if (!error.empty()) logf("MTP socket %s: %s", path_.c_str(), error.c_str());
        std::unique_lock lock(mutex_);
        // Frames on any channel other than these three are dropped.
        for (auto& f : got) {
            if (f.channel == FrameChannel::BulkIn) {
                bulkBytes_ += f.payload.size();
                bulk_.push_back(std::move(f));
            }
            else if (f.channel == FrameChannel::Interrupt)
                events_.push_back(std::move(f));
            else if (f.channel == FrameChannel::RequestAnswer)
                answers_.push_back(std::move(f));
        }
        // End of stream, a read error or a framing error all close the transport; waiters wake,
        // see closed_, and the reader returns without waiting.
        if (n <= 0 || !error.empty()) closed_ = true;
        changed_.notify_all();
        if (closed_) return;
        // Backpressure: the reader stops reading once more than kBulkQueueBytes of bulk data is
        // queued, so the phone's sends block in the socket. With 1 MiB frames, four queued frames
        // (4 MiB) still pass the check, and the fifth makes the reader wait. It reads again when
        // readTransfer drains to the bound, when deviceStatus needs an answer queued behind the
        // data, or on a cancel or stop.
        changed_.wait(lock, [&] {
            return bulkBytes_ <= kBulkQueueBytes || answersWanted_ > 0 || stopping_ ||
                   cancelled_.has_value();
        });
        if (stopping_) return;
    }
}

MtpStatus SocketTransport::sendFrame(FrameChannel channel, std::uint8_t flags,
                                     const Bytes& payload) {
    // The whole frame is encoded first and sent under writeMutex_, so frames from concurrent
    // callers, such as a cancel during a write, never interleave on the socket.
    const Bytes frame = encodeFrame(channel, flags, payload);
    std::lock_guard lock(writeMutex_);
    size_t done = 0;
    while (done < frame.size()) {
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE.
        const ssize_t n = ::send(fd_, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return errno == EPIPE || errno == ECONNRESET ? kMtpErrDeviceGone : kMtpErrIo;
        done += static_cast<size_t>(n);
    }
    return kMtpOk;
}

MtpStatus SocketTransport::write(const std::uint8_t* data, size_t size, bool endOfTransfer) {
    // Pieces larger than a frame go in several frames; only the last one ends the transfer.
    size_t done = 0;
    // do-while sends one empty frame even when size is 0, so a zero-length end of transfer still
    // reaches the phone. For 2.5 times kMaxFramePayload it sends a full frame, another full frame
    // and a half frame, and only the third can carry the flag.
    do {
        const size_t n = std::min<size_t>(size - done, kMaxFramePayload);
        const bool last = done + n == size;
        const std::uint8_t flags = last && endOfTransfer ? kFrameEndOfTransfer : 0;
        if (MtpStatus s =
                sendFrame(FrameChannel::BulkOut, flags, Bytes(data + done, data + done + n));
            s != kMtpOk)
            return s;
        done += n;
    } while (done < size);
    return kMtpOk;
}

MtpStatus SocketTransport::readTransfer(Bytes& into, bool& ended, std::uint32_t transactionId) {
    std::unique_lock lock(mutex_);
    // It wakes only for bulk data, a closed socket or a cancel of this very transaction id. Queued
    // data is handed out before a cancel or close is reported, so bytes that already arrived are
    // never lost.
    changed_.wait(lock, [&] { return !bulk_.empty() || closed_ || cancelled_ == transactionId; });
    if (!bulk_.empty()) {
        into = std::move(bulk_.front().payload);
        ended = bulk_.front().endOfTransfer();
        bulk_.pop_front();
        // The payload has been moved into `into`, so its size is exactly what this frame added to
        // bulkBytes_.
        bulkBytes_ -= into.size();
        lock.unlock();
        changed_.notify_all();  // room for the reader
        return kMtpOk;
    }
    if (cancelled_ == transactionId) {
        // The cancel is used up here, so the next transaction's reads are not ended by it.
        cancelled_.reset();
        return kMtpErrCancelled;
    }
    return kMtpErrDeviceGone;
}

// Never blocks; it returns false when no interrupt frame is queued.
bool SocketTransport::pollEvent(Bytes& container) {
    std::lock_guard lock(mutex_);
    if (events_.empty()) return false;
    container = std::move(events_.front().payload);
    events_.pop_front();
    return true;
}

MtpStatus SocketTransport::cancelRequest(std::uint32_t transactionId) {
    // The payload is the request code, the two bytes shown, then the transaction id least
    // significant byte first; id 0x01020304 appends 04 03 02 01.
    Bytes payload{kRequestCancel, 0x01, 0x40};
    for (int i = 0; i < 4; ++i)
        payload.push_back(static_cast<std::uint8_t>(transactionId >> (8 * i)));
    const MtpStatus status = sendFrame(FrameChannel::Request, 0, payload);
    {
        std::lock_guard lock(mutex_);
        // cancelled_ is set even when the send failed, so a readTransfer blocked on this id still
        // returns.
        cancelled_ = transactionId;
    }
    changed_.notify_all();
    return status;
}

MtpStatus SocketTransport::deviceStatus(std::uint16_t& code) {
    {
        std::lock_guard lock(mutex_);
        // Answers left over from an earlier request that timed out are dropped, so they cannot be
        // taken as this one's reply.
        answers_.clear();
    }
    if (MtpStatus s = sendFrame(FrameChannel::Request, 0, Bytes{kRequestGetDeviceStatus});
        s != kMtpOk)
        return s;
    std::unique_lock lock(mutex_);
    // Raising answersWanted_ and waking the reader lets a reader held by a full bulk queue read on
    // to the answer.
    ++answersWanted_;
    changed_.notify_all();
    // An I/O bound, not a flow's wait: the phone answers class requests at once.
    const bool answered =
        changed_.wait_for(lock, kRequestAnswerWait, [&] { return !answers_.empty() || closed_; });
    --answersWanted_;
    // A timeout gives kMtpErrIo; a socket that closed with no answer gives kMtpErrDeviceGone.
    if (!answered) return kMtpErrIo;
    if (answers_.empty()) return kMtpErrDeviceGone;
    const Bytes answer = std::move(answers_.front().payload);
    answers_.pop_front();
    // u8 request, u16 length, u16 code.
    if (answer.size() < 5 || answer[0] != kRequestGetDeviceStatus) return kMtpErrProtocol;
    // The code is little-endian at offset 3; an answer {request, 4, 0, 0x01, 0x20} yields 0x2001.
    code = static_cast<std::uint16_t>(answer[3] | (answer[4] << 8));
    return kMtpOk;
}

}  // namespace brx::mtp
