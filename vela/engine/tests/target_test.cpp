/*
 * Tests the DownloadTarget alone by playing the host by hand on the harness's pseudo-terminal:
 * first raw device-check strings, then framed packets through DownloadLink. Each test gets its own
 * store folder and fixed answers for the "DVIF" and "ROOTING" checks. Results are judged by the
 * bytes read back and by the report from the harness once serve ends.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "platform/file_util.h"
#include "vela/engine/protocol/download_link.h"
#include "vela/engine/protocol/download_packets.h"
#include "vela/engine/tests/target_harness.h"

namespace brx {
namespace {

namespace fs = std::filesystem;
using dl::PayloadWriter;

class TargetTest : public ::testing::Test {
  protected:
    void SetUp() override {
        store_ = (fs::temp_directory_path() /
                  ("target-test-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name()))
                     .string();
        fs::remove_all(store_);
        options_.storeFolder = store_;
        // Maps a raw check command to the bytes the target replies with; the stray-bytes cases
        // expect exactly these replies.
        options_.checkAnswers["DVIF"] = toBytes("@#MODEL=BRX-T1");
        options_.checkAnswers["ROOTING"] = toBytes("rooted?");
    }
    void TearDown() override { fs::remove_all(store_); }

    int openHost(const std::string& path) {
        // O_NOCTTY stops the slave from becoming this process's controlling terminal when it is
        // opened.
        int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        EXPECT_GE(fd, 0);
        return fd;
    }
    static void writeAll(int fd, const std::string& text) {
        ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    // Reads what arrives within `seconds` (stops once `want` bytes are there).
    static std::string readFor(int fd, double seconds, size_t want) {
        std::string got;
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (got.size() < want && std::chrono::steady_clock::now() < end) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            char buf[256];
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0) got.append(buf, static_cast<size_t>(n));
        }
        return got;
    }

    std::string store_;
    DownloadTarget::Options options_;
};

// Bytes meant for normal mode (or line noise) in front of a device check must not hide it: the
// answer comes at once, not after 64 bytes have piled up.
TEST_F(TargetTest, DeviceCheckIsAnsweredAfterStrayBytes) {
    // Each entry in writes is sent separately with a 30 ms gap, so the target receives it as its
    // own read. Examples: "ROOT" then "ING" splits one command, and 100 'x' bytes come ahead of
    // "DV" and "IF".
    struct Case {
        std::vector<std::string> writes;
        std::string answer;
    } cases[] = {
        {{"ATZ\r\n", "DVIF"}, "@#MODEL=BRX-T1"},
        {{"ATZ\r\nATZ\r\nDVIF"}, "@#MODEL=BRX-T1"},
        {{"AT+VELA?\r\nROOT", "ING"}, "rooted?"},
        {{std::string(100, 'x'), "DV", "IF"}, "@#MODEL=BRX-T1"},
        {{"DVIF"}, "@#MODEL=BRX-T1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.writes.front());
        test::TargetHarness harness(options_);
        int fd = openHost(harness.slavePath());
        // Raw mode lets the line discipline pass the bytes through unchanged in both directions.
        dl::DownloadLink::makeRaw(fd);
        for (const auto& w : c.writes) {
            writeAll(fd, w);
            ::usleep(30 * 1000);
        }
        EXPECT_EQ(readFor(fd, 1.5, c.answer.size()), c.answer);
        ::close(fd);
    }
}

// A host that gave up mid-flash without an error leaves its session open; the next host's
// handshake starts a new session, which then completes with only its own images.
TEST_F(TargetTest, NewHandshakeResetsAnAbandonedSession) {
    test::TargetHarness harness(options_);
    int fd = openHost(harness.slavePath());
    dl::DownloadLink::makeRaw(fd);
    dl::DownloadLink link(fd);
    std::uint32_t seq = 1;
    // Sends one packet, expects exactly one answer of type `want`, and advances seq after every
    // exchange.
    auto exchange = [&](std::uint8_t type, Bytes payload, std::uint8_t want) {
        ASSERT_EQ(link.send({type, seq, std::move(payload), 0}, 5.0), dl::DownloadLink::Result::Ok);
        dl::Frame answer;
        ASSERT_EQ(link.receive(answer, 5.0), dl::DownloadLink::Result::Ok);
        EXPECT_EQ(answer.type, want) << dl::packetTypeName(answer.type);
        ++seq;
    };
    auto hello = [&] {
        // The HELLO payload carries the protocol version, the chunk size asked for (4096) and the
        // window (4).
        exchange(dl::HELLO, PayloadWriter().u16(dl::kProtocolVersion).u32(4096).u16(4).take(),
                 dl::HELLO_ACK);
    };
    Bytes data = toBytes("new image bytes");
    const std::uint32_t crc = dl::crc32Of(data.data(), data.size());

    // First host: a session and half an image, then silence.
    hello();
    // The first session declares 100 bytes and version OLD1, but only 10 bytes of 0xAA are sent
    // before the host falls silent.
    exchange(dl::SESSION_BEGIN, PayloadWriter().u32(1).u64(100).u8(0).text("OLD1").take(),
             dl::SESSION_ACK);
    exchange(dl::IMAGE_BEGIN,
             PayloadWriter().u32(0).u8(dl::KIND_IMAGE).u64(100).u32(0).text("old.img").take(),
             dl::IMAGE_BEGIN_ACK);
    Bytes part = PayloadWriter().u32(0).u64(0).take();
    part.insert(part.end(), 10, 0xAA);
    exchange(dl::DATA, part, dl::DATA_ACK);

    // Second host starts over.
    hello();
    // The new session declares the 15 bytes of "new image bytes", and its IMAGE_BEGIN carries
    // their CRC instead of 0.
    exchange(dl::SESSION_BEGIN, PayloadWriter().u32(1).u64(data.size()).u8(0).text("NEW2").take(),
             dl::SESSION_ACK);
    exchange(
        dl::IMAGE_BEGIN,
        PayloadWriter().u32(0).u8(dl::KIND_IMAGE).u64(data.size()).u32(crc).text("new.img").take(),
        dl::IMAGE_BEGIN_ACK);
    Bytes chunk = PayloadWriter().u32(0).u64(0).take();
    chunk.insert(chunk.end(), data.begin(), data.end());
    exchange(dl::DATA, chunk, dl::DATA_ACK);
    exchange(dl::IMAGE_END, PayloadWriter().u32(0).take(), dl::IMAGE_END_ACK);
    exchange(dl::COMMIT, {}, dl::COMMIT_ACK);
    exchange(dl::REBOOT, {}, dl::REBOOT_ACK);

    // REBOOT_ACK is the last exchange, and serve then ends with a completed report.
    TargetReport report = harness.report(5.0);
    EXPECT_EQ(report.outcome, TargetReport::Outcome::Completed);
    EXPECT_EQ(report.firmwareVersion, "NEW2");
    EXPECT_EQ(report.images, std::vector<std::string>{"new.img"});
    // Only the second session's 15 bytes are counted; the abandoned 10 bytes are not, and their
    // .part file is gone.
    EXPECT_EQ(report.bytesReceived, data.size());
    EXPECT_FALSE(fs::exists(fs::path(store_) / "old.img.part"));
    EXPECT_EQ(readFile(joinPath(store_, "new.img")).value_or(Bytes{}), data);
    ::close(fd);
}

// The phone agrees to a chunk no larger than it takes, than was asked, or than fits one frame
// beside the DATA header, and refuses a handshake it cannot agree to at all.
TEST_F(TargetTest, HandshakeAgreesOnlyToWhatItCanTake) {
    // Each case sets the phone's maxChunk and checks the answer. 4096 asked against 512 KiB gives
    // 4096. 4 MiB asked is capped to 512 KiB. With an 8 MiB limit the cap becomes kMaxPayload -
    // 12, the room left beside DATA's 12-byte index and offset header. Asking for 511 bytes, or a
    // window of 0, is refused with ERR_PROTOCOL.
    struct Case {
        std::uint32_t asked;
        std::uint16_t window;
        std::uint32_t maxChunk;
        std::uint8_t answer;
        std::uint32_t chunk;  // in HELLO_ACK
    } cases[] = {
        {4096, 4, 512 * 1024, dl::HELLO_ACK, 4096},
        {4u << 20, 64, 512 * 1024, dl::HELLO_ACK, 512 * 1024},
        {4u << 20, 4, 8u << 20, dl::HELLO_ACK, dl::kMaxPayload - 12},
        {511, 4, 512 * 1024, dl::ERROR, 0},
        {4096, 0, 512 * 1024, dl::ERROR, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.asked) + " " + std::to_string(c.window));
        options_.maxChunk = c.maxChunk;
        test::TargetHarness harness(options_);
        int fd = openHost(harness.slavePath());
        dl::DownloadLink::makeRaw(fd);
        dl::DownloadLink link(fd);
        ASSERT_EQ(
            link.send(
                {dl::HELLO, 1,
                 PayloadWriter().u16(dl::kProtocolVersion).u32(c.asked).u16(c.window).take(), 0},
                5.0),
            dl::DownloadLink::Result::Ok);
        dl::Frame answer;
        ASSERT_EQ(link.receive(answer, 5.0), dl::DownloadLink::Result::Ok);
        EXPECT_EQ(answer.type, c.answer) << dl::packetTypeName(answer.type);
        dl::PayloadReader in(answer.payload);
        if (c.answer == dl::HELLO_ACK) {
            // Skips the protocol version to reach the agreed chunk and then the window, which must
            // be the smaller of the asked window and the phone's own.
            in.u16();
            EXPECT_EQ(in.u32(), c.chunk);
            EXPECT_EQ(in.u16(), std::min<std::uint16_t>(c.window, options_.window));
        } else {
            EXPECT_EQ(in.u32(), dl::ERR_PROTOCOL);
        }
        ::close(fd);
    }
}

// DATA beyond the agreed chunk is refused, even when it fits the image.
TEST_F(TargetTest, DataLargerThanTheAgreedChunkIsRefused) {
    test::TargetHarness harness(options_);
    int fd = openHost(harness.slavePath());
    dl::DownloadLink::makeRaw(fd);
    dl::DownloadLink link(fd);
    std::uint32_t seq = 1;
    auto exchange = [&](std::uint8_t type, Bytes payload) {
        EXPECT_EQ(link.send({type, seq++, std::move(payload), 0}, 5.0),
                  dl::DownloadLink::Result::Ok);
        dl::Frame answer;
        EXPECT_EQ(link.receive(answer, 5.0), dl::DownloadLink::Result::Ok);
        return answer;
    };
    // Asks for 1024-byte chunks. A 1024-byte DATA passes, but 1025 bytes at offset 1024 are
    // refused even though both together stay within the 4096-byte image.
    exchange(dl::HELLO, PayloadWriter().u16(dl::kProtocolVersion).u32(1024).u16(4).take());
    exchange(dl::SESSION_BEGIN, PayloadWriter().u32(1).u64(4096).u8(0).text("V1").take());
    exchange(dl::IMAGE_BEGIN,
             PayloadWriter().u32(0).u8(dl::KIND_IMAGE).u64(4096).u32(0).text("a.img").take());
    Bytes fits = PayloadWriter().u32(0).u64(0).take();
    fits.insert(fits.end(), 1024, 0x11);
    EXPECT_EQ(exchange(dl::DATA, fits).type, dl::DATA_ACK);
    Bytes tooBig = PayloadWriter().u32(0).u64(1024).take();
    tooBig.insert(tooBig.end(), 1025, 0x22);
    dl::Frame answer = exchange(dl::DATA, tooBig);
    EXPECT_EQ(answer.type, dl::ERROR);
    EXPECT_EQ(dl::PayloadReader(answer.payload).u32(), dl::ERR_PROTOCOL);
    // The refusal ends serve as Failed with this error text and removes the partial image file.
    TargetReport report = harness.report(5.0);
    EXPECT_EQ(report.outcome, TargetReport::Outcome::Failed);
    EXPECT_EQ(report.error, "data larger than the agreed chunk");
    EXPECT_FALSE(fs::exists(fs::path(store_) / "a.img.part"));
    ::close(fd);
}

}  // namespace
}  // namespace brx
