/*
 * Host side of the download-mode flash protocol over a descriptor wrapped in a DownloadLink. run
 * performs the handshake, SESSION_BEGIN, each image in order, COMMIT and REBOOT, and stops at the
 * first failure. Every request takes a new sequence number, and its answer must carry the same
 * one. Images go out as DATA frames with up to window_ of them unacknowledged, and they are
 * checksummed while they are read. Every failure passes through fail, which keeps the first error
 * text and sets the flags that finish uses to choose between ABORT, ERROR and sending nothing.
 */
#include "vela/engine/flash_session.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <deque>

#include "platform/clock.h"
#include "platform/log.h"
#include "vela/engine/protocol/download_packets.h"

namespace brx {

using dl::DownloadLink;
using dl::PayloadReader;
using dl::PayloadWriter;

namespace {
// Large chunks: every DATA frame costs an acknowledgement, a wake-up of each side and a write of
// the phone's storage, so fewer frames mean fewer system calls. 512 KiB leaves the frame well
// within its 1 MiB limit, and 16 of them in flight keep the port busy while acknowledgements
// travel back.
constexpr std::uint32_t kWantedChunk = 512 * 1024;
// This is an upper bound: the phone's HELLO_ACK can lower both chunk and window.
constexpr std::uint16_t kWantedWindow = 16;
constexpr size_t kDataHeader = 12;  // u32 index + u64 offset
}  // namespace

// Returns true only when the whole file was read to its end. Cancellation or a read error returns
// false, and size and crc then hold partial values.
bool fileSizeAndCrc(const std::string& path, std::uint64_t& size, std::uint32_t& crc,
                    const std::atomic<bool>& cancel) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::vector<std::uint8_t> buf(1 << 20);
    size = 0;
    crc = 0;
    for (;;) {
        if (cancel) break;
        ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            return n == 0;
        }
        // The checksum is chained across buffers, so the result matches one pass over the whole
        // file.
        crc = dl::crc32Of(buf.data(), static_cast<size_t>(n), crc);
        size += static_cast<std::uint64_t>(n);
    }
    ::close(fd);
    return false;
}

FlashSession::FlashSession(int fd, const std::atomic<bool>& cancel, FlashTimeouts timeouts,
                           Clock& clock)
    : fd_(fd), cancel_(cancel), timeouts_(timeouts), clock_(clock), link_(fd) {
    // Lets the link stop waiting as soon as the caller sets cancel. The link then reports Stopped.
    link_.setStopFlag(&cancel_);
}

// Always returns false, so callers can write return fail(...).
bool FlashSession::fail(const std::string& why, DownloadLink::Result r) {
    if (r == DownloadLink::Result::Timeout || r == DownloadLink::Result::Closed ||
        r == DownloadLink::Result::Interrupted) {
        // The phone may have said why it stopped taking data before it did.
        dl::Frame said;
        DownloadLink::Result ignored;
        // Looks without waiting for an ABORT or ERROR frame already received, so the phone's own
        // reason replaces a generic timeout or hang-up.
        if (link_.poll(said, ignored) && (said.type == dl::ABORT || said.type == dl::ERROR)) {
            if (r == DownloadLink::Result::Closed) linkBroken_ = true;
            if (r == DownloadLink::Result::Interrupted) interrupted_ = true;
            return answerProblem(said);
        }
    }
    // A host cancel records no error text, and finish treats it as Cancelled.
    if (r == DownloadLink::Result::Stopped) {
        cancelled_ = true;
        return false;
    }
    if (r == DownloadLink::Result::Closed) linkBroken_ = true;
    if (r == DownloadLink::Result::Interrupted) interrupted_ = true;
    // Only the first failure's text is kept. Later ones, such as those raised while unwinding,
    // cannot overwrite it.
    if (error_.empty()) {
        error_ = why;
        if (r != DownloadLink::Result::Ok)
            error_ += std::string(": ") + dl::linkResultName(r) + " (" + link_.error() + ")";
    }
    return false;
}

bool FlashSession::answerProblem(const dl::Frame& frame) {
    PayloadReader in(frame.payload);
    if (frame.type == dl::ABORT) {
        phoneCancelled_ = true;
        return fail("the phone cancelled the flash");
    }
    if (frame.type == dl::ERROR) {
        // Missing fields in the ERROR payload are reported as code 0 and an empty message.
        auto code = in.u32();
        auto message = in.text();
        return fail("phone error " + std::to_string(code.value_or(0)) + ": " +
                    message.value_or(""));
    }
    return fail("unexpected answer " + dl::packetTypeName(frame.type));
}

bool FlashSession::exchange(std::uint8_t type, const Bytes& payload, std::uint8_t wanted,
                            dl::Frame& answer, double timeout) {
    // A new sequence number for every request. The answer's seq must equal it, or it is treated as
    // the answer to another packet.
    const std::uint32_t seq = seq_++;
    auto r = link_.send({type, seq, payload, 0}, timeout);
    if (r != DownloadLink::Result::Ok) return fail("sending " + dl::packetTypeName(type), r);
    r = link_.receive(answer, timeout);
    if (r != DownloadLink::Result::Ok) return fail("waiting for " + dl::packetTypeName(wanted), r);
    // A wrong type is checked before seq, so ABORT or ERROR is reported as the phone's reason
    // whatever its sequence number.
    if (answer.type != wanted) return answerProblem(answer);
    if (answer.seq != seq) return fail("answer to another packet");
    return true;
}

bool FlashSession::handshake() {
    const Bytes hello =
        PayloadWriter().u16(dl::kProtocolVersion).u32(kWantedChunk).u16(kWantedWindow).take();
    for (int attempt = 0; attempt < timeouts_.handshakeTries; ++attempt) {
        if (cancel_) return fail("", DownloadLink::Result::Stopped);
        dl::Frame answer;
        // Each attempt uses a new sequence number, so a HELLO_ACK that belongs to an earlier
        // attempt can be told apart.
        const std::uint32_t seq = seq_++;
        auto r = link_.send({dl::HELLO, seq, hello, 0}, timeouts_.handshake);
        if (r != DownloadLink::Result::Ok) return fail("sending HELLO", r);
        for (;;) {
            r = link_.receive(answer, timeouts_.handshake);
            // A late answer to an earlier attempt is skipped.
            if (r == DownloadLink::Result::Ok && answer.type == dl::HELLO_ACK && answer.seq != seq)
                continue;
            break;
        }
        // A silent phone is retried after 0.2 s, up to handshakeTries attempts. Any other link
        // failure ends the handshake at once.
        if (r == DownloadLink::Result::Timeout) {
            clock_.sleepFor(0.2);
            continue;
        }
        if (r != DownloadLink::Result::Ok) return fail("handshake", r);
        if (answer.type != dl::HELLO_ACK) return answerProblem(answer);
        PayloadReader in(answer.payload);
        auto version = in.u16();
        auto chunk = in.u32();
        auto window = in.u16();
        auto name = in.text();
        // The phone may lower the chunk but not below 512 bytes, nor raise it above kWantedChunk.
        // Its window must be nonzero, and a name must follow.
        if (!version || *version != dl::kProtocolVersion || !chunk || *chunk < 512 ||
            *chunk > kWantedChunk || !window || *window == 0 || !name)
            return fail("the phone's handshake is not usable");
        chunk_ = *chunk;
        window_ = *window;
        logf("download mode handshake: %s, chunk %u, window %u", name->c_str(), chunk_, window_);
        return true;
    }
    return fail("the phone does not answer the handshake", DownloadLink::Result::Timeout);
}

void FlashSession::reportProgress(std::uint64_t acked, bool flush, const Callbacks& callbacks) {
    // Reports at most about 200 times per session. For example, total_ 1,000,000 gives a step of
    // 5000. The callback receives the bytes added since the last report, not a running total.
    const std::uint64_t step = std::max<std::uint64_t>(total_ / 200, 1);
    std::uint64_t delta = acked - reported_;
    // flush sends whatever remains below one step, so the image's final bytes are never held back.
    if (delta == 0 || (!flush && delta < step)) return;
    reported_ = acked;
    if (callbacks.progress) callbacks.progress(delta);
}

bool FlashSession::sendImage(std::uint32_t index, const FlashImage& image,
                             const Callbacks& callbacks) {
    dl::Frame answer;
    if (!exchange(dl::IMAGE_BEGIN,
                  PayloadWriter()
                      .u32(index)
                      .u8(image.kind)
                      .u64(image.size)
                      .u32(image.crc)
                      .text(image.name)
                      .take(),
                  dl::IMAGE_BEGIN_ACK, answer, timeouts_.answer))
        return false;
    if (callbacks.message) callbacks.message("sending " + image.name);

    int fd = ::open(image.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail("cannot read " + image.name);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    // Sized once for the largest chunk, then reused for every DATA frame: header, 12-byte data
    // header, data and trailer.
    std::vector<std::uint8_t> frame(dl::kHeaderSize + kDataHeader + chunk_ + dl::kTrailerSize);
    struct Pending {
        std::uint32_t seq;
        std::uint64_t end;
    };
    std::deque<Pending> pending;
    std::uint64_t sent = 0, acked = 0;
    std::uint32_t crc = 0;
    bool ok = true;
    // Acknowledgements must arrive in sending order. Each must name this image and the end offset
    // of the oldest pending frame.
    auto takeAck = [&](const dl::Frame& frame) {
        if (frame.type != dl::DATA_ACK) return answerProblem(frame);
        PayloadReader in(frame.payload);
        auto ackIndex = in.u32();
        auto received = in.u64();
        // For example, a 1,200,000-byte image in 524,288-byte chunks leaves pending ends 524288,
        // 1048576 and 1200000, and the acks must report them in that order.
        if (pending.empty() || frame.seq != pending.front().seq || !ackIndex ||
            *ackIndex != index || !received || *received != pending.front().end)
            return fail("acknowledgement does not match what was sent");
        acked = *received;
        pending.pop_front();
        reportProgress(sentBefore_ + acked, false, callbacks);
        return true;
    };
    while (ok && acked < image.size) {
        // Sends until the window is full or everything is sent. Before each send it collects,
        // without waiting, any acknowledgement that has already arrived.
        while (ok && sent < image.size && pending.size() < window_) {
            DownloadLink::Result failure;
            if (link_.poll(answer, failure)) {
                ok = takeAck(answer);
                continue;
            }
            if (failure != DownloadLink::Result::Ok) {
                ok = fail("waiting for DATA_ACK", failure);
                break;
            }
            std::uint8_t* payload = frame.data() + dl::kHeaderSize;
            Bytes head = PayloadWriter().u32(index).u64(sent).take();
            std::copy(head.begin(), head.end(), payload);
            size_t want = static_cast<size_t>(std::min<std::uint64_t>(chunk_, image.size - sent));
            size_t got = 0;
            while (got < want) {
                ssize_t n = ::read(fd, payload + kDataHeader + got, want - got);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                got += static_cast<size_t>(n);
            }
            // A short read means the file became shorter than the size announced in IMAGE_BEGIN.
            if (got != want) {
                ok = fail(image.name + " changed while it was sent");
                break;
            }
            // One pass over the data gives both the image's running checksum and the frame's.
            const std::uint32_t dataCrc = dl::crc32Of(payload + kDataHeader, got);
            // Combines the per-chunk checksums into the image checksum without reading the data a
            // second time.
            crc = dl::crc32Combine(crc, dataCrc, got);
            const std::uint32_t seq = seq_++;
            dl::sealFrameWithCrc(frame.data(), dl::DATA, seq,
                                 static_cast<std::uint32_t>(kDataHeader + got),
                                 dl::crc32Combine(dl::crc32Of(payload, kDataHeader), dataCrc, got));
            auto r = link_.sendBytes(frame.data(),
                                     dl::kHeaderSize + kDataHeader + got + dl::kTrailerSize,
                                     timeouts_.answer);
            if (r != DownloadLink::Result::Ok) {
                ok = fail("sending " + image.name, r);
                break;
            }
            sent += got;
            pending.push_back({seq, sent});
        }
        if (!ok || acked >= image.size) break;
        // Reached when the window is full or everything has been sent, and blocks for the next
        // acknowledgement.
        auto r = link_.receive(answer, timeouts_.answer);
        if (r != DownloadLink::Result::Ok) {
            ok = fail("waiting for DATA_ACK", r);
            break;
        }
        ok = takeAck(answer);
    }
    ::close(fd);
    if (!ok) return false;
    // Catches contents that changed after image.crc was computed, even when the size stayed the
    // same.
    if (crc != image.crc) return fail(image.name + " changed while it was sent");
    if (!exchange(dl::IMAGE_END, PayloadWriter().u32(index).take(), dl::IMAGE_END_ACK, answer,
                  timeouts_.answer))
        return false;
    PayloadReader in(answer.payload);
    auto endIndex = in.u32();
    auto phoneCrc = in.u32();
    // The phone must echo the image index and the same checksum before the image counts as stored.
    if (!endIndex || *endIndex != index || !phoneCrc || *phoneCrc != image.crc)
        return fail("the phone stored " + image.name + " with another checksum");
    // sentBefore_ offsets later images, so progress runs across the whole session rather than
    // restarting per image.
    sentBefore_ += image.size;
    reportProgress(sentBefore_, true, callbacks);
    return true;
}

FlashSession::Outcome FlashSession::run(std::vector<FlashImage> images, std::uint8_t options,
                                        const std::string& version, const Callbacks& callbacks) {
    auto finish = [&]() {
        // Cleared first so the closing ABORT or ERROR is not itself stopped by the cancel flag.
        link_.setStopFlag(nullptr);
        if (cancelled_ || cancel_) {
            // A broken or interrupted link cannot carry the ABORT, so nothing is sent.
            if (!linkBroken_ && !interrupted_)
                link_.send(
                    {dl::ABORT, seq_++, PayloadWriter().u32(dl::ABORT_HOST_CANCEL).take(), 0}, 1.0);
            return Outcome::Cancelled;
        }
        // The phone ended the session itself, so nothing is sent back.
        if (phoneCancelled_) return Outcome::Cancelled;
        if (!linkBroken_)
            link_.send(
                {dl::ERROR, seq_++, PayloadWriter().u32(dl::ERR_PROTOCOL).text(error_).take(), 0},
                1.0);
        logf("flash failed: %s", error_.c_str());
        return Outcome::Failed;
    };
    if (!handshake()) return finish();
    // Summed only after a successful handshake, and announced in SESSION_BEGIN.
    for (const auto& image : images) total_ += image.size;
    dl::Frame answer;
    if (!exchange(dl::SESSION_BEGIN,
                  PayloadWriter()
                      .u32(static_cast<std::uint32_t>(images.size()))
                      .u64(total_)
                      .u8(options)
                      .text(version)
                      .take(),
                  dl::SESSION_ACK, answer, timeouts_.answer))
        return finish();
    if (callbacks.started) callbacks.started(total_);
    for (std::uint32_t i = 0; i < images.size(); ++i)
        if (!sendImage(i, images[i], callbacks)) return finish();
    // COMMIT uses its own timeout, separate from the per-packet answer timeout.
    if (!exchange(dl::COMMIT, {}, dl::COMMIT_ACK, answer, timeouts_.commit)) return finish();
    PayloadReader in(answer.payload);
    // A missing count is an empty optional, which compares unequal, so it also fails here.
    if (in.u32() != images.size()) {
        fail("the phone did not keep every image");
        return finish();
    }
    // The phone may drop its port at once when it reboots; that counts as done.
    const std::uint32_t seq = seq_++;
    auto r = link_.send({dl::REBOOT, seq, {}, 0}, timeouts_.answer);
    if (r == DownloadLink::Result::Ok) r = link_.receive(answer, timeouts_.answer);
    if (r == DownloadLink::Result::Ok && (answer.type != dl::REBOOT_ACK || answer.seq != seq)) {
        answerProblem(answer);
        return finish();
    }
    // Only a timeout or a corrupt frame fails the reboot step. A closed, interrupted or stopped
    // link after REBOOT still counts as Completed.
    if (r == DownloadLink::Result::Timeout || r == DownloadLink::Result::Corrupt) {
        fail("waiting for REBOOT_ACK", r);
        return finish();
    }
    if (r == DownloadLink::Result::Stopped) {
        // Everything is written; a late cancel no longer undoes the flash.
    }
    return Outcome::Completed;
}

}  // namespace brx
