// Property lists and archives come from files other programs may have written.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/archive.h"
#include "platform/plist.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    if (auto v = brx::parsePlist(text)) {
        auto again = brx::parsePlist(brx::serializePlist(*v));
        if (!again) __builtin_trap();  // what we write we must read back
    }
    brx::unarchiveValue(brx::Bytes(data, data + size));
    return 0;
}
