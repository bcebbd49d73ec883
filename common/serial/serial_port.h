#pragma once
#include <sys/types.h>
#include <termios.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/bytes.h"

namespace brx {

// Byte-level access to a phone's modem port: one reader thread per open port queues every chunk
// the phone sends; callers take the chunks with blocking reads that time out, and write in three
// styles. Error numbers are errno values; the last one is kept in lastError().
//
// Time-outs are given in seconds and measured in ticks of 1/60 second.
class SerialPort {
  public:
    SerialPort();
    // Stops the reader and closes the descriptor if the owner forgot to close the port.
    virtual ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // 0 or an error number. Opening an open port only raises its open count.
    int openByPath(const char* path, bool readAsync = false, bool writeAsync = false);
    // Lowers the open count; the last close stops the reader and closes the descriptor.
    void close();

    bool isConnected() const { return connectedFlag_; }
    bool isEnableReading() const { return !mThreadStopped; }
    int lastError() const { return lastError_; }
    std::uint32_t locationID() const { return mUSBUniqID; }
    int readThreadError() const { return readThreadError_; }
    int openCount() const;

    // Waits up to `withinTime` seconds for queued data; hands back everything queued as one block.
    // Returns lastError() (0, ETIMEDOUT or ENXIO).
    int receiveWithNewBuffer(Bytes& buffer, double withinTime);
    // The queued data as one block, or none (then `isTimeout` says whether the time ran out).
    std::optional<Bytes> copyDataWithTimeout(double timeout, bool& isTimeout);

    // What is queued now, up to `length` bytes; running out of data is not an error.
    ssize_t read(std::uint8_t* buffer, size_t length);
    // Up to `length` bytes from the first block that arrives within `timeout` seconds.
    ssize_t read(std::uint8_t* buffer, size_t length, double timeout);
    // Exactly `bufferSize` bytes within 60 seconds; returns lastError() (0 when all came).
    int readUntilComplete(std::uint8_t* buffer, size_t bufferSize);

    // One write call (repeated while it reports EAGAIN); bytes written, -1 on failure, EINVAL for
    // length 0.
    ssize_t write(const std::uint8_t* bytes, size_t length);
    // All bytes, draining between partial writes; at most 10 EAGAIN retries. 0 or an error number.
    int writeAsync(const std::uint8_t* bytes, size_t size);
    // As writeAsync, in write calls of at most 63 bytes.
    int writeSmallPacket(const std::uint8_t* bytes, size_t size);

    void setDelayMilliSecondsAfterWrite(double ms) { mDelayMilliSecondsAfterWrite = ms; }
    // The read step with `utilLen` (until the length is complete); exposed for the read helpers.
    ssize_t readExact(std::uint8_t* buffer, size_t length, bool utilLen, double timeout);

    static constexpr size_t kSmallPacketSize = 63;

  protected:
    // The write system call; tests replace it to watch write sizes and inject errors.
    virtual ssize_t systemWrite(int fd, const void* bytes, size_t length);
    virtual int systemDrain(int fd);

    int openDevice(const char* path, struct termios* saveOptions, int* fileDescription);
    int initDevice(struct termios* options, bool readAsync, bool writeAsync);
    void closeDevice(struct termios* options);
    void readingThread();
    void stopReadingThread();

  private:
    int writeChunked(const std::uint8_t* bytes, size_t size, size_t chunkLimit);

    int mSerialPortFileDescription = -1;
    std::deque<Bytes> mQueue;
    mutable std::mutex mLock;
    Bytes mRemainBuffer;
    std::uint32_t mUSBUniqID = 0;
    bool mDeviceAttached = false;
    int mRetainCount = 0;
    std::atomic<bool> connectedFlag_{false};
    std::atomic<bool> mStopThread{false};
    std::atomic<bool> mThreadStopped{true};
    struct termios mSaveOptions {};
    std::atomic<int> lastError_{0};
    std::atomic<int> readThreadError_{0};
    double mDelayMilliSecondsAfterWrite = 1.0;
    std::thread reader_;
    mutable std::mutex openLock_;  // guards the open count, open and close
};

}  // namespace brx
