/*
 * Serial port on a POSIX descriptor. openByPath retries the open. write and readUntil, along with
 * the read helpers built on readUntil, first sleep the configured delay on the injected Clock,
 * then loop on select in one-second rounds. Deadlines are measured on the steady clock rather than
 * the injected Clock, so a test clock shortens the delays but not the timeouts. lastError holds
 * the errno, EIO or ETIMEDOUT left by the last open, read or write.
 */
#include "vela/dev/vela_serial_port.h"

#include <fcntl.h>
#include <sys/select.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/clock.h"

namespace brx {

namespace {

// Monotonic, so changes to the wall clock cannot stretch or cut a timeout.
double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Waits up to `seconds` for the descriptor; 1 ready, 0 not, -1 error.
int waitFor(int fd, bool forWrite, double seconds) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd, &set);
    struct timeval tv;
    // Splits seconds into whole and fractional parts, for example 1.5 gives 1 s and 500000 µs.
    tv.tv_sec = static_cast<time_t>(seconds);
    tv.tv_usec = static_cast<suseconds_t>((seconds - static_cast<double>(tv.tv_sec)) * 1e6);
    int rc = forWrite ? ::select(fd + 1, nullptr, &set, nullptr, &tv)
                      : ::select(fd + 1, &set, nullptr, nullptr, &tv);
    // An interrupted select counts as not ready, so callers simply go round again.
    if (rc < 0 && errno == EINTR) return 0;
    return rc;
}

}  // namespace

VelaSerialPort::VelaSerialPort(Clock& clock) : clock_(clock) {}

VelaSerialPort::~VelaSerialPort() {
    close();
}

bool VelaSerialPort::openByPath(const std::string& path) {
    close();
    for (int attempt = 0; attempt < 50; ++attempt) {
        // Opened non-blocking so the open itself cannot hang. The next line switches the
        // descriptor to blocking.
        int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            ::fcntl(fd, F_SETFL, 0);
            m_fd = fd;
            m_nonblock = true;
            m_lastError = 0;
            return true;
        }
        m_lastError = errno;
        // Sleeps on the injected clock, so 50 failures cost about 10 s on the real clock.
        clock_.sleepFor(0.2);
    }
    return m_lastError == 0;
}

void VelaSerialPort::close() {
    if (m_fd < 0) return;
    // m_nonblock is set by a successful open, so an opened port gets O_NONBLOCK put back before it
    // is closed.
    if (m_nonblock) ::fcntl(m_fd, F_SETFL, O_NONBLOCK);
    ::close(m_fd);
    m_fd = -1;
}

void VelaSerialPort::delay() {
    if (m_delayTime > 0) clock_.sleepFor(m_delayTime);
}

int VelaSerialPort::readUntil(double timeout, std::uint8_t* buffer, int bufLen, int minLen) {
    delay();
    const double start = steadySeconds();
    m_lastError = 0;
    // No buffer space means no delay-free exit. The delay above has already been slept.
    if (bufLen <= 0) return 0;
    int count = 0;
    for (;;) {
        if (m_fd < 0) break;
        int ready = waitFor(m_fd, false, 1.0);
        if (ready < 0) {
            m_lastError = errno;
            break;
        }
        if (ready > 0) {
            // Reads only after select reports data, and never past the buffer's remaining space.
            ssize_t n = ::read(m_fd, buffer + count, static_cast<size_t>(bufLen - count));
            if (n > 0) {
                count += static_cast<int>(n);
            } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                m_lastError = errno;
                break;
            } else if (n == 0) {
                // A read of zero after select reported ready means the other side has gone.
                m_lastError = EIO;  // hang-up
                break;
            }
        }
        if (steadySeconds() - start >= timeout) {
            m_lastError = ETIMEDOUT;
            break;
        }
        // Ends the loop once more than minLen bytes of space remain or the buffer is full. With
        // minLen 0, any round that leaves space ends it.
        if (bufLen - count > minLen || count == bufLen) break;
    }
    return count;
}

int VelaSerialPort::read(std::uint8_t* buffer, int length) {
    // Uses the 300 s default timeout and stops only after a round that fills the buffer.
    return readUntil(m_timeoutSec, buffer, length, length);
}

std::optional<std::string> VelaSerialPort::readASCII() {
    std::uint8_t buf[4096];
    // A single three-second call with minLen 0. An empty or failed read gives nullopt rather than
    // an empty string.
    int n = readUntil(3.0, buf, sizeof buf, 0);
    if (n <= 0) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
}

int VelaSerialPort::discardInput() {
    int dropped = 0;
    std::uint8_t buf[1024];
    // A zero select timeout makes this a poll, so the loop stops as soon as nothing is waiting.
    while (m_fd >= 0 && waitFor(m_fd, false, 0) > 0) {
        const ssize_t n = ::read(m_fd, buf, sizeof buf);
        if (n <= 0) break;  // a hang-up, or nothing after all
        dropped += static_cast<int>(n);
    }
    return dropped;
}

bool VelaSerialPort::waitForRead(double seconds) {
    return m_fd >= 0 && waitFor(m_fd, false, seconds) > 0;
}

int VelaSerialPort::write(const std::uint8_t* bytes, int length) {
    delay();
    const double start = steadySeconds();
    m_lastError = 0;
    int done = 0;
    while (m_fd >= 0 && done < length) {
        int ready = waitFor(m_fd, true, 1.0);
        if (ready < 0) {
            m_lastError = errno;
            break;
        }
        if (ready > 0) {
            ssize_t n = ::write(m_fd, bytes + done, static_cast<size_t>(length - done));
            if (n > 0) {
                done += static_cast<int>(n);
            } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                m_lastError = errno;
                break;
            }
        }
        // Elapsed time is truncated to whole seconds before it is compared with the 300 s limit.
        if (static_cast<int>(steadySeconds() - start) >= m_timeoutSec) {
            m_lastError = ETIMEDOUT;
            break;
        }
    }
    return done;
}

bool VelaSerialPort::writeASCII(const std::string& text) {
    const int length = static_cast<int>(text.size());
    // A short write counts as failure, and an empty string succeeds without writing.
    return write(reinterpret_cast<const std::uint8_t*>(text.data()), length) == length;
}

}  // namespace brx
