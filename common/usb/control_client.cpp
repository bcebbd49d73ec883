/*
 * Runs one exchange of a line protocol over a Unix stream socket: one command line out, then reply
 * lines collected until an OK or ERR line, a closed peer or the deadline.
 */
#include "common/usb/control_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace brx {

std::optional<std::vector<std::string>> phonesimControl(const std::string& socketPath,
                                                        const std::string& command, double timeout,
                                                        std::string* error) {
    struct sockaddr_un addr {};
    // sun_path must hold the path plus its terminating null, which the memcpy copies; a path that
    // doesn't fit fails instead of being cut short.
    if (socketPath.size() >= sizeof addr.sun_path) return std::nullopt;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    // Closes the socket on every return path, including the early ones.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return std::nullopt;
    const std::string line = command + "\n";
    // MSG_NOSIGNAL keeps a peer that has already closed from raising SIGPIPE; a short send counts
    // as failure.
    if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size()))
        return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
    std::string buffer;
    std::vector<std::string> lines;
    for (;;) {
        size_t nl;
        // Only complete lines are consumed; a partial line waits in buffer for more bytes.
        while ((nl = buffer.find('\n')) != std::string::npos) {
            std::string reply = buffer.substr(0, nl);
            buffer.erase(0, nl + 1);
            if (reply == "OK") return lines;
            if (reply.rfind("ERR", 0) == 0) {
                // For "ERR busy" this stores "busy"; a bare "ERR" leaves an empty message.
                if (error) *error = reply.size() > 4 ? reply.substr(4) : std::string();
                return std::nullopt;
            }
            lines.push_back(reply);
        }
        // Recomputed each round, so many small reads share one overall deadline instead of each
        // getting the full timeout.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0) return std::nullopt;
        struct pollfd p = {fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) return std::nullopt;
        char buf[4096];
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return std::nullopt;
        buffer.append(buf, static_cast<size_t>(n));
    }
}

}  // namespace brx
