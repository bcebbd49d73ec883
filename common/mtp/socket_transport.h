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
// reader thread splits the socket into frames and queues them per channel. The bulk queue is
// bounded (kBulkQueueBytes): when the caller reads more slowly than the phone sends, the reader
// stops reading the socket, so the phone waits as it would on a full USB pipe, instead of a large
// object piling up in memory.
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

    // The most bytes of bulk data held for the caller before the reader stops reading.
    static constexpr size_t kBulkQueueBytes = 4u << 20;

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
    size_t bulkBytes_ = 0;
    // Class requests waiting for their answer: the reader reads on past a full bulk queue then,
    // as the answer may sit behind the data nobody is reading.
    int answersWanted_ = 0;
    bool closed_ = false;
    bool stopping_ = false;
    std::optional<std::uint32_t> cancelled_;
    std::thread reader_;
};

}  // namespace brx::mtp
