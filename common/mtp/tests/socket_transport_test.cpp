// The simulated phone's socket pipes against a peer that sends faster than the caller reads:
// the bulk queue holds a bounded amount, the peer is made to wait, nothing is lost, and a class
// request's answer sitting behind unread data still arrives.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "common/mtp/mtp_codes.h"
#include "common/mtp/socket_frame.h"
#include "common/mtp/socket_transport.h"

namespace brx::mtp {
namespace {

constexpr size_t kFrames = 32;  // of 1 MiB each: far more than the queue may hold

class SocketTransportTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char dir[] = "/tmp/brx-socket-XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        dir_ = dir;
        path_ = dir_ + "/mtp";
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, path_.c_str());
        ASSERT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ASSERT_EQ(::listen(listener_, 1), 0);
        std::string error;
        transport_ = SocketTransport::connect(path_, error);
        ASSERT_TRUE(transport_) << error;
        peer_ = ::accept(listener_, nullptr, nullptr);
        ASSERT_GE(peer_, 0);
    }
    void TearDown() override {
        transport_.reset();
        if (sender_.joinable()) sender_.join();
        if (peer_ >= 0) ::close(peer_);
        if (listener_ >= 0) ::close(listener_);
        std::filesystem::remove_all(dir_);
    }
    // Sends kFrames bulk frames of 1 MiB (byte i of frame f is (f + i) & 0xff), the last one ending
    // the transfer, counting the bytes the socket took; then, when `answer` is not empty, waits
    // for a class request and answers it, as the phone does after its data.
    void startSending(Bytes answer = {}) {
        sender_ = std::thread([this, answer] {
            Bytes payload(kMaxFramePayload);
            for (size_t f = 0; f < kFrames; ++f) {
                for (size_t i = 0; i < payload.size(); ++i)
                    payload[i] = static_cast<std::uint8_t>(f + i);
                const Bytes frame =
                    encodeFrame(FrameChannel::BulkIn, f + 1 == kFrames ? kFrameEndOfTransfer : 0,
                                payload);
                if (!sendAll(frame)) return;
            }
            if (!answer.empty()) {
                std::uint8_t header[kFrameHeaderSize];
                if (::recv(peer_, header, sizeof header, MSG_WAITALL) != sizeof header) return;
                Bytes request(header[0] | header[1] << 8 | header[2] << 16);
                if (::recv(peer_, request.data(), request.size(), MSG_WAITALL) !=
                    static_cast<ssize_t>(request.size()))
                    return;
                if (header[4] != static_cast<std::uint8_t>(FrameChannel::Request) ||
                    request.empty() || request[0] != answer[0])
                    return;
                sendAll(encodeFrame(FrameChannel::RequestAnswer, 0, answer));
            }
            done_ = true;
        });
    }
    bool sendAll(const Bytes& bytes) {
        size_t off = 0;
        while (off < bytes.size()) {
            const ssize_t n = ::send(peer_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
            if (n <= 0) return false;
            off += static_cast<size_t>(n);
            sent_ += static_cast<size_t>(n);
        }
        return true;
    }
    // Waits until the sender has been held up (no progress for a while) or has finished.
    size_t sentWhenHeldUp() {
        size_t last = sent_.load();
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            const size_t now = sent_.load();
            if (now == last || done_) return now;
            last = now;
        }
    }
    // Reads the whole transfer and checks every byte.
    void readAndCheckAll() {
        size_t got = 0;
        bool ended = false;
        while (!ended) {
            Bytes piece;
            ASSERT_EQ(transport_->readTransfer(piece, ended, 1), kMtpOk);
            for (size_t i = 0; i < piece.size(); ++i, ++got) {
                const size_t f = got / kMaxFramePayload, at = got % kMaxFramePayload;
                ASSERT_EQ(piece[i], static_cast<std::uint8_t>(f + at)) << "byte " << got;
            }
        }
        EXPECT_EQ(got, kFrames * kMaxFramePayload);
    }

    std::string dir_, path_;
    int listener_ = -1, peer_ = -1;
    std::unique_ptr<SocketTransport> transport_;
    std::thread sender_;
    std::atomic<size_t> sent_{0};
    std::atomic<bool> done_{false};
};

TEST_F(SocketTransportTest, ASlowReaderHoldsThePhoneUpAndLosesNothing) {
    startSending();
    const size_t held = sentWhenHeldUp();
    EXPECT_FALSE(done_.load()) << "the whole transfer was taken into memory";
    // The queue, one frame being read and the socket's own buffers.
    EXPECT_LT(held, SocketTransport::kBulkQueueBytes + 4 * kMaxFramePayload);
    readAndCheckAll();
}

TEST_F(SocketTransportTest, AnAnswerBehindUnreadDataStillArrives) {
    const Bytes answer = {kRequestGetDeviceStatus, 4, 0, 0x01, 0x20};
    startSending(answer);
    sentWhenHeldUp();
    std::uint16_t code = 0;
    ASSERT_EQ(transport_->deviceStatus(code), kMtpOk);
    EXPECT_EQ(code, 0x2001);
    readAndCheckAll();
}

}  // namespace
}  // namespace brx::mtp
