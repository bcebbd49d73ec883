// Containers and data sets come from the phone: every parser must take any bytes.
#include <cstddef>
#include <cstdint>

#include "common/mtp/mtp_container.h"
#include "common/mtp/mtp_dataset.h"
#include "common/mtp/socket_frame.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    using namespace brx::mtp;
    if (size == 0) return 0;
    // The first byte decides how the rest is cut into transfers.
    const size_t step = 1 + data[0] % 64;
    const bool endEach = data[0] & 0x80;
    ContainerReader reader;
    std::uint64_t payload = 0;
    auto handler = [&](const ContainerReader::Piece& p) { payload += p.size; };
    for (size_t at = 1; at < size; at += step) {
        const size_t n = std::min(step, size - at);
        reader.feed(data + at, n, endEach || at + n == size, handler);
    }
    std::string error;
    parseContainer(data, size, error);
    const brx::Bytes bytes(data, data + size);
    decodeDeviceInfo(bytes);
    decodeStorageInfo(bytes);
    decodeObjectInfo(bytes);
    decodeU32Array(bytes);
    FrameReader frames;
    std::vector<Frame> out;
    frames.feed(data, size, out);
    return 0;
}
