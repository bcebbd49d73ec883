// Download-mode answers to "DVIF" and "ROOTING" come from the phone.
#include <cstddef>
#include <cstdint>

#include "vela/dev/rooting_response.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    brx::parseRootingResponse(data, size);
    return 0;
}
