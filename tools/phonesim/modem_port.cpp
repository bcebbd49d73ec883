/*
 * Emulates one serial port of a phone on a pseudo-terminal. open makes a raw pty with a
 * nonblocking master, and readLines gathers the host's command lines from the master. send and
 * schedule queue output bytes and actions, each with a due time. runDue sends or runs whatever is
 * due, in queue order, and returns the milliseconds until the next item. close drops both
 * descriptors together with the queue and any partial input.
 */
#include "tools/phonesim/modem_port.h"

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace brx::phonesim {

ModemPort::~ModemPort() {
    close();
}

bool ModemPort::open() {
    close();
    char name[128] = {};
    if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0) return false;
    // The slave is set to raw mode so bytes pass through without line editing, echo or CR/LF
    // translation.
    struct termios t;
    ::tcgetattr(slave_, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(slave_, TCSANOW, &t);
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
    slavePath_ = name;
    return true;
}

void ModemPort::close() {
    queue_.clear();
    lineBuffer_.clear();
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
    master_ = slave_ = -1;
}

std::vector<std::string> ModemPort::readLines() {
    std::vector<std::string> lines;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(master_, buf, sizeof buf);
        // The master is nonblocking, so the loop ends once nothing more is waiting (or on error or
        // end of file).
        if (n <= 0) break;
        lineBuffer_.append(buf, static_cast<size_t>(n));
    }
    size_t pos;
    while ((pos = lineBuffer_.find_first_of("\r\n")) != std::string::npos) {
        std::string line = lineBuffer_.substr(0, pos);
        lineBuffer_.erase(0, pos + 1);
        // A CR LF pair leaves an empty piece between its two ends, which is dropped here, so
        // "AT\r\n" yields only "AT".
        if (!line.empty()) lines.push_back(line);
    }
    if (lineBuffer_.size() > 4096) lineBuffer_.clear();  // a host that never ends its line
    return lines;
}

SimClock::time_point ModemPort::nextSlot(int delayMs) const {
    auto base = SimClock::now();
    // An item is never due before the one queued ahead of it, so queue order is time order. For
    // example, a send with 100 ms followed by a send with 0 makes the second one due at the first
    // one's time.
    if (!queue_.empty()) base = std::max(base, queue_.back().due);
    return base + std::chrono::milliseconds(std::max(delayMs, 0));
}

void ModemPort::send(const Bytes& bytes, int delayMs) {
    queue_.push_back(Item{nextSlot(delayMs), bytes, nullptr});
}

void ModemPort::schedule(std::function<void()> action, int delayMs) {
    queue_.push_back(Item{nextSlot(delayMs), {}, std::move(action)});
}

int ModemPort::runDue() {
    while (!queue_.empty() && queue_.front().due <= SimClock::now()) {
        Item item = std::move(queue_.front());
        queue_.pop_front();
        if (item.action) {
            item.action();  // may close the port
            // An action that closed the port has also cleared the queue, so -1 is returned at
            // once.
            if (!isOpen()) return -1;
            continue;
        }
        // Output that is due together leaves in one write, as from a modem's buffer: an echo and
        // an answer without delay arrive at the host as one block.
        while (!queue_.empty() && !queue_.front().action && queue_.front().due <= SimClock::now()) {
            item.bytes.insert(item.bytes.end(), queue_.front().bytes.begin(),
                              queue_.front().bytes.end());
            queue_.pop_front();
        }
        size_t done = 0;
        int stalls = 0;
        while (done < item.bytes.size()) {
            ssize_t n = ::write(master_, item.bytes.data() + done, item.bytes.size() - done);
            // A full pty buffer is retried every millisecond, up to 99 times. After that, or on
            // any other error, the rest of this block is dropped.
            if (n < 0 && errno == EAGAIN && ++stalls < 100) {  // a host that doesn't read
                ::usleep(1000);
                continue;
            }
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
    }
    if (queue_.empty()) return -1;
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(queue_.front().due - SimClock::now());
    // An item already overdue gives 0.
    return static_cast<int>(std::max<long>(left.count(), 0));
}

}  // namespace brx::phonesim
