// Decrypts a firmware package with the device plugin's decryption, as the upload does:
//   bench_dev_decrypt <input> <output> <key text>
#include <chrono>
#include <cstdio>

#include "platform/clock.h"
#include "vela/dev/firmware_decrypt.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <input> <output> <key text>\n", argv[0]);
        return 2;
    }
    int events = 0;
    auto start = std::chrono::steady_clock::now();
    bool ok = brx::decryptFirmwareFile(
        argv[1], argv[2], argv[3],
        [&](std::int32_t, const nlohmann::json&, const nlohmann::json&) { ++events; },
        brx::RealClock::shared());
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("decrypt %s in %.3f s, %d events\n", ok ? "ok" : "FAILED", s, events);
    return ok ? 0 : 1;
}
