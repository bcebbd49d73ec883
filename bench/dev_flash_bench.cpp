// Flashing throughput over a pseudo-terminal against the raw throughput of the same kind of
// pseudo-terminal:   bench_dev_flash [MiB] [rounds]
// Both sides are measured in the same run, in paired rounds: each round moves the same number of
// bytes once raw and once as a flash, on a fresh pseudo-terminal each, and which of the two goes
// first alternates from round to round. A round's ratio is the flashing throughput over the raw
// one; the result is the median of those paired ratios, so a burst of other work on the machine
// (builds of other people on two cores) spoils one pair rather than one side.
//   raw:      bytes written in 64 KiB blocks on the slave and read on the master, the clock running
//             from the first byte written to the last byte read;
//   flashing: the engine on the slave and the phone side (the same DownloadTarget that phonesim
//             serves) on the master, the clock running from LUMO_NOTI_UPDATE_START (after the
//             engine's image check) to the end notification: every frame, acknowledgement,
//             checksum and the phone's writing of the image included.
// `bench_dev_flash --raw <bytes>` prints the seconds of the raw side alone.
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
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

bool openRawPty(int& master, int& slave, std::string& name) {
    char buf[128] = {};
    if (::openpty(&master, &slave, buf, nullptr, nullptr) != 0) return false;
    struct termios t;
    ::tcgetattr(slave, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(slave, TCSANOW, &t);
    name = buf;
    return true;
}

// Bytes per second written on the slave and read on the master, as the engine's data travels;
// 0 on failure.
double rawThroughput(size_t bytes) {
    int master, slave;
    std::string name;
    if (!openRawPty(master, slave, name)) return 0;
    std::atomic<size_t> received{0};
    std::thread reader([&] {
        std::vector<char> buf(256 * 1024);
        size_t got = 0;
        while (got < bytes) {
            ssize_t n = ::read(master, buf.data(), buf.size());
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        received = got;
    });
    std::vector<char> block(64 * 1024, 'x');
    const double t0 = now();
    size_t sent = 0;
    while (sent < bytes) {
        ssize_t n = ::write(slave, block.data(), std::min(block.size(), bytes - sent));
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    if (sent < bytes) {  // lets the reader see the end
        ::close(slave);
        slave = -1;
    }
    reader.join();
    const double s = now() - t0;
    ::close(master);
    if (slave >= 0) ::close(slave);
    return received == bytes ? static_cast<double>(bytes) / s : 0;
}

struct FlashResult {
    double throughput = 0;  // bytes per second of the transfer, 0 on failure
    double check = 0;       // seconds of the engine's image check before the transfer
};

FlashResult flashThroughput(const std::string& image, size_t bytes, const std::string& store) {
    FlashResult result;
    int master, slave;
    std::string name;
    if (!openRawPty(master, slave, name)) return result;
    std::filesystem::remove_all(store);
    brx::DownloadTarget::Options options;
    options.storeFolder = store;
    brx::DownloadTarget target(master, options);  // owns the master from here
    std::thread serving([&] { target.serve(); });

    std::mutex m;
    std::condition_variable cv;
    std::string end;
    double started = 0;
    auto& center = brx::NotificationCenter::defaultCenter();
    std::vector<brx::NotificationCenter::ObserverId> ids;
    ids.push_back(center.addObserver(brx::LUMO_NOTI_UPDATE_START, [&](const brx::Notification&) {
        std::lock_guard lock(m);
        started = now();
    }));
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
    double t1 = 0;
    if (engine.updateFirmware({image})) {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return !end.empty(); });
        t1 = now();
    } else {
        end = "engine did not start";
    }
    engine.finalizePlugin();
    target.stop();
    serving.join();
    for (auto id : ids) center.removeObserver(id);
    ::close(slave);
    if (end != brx::LUMO_NOTI_UPDATE_COMPLETED) {
        std::printf("flash failed: %s\n", end.c_str());
        return result;
    }
    if (brx::readFile(image) != brx::readFile(brx::joinPath(store, "PDA.tar"))) {
        std::printf("flash stored a different image\n");
        return result;
    }
    result.throughput = static_cast<double>(bytes) / (t1 - started);
    result.check = started - t0;
    return result;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    // bench_dev_flash --raw <bytes>: only the raw floor of that many bytes, in seconds (for
    // bench/upgrade.sh, which adds the floors of every stage of an upgrade).
    if (argc == 3 && std::string(argv[1]) == "--raw") {
        const size_t bytes = std::strtoull(argv[2], nullptr, 10);
        const double raw = bytes ? rawThroughput(bytes) : 0;
        if (raw <= 0) {
            std::fprintf(stderr, "raw pty transfer failed\n");
            return 1;
        }
        std::printf("%.4f\n", static_cast<double>(bytes) / raw);
        return 0;
    }
    const size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 32;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 15;
    if (mib == 0 || rounds < 1) {
        std::fprintf(stderr, "usage: bench_dev_flash [MiB > 0] [rounds > 0]\n");
        return 2;
    }
    const size_t bytes = mib * 1024 * 1024;
    const std::string folder =
        (std::filesystem::temp_directory_path() / ("bench_dev_flash_" + std::to_string(::getpid())))
            .string();
    std::filesystem::create_directories(folder);
    const std::string image = brx::joinPath(folder, "PDA.tar");
    {
        std::vector<std::uint8_t> data(bytes);
        for (size_t i = 0; i < bytes; ++i)
            data[i] = static_cast<std::uint8_t>(i * 2654435761u >> 24);
        brx::writeFileAtomically(image, data);
    }
    const std::string store = brx::joinPath(folder, "phone");

    std::vector<double> raws, flashes, ratios;
    bool ok = true;
    for (int round = 1; round <= rounds && ok; ++round) {
        double raw = 0;
        FlashResult flash;
        if (round % 2) {
            raw = rawThroughput(bytes);
            flash = flashThroughput(image, bytes, store);
        } else {
            flash = flashThroughput(image, bytes, store);
            raw = rawThroughput(bytes);
        }
        if (raw <= 0 || flash.throughput <= 0) {
            std::printf("round %d failed (%s)\n", round, raw <= 0 ? "raw" : "flashing");
            ok = false;
            break;
        }
        raws.push_back(raw);
        flashes.push_back(flash.throughput);
        ratios.push_back(flash.throughput / raw);
        std::printf(
            "round %d (%s first): raw pty %6.1f MiB/s, flashing %6.1f MiB/s "
            "(image check %.3f s), ratio %.3f\n",
            round, round % 2 ? "raw" : "flashing", raw / 1048576, flash.throughput / 1048576,
            flash.check, flash.throughput / raw);
    }
    std::filesystem::remove_all(folder);
    if (!ok) return 1;
    std::printf("image: %zu MiB, %d paired rounds, stored image identical in every round\n", mib,
                rounds);
    std::printf("raw pty:  median %6.1f MiB/s\n", median(raws) / 1048576);
    std::printf("flashing: median %6.1f MiB/s (data transfer, after the image check)\n",
                median(flashes) / 1048576);
    std::printf("paired ratios flashing/raw:");
    for (double r : ratios) std::printf(" %.3f", r);
    std::printf(
        "\nflashing ratio to raw pty (median of paired ratios, throughput): %.3f "
        "(goal >= 0.8)\n",
        median(ratios));
    return 0;
}
