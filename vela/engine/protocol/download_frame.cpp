/*
 * Builds and checks frames for the download-mode link and the little-endian fields inside their
 * payloads. A frame is sealed in place: its payload already sits after the 16-byte header, and the
 * header, the header CRC and the payload CRC trailer are written around it. FrameDecoder keeps one
 * growable buffer whose unread bytes are [begin_, end_). Bytes enter through feed() or reserve()
 * and commit(), takeJunk() removes bytes ahead of a magic, and next() checks both checksums before
 * it hands out a frame.
 */
#include "vela/engine/protocol/download_frame.h"

#include <libdeflate.h>
#include <zlib.h>

#include <cstring>
#include <utility>

namespace brx::dl {

namespace {

// Lowest byte first, as the frame layout requires: 0x01020304 is stored as 04 03 02 01.
void putU32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t getU32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

}  // namespace

// A zero size returns `crc` unchanged without calling libdeflate. A nonzero `crc` continues a
// running checksum, so a payload can be summed in pieces.
std::uint32_t crc32Of(const std::uint8_t* data, size_t size, std::uint32_t crc) {
    // The same CRC-32 as zlib's (and the server's), computed with carry-less multiplication where
    // the processor has it: several times faster than zlib's table-driven loop, and both sides
    // of the link run it over every byte.
    return size == 0 ? crc : static_cast<std::uint32_t>(libdeflate_crc32(crc, data, size));
}

std::uint32_t crc32Combine(std::uint32_t crcA, std::uint32_t crcB, std::uint64_t sizeB) {
    return static_cast<std::uint32_t>(::crc32_combine(crcA, crcB, static_cast<z_off_t>(sizeB)));
}

std::uint32_t sealFrame(std::uint8_t* out, std::uint8_t type, std::uint32_t seq,
                        std::uint32_t size) {
    out[0] = kMagic0;
    out[1] = kMagic1;
    out[2] = type;
    out[3] = 0;
    putU32(out + 4, seq);
    putU32(out + 8, size);
    // The payload CRC covers only the bytes after the header, so the header fields written above
    // do not change it.
    std::uint32_t crc = crc32Of(out + kHeaderSize, size);
    sealFrameWithCrc(out, type, seq, size, crc);
    return crc;
}

void sealFrameWithCrc(std::uint8_t* out, std::uint8_t type, std::uint32_t seq, std::uint32_t size,
                      std::uint32_t payloadCrc) {
    out[0] = kMagic0;
    out[1] = kMagic1;
    out[2] = type;
    out[3] = 0;
    putU32(out + 4, seq);
    putU32(out + 8, size);
    putU32(out + 12, crc32Of(out, 12));
    putU32(out + kHeaderSize + size, payloadCrc);
}

std::uint32_t crc32OfTail(std::uint32_t payloadCrc, const std::uint8_t* payload, size_t headSize,
                          size_t size) {
    // crc(head || tail) = shift(crc(head), |tail|) ^ crc(tail), and combining with a zero checksum
    // gives the shift alone.
    const std::uint64_t tail = size - headSize;
    // headSize must not exceed size. Example: for a 10-byte payload and headSize 4, the 4-byte
    // head's CRC is shifted over the 6 tail bytes and XOR-ed out of the whole, leaving the CRC of
    // the last 6 bytes.
    return payloadCrc ^ crc32Combine(crc32Of(payload, headSize), 0, tail);
}

Bytes encodeFrame(const Frame& frame) {
    Bytes out(kHeaderSize + frame.payload.size() + kTrailerSize);
    if (!frame.payload.empty())
        std::memcpy(out.data() + kHeaderSize, frame.payload.data(), frame.payload.size());
    sealFrame(out.data(), frame.type, frame.seq, static_cast<std::uint32_t>(frame.payload.size()));
    return out;
}

std::uint8_t* FrameDecoder::reserve(size_t size) {
    // An emptied buffer restarts at offset 0, so later bytes reuse the front without any copy.
    if (begin_ == end_) begin_ = end_ = 0;
    if (capacity_ - end_ < size && begin_ > 0) {
        // Only what is left of a frame (or a few small frames) moves.
        std::memmove(buf_.get(), buf_.get() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    if (capacity_ - end_ < size) {
        // Example: with capacity 4096, end_ 3000 and size 262144, doubling stops at 524288, the
        // first size that leaves at least 262144 bytes past end_.
        size_t grown = capacity_ < 4096 ? 4096 : capacity_;
        while (grown - end_ < size) grown *= 2;
        auto bigger = std::make_unique_for_overwrite<std::uint8_t[]>(grown);
        // begin_ is 0 here, because a shortage with begin_ > 0 was compacted above, so [0, end_)
        // is exactly the unread bytes.
        if (end_ > 0) std::memcpy(bigger.get(), buf_.get(), end_);
        buf_ = std::move(bigger);
        capacity_ = grown;
    }
    return buf_.get() + end_;
}

void FrameDecoder::feed(const std::uint8_t* data, size_t size) {
    if (size == 0) return;
    std::memcpy(reserve(size), data, size);
    commit(size);
}

size_t FrameDecoder::missing() const {
    const size_t avail = end_ - begin_;
    if (avail < kHeaderSize) return 0;
    const std::uint32_t size = getU32(buf_.get() + begin_ + 8);
    if (size > kMaxPayload) return 0;  // next() reports it
    const size_t whole = kHeaderSize + size + kTrailerSize;
    // Example: the header declares 100 payload bytes and 66 bytes are buffered. The frame needs
    // 120, so 54 are missing.
    return avail < whole ? whole - avail : 0;
}

std::string FrameDecoder::takeJunk() {
    // Bytes before the first magic (or all of them when there is none) are not frame bytes.
    const std::uint8_t* b = buf_.get();
    while (begin_ < end_) {
        // A lone magic byte at the very end also stops the scan, because its second byte may still
        // be on the way.
        if (b[begin_] == kMagic0 && (begin_ + 1 == end_ || b[begin_ + 1] == kMagic1)) break;
        junk_.push_back(static_cast<char>(b[begin_++]));
    }
    return std::exchange(junk_, {});
}

// This does not skip junk, so callers take it with takeJunk() first; otherwise leading non-frame
// bytes fail the magic check. Any failure drops every buffered byte, including frames that
// followed.
FrameDecoder::Status FrameDecoder::next(FrameView& out) {
    const size_t avail = end_ - begin_;
    if (avail < kHeaderSize) return Status::NeedMore;
    const std::uint8_t* h = buf_.get() + begin_;
    auto corrupt = [&](const char* why) {
        error_ = why;
        begin_ = end_ = 0;
        return Status::Corrupt;
    };
    if (h[0] != kMagic0 || h[1] != kMagic1) return corrupt("bad magic");
    // The header is verified before its length is trusted, so a garbled length is never waited
    // for.
    if (getU32(h + 12) != crc32Of(h, 12)) return corrupt("header checksum mismatch");
    const std::uint32_t size = getU32(h + 8);
    if (size > kMaxPayload) return corrupt("payload too long");
    if (avail < kHeaderSize + size + kTrailerSize) return Status::NeedMore;
    const std::uint8_t* p = h + kHeaderSize;
    const std::uint32_t crc = crc32Of(p, size);
    if (getU32(p + size) != crc) return corrupt("payload checksum mismatch");
    out.type = h[2];
    out.seq = getU32(h + 4);
    out.payload = p;
    out.size = size;
    out.payloadCrc = crc;
    // Only begin_ moves. The payload bytes stay where the view points until reserve() moves or
    // replaces the buffer.
    begin_ += kHeaderSize + size + kTrailerSize;
    return Status::Frame;
}

FrameDecoder::Status FrameDecoder::next(Frame& out) {
    FrameView view;
    const Status status = next(view);
    if (status != Status::Frame) return status;
    out.type = view.type;
    out.seq = view.seq;
    out.payload.assign(view.payload, view.payload + view.size);
    out.payloadCrc = view.payloadCrc;
    return status;
}

PayloadWriter& PayloadWriter::u8(std::uint8_t v) {
    out_.push_back(v);
    return *this;
}
PayloadWriter& PayloadWriter::u16(std::uint16_t v) {
    out_.push_back(static_cast<std::uint8_t>(v));
    out_.push_back(static_cast<std::uint8_t>(v >> 8));
    return *this;
}
PayloadWriter& PayloadWriter::u32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
}
PayloadWriter& PayloadWriter::u64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
}
PayloadWriter& PayloadWriter::text(const std::string& s) {
    // Longer strings are cut to their first 65535 bytes so the length fits the u16 prefix.
    size_t n = s.size() > 0xFFFF ? 0xFFFF : s.size();
    u16(static_cast<std::uint16_t>(n));
    out_.insert(out_.end(), s.begin(), s.begin() + static_cast<std::ptrdiff_t>(n));
    return *this;
}

std::optional<std::uint8_t> PayloadReader::u8() {
    // Each read returns nullopt without moving pos_ when too few bytes remain.
    if (!has(1)) return std::nullopt;
    return in_[pos_++];
}
std::optional<std::uint16_t> PayloadReader::u16() {
    if (!has(2)) return std::nullopt;
    std::uint16_t v = static_cast<std::uint16_t>(in_[pos_] | in_[pos_ + 1] << 8);
    pos_ += 2;
    return v;
}
std::optional<std::uint32_t> PayloadReader::u32() {
    if (!has(4)) return std::nullopt;
    std::uint32_t v = getU32(in_ + pos_);
    pos_ += 4;
    return v;
}
std::optional<std::uint64_t> PayloadReader::u64() {
    auto lo = u32();
    auto hi = u32();
    if (!lo || !hi) return std::nullopt;
    return std::uint64_t(*hi) << 32 | *lo;
}
std::optional<std::string> PayloadReader::text() {
    auto n = u16();
    if (!n || !has(*n)) return std::nullopt;
    std::string s(reinterpret_cast<const char*>(in_ + pos_), *n);
    pos_ += *n;
    return s;
}

}  // namespace brx::dl
