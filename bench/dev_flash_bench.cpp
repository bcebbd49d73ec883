// Flashing throughput over a pseudo-terminal against the raw throughput of the same kind of
// pseudo-terminal:   bench_dev_flash [MiB] [rounds]
// Both are measured the same way, in the same run: a fresh pseudo-terminal per round, the clock
// running from the first byte written to the last byte taken in on the phone side, the image made
// beforehand. The rounds alternate and the best round of each counts, so that a busy machine (other
// builds on two cores) shows in the spread rather than in the ratio.
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/file_util.h"
#include "platform/notification_center.h"
#include "vela/engine/q9_engine.h"
#include "vela/engine/target/download_target.h"

namespace {

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void openRawPty(int& master, int& slave, std::string& name) {
    char buf[128] = {};
    if (::openpty(&master, &slave, buf, nullptr, nullptr) != 0) std::exit(1);
    struct termios t;
    ::tcgetattr(slave, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(slave, TCSANOW, &t);
    name = buf;
}

// Bytes written on the slave and read on the master, as the engine's data travels.
double rawThroughput(size_t bytes) {
    int master, slave;
    std::string name;
    openRawPty(master, slave, name);
    std::thread reader([&] {
        std::vector<char> buf(256 * 1024);
        size_t got = 0;
        while (got < bytes) {
            ssize_t n = ::read(master, buf.data(), buf.size());
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
    });
    std::vector<char> block(64 * 1024, 'x');
    const double t0 = now();
    size_t sent = 0;
    while (sent < bytes) {
        ssize_t n = ::write(slave, block.data(), std::min(block.size(), bytes - sent));
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    reader.join();
    const double s = now() - t0;
    ::close(master);
    ::close(slave);
    return static_cast<double>(bytes) / s;
}

double flashThroughput(size_t bytes, const std::string& folder) {
    int master, slave;
    std::string name;
    openRawPty(master, slave, name);
    const std::string image = brx::joinPath(folder, "PDA.tar");
    {
        std::vector<std::uint8_t> data(bytes);
        for (size_t i = 0; i < bytes; ++i)
            data[i] = static_cast<std::uint8_t>(i * 2654435761u >> 24);
        brx::writeFileAtomically(image, data);
    }
    brx::DownloadTarget::Options options;
    options.storeFolder = brx::joinPath(folder, "phone");
    brx::DownloadTarget target(master, options);
    std::thread serving([&] { target.serve(); });

    std::mutex m;
    std::condition_variable cv;
    std::string end;
    double started = 0;
    auto& center = brx::NotificationCenter::defaultCenter();
    std::vector<brx::NotificationCenter::ObserverId> ids;
    ids.push_back(center.addObserver(brx::LUMO_NOTI_UPDATE_START,
                                     [&](const brx::Notification&) { started = now(); }));
    for (const char* n : {brx::LUMO_NOTI_UPDATE_COMPLETED, brx::LUMO_NOTI_UPDATE_CANCELED,
                          brx::LUMO_NOTI_MESSAGE_ERROR})
        ids.push_back(center.addObserver(n, [&](const brx::Notification& note) {
            std::lock_guard lock(m);
            end = note.name;
            cv.notify_all();
        }));
    brx::Q9Engine engine;
    engine.initializePlugin();
    engine.setupDevice(name);
    const double t0 = now();
    if (!engine.updateFirmware({image})) return 0;
    {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return !end.empty(); });
    }
    const double t1 = now();
    engine.finalizePlugin();
    serving.join();
    for (auto id : ids) center.removeObserver(id);
    ::close(slave);
    std::printf("flash end: %s; whole flash %.3f s (image check %.3f s, transfer %.3f s)\n",
                end.c_str(), t1 - t0, started - t0, t1 - started);
    if (end != brx::LUMO_NOTI_UPDATE_COMPLETED) return 0;
    bool same =
        brx::readFile(image) == brx::readFile(brx::joinPath(options.storeFolder, "PDA.tar"));
    std::printf("stored image identical: %s\n", same ? "yes" : "NO");
    return static_cast<double>(bytes) / (t1 - started);
}

}  // namespace

int main(int argc, char** argv) {
    const size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    const size_t bytes = mib * 1024 * 1024;
    const std::string folder =
        (std::filesystem::temp_directory_path() / ("bench_dev_flash_" + std::to_string(::getpid())))
            .string();
    std::filesystem::create_directories(folder);
    double raw = 0, flash = 0;
    for (int round = 1; round <= rounds; ++round) {
        const double r = rawThroughput(bytes);
        const double f = flashThroughput(bytes, folder);
        std::printf("round %d: raw pty %.1f MiB/s, flashing %.1f MiB/s\n", round, r / 1048576,
                    f / 1048576);
        raw = std::max(raw, r);
        flash = std::max(flash, f);
    }
    std::filesystem::remove_all(folder);
    std::printf(
        "best of %d rounds of %zu MiB:\nraw pty:  %.1f MiB/s\nflashing: %.1f MiB/s (data transfer, "
        "after the image check)\nratio:    %.2f\n",
        rounds, mib, raw / 1048576, flash / 1048576, flash / raw);
    return flash > 0 ? 0 : 1;
}
