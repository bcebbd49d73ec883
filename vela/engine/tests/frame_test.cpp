#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "vela/engine/protocol/download_frame.h"
#include "vela/engine/protocol/download_link.h"
#include "vela/engine/protocol/download_packets.h"

namespace brx::dl {

TEST(DownloadFrame, RoundTripsAcrossArbitrarySplits) {
    Frame a{DATA, 7, PayloadWriter().u32(1).u64(0x1122334455667788ull).text("boot.img").take(), 0};
    Frame b{COMMIT, 8, {}, 0};
    Bytes wire = encodeFrame(a);
    Bytes second = encodeFrame(b);
    wire.insert(wire.end(), second.begin(), second.end());
    for (size_t split = 1; split < wire.size(); split += 5) {
        FrameDecoder decoder;
        decoder.feed(wire.data(), split);
        decoder.feed(wire.data() + split, wire.size() - split);
        Frame out;
        ASSERT_EQ(decoder.next(out), FrameDecoder::Status::Frame);
        EXPECT_EQ(out.type, DATA);
        EXPECT_EQ(out.seq, 7u);
        PayloadReader in(out.payload);
        EXPECT_EQ(in.u32(), 1u);
        EXPECT_EQ(in.u64(), 0x1122334455667788ull);
        EXPECT_EQ(in.text(), "boot.img");
        EXPECT_EQ(in.u8(), std::nullopt);  // nothing left
        ASSERT_EQ(decoder.next(out), FrameDecoder::Status::Frame);
        EXPECT_EQ(out.type, COMMIT);
        EXPECT_EQ(decoder.next(out), FrameDecoder::Status::NeedMore);
    }
}

TEST(DownloadFrame, EveryCorruptionIsCaught) {
    const Bytes good = encodeFrame({DATA, 3, Bytes(100, 0xAB), 0});
    struct Case {
        size_t at;
        const char* what;
    } cases[] = {{0, "bad magic"},
                 {2, "header checksum mismatch"},
                 {9, "header checksum mismatch"},
                 {40, "payload checksum mismatch"},
                 {good.size() - 1, "payload checksum mismatch"}};
    for (const auto& c : cases) {
        Bytes wire = good;
        wire[c.at] ^= 0x01;
        FrameDecoder decoder;
        decoder.feed(wire.data(), wire.size());
        Frame out;
        EXPECT_EQ(decoder.next(out), FrameDecoder::Status::Corrupt) << c.at;
        EXPECT_EQ(decoder.lastError(), c.what) << c.at;
    }
}

TEST(DownloadFrame, OversizedLengthIsRejectedBeforeWaitingForIt) {
    Bytes wire = encodeFrame({DATA, 1, {}, 0});
    // Length field kMaxPayload + 1 with a valid header checksum.
    std::uint32_t len = kMaxPayload + 1;
    for (int i = 0; i < 4; ++i) wire[8 + i] = static_cast<std::uint8_t>(len >> (8 * i));
    std::uint32_t crc = crc32Of(wire.data(), 12);
    for (int i = 0; i < 4; ++i) wire[12 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
    FrameDecoder decoder;
    decoder.feed(wire.data(), wire.size());
    Frame out;
    EXPECT_EQ(decoder.next(out), FrameDecoder::Status::Corrupt);
    EXPECT_EQ(decoder.lastError(), "payload too long");
}

TEST(DownloadFrame, RawCommandsBeforeAFrameComeOutAsJunk) {
    Bytes wire = toBytes("DVIF");
    Bytes frame = encodeFrame({HELLO, 1, {}, 0});
    wire.insert(wire.end(), frame.begin(), frame.end());
    FrameDecoder decoder;
    decoder.feed(wire.data(), wire.size());
    EXPECT_EQ(decoder.takeJunk(), "DVIF");
    Frame out;
    EXPECT_EQ(decoder.next(out), FrameDecoder::Status::Frame);
    EXPECT_EQ(out.type, HELLO);
}

TEST(DownloadFrame, CrcCombineMatchesOnePass) {
    Bytes data(1000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 31);
    std::uint32_t whole = crc32Of(data.data(), data.size());
    std::uint32_t a = crc32Of(data.data(), 300), b = crc32Of(data.data() + 300, 700);
    EXPECT_EQ(crc32Combine(a, b, 700), whole);
    EXPECT_EQ(crc32Of(data.data() + 300, 700, a), whole);
}

TEST(DownloadFrame, TailChecksumFollowsFromTheWholePayloads) {
    Bytes data(1000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 3);
    const std::uint32_t whole = crc32Of(data.data(), data.size());
    for (size_t head : {size_t{0}, size_t{1}, size_t{12}, size_t{999}, size_t{1000}})
        EXPECT_EQ(crc32OfTail(whole, data.data(), head, data.size()),
                  crc32Of(data.data() + head, data.size() - head))
            << head;
    // A frame sealed with a checksum computed on the way reads back as sealed in one pass.
    Bytes frame(kHeaderSize + data.size() + kTrailerSize);
    std::copy(data.begin(), data.end(), frame.begin() + kHeaderSize);
    sealFrameWithCrc(frame.data(), 0x22, 9, static_cast<std::uint32_t>(data.size()), whole);
    Bytes sealed = frame;
    sealFrame(sealed.data(), 0x22, 9, static_cast<std::uint32_t>(data.size()));
    EXPECT_EQ(frame, sealed);
}

// A reader that asks for no more than missing() once a header is in reads each frame into the
// buffer and no further: the buffer is empty after every frame, so nothing is ever moved, and the
// frames come out in place with the payload and checksum they were sealed with.
TEST(DownloadFrame, FramesReadInPlaceEndWhereTheyEnd) {
    Bytes big(300000);
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 13 + 1);
    std::vector<Frame> sent = {
        {DATA, 1, big, 0}, {DATA_ACK, 2, Bytes(12, 7), 0}, {COMMIT, 3, {}, 0}};
    Bytes wire;
    for (const auto& f : sent) {
        Bytes b = encodeFrame(f);
        wire.insert(wire.end(), b.begin(), b.end());
    }
    FrameDecoder decoder;
    size_t at = 0, got = 0;
    const size_t piece = 4095;  // what a pseudo-terminal hands out per read
    while (at < wire.size()) {
        size_t want = decoder.missing() ? decoder.missing() : piece;
        size_t n = std::min({want, piece, wire.size() - at});
        std::copy_n(wire.data() + at, n, decoder.reserve(n));
        decoder.commit(n);
        at += n;
        FrameView view;
        while (decoder.next(view) == FrameDecoder::Status::Frame) {
            ASSERT_LT(got, sent.size());
            EXPECT_EQ(view.type, sent[got].type);
            EXPECT_EQ(view.seq, sent[got].seq);
            EXPECT_EQ(Bytes(view.payload, view.payload + view.size), sent[got].payload);
            EXPECT_EQ(view.payloadCrc, crc32Of(sent[got].payload.data(), sent[got].payload.size()));
            if (got == 0) {
                EXPECT_EQ(decoder.buffered(), 0u);  // no byte of the next frame read
            }
            ++got;
        }
    }
    EXPECT_EQ(got, sent.size());
    EXPECT_EQ(decoder.buffered(), 0u);
}

// The link reads before it polls, so it makes its descriptor non-blocking: a wait on a blocking
// descriptor with nothing to read still ends at its deadline instead of hanging in read().
TEST(DownloadLink, WaitOnABlockingDescriptorEndsAtItsDeadline) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    DownloadLink link(fds[0]);
    EXPECT_TRUE(::fcntl(fds[0], F_GETFL) & O_NONBLOCK);
    Frame out;
    EXPECT_EQ(link.receive(out, 0.1), DownloadLink::Result::Timeout);
    // And what arrives is read: a frame written on the other end comes out whole.
    Bytes frame = encodeFrame({HELLO_ACK, 4, toBytes("name"), 0});
    ASSERT_EQ(::write(fds[1], frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
    ASSERT_EQ(link.receive(out, 5.0), DownloadLink::Result::Ok);
    EXPECT_EQ(out.type, HELLO_ACK);
    EXPECT_EQ(out.payload, toBytes("name"));
    ::close(fds[1]);
    EXPECT_EQ(link.receive(out, 5.0), DownloadLink::Result::Closed);
    ::close(fds[0]);
}

}  // namespace brx::dl
