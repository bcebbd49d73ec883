/*
 * Serves line-based commands over a Unix stream socket to many clients from one poll loop run by
 * the caller. The caller polls the descriptors from fds() and passes each readable one to
 * onReadable. For the listener, onReadable accepts a new client; for a client, it appends the
 * received bytes to that client's buffer. serve then cuts out complete lines, hands each one to
 * the handler and writes back the reply lines followed by "OK" or "ERR <text>". The destructor
 * closes every client and removes the socket file.
 */
#include "tools/phonesim/control_server.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace brx::phonesim {

ControlServer::~ControlServer() {
    for (auto& c : clients_) ::close(c.fd);
    if (listener_ >= 0) {
        ::close(listener_);
        ::unlink(path_.c_str());
    }
}

bool ControlServer::listen(const std::string& path) {
    struct sockaddr_un addr {};
    // A path that, with its terminating null, does not fit in sun_path is refused rather than cut
    // short.
    if (path.size() >= sizeof addr.sun_path) return false;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener_ < 0) return false;
    ::unlink(path.c_str());
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 16) != 0) {
        ::close(listener_);
        listener_ = -1;
        return false;
    }
    path_ = path;
    return true;
}

std::vector<int> ControlServer::fds() const {
    std::vector<int> list;
    if (listener_ >= 0) list.push_back(listener_);
    for (const auto& c : clients_) list.push_back(c.fd);
    return list;
}

void ControlServer::onReadable(int fd) {
    if (fd == listener_) {
        int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) clients_.push_back(Client{client, {}});
        return;
    }
    auto it = std::find_if(clients_.begin(), clients_.end(),
                           [fd](const Client& c) { return c.fd == fd; });
    if (it == clients_.end()) return;
    char buf[4096];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // A client that has closed or failed is dropped, and so is one whose unfinished line has
    // already grown past 65536 bytes, at its next read.
    if (n <= 0 || it->buffer.size() > 65536) {
        ::close(fd);
        clients_.erase(it);
        return;
    }
    it->buffer.append(buf, static_cast<size_t>(n));
    serve(*it);
}

void ControlServer::serve(Client& client) {
    size_t nl;
    while ((nl = client.buffer.find('\n')) != std::string::npos) {
        std::string line = client.buffer.substr(0, nl);
        client.buffer.erase(0, nl + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::vector<std::string> reply;
        std::string error = handler_(line, reply);
        std::string out;
        for (const auto& r : reply) out += r + "\n";
        out += error.empty() ? "OK\n" : "ERR " + error + "\n";
        size_t done = 0;
        while (done < out.size()) {
            ssize_t w = ::send(client.fd, out.data() + done, out.size() - done, MSG_NOSIGNAL);
            if (w <= 0) break;
            done += static_cast<size_t>(w);
        }
    }
}

}  // namespace brx::phonesim
