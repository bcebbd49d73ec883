// Unpacks a firmware archive through the device plugin's unpack step, as the upload does (listing
// and check, extraction into a folder of its own, the check for links, the move into place and
// the classification of a home image):
//   bench_dev_unpack <archive> <unpack folder>
#include <chrono>
#include <cstdio>

#include "platform/clock.h"
#include "vela/dev/firmware_unzip.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <archive> <unpack folder>\n", argv[0]);
        return 2;
    }
    brx::UnzipSettings settings;
    settings.archiver = brx::findArchiver("");
    int events = 0;
    auto start = std::chrono::steady_clock::now();
    brx::FileList list = brx::unzipFirmwareFile(
        argv[1], argv[2], nlohmann::json::object(), false, settings,
        [&](std::int32_t, const nlohmann::json&, const nlohmann::json&) { ++events; },
        brx::RealClock::shared());
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("unpack %s in %.3f s, %d events\n", list.empty() ? "FAILED" : "ok", s, events);
    return list.empty() ? 1 : 0;
}
