/*
 * Runs one reader thread per open port, which polls the descriptor and queues each chunk it reads
 * under mLock. Read calls drain the whole queue into one block, keep any bytes beyond the
 * requested length in mRemainBuffer for the next read, and measure time-outs in ticks of 1/60
 * second. Opens and closes are counted under openLock_: the first open starts the reader, and the
 * last close stops and joins it before the descriptor is closed. When the reader ends by itself on
 * a hang-up or an error, it sets mThreadStopped, and from then on every wait fails at once with
 * ENXIO. Writes go to the descriptor through systemWrite, which tests override.
 */
#include "common/serial/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "common/serial/serial_device.h"

namespace brx {

namespace {

// Each read system call takes at most this many bytes, so no queued block is larger.
constexpr size_t kReadChunk = 4096;
// One poll period in milliseconds; the reader polls it in 50 ms slices.
constexpr int kReaderSelectMs = 1000;
// EAGAIN retries allowed per writeChunked call; the count is not reset between chunks.
constexpr int kMaxEagainRetries = 10;

using SteadyClock = std::chrono::steady_clock;

// Ticks of 1/60 second since `start`.
long ticksSince(SteadyClock::time_point start) {
    auto elapsed = std::chrono::duration<double>(SteadyClock::now() - start).count();
    // The value is truncated, so 0.049 s gives 2 ticks, not 2.94.
    return static_cast<long>(elapsed * 60.0);
}

// With a timeout of 3/60 s, this is true once 3 whole ticks have passed. A timeout of 0 is true on
// the first check, because 0 >= 0.
bool timedOut(SteadyClock::time_point start, double timeoutSeconds) {
    return static_cast<double>(ticksSince(start)) >= timeoutSeconds * 60.0;
}

void sleepMs(double ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(ms));
}

// A chunk framed 0x7F ... 0x7E is the modem's own traffic and never reaches a reader.
bool isDiscardedChunk(const std::uint8_t* data, size_t n) {
    // Framing is judged per read chunk, so a framed message that arrives split over two reads is
    // queued like any other data.
    return n >= 2 && data[0] == 0x7F && data[n - 1] == 0x7E;
}

}  // namespace

SerialPort::SerialPort() = default;

SerialPort::~SerialPort() {
    {
        std::lock_guard<std::mutex> guard(openLock_);
        // Lowering the count to 1 makes the close below the last one, however many opens are
        // outstanding, so the reader is stopped and the descriptor closed.
        if (mRetainCount > 1) mRetainCount = 1;
    }
    close();
    if (reader_.joinable()) reader_.join();
}

int SerialPort::openCount() const {
    std::lock_guard<std::mutex> guard(openLock_);
    return mRetainCount;
}

int SerialPort::openByPath(const char* path, bool readAsync, bool writeAsync) {
    std::lock_guard<std::mutex> guard(openLock_);
    // Later opens ignore their path and flags and share the first descriptor. For example, an open
    // of path A followed by an open of path B returns 0 and still uses A.
    if (mRetainCount > 0) {
        ++mRetainCount;
        lastError_ = 0;
        return 0;
    }
    int fd = -1;
    int err = openDevice(path, &mSaveOptions, &fd);
    if (err == 0) {
        mDeviceAttached = true;
        mSerialPortFileDescription = fd;
        // initDevice starts the reader. If it fails, the descriptor is closed here and the count
        // stays 0, so the next open tries again from the start.
        err = initDevice(&mSaveOptions, readAsync, writeAsync);
        if (err != 0) {
            mDeviceAttached = false;
            ::close(fd);
            mSerialPortFileDescription = -1;
        }
    }
    if (err != 0) {
        lastError_ = err;
        return err;
    }
    mRetainCount = 1;
    connectedFlag_ = true;
    lastError_ = 0;
    return 0;
}

int SerialPort::openDevice(const char* path, struct termios* saveOptions, int* fileDescription) {
    return OpenDevice(path, saveOptions, fileDescription);
}

int SerialPort::initDevice(struct termios* options, bool, bool) {
    int err = InitDevice(mSerialPortFileDescription, options);
    if (err != 0) return err;
    if (reader_.joinable()) reader_.join();  // a reader that ended by itself earlier
    {
        std::lock_guard<std::mutex> guard(mLock);
        // Chunks and any remainder left from an earlier open are dropped, so a fresh open starts
        // with nothing to read.
        mQueue.clear();
    }
    mRemainBuffer.clear();
    mStopThread = false;
    // Both flags are reset before the thread starts, so a read made right after the open waits for
    // data instead of failing with ENXIO.
    mThreadStopped = false;
    reader_ = std::thread([this] { readingThread(); });
    return 0;
}

void SerialPort::close() {
    std::lock_guard<std::mutex> guard(openLock_);
    // Extra closes do nothing, and the count never goes below 0.
    if (mRetainCount == 0) return;
    if (--mRetainCount > 0) return;
    closeDevice(&mSaveOptions);
    stopReadingThread();
    // Give up exclusive use first: the terminal keeps the mark while anyone else still has it
    // open, which would lock every later opener out of a port we no longer use.
    ::ioctl(mSerialPortFileDescription, TIOCNXCL);
    ::close(mSerialPortFileDescription);
    mSerialPortFileDescription = -1;
    // Only the last close clears this flag, so a port whose reader ended on a hang-up still
    // reports itself connected.
    connectedFlag_ = false;
}

void SerialPort::closeDevice(struct termios*) {
    // Only the attached flag changes; the saved terminal settings are not reapplied.
    mDeviceAttached = false;
}

void SerialPort::stopReadingThread() {
    mStopThread = true;
    // The reader notices the request within one poll period; joining also guarantees it never
    // touches the descriptor after it has been closed.
    if (reader_.joinable()) reader_.join();
}

void SerialPort::readingThread() {
    readThreadError_ = 0;
    mThreadStopped = false;
    // The descriptor is read once; close joins this thread before it resets the field.
    const int fd = mSerialPortFileDescription;
    int endError = 0;
    std::uint8_t chunk[kReadChunk];
    while (!mStopThread) {
        // Poll in short slices so a close doesn't wait for a whole period.
        struct pollfd p = {fd, POLLIN, 0};
        int waited = 0, r = 0;
        // There are at most 20 slices of 50 ms. If r is still 0 after them, a whole second passed
        // with no data, and the outer loop starts another period. The stop flag is checked in
        // every slice.
        while (!mStopThread && waited < kReaderSelectMs) {
            r = ::poll(&p, 1, 50);
            if (r != 0) break;
            waited += 50;
        }
        if (mStopThread) break;
        if (r == 0) {
            readThreadError_ = 0;
            continue;
        }
        if (r < 0) {
            if (errno == EINTR) continue;
            readThreadError_ = errno;
            endError = errno;
            // Any poll error other than EINTR ends the reader after a one-second pause, and the
            // errno is kept in both readThreadError_ and the ending error.
            std::this_thread::sleep_for(std::chrono::seconds(1));
            break;
        }
        // Clearing errno lets an end of file (read returns 0, errno stays 0) be told apart from a
        // failed read.
        errno = 0;
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0) {
            int err = errno;
            if (n < 0 && (err == EAGAIN || err == EINTR)) continue;
            // End of file with a hang-up: the device is gone.
            if (err == 0 && (p.revents & (POLLHUP | POLLERR))) err = ENXIO;
            readThreadError_ = err;
            // An end of file without a hang-up or error flag is ignored, and polling goes on.
            if (err == 0) continue;
            endError = err;
            break;
        }
        if (isDiscardedChunk(chunk, static_cast<size_t>(n))) continue;
        std::lock_guard<std::mutex> guard(mLock);
        // Each chunk is queued as a block of its own, in the order it arrived.
        mQueue.emplace_back(chunk, chunk + n);
    }
    lastError_ = endError;
    // The flag is set after the ending error is published, so a waiter that sees the reader
    // stopped and reports ENXIO does so after the reader's last write to lastError_.
    mThreadStopped = true;
}

std::optional<Bytes> SerialPort::copyDataWithTimeout(double timeout, bool& isTimeout) {
    isTimeout = false;
    // Checked before any wait, so waiting on an ended reader fails at once instead of running out
    // the timeout.
    if (mThreadStopped) {
        lastError_ = ENXIO;
        return std::nullopt;
    }
    const auto start = SteadyClock::now();
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(mLock);
            if (!mQueue.empty()) {
                Bytes all;
                // All blocks are joined in arrival order; for example, blocks "ab" and "cde" come
                // back as "abcde".
                for (auto& block : mQueue) all.insert(all.end(), block.begin(), block.end());
                mQueue.clear();
                return all;
            }
        }
        // The queue is checked before this flag, so data queued before the reader ended is still
        // delivered.
        if (mThreadStopped) {
            lastError_ = ENXIO;
            return std::nullopt;
        }
        if (timedOut(start, timeout)) {
            isTimeout = true;
            lastError_ = ETIMEDOUT;
            return std::nullopt;
        }
        sleepMs(1);
    }
}

int SerialPort::receiveWithNewBuffer(Bytes& buffer, double withinTime) {
    buffer.clear();
    lastError_ = 0;
    bool isTimeout = false;
    // When no block comes, buffer stays empty and lastError_, set by copyDataWithTimeout, gives
    // the reason.
    if (auto block = copyDataWithTimeout(withinTime, isTimeout)) buffer = std::move(*block);
    return lastError_;
}

ssize_t SerialPort::readExact(std::uint8_t* buffer, size_t length, bool utilLen, double timeout) {
    if (length == 0) return 0;
    // The remainder is served first, with no wait. For example, with 5 bytes left over and length
    // 3, 3 bytes come back and 2 stay for the next read.
    if (mRemainBuffer.size() >= length) {
        std::memcpy(buffer, mRemainBuffer.data(), length);
        mRemainBuffer.erase(mRemainBuffer.begin(), mRemainBuffer.begin() + length);
        lastError_ = 0;
        return static_cast<ssize_t>(length);
    }
    size_t collected = mRemainBuffer.size();
    if (collected) std::memcpy(buffer, mRemainBuffer.data(), collected);
    mRemainBuffer.clear();
    const auto start = SteadyClock::now();
    for (;;) {
        Bytes block;
        // Each wait is given the whole timeout, and the overall deadline is checked only after a
        // block arrives, so a call with utilLen can run up to nearly twice the timeout.
        int err = receiveWithNewBuffer(block, timeout);
        if (err != 0) {
            lastError_ = err;
            // On an error, the bytes collected so far are returned, possibly 0. They are not put
            // back into the remainder.
            break;
        }
        const size_t rest = length - collected;
        // Surplus bytes are kept for the next read. For example, with length 12 and 10 bytes
        // collected, a block "abcde" gives "ab" to the caller and keeps "cde".
        if (block.size() >= rest) {
            std::memcpy(buffer + collected, block.data(), rest);
            mRemainBuffer.insert(mRemainBuffer.end(), block.begin() + rest, block.end());
            lastError_ = 0;
            return static_cast<ssize_t>(length);
        }
        if (!block.empty()) std::memcpy(buffer + collected, block.data(), block.size());
        collected += block.size();
        // Without utilLen, one block is enough even when it is short, and the short count is not
        // an error.
        if (!utilLen) {
            lastError_ = 0;
            break;
        }
        if (timedOut(start, timeout)) {
            lastError_ = ETIMEDOUT;
            break;
        }
    }
    return static_cast<ssize_t>(collected);
}

ssize_t SerialPort::read(std::uint8_t* buffer, size_t length) {
    // A timeout of 0 makes the wait check the queue once and then report a time-out. That time-out
    // is cleared here, because an empty queue is not an error for this read.
    ssize_t n = readExact(buffer, length, false, 0);
    if (lastError_ == ETIMEDOUT) lastError_ = 0;
    return n;
}

ssize_t SerialPort::read(std::uint8_t* buffer, size_t length, double timeout) {
    return readExact(buffer, length, false, timeout);
}

int SerialPort::readUntilComplete(std::uint8_t* buffer, size_t bufferSize) {
    sleepMs(1);
    // The byte count is dropped; the caller learns the outcome only from lastError_.
    readExact(buffer, bufferSize, true, 60.0);
    return lastError_;
}

ssize_t SerialPort::systemWrite(int fd, const void* bytes, size_t length) {
    return ::write(fd, bytes, length);
}

int SerialPort::systemDrain(int fd) {
    return ::tcdrain(fd);
}

ssize_t SerialPort::write(const std::uint8_t* bytes, size_t length) {
    if (length == 0) {
        lastError_ = EINVAL;
        return EINVAL;
    }
    ssize_t n;
    for (;;) {
        n = systemWrite(mSerialPortFileDescription, bytes, length);
        // Retries on EAGAIN every 10 microseconds with no limit; any other error ends the loop.
        if (n >= 0 || errno != EAGAIN) break;
        std::this_thread::sleep_for(std::chrono::microseconds(10));
    }
    lastError_ = n >= 0 ? 0 : errno;
    // The delay follows every write, whether or not it succeeded; it defaults to 1 ms.
    sleepMs(mDelayMilliSecondsAfterWrite);
    return n >= 0 ? n : -1;
}

int SerialPort::writeChunked(const std::uint8_t* bytes, size_t size, size_t chunkLimit) {
    // One retry counter serves the whole buffer: 10 EAGAINs in total still succeed, and an 11th
    // fails the call.
    int retries = 0;
    size_t done = 0;
    while (done < size) {
        const size_t n = std::min(size - done, chunkLimit);
        ssize_t w = systemWrite(mSerialPortFileDescription, bytes + done, n);
        if (w < 0) {
            int err = errno;
            if (err == EAGAIN && retries < kMaxEagainRetries) {
                ++retries;
                sleepMs(1);
                continue;
            }
            lastError_ = err;
            return err;
        }
        // A partial write resumes where it stopped. For example, 100 bytes written 40 at a time go
        // out as 40, 40, 20.
        done += static_cast<size_t>(w);
        if (done < size) {
            // The output is drained before the next chunk is written; the drain's result is
            // ignored.
            systemDrain(mSerialPortFileDescription);
            sleepMs(1);
        }
    }
    lastError_ = 0;
    return 0;
}

int SerialPort::writeAsync(const std::uint8_t* bytes, size_t size) {
    // The whole buffer is one chunk. A size of 0 only avoids a zero limit; the loop does not run
    // and 0 is returned.
    return writeChunked(bytes, size, size ? size : 1);
}

int SerialPort::writeSmallPacket(const std::uint8_t* bytes, size_t size) {
    // For example, 130 bytes go out in write calls of 63, 63 and 4.
    return writeChunked(bytes, size, kSmallPacketSize);
}

}  // namespace brx
