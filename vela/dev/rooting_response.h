#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace brx {

// The status text ("+ROOTING/...") of a download-mode answer, by its little-endian magic
// (0x12340011..0x12340013); "Error: magic number error" for another magic. Fields past `len`
// read as zero.
std::string parseRootingResponse(const std::uint8_t* bytes, size_t len);

}  // namespace brx
