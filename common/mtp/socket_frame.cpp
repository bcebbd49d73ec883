/*
 * Packs payloads into framed records and cuts a byte stream back into frames. encodeFrame writes
 * the 8-byte header, length first in little-endian order, before the payload. FrameReader keeps
 * the bytes of an unfinished frame between feed calls, so frames may arrive split across reads. A
 * malformed header discards everything buffered and returns the reason.
 */
#include "common/mtp/socket_frame.h"

#include "platform/log.h"

namespace brx::mtp {

Bytes encodeFrame(FrameChannel channel, std::uint8_t flags, const std::uint8_t* data, size_t size) {
    Bytes out;
    out.reserve(kFrameHeaderSize + size);
    const auto n = static_cast<std::uint32_t>(size);
    // Little-endian length: a 300-byte payload gives 2C 01 00 00.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
    out.push_back(static_cast<std::uint8_t>(channel));
    out.push_back(flags);
    out.push_back(0);
    out.push_back(0);
    out.insert(out.end(), data, data + size);
    return out;
}

std::string FrameReader::feed(const std::uint8_t* data, size_t size, std::vector<Frame>& out) {
    buffer_.insert(buffer_.end(), data, data + size);
    size_t pos = 0;
    std::string error;
    // Each header is checked before its payload is complete, so a bad header is reported as soon
    // as its 8 bytes are in rather than after waiting for an oversized payload.
    while (buffer_.size() - pos >= kFrameHeaderSize) {
        const std::uint8_t* h = buffer_.data() + pos;
        const std::uint32_t length = static_cast<std::uint32_t>(h[0]) | (h[1] << 8) | (h[2] << 16) |
                                     (static_cast<std::uint32_t>(h[3]) << 24);
        const std::uint8_t channel = h[4];
        if (channel < 1 || channel > 5) {
            error = format("unknown frame channel %u", channel);
            break;
        }
        if (length > kMaxFramePayload) {
            error = format("frame of %u bytes is too large", length);
            break;
        }
        if ((h[5] & ~kFrameEndOfTransfer) != 0 || h[6] != 0 || h[7] != 0) {
            error = "reserved frame bits set";
            break;
        }
        // An incomplete payload stops the loop, and its header stays buffered for the next feed.
        if (buffer_.size() - pos - kFrameHeaderSize < length) break;
        Frame f;
        f.channel = static_cast<FrameChannel>(channel);
        f.flags = h[5];
        f.payload.assign(h + kFrameHeaderSize, h + kFrameHeaderSize + length);
        out.push_back(std::move(f));
        pos += kFrameHeaderSize + length;
    }
    // Frames decoded before the bad header are already in out; the buffer is cleared because the
    // stream's frame boundaries are lost.
    if (!error.empty()) {
        buffer_.clear();
        return error;
    }
    // Only the bytes of complete frames are dropped, so a partial frame carries over.
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(pos));
    return {};
}

}  // namespace brx::mtp
