#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/bytes.h"

namespace brx::mtp {

// The pipes of an MTP interface carried over one Unix stream socket (phonesim's per-phone
// socket): an 8-byte header (u32 payload length, u8 channel, u8 flags, u16 zero) and the payload.
enum class FrameChannel : std::uint8_t {
    BulkOut = 1,        // initiator -> phone
    BulkIn = 2,         // phone -> initiator
    Interrupt = 3,      // phone -> initiator: one event container
    Request = 4,        // initiator -> phone: u8 class request code, then its data
    RequestAnswer = 5,  // phone -> initiator: u8 class request code, then its answer
};

inline constexpr std::uint8_t kFrameEndOfTransfer = 0x01;
inline constexpr size_t kFrameHeaderSize = 8;
inline constexpr std::uint32_t kMaxFramePayload = 1u << 20;

struct Frame {
    FrameChannel channel = FrameChannel::BulkIn;
    std::uint8_t flags = 0;
    Bytes payload;
    bool endOfTransfer() const { return (flags & kFrameEndOfTransfer) != 0; }
};

Bytes encodeFrame(FrameChannel channel, std::uint8_t flags, const std::uint8_t* data, size_t size);
inline Bytes encodeFrame(FrameChannel channel, std::uint8_t flags, const Bytes& payload) {
    return encodeFrame(channel, flags, payload.data(), payload.size());
}

// Splits a byte stream into frames.
class FrameReader {
  public:
    // Appends the complete frames to `out`; returns the reason when the stream can't be frames
    // (unknown channel, payload over 1 MiB, reserved bits set).
    std::string feed(const std::uint8_t* data, size_t size, std::vector<Frame>& out);

  private:
    Bytes buffer_;
};

}  // namespace brx::mtp
