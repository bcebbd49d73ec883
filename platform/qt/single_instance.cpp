/*
 * Lets one process per folder and name become primary by taking a non-blocking flock on a lock
 * file, then listening on a local socket. A later start sends its arguments as one JSON array line
 * and waits for "ok"; the primary parses each line, answers, and passes the string elements to the
 * handler. A folder that is not the user's own makes every start run as primary.
 */
#include "platform/qt/single_instance.h"

#include <fcntl.h>
#include <cerrno>
#include <cstring>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <QLocalSocket>
#include <chrono>
#include <thread>
#include <nlohmann/json.hpp>

#include "platform/file_util.h"
#include "platform/log.h"

namespace brx {

SingleInstance::SingleInstance(std::string name, std::string folder)
    : name_(std::move(name)), folder_(folder.empty() ? sessionFolder() : std::move(folder)) {}

SingleInstance::~SingleInstance() {
    server_.reset();  // removes the socket file
    if (lockFd_ >= 0) ::close(lockFd_);
}

std::string SingleInstance::sessionFolder() {
    const char* runtime = ::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime) return runtime;
    const char* tmp = ::getenv("TMPDIR");
    const std::string folder = joinPath(tmp && *tmp ? tmp : "/tmp",
                                        "brellix-" + std::to_string(::getuid()));
    ::mkdir(folder.c_str(), 0700);
    return folder;
}

std::string SingleInstance::lockPath() const {
    return joinPath(folder_, name_ + ".lock");
}

std::string SingleInstance::socketPath() const {
    return joinPath(folder_, name_ + ".socket");
}

bool SingleInstance::acquire() {
    if (primary_) return true;
    struct stat st {};
    // lstat does not follow a symbolic link, so a link in place of the folder fails the directory
    // test.
    if (::lstat(folder_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
        // Not a folder of this user: nobody else's lock is trusted, and this copy runs alone.
        logf("single instance: %s is not the user's own folder; running without the check",
             folder_.c_str());
        primary_ = true;
        return true;
    }
    // O_NOFOLLOW refuses a symbolic link at the lock path, and mode 0600 keeps the file to this
    // user.
    lockFd_ = ::open(lockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFd_ < 0) {
        logf("single instance: cannot open %s (%s); running without the check",
             lockPath().c_str(), strerror(errno));
        primary_ = true;
        return true;
    }
    // Non-blocking, so another holder makes this return false at once; the lock lasts as long as
    // lockFd_ stays open.
    if (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
        ::close(lockFd_);
        lockFd_ = -1;
        return false;
    }
    primary_ = true;
    // The lock is ours: a socket left by a copy that died is stale.
    QLocalServer::removeServer(QString::fromStdString(socketPath()));
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(QString::fromStdString(socketPath()))) {
        logf("single instance: cannot listen on %s: %s", socketPath().c_str(),
             server_->errorString().toStdString().c_str());
        // Still primary without a listener; later starts then find nobody, retry and give up after
        // their timeout.
        return true;
    }
    QObject::connect(server_.get(), &QLocalServer::newConnection, [this] { accept(); });
    return true;
}

void SingleInstance::accept() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
            // Only a complete line is handled; a partial one waits until more data arrives and
            // readyRead fires again.
            if (!socket->canReadLine()) return;
            const QByteArray line = socket->readLine();
            // Parsing without exceptions yields a discarded value on bad JSON, which is not an
            // array, so no arguments are passed but "ok" is still sent.
            auto message = nlohmann::json::parse(line.toStdString(), nullptr, false);
            socket->write("ok\n");
            socket->flush();
            std::vector<std::string> arguments;
            if (message.is_array())
                for (const auto& a : message)
                    if (a.is_string()) arguments.push_back(a.get<std::string>());
            logf("another start handed over %zu argument(s)", arguments.size());
            if (handler_) handler_(arguments);
        });
    }
}

namespace {

// One exchange with the first copy over its socket: the line out, "ok" back. Plain POSIX, so a
// later start needs no event loop (and may ask from any thread).
// 1 delivered, 0 failed once connected (never sent twice), -1 nobody listens.
int exchange(const std::string& socketPath, const std::string& line, int timeoutMs) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path that does not fit sun_path with its terminator returns 0, not -1, so it is not
    // retried.
    if (socketPath.size() >= sizeof(address.sun_path)) return 0;
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    // A refused or missing socket returns -1, which makes sendToPrimary retry after 50 ms.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    bool ok = true;
    for (std::size_t sent = 0; ok && sent < line.size();) {
        const ssize_t n = ::send(fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) ok = false;
        else sent += static_cast<std::size_t>(n);
    }
    std::string answer;
    // Reading stops at the first newline; a timeout or a closed socket before it counts as
    // failure.
    while (ok && answer.find('\n') == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0) {
            ok = false;
            break;
        }
        char buffer[64];
        const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
        if (n <= 0) ok = false;
        else answer.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return ok && answer.rfind("ok\n", 0) == 0 ? 1 : 0;
}

}  // namespace

bool SingleInstance::sendToPrimary(const std::vector<std::string>& arguments,
                                   int timeoutMs) const {
    const std::string line = nlohmann::json(arguments).dump() + "\n";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        // With timeoutMs 5000 and a primary that never listens, connection attempts repeat about
        // every 50 ms until the deadline, then false.
        if (left <= 0) return false;
        const int outcome = exchange(socketPath(), line, static_cast<int>(left));
        // Outcomes 1 and 0 end the attempt; only -1 retries, so a line that reached a listener is
        // never sent twice.
        if (outcome >= 0) return outcome == 1;
        // The first copy holds the lock but does not listen yet (or went away meanwhile).
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace brx
