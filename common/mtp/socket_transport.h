#pragma once
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "common/mtp/mtp_transport.h"
#include "common/mtp/socket_frame.h"

namespace brx::mtp {

// The MTP pipes of a simulated phone over its Unix socket (docs/mtp.md, "socket framing"). A
// reader thread splits the socket into frames and queues them per channel.
class SocketTransport final : public MtpTransport {
  public:
    // None with `error` set when nothing listens at `path`.
    static std::unique_ptr<SocketTransport> connect(const std::string& path, std::string& error);
    ~SocketTransport() override;

    std::string describe() const override { return "socket " + path_; }
    MtpStatus write(const std::uint8_t* data, size_t size, bool endOfTransfer) override;
    MtpStatus readTransfer(Bytes& into, bool& ended, std::uint32_t transactionId) override;
    bool pollEvent(Bytes& container) override;
    MtpStatus cancelRequest(std::uint32_t transactionId) override;
    MtpStatus deviceStatus(std::uint16_t& code) override;

  private:
    SocketTransport(int fd, std::string path);
    void readerLoop();
    MtpStatus sendFrame(FrameChannel channel, std::uint8_t flags, const Bytes& payload);

    int fd_;
    std::string path_;
    std::mutex writeMutex_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Frame> bulk_, events_, answers_;
    bool closed_ = false;
    std::optional<std::uint32_t> cancelled_;
    std::thread reader_;
};

}  // namespace brx::mtp
