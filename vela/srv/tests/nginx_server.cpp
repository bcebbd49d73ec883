/*
 * Runs nginx as a child process that serves a folder over HTTP on the loopback address for tests.
 * The constructor finds the binary and then calls start up to five times, each time with a port
 * from freePort, and it tries again only when nginx exited saying the address was already in use.
 * start writes a generated configuration into workDir, spawns nginx with its output sent to files
 * there, and polls until the port accepts a connection, the process exits, or 30 seconds pass.
 * stop runs from the destructor and after a start timeout: it sends SIGTERM, then SIGKILL after 10
 * seconds, and resets pid_, which ok() reads.
 */
#include "vela/srv/tests/nginx_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/file_util.h"

// Passed to posix_spawn so that nginx inherits the test's environment.
extern char** environ;

namespace brx::srvtest {
namespace {

// A port nothing listens on right now (another process may take it before nginx does: start
// tells that apart and picks another).
int freePort() {
    // Binding to port 0 lets the kernel pick an unused port, which getsockname then reports. The
    // socket is closed before returning, so the port is free but not reserved, and 0 is returned
    // when the socket or the bind fails.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// A completed connect means nginx is listening; the connection is closed at once.
bool accepts(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

// A file that cannot be opened gives an empty string, so a log nginx never wrote simply adds
// nothing.
std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every path is quoted so that folders with spaces still work. Setting daemon and master_process
// off keeps the spawned process as the only server process, so pid_ names the process that serves
// requests and stop ends it.
std::string configuration(const std::string& root, const std::string& work, int port) {
    auto quoted = [](const std::string& path) { return "\"" + path + "\""; };
    std::string text;
    auto line = [&](const std::string& l) { text += l + "\n"; };
    line("daemon off;");
    line("master_process off;");  // one process, stopped with it
    line("pid " + quoted(joinPath(work, "nginx.pid")) + ";");
    line("error_log " + quoted(joinPath(work, "error.log")) + " warn;");
    line("events { worker_connections 64; }");
    line("http {");
    line("  access_log " + quoted(joinPath(work, "access.log")) + ";");
    line("  default_type application/octet-stream;");
    // All temporary folders are placed under workDir/temp instead of nginx's built-in locations,
    // so an unprivileged user can run it; the constructor creates that folder.
    for (const char* kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
        line(std::string("  ") + kind + "_temp_path " +
             quoted(joinPath(joinPath(work, "temp"), kind)) + ";");
    line("  server {");
    line("    listen 127.0.0.1:" + std::to_string(port) + ";");
    line("    root " + quoted(root) + ";");
    line("  }");
    line("}");
    return text;
}

}  // namespace

std::string NginxServer::binaryPath() {
    // An empty NGINX_BINARY counts as unset.
    if (const char* own = std::getenv("NGINX_BINARY"); own && *own) return own;
    if (const char* path = std::getenv("PATH")) {
        std::stringstream folders(path);
        std::string folder;
        // Empty PATH entries are skipped, so "a::b" does not test the current folder.
        while (std::getline(folders, folder, ':'))
            if (!folder.empty() && ::access(joinPath(folder, "nginx").c_str(), X_OK) == 0)
                return joinPath(folder, "nginx");
    }
    return "/usr/sbin/nginx";
}

NginxServer::NginxServer(const std::string& root, const std::string& workDir)
    : root_(root), workDir_(workDir), binary_(binaryPath()) {
    // Without an executable binary nothing is started: pid_ stays -1 and error_ says where the
    // binary was looked for.
    if (::access(binary_.c_str(), X_OK) != 0) {
        error_ = "no nginx at " + binary_ + " (Debian package nginx-light)";
        return;
    }
    makeDirectories(joinPath(workDir_, "temp"));
    // A start that fails for any reason other than a taken port ends the attempts, and its error_
    // stays. After five taken ports the last error remains.
    for (int attempt = 0; attempt < 5; ++attempt) {
        bool portTaken = false;
        if (start(freePort(), &portTaken)) return;
        if (!portTaken) return;
    }
}

NginxServer::~NginxServer() {
    stop();
}

bool NginxServer::start(int port, bool* portTaken) {
    // Clearing error_ first leaves ok() true after a successful attempt that follows a failed one.
    error_.clear();
    port_ = port;
    const std::string conf = joinPath(workDir_, "nginx.conf");
    const std::string errors = joinPath(workDir_, "error.log");
    if (!writeFileAtomically(conf, toBytes(configuration(root_, workDir_, port)))) {
        error_ = "cannot write " + conf;
        return false;
    }
    ::unlink(errors.c_str());
    const std::string prefix = workDir_ + "/";
    // "-e" sends errors to workDir before the configuration is read, and "-p" makes relative paths
    // resolve inside workDir.
    std::vector<std::string> args = {binary_, "-e", errors, "-p", prefix, "-c", conf};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // stdin reads /dev/null, stdout is appended to output.log and stderr goes to the same file, so
    // start-up messages can be read back on failure.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    const std::string output = joinPath(workDir_, "output.log");
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    int rc = posix_spawn(&pid_, binary_.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        pid_ = -1;
        error_ = "cannot start " + binary_;
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        if (accepts(port)) return true;
        int status = 0;
        // A reaped child means nginx quit during start-up. Its logs decide portTaken, which is
        // written only on this path, so the caller's false stays otherwise.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            const std::string log = readText(errors) + readText(output);
            *portTaken = log.find("Address already in use") != std::string::npos;
            error_ = "nginx ended at start: " + log;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    error_ = "nginx does not accept connections on port " + std::to_string(port);
    // A process that is still running but never accepts is ended here, so no stray nginx outlives
    // a failed start.
    stop();
    return false;
}

void NginxServer::stop() {
    // Nothing to do when start never spawned or the process was already reaped.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);  // fast shutdown
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int status = 0;
    // The loop also ends when waitpid fails, e.g. when the child has already been reaped.
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
}

// Read from disk on each call, so it includes every request nginx has written so far.
std::string NginxServer::accessLog() const {
    return readText(joinPath(workDir_, "access.log"));
}

}  // namespace brx::srvtest
