/*
 * Opens a simulated phone's serial port in raw, nonblocking mode and moves text over it using
 * poll-based timeouts. write keeps going until every byte is sent or an error occurs. read gathers
 * bytes until its deadline, a byte count, or a hang-up. readUntil repeats short reads until the
 * needle appears. hungUp_ stays set once set, so read and readUntil then return at once.
 */
#include "tools/phonesim/tests/phone_link.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace brx::phonesim::test {

PhoneLink::PhoneLink(const std::string& path) {
    // With O_NONBLOCK a call never blocks; all waiting is done by poll. If the open fails, fd_
    // stays negative, write returns false and read returns nothing.
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) return;
    struct termios t;
    // Raw mode turns off echo and line editing so bytes pass through unchanged; a failure to get
    // or set the attributes is ignored.
    if (::tcgetattr(fd_, &t) == 0) {
        ::cfmakeraw(&t);
        ::tcsetattr(fd_, TCSANOW, &t);
    }
}

PhoneLink::~PhoneLink() {
    if (fd_ >= 0) ::close(fd_);
}

bool PhoneLink::write(const std::string& text) {
    size_t done = 0;
    while (fd_ >= 0 && done < text.size()) {
        ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
        // EAGAIN means the port's buffer is full: wait up to 100 ms for room and try again. A zero
        // write or any other error fails at once.
        if (n < 0 && errno == EAGAIN) {
            struct pollfd p = {fd_, POLLOUT, 0};
            ::poll(&p, 1, 100);
            continue;
        }
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return fd_ >= 0;
}

Bytes PhoneLink::read(int ms, size_t enough) {
    Bytes got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // The time left is recomputed each pass, so a wakeup that brings no data still ends at the
    // deadline.
    while (fd_ >= 0 && !hungUp_ && (enough == 0 || got.size() < enough)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) break;
        struct pollfd p = {fd_, POLLIN, 0};
        // A poll timeout or an interrupted poll just loops back to check the deadline again.
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        std::uint8_t buf[4096];
        ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n > 0) {
            got.insert(got.end(), buf, buf + n);
        } else if (n == 0 || errno != EAGAIN) {
            hungUp_ = true;  // the phone dropped the port
        }
    }
    return got;
}

std::string PhoneLink::readUntil(int ms, const std::string& needle) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (got.find(needle) == std::string::npos && !hungUp_) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) break;
        // Reads in slices of at most 20 ms so the needle is checked often; with 55 ms left it
        // reads for 20, 20, then 15 ms.
        got += readText(static_cast<int>(std::min<long>(left, 20)));
    }
    return got;
}

}  // namespace brx::phonesim::test
