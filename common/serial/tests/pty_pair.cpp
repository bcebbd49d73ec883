/*
 * Gives tests a pseudo-terminal on which to play the phone: the test keeps the master side for
 * sending and reading, and the slave path goes to the code under test. receive polls the master in
 * 20 ms slices until enough bytes came or the time is up. Closing the master is how a test
 * simulates an unplugged phone.
 */
#include "common/serial/tests/pty_pair.h"

#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace brx::test {

void openRawPty(int& master, int& slave, std::string& slavePath) {
    char name[128] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0)
        throw std::runtime_error("openpty failed");
    // Raw mode makes bytes pass through unchanged, with no echo and no line-ending translation.
    struct termios t;
    ::tcgetattr(slave, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(slave, TCSANOW, &t);
    slavePath = name;
}

PtyPair::PtyPair() {
    openRawPty(master_, slave_, slavePath_);
}

PtyPair::~PtyPair() {
    hangUp();
    if (slave_ >= 0) ::close(slave_);
}

void PtyPair::send(const std::string& text) const {
    send(toBytes(text));
}

void PtyPair::send(const Bytes& bytes) const {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
        // A failed or zero-length write stops sending without any report.
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

std::string PtyPair::receive(size_t atLeast, double seconds) const {
    std::string out;
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (out.size() < atLeast && std::chrono::steady_clock::now() < end) {
        struct pollfd p = {master_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        char buf[4096];
        ssize_t n = ::read(master_, buf, sizeof buf);
        // An end of file or a read error stops early and returns what came so far.
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

void PtyPair::hangUp() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
}

}  // namespace brx::test
