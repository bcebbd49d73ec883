/*
 * Plays the phone in download mode. serve() reads frames in short slices, checks the stop flag
 * between them and hands each frame to handle(). handle() walks HELLO, SESSION_BEGIN, then
 * IMAGE_BEGIN, DATA and IMAGE_END for each image in index order, then COMMIT and REBOOT; most
 * frames out of that order end the session with an ERROR reply. Each image goes to a ".part" file
 * that is renamed only once its checksum matches. A configured fault strikes once, and the
 * TargetReport collects what happened.
 */
#include "vela/engine/target/download_target.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/file_util.h"
#include "platform/log.h"
#include "vela/engine/protocol/download_packets.h"

namespace brx {

using dl::PayloadReader;
using dl::PayloadWriter;

namespace {
// A reply may take up to 30 s to write; the 0.2 s slice bounds how long serve() goes without
// checking stop_.
constexpr double kSendTimeout = 30.0;
constexpr double kIdleSlice = 0.2;
// A HELLO offering less than this is refused, and a smaller configured maxChunk is raised to it.
constexpr std::uint32_t kMinChunk = 512;
constexpr std::uint32_t kDataHeader = 12;  // u32 index + u64 offset
}  // namespace

const char* targetOutcomeName(TargetReport::Outcome outcome) {
    switch (outcome) {
        case TargetReport::Outcome::None:
            return "none";
        case TargetReport::Outcome::Completed:
            return "completed";
        case TargetReport::Outcome::HostAborted:
            return "host aborted";
        case TargetReport::Outcome::HostError:
            return "host error";
        case TargetReport::Outcome::Failed:
            return "failed";
        case TargetReport::Outcome::Vanished:
            return "vanished";
        case TargetReport::Outcome::Silent:
            return "silent";
        case TargetReport::Outcome::Stopped:
            return "stopped";
    }
    return "?";
}

DownloadTarget::DownloadTarget(int fd, Options options)
    : fd_(fd), options_(std::move(options)), link_(fd) {
    if (::isatty(fd_)) dl::DownloadLink::makeRaw(fd_);
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    // With the link pointed at stop_, stop() can end a receive or send wait from another thread.
    link_.setStopFlag(&stop_);
    link_.setJunkHandler([this](const std::string& junk) { onJunk(junk); });
}

DownloadTarget::~DownloadTarget() {
    dropPartial();
    if (fd_ >= 0) ::close(fd_);
}

// Closes and deletes the current ".part" file, if any; images already renamed stay in the folder.
void DownloadTarget::dropPartial() {
    if (imageFd_ >= 0) {
        ::close(imageFd_);
        imageFd_ = -1;
        ::unlink(joinPath(options_.storeFolder, imageName_ + ".part").c_str());
    }
    imageOpen_ = false;
}

void DownloadTarget::onJunk(const std::string& junk) {
    // A host may have written other bytes before the command (an "ATZ\r\n" meant for normal
    // mode, line noise): the command counts when it is what arrived last.
    junk_ += junk;
    // Commands are matched against the end of the buffer. For example, with "DVIF" configured,
    // "AT\r\nDV" followed by "IF" leaves "AT\r\nDVIF", which ends in "DVIF", so its answer is sent
    // and the buffer cleared.
    for (const auto& [command, answer] : options_.checkAnswers) {
        if (junk_.size() >= command.size() &&
            junk_.compare(junk_.size() - command.size(), command.size(), command) == 0) {
            junk_.clear();
            if (!silent_) link_.sendBytes(answer.data(), answer.size(), kSendTimeout);
            return;
        }
    }
    // Keep only a tail long enough to still hold a command whose bytes are arriving in pieces.
    constexpr size_t kKeep = 64;
    if (junk_.size() > kKeep) junk_.erase(0, junk_.size() - kKeep);
}

// Forgets the open session and image and starts a new report, so serve() reports only the latest
// host's session; helloDone_ and chunk_ are set again by the HELLO that calls this.
void DownloadTarget::resetSession(TargetReport& report) {
    if (sessionOpen_) logf("download target: new handshake, dropping the unfinished session");
    dropPartial();
    sessionOpen_ = false;
    committed_ = false;
    imageCount_ = 0;
    imagesDone_ = 0;
    report = TargetReport{};
}

bool DownloadTarget::reply(std::uint8_t type, std::uint32_t seq, const Bytes& payload) {
    // After StopAnswering or Vanish, replies are dropped but count as sent, so handlers carry on
    // as if answered.
    if (silent_ || fd_ < 0) return true;
    return link_.send(dl::Frame{type, seq, payload, 0}, kSendTimeout) ==
           dl::DownloadLink::Result::Ok;
}

// Marks the session failed, removes any partial image and sends the code and text; the result only
// tells whether the ERROR frame went out.
bool DownloadTarget::replyError(std::uint32_t seq, std::uint32_t code, const std::string& message,
                                TargetReport& report) {
    report.outcome = TargetReport::Outcome::Failed;
    report.error = message;
    logf("download target: %s", message.c_str());
    dropPartial();
    return reply(dl::ERROR, seq, PayloadWriter().u32(code).text(message).take());
}

TargetReport DownloadTarget::serve() {
    TargetReport report;
    for (;;) {
        // An outcome set earlier, such as Silent after StopAnswering, is kept when stop() ends the
        // loop.
        if (stop_) {
            if (report.outcome == TargetReport::Outcome::None)
                report.outcome = TargetReport::Outcome::Stopped;
            break;
        }
        // The frame is read in place: its payload stays valid until the next call on the link,
        // so handlers are done with it before they answer.
        dl::FrameView frame;
        auto r = link_.receive(frame, kIdleSlice);
        if (r == dl::DownloadLink::Result::Timeout) continue;
        if (r == dl::DownloadLink::Result::Stopped) continue;
        // The host closed its side; unless the target went silent, this counts as the host
        // aborting.
        if (r == dl::DownloadLink::Result::Closed) {
            if (report.outcome == TargetReport::Outcome::None)
                report.outcome =
                    silent_ ? TargetReport::Outcome::Silent : TargetReport::Outcome::HostAborted;
            if (report.error.empty()) report.error = "host went away: " + link_.error();
            break;
        }
        // A frame that fails its checks ends the session with ERR_FRAME; a silent target ignores
        // it.
        if (r == dl::DownloadLink::Result::Corrupt) {
            if (silent_) continue;
            replyError(0, dl::ERR_FRAME, "frame check failed: " + link_.error(), report);
            break;
        }
        // A silent target keeps draining the port but answers nothing, and a Done step does not
        // end serve(); it runs on until the host leaves or stop() is called.
        if (silent_) continue;
        if (handle(frame, report) == Step::Done) {
            if (!silent_) break;
        }
    }
    dropPartial();
    return report;
}

DownloadTarget::Step DownloadTarget::strike(TargetReport& report) {
    // faultDone_ is set first, so a fault strikes at most once per target.
    faultDone_ = true;
    switch (fault_.kind) {
        case TargetFault::Kind::Vanish:
            logf("download target: vanishing after %llu bytes",
                 static_cast<unsigned long long>(report.bytesReceived));
            dropPartial();
            ::close(fd_);
            fd_ = -1;
            report.outcome = TargetReport::Outcome::Vanished;
            return Step::Done;
        case TargetFault::Kind::StopAnswering:
            logf("download target: no longer answering");
            silent_ = true;
            report.outcome = TargetReport::Outcome::Silent;
            return Step::Done;
        case TargetFault::Kind::UserCancel:
            reply(dl::ABORT, 0, PayloadWriter().u32(dl::ABORT_USER_CANCEL).take());
            dropPartial();
            report.outcome = TargetReport::Outcome::Failed;
            report.error = "cancelled on the phone";
            return Step::Done;
        default:
            // CorruptAck, BadChecksum and HoldCommit strike elsewhere, and None never does.
            return Step::Continue;
    }
}

void DownloadTarget::holdCommit() {
    faultDone_ = true;
    logf("download target: holding the commit");
    holding_ = true;
    // Polls every 5 ms until release(), stop() or 50 s; a release() that came before the commit
    // ends the loop at once.
    const auto limit = std::chrono::steady_clock::now() +
                       std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                           std::chrono::duration<double>(kHoldLimit));
    while (!released_ && !stop_ && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    holding_ = false;
    logf("download target: commit %s", released_ ? "released" : "no longer held");
}

DownloadTarget::Step DownloadTarget::handle(const dl::FrameView& frame, TargetReport& report) {
    PayloadReader in(frame.payload, frame.size);
    switch (frame.type) {
        case dl::HELLO: {
            auto version = in.u16();
            auto chunk = in.u32();
            auto window = in.u16();
            // Chunks under 512 bytes or no window at all cannot be agreed to.
            if (!version || !chunk || !window || *chunk < kMinChunk || *window == 0) break;
            if (*version != dl::kProtocolVersion) {
                replyError(frame.seq, dl::ERR_VERSION, "unsupported protocol version", report);
                return Step::Done;
            }
            // A host that gave up mid-flash without a word leaves its session open; the next
            // host's handshake starts afresh rather than being refused.
            if (sessionOpen_ || imageOpen_) resetSession(report);
            // A DATA payload (index, offset and the chunk) must fit in one frame.
            const std::uint32_t useChunk = std::min(
                {*chunk, std::max(options_.maxChunk, kMinChunk), dl::kMaxPayload - kDataHeader});
            // Only the chunk is enforced later, in onData; the window is just reported back.
            std::uint16_t useWindow = std::min(*window, options_.window);
            helloDone_ = true;
            chunk_ = useChunk;
            reply(dl::HELLO_ACK, frame.seq,
                  PayloadWriter()
                      .u16(dl::kProtocolVersion)
                      .u32(useChunk)
                      .u16(useWindow)
                      .text(options_.deviceName)
                      .take());
            return Step::Continue;
        }
        case dl::SESSION_BEGIN: {
            auto count = in.u32();
            auto total = in.u64();
            auto options = in.u8();
            auto version = in.text();
            // The session header needs a prior HELLO, comes once per session and must carry all
            // four fields.
            if (!helloDone_ || sessionOpen_ || !count || !total || !options || !version) break;
            sessionOpen_ = true;
            imageCount_ = *count;
            report.options = *options;
            report.firmwareVersion = *version;
            if (!makeDirectories(options_.storeFolder)) {
                replyError(frame.seq, dl::ERR_STORAGE, "store folder unusable", report);
                return Step::Done;
            }
            reply(dl::SESSION_ACK, frame.seq, {});
            return Step::Continue;
        }
        case dl::IMAGE_BEGIN: {
            auto index = in.u32();
            auto kind = in.u8();
            auto size = in.u64();
            auto crc = in.u32();
            auto name = in.text();
            // Images come one at a time in index order: with a count of 3, only 0, 1 and 2 are
            // accepted, each after the previous one ended.
            if (!sessionOpen_ || imageOpen_ || !index || !kind || !size || !crc || !name ||
                *index != imagesDone_ || *index >= imageCount_)
                break;
            if (!isSafeFileName(*name) || name->size() > 200) {
                replyError(frame.seq, dl::ERR_BAD_NAME, "image name is not a plain file name",
                           report);
                return Step::Done;
            }
            imageName_ = *name;
            std::string part = joinPath(options_.storeFolder, imageName_ + ".part");
            // O_TRUNC replaces a ".part" file left by an earlier attempt under the same name.
            imageFd_ = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (imageFd_ < 0) {
                replyError(frame.seq, dl::ERR_STORAGE, "cannot store " + imageName_, report);
                return Step::Done;
            }
            imageOpen_ = true;
            imageIndex_ = *index;
            imageKind_ = *kind;
            imageSize_ = *size;
            imageCrcWanted_ = *crc;
            imageReceived_ = 0;
            imageCrc_ = 0;
            reply(dl::IMAGE_BEGIN_ACK, frame.seq, PayloadWriter().u32(*index).take());
            return Step::Continue;
        }
        case dl::DATA:
            return onData(frame, report);
        case dl::IMAGE_END:
            return onImageEnd(frame, report);
        case dl::COMMIT: {
            if (!sessionOpen_ || imageOpen_ || imagesDone_ != imageCount_) break;
            // A HoldCommit fault delays the acknowledgement until release; if stop() ends the
            // hold, no COMMIT_ACK is sent.
            if (fault_.kind == TargetFault::Kind::HoldCommit && !faultDone_) holdCommit();
            if (stop_) return Step::Continue;  // serve() ends on its next turn
            committed_ = true;
            reply(dl::COMMIT_ACK, frame.seq, PayloadWriter().u32(imagesDone_).take());
            return Step::Continue;
        }
        case dl::REBOOT: {
            // REBOOT before a commit is a protocol error; after one, the session is complete and
            // serve() ends.
            if (!committed_) break;
            reply(dl::REBOOT_ACK, frame.seq, {});
            report.rebooted = true;
            report.outcome = TargetReport::Outcome::Completed;
            return Step::Done;
        }
        case dl::ABORT:
            // The host's ABORT gets no reply.
            dropPartial();
            report.outcome = TargetReport::Outcome::HostAborted;
            report.error = "host aborted the flash";
            return Step::Done;
        case dl::ERROR: {
            auto code = in.u32();
            auto message = in.text();
            dropPartial();
            report.outcome = TargetReport::Outcome::HostError;
            report.error =
                "host error " + std::to_string(code.value_or(0)) + ": " + message.value_or("");
            return Step::Done;
        }
        default:
            break;
    }
    // Every break above lands here: an unexpected or malformed frame is answered with ERR_PROTOCOL
    // and the packet's name, and the session ends.
    replyError(frame.seq, dl::ERR_PROTOCOL, "unexpected " + dl::packetTypeName(frame.type), report);
    return Step::Done;
}

DownloadTarget::Step DownloadTarget::onData(const dl::FrameView& frame, TargetReport& report) {
    PayloadReader in(frame.payload, frame.size);
    auto index = in.u32();
    auto offset = in.u64();
    const size_t header = in.offset();
    // Data must continue exactly where the image stands and not run past its size. With imageSize_
    // 1000 and imageReceived_ 600, a frame at offset 600 carrying 500 bytes fails, because 500 >
    // 400.
    if (!imageOpen_ || !index || !offset || *index != imageIndex_ || *offset != imageReceived_ ||
        frame.size - header > imageSize_ - imageReceived_) {
        replyError(frame.seq, dl::ERR_PROTOCOL, "data out of order", report);
        return Step::Done;
    }
    if (frame.size - header > chunk_) {
        replyError(frame.seq, dl::ERR_PROTOCOL, "data larger than the agreed chunk", report);
        return Step::Done;
    }
    const std::uint8_t* data = frame.payload + header;
    size_t size = frame.size - header;
    size_t done = 0;
    while (done < size) {
        // Short writes are continued and EINTR retried; a zero-byte write counts as a storage
        // failure.
        ssize_t n = ::write(imageFd_, data + done, size - done);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            replyError(frame.seq, dl::ERR_STORAGE, "cannot store " + imageName_, report);
            return Step::Done;
        }
        done += static_cast<size_t>(n);
    }
    // The frame's checksum was verified on arrival; the data's own follows from it without
    // another pass over the bytes.
    imageCrc_ = dl::crc32Combine(
        imageCrc_, dl::crc32OfTail(frame.payloadCrc, frame.payload, header, frame.size), size);
    imageReceived_ += size;
    report.bytesReceived += size;

    // A byte-triggered fault strikes once the session's bytes reach afterBytes, after this data is
    // stored; BadChecksum and HoldCommit wait for IMAGE_END and COMMIT instead.
    if (!faultDone_ && fault_.kind != TargetFault::Kind::None &&
        fault_.kind != TargetFault::Kind::BadChecksum &&
        fault_.kind != TargetFault::Kind::HoldCommit && report.bytesReceived >= fault_.afterBytes) {
        if (fault_.kind == TargetFault::Kind::CorruptAck) {
            faultDone_ = true;
            Bytes bytes =
                dl::encodeFrame({dl::DATA_ACK, frame.seq,
                                 PayloadWriter().u32(*index).u64(imageReceived_).take(), 0});
            // The acknowledgement is encoded normally, its last byte altered, and it is written
            // raw in place of the proper DATA_ACK.
            bytes.back() ^= 0x5A;
            link_.sendBytes(bytes.data(), bytes.size(), kSendTimeout);
            return Step::Continue;
        }
        // Vanish, StopAnswering and UserCancel end here without a DATA_ACK, although the data is
        // already written.
        if (strike(report) == Step::Done) return Step::Done;
    }
    reply(dl::DATA_ACK, frame.seq, PayloadWriter().u32(*index).u64(imageReceived_).take());
    return Step::Continue;
}

DownloadTarget::Step DownloadTarget::onImageEnd(const dl::FrameView& frame, TargetReport& report) {
    PayloadReader in(frame.payload, frame.size);
    auto index = in.u32();
    // IMAGE_END is accepted only for the open image once all of its bytes have arrived.
    if (!imageOpen_ || !index || *index != imageIndex_ || imageReceived_ != imageSize_) {
        replyError(frame.seq, dl::ERR_PROTOCOL, "image ended early", report);
        return Step::Done;
    }
    std::uint32_t crc = imageCrc_;
    if (fault_.kind == TargetFault::Kind::BadChecksum && !faultDone_) {
        faultDone_ = true;
        // Inverting every bit of the computed checksum once makes the comparison below fail.
        crc ^= 0xFFFFFFFFu;
    }
    if (crc != imageCrcWanted_) {
        replyError(frame.seq, dl::ERR_CHECKSUM, "checksum mismatch in " + imageName_, report);
        return Step::Done;
    }
    ::close(imageFd_);
    imageFd_ = -1;
    imageOpen_ = false;
    std::string part = joinPath(options_.storeFolder, imageName_ + ".part");
    if (std::rename(part.c_str(), joinPath(options_.storeFolder, imageName_).c_str()) != 0) {
        ::unlink(part.c_str());
        replyError(frame.seq, dl::ERR_STORAGE, "cannot store " + imageName_, report);
        return Step::Done;
    }
    if (imageKind_ == dl::KIND_PIT)
        report.pitName = imageName_;
    else
        report.images.push_back(imageName_);
    // imagesDone_ is the index the next IMAGE_BEGIN must carry and what COMMIT compares with the
    // image count.
    ++imagesDone_;
    reply(dl::IMAGE_END_ACK, frame.seq, PayloadWriter().u32(*index).u32(crc).take());
    return Step::Continue;
}

}  // namespace brx
