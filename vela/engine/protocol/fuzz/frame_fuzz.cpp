// Frames arrive from the phone in download mode, split however the port delivers them.
#include <cstddef>
#include <cstdint>

#include "vela/engine/protocol/download_frame.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    using namespace brx::dl;
    if (size == 0) return 0;
    // The first byte chooses how the rest is cut into reads.
    const size_t step = 1 + data[0] % 64;
    FrameDecoder decoder;
    for (size_t off = 1; off < size; off += step) {
        decoder.feed(data + off, std::min(step, size - off));
        Frame frame;
        for (;;) {
            auto status = decoder.next(frame);
            if (status == FrameDecoder::Status::NeedMore) break;
            if (status == FrameDecoder::Status::Frame) {
                PayloadReader reader(frame.payload);
                while (reader.u8() && reader.text() && reader.u64()) {
                }
                // What decodes must encode to a frame that decodes the same.
                FrameDecoder again;
                auto bytes = encodeFrame(frame);
                again.feed(bytes.data(), bytes.size());
                Frame copy;
                if (again.next(copy) != FrameDecoder::Status::Frame ||
                    copy.payload != frame.payload)
                    __builtin_trap();
            }
        }
        decoder.takeJunk();
    }
    return 0;
}
