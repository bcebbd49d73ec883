#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/bytes.h"

namespace brx::dl {

// One frame on the download-mode link (all integers little-endian):
//   0  u8[2] magic "VD"          8  u32 payload length (at most kMaxPayload)
//   2  u8    packet type         12 u32 CRC-32 of bytes 0..11
//   3  u8    flags (0)           16 payload
//   4  u32   sequence number     16+length: u32 CRC-32 of the payload
inline constexpr std::uint8_t kMagic0 = 'V';
inline constexpr std::uint8_t kMagic1 = 'D';
inline constexpr size_t kHeaderSize = 16;
inline constexpr size_t kTrailerSize = 4;
inline constexpr std::uint32_t kMaxPayload = 1u << 20;

std::uint32_t crc32Of(const std::uint8_t* data, size_t size, std::uint32_t crc = 0);
std::uint32_t crc32Combine(std::uint32_t crcA, std::uint32_t crcB, std::uint64_t sizeB);

struct Frame {
    std::uint8_t type = 0;
    std::uint32_t seq = 0;
    Bytes payload;
    std::uint32_t payloadCrc = 0;  // set by the decoder
};

// The frame as bytes.
Bytes encodeFrame(const Frame& frame);
// Writes header and trailer around a payload that already sits at out[kHeaderSize..]; `out` must
// hold kHeaderSize + size + kTrailerSize bytes. Returns the payload CRC.
std::uint32_t sealFrame(std::uint8_t* out, std::uint8_t type, std::uint32_t seq,
                        std::uint32_t size);
// The same with the payload's checksum already known (the caller computed it on the way).
void sealFrameWithCrc(std::uint8_t* out, std::uint8_t type, std::uint32_t seq, std::uint32_t size,
                      std::uint32_t payloadCrc);
// The checksum of the payload's tail: the bytes after its first `headSize` bytes, from the
// checksum of the whole payload (`payloadCrc`, `size` bytes), without another pass over the data.
std::uint32_t crc32OfTail(std::uint32_t payloadCrc, const std::uint8_t* payload, size_t headSize,
                          size_t size);

// A frame as it lies in the decoder's buffer, without a copy of its payload. The payload stays
// valid until the decoder is next called (given bytes, asked for a frame or for junk).
struct FrameView {
    std::uint8_t type = 0;
    std::uint32_t seq = 0;
    const std::uint8_t* payload = nullptr;
    std::uint32_t size = 0;
    std::uint32_t payloadCrc = 0;
};

// Incremental decoder: bytes go in (copied with feed(), or read straight into its buffer with
// reserve() and commit()), frames come out.
class FrameDecoder {
  public:
    enum class Status { NeedMore, Frame, Corrupt };
    void feed(const std::uint8_t* data, size_t size);
    // Room for at least `size` more bytes at the end of the buffer; commit() what was put there.
    std::uint8_t* reserve(size_t size);
    void commit(size_t size) { end_ += size; }
    // The bytes still missing from the frame whose header has arrived; 0 when no header is there
    // yet (or the frame is complete). A reader that takes no more than that never reads past the
    // frame, so the buffer empties with every frame and nothing needs moving.
    size_t missing() const;
    // Frame: `out` holds the next frame. Corrupt: a header or payload check failed (the decoder has
    // then dropped its buffer). Bytes before a magic are reported through `junk`.
    Status next(Frame& out);
    Status next(FrameView& out);
    // Leading bytes that are not a frame (raw commands on the same port), taken out.
    std::string takeJunk();
    size_t buffered() const { return end_ - begin_; }
    std::string lastError() const { return error_; }

  private:
    std::unique_ptr<std::uint8_t[]> buf_;
    size_t capacity_ = 0;
    size_t begin_ = 0;  // unread bytes are buf_[begin_, end_)
    size_t end_ = 0;
    std::string junk_;
    std::string error_;
};

// Little-endian payload writing and reading.
class PayloadWriter {
  public:
    PayloadWriter& u8(std::uint8_t v);
    PayloadWriter& u16(std::uint16_t v);
    PayloadWriter& u32(std::uint32_t v);
    PayloadWriter& u64(std::uint64_t v);
    PayloadWriter& text(const std::string& s);  // u16 length + bytes
    Bytes take() { return std::move(out_); }

  private:
    Bytes out_;
};

class PayloadReader {
  public:
    explicit PayloadReader(const Bytes& in) : in_(in.data()), size_(in.size()) {}
    PayloadReader(const std::uint8_t* in, size_t size) : in_(in), size_(size) {}
    std::optional<std::uint8_t> u8();
    std::optional<std::uint16_t> u16();
    std::optional<std::uint32_t> u32();
    std::optional<std::uint64_t> u64();
    std::optional<std::string> text();
    size_t offset() const { return pos_; }

  private:
    bool has(size_t n) const { return size_ - pos_ >= n; }
    const std::uint8_t* in_;
    size_t size_;
    size_t pos_ = 0;
};

}  // namespace brx::dl
