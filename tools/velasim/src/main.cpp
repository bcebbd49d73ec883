// velasim: the firmware server simulator.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include <httplib.h>

#include "common/crypto/log_encryption.h"
#include "platform/file_util.h"
#include "platform/log.h"
#include "tools/velasim/src/catalog.h"
#include "tools/velasim/src/certificates.h"
#include "tools/velasim/src/options.h"
#include "tools/velasim/src/package_builder.h"
#include "tools/velasim/src/simulator.h"

using namespace brx;
using namespace brx::velasim;

namespace {

// Prints the message to standard error and returns exit status 1, so main can return its result
// directly.
int fail(const std::string& message) {
    std::fprintf(stderr, "velasim: %s\n", message.c_str());
    return 1;
}

// Only one simulator at a time prepares a state folder.
class StateLock {
  public:
    // Takes an exclusive flock on "<dir>/.lock", blocking until any other holder closes its
    // descriptor; the destructor's close ends the lock. When the file cannot be opened, the object
    // holds no lock.
    explicit StateLock(const std::string& dir)
        : fd_(open(joinPath(dir, ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
        if (fd_ >= 0) flock(fd_, LOCK_EX);
    }
    ~StateLock() {
        if (fd_ >= 0) close(fd_);
    }

  private:
    int fd_;
};

// Port 0 asks for any free port and reports the one chosen; otherwise the wanted port is reported
// as given, and success comes from the bind itself.
bool bindServer(httplib::Server& server, int wanted, int* port) {
    if (wanted == 0) {
        *port = server.bind_to_any_port("127.0.0.1");
        return *port > 0;
    }
    *port = wanted;
    return server.bind_to_port("127.0.0.1", wanted);
}

void configure(httplib::Server& server) {
    // Each server gets its own pool of 16 worker threads.
    server.new_task_queue = [] { return new httplib::ThreadPool(16); };
    server.set_keep_alive_max_count(1000);
}

// Waits for SIGTERM or SIGINT, or for the end of standard input when asked to.
void waitForStop(int signalFd, bool watchStdin) {
    pollfd fds[2] = {{signalFd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    char buffer[4096];
    for (;;) {
        // Standard input is polled only when watchStdin is set, by passing two descriptors instead
        // of one; a readable signal descriptor ends the wait.
        int n = poll(fds, watchStdin ? 2 : 1, -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || (fds[0].revents & POLLIN)) return;
        if (watchStdin && fds[1].revents) {
            // Reading drains the input so poll does not keep reporting it ready; end of file or a
            // hard read error stops the server.
            ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
            if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) return;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string error;
    auto options = parseOptions(std::vector<std::string>(argv + 1, argv + argc), &error);
    if (!options) return fail(error + "\n" + usageText());
    if (options->help) {
        std::fputs(usageText(), stdout);
        return 0;
    }
    // Signals are taken through a descriptor; the server threads inherit the blocked mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    // The mask is set before any thread starts, so every server thread inherits it and the signals
    // stay pending for the descriptor.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // Ignored so that a write to a closed connection returns an error instead of ending the
    // process.
    signal(SIGPIPE, SIG_IGN);
    int signalFd = signalfd(-1, &stopSignals, SFD_CLOEXEC);
    if (signalFd < 0) return fail("signalfd failed");

    auto key = hexDecode(options->authKeyHex.empty() ? BRX_AUTH_KEY_HEX : options->authKeyHex);
    // Needs 16 bytes, that is 32 hex digits; a decode failure or any other length ends the
    // program.
    if (!key || key->size() != 16) return fail("the authentication key must be 32 hex digits");

    if (!makeDirectories(options->stateDir)) return fail("cannot create " + options->stateDir);
    // Uses the canonical path when it resolves; otherwise the given path stands.
    char* real = realpath(options->stateDir.c_str(), nullptr);
    std::string stateDir = real ? real : options->stateDir;
    free(real);

    auto catalog = options->catalogPath.empty() ? std::optional<Catalog>(builtInCatalog())
                                                : loadCatalogFile(options->catalogPath, &error);
    if (!catalog) return fail("bad catalog: " + error);
    TlsFiles tls;
    {
        // The lock covers only TLS and package preparation and is released at the end of this
        // block, before serving starts.
        StateLock lock(stateDir);
        if (!ensureTlsFiles(stateDir, &tls, &error)) return fail(error);
        PackageBuilder builder(stateDir);
        for (auto& p : catalog->packages)
            if (!builder.prepare(p, &error)) return fail(p.binaryName + ": " + error);
    }

    httplib::Server http;
    httplib::SSLServer https(tls.serverCert.c_str(), tls.serverKey.c_str());
    if (!https.is_valid()) return fail("the HTTPS server cannot load its certificate");
    configure(http);
    configure(https);
    int httpPort = 0, httpsPort = 0;
    if (!bindServer(http, options->httpPort, &httpPort))
        return fail("cannot listen on HTTP port " + std::to_string(options->httpPort));
    if (!bindServer(https, options->httpsPort, &httpsPort))
        return fail("cannot listen on HTTPS port " + std::to_string(options->httpsPort));
    const std::string httpUrl = "http://127.0.0.1:" + std::to_string(httpPort);
    const std::string httpsUrl = "https://127.0.0.1:" + std::to_string(httpsPort);

    Simulator simulator(std::move(*catalog), *key, httpUrl);
    simulator.setPluginVersion(options->pluginVersion.empty() ? BRX_PLUGIN_VERSION
                                                              : options->pluginVersion);
    if (!options->cdnUrl.empty()) simulator.redirectDownloadsTo(options->cdnUrl);
    auto apps =
        std::make_unique<AppCatalog>(options->appStageDir, options->driverPackage, stateDir);
    for (const auto& [type, version] : options->appVersions)
        if (!apps->setVersion(type, version, &error)) return fail("--app-version: " + error);
    simulator.setApplications(std::move(apps));
    simulator.install(http);
    simulator.install(https);
    // Both lambdas capture the servers by reference; the servers outlive the threads because the
    // threads are joined before main returns.
    std::thread httpThread([&] { http.listen_after_bind(); });
    std::thread httpsThread([&] { https.listen_after_bind(); });
    // A stop before the accept loops run would be lost; answer only once both run.
    while (!http.is_running() || !https.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    // The start line is one JSON object on standard output with its keys in this order, flushed so
    // that a reading parent sees it at once.
    nlohmann::ordered_json startLine = {{"http", httpUrl},
                                        {"https", httpsUrl},
                                        {"ca", tls.caCert},
                                        {"control", httpUrl + "/_control"}};
    std::printf("%s\n", startLine.dump().c_str());
    std::fflush(stdout);

    waitForStop(signalFd, options->exitOnStdinEof);
    // stop makes each listen call return, so the joins below finish.
    http.stop();
    https.stop();
    httpThread.join();
    httpsThread.join();
    close(signalFd);
    return 0;
}
