#pragma once
#include <cstdint>
#include <string>

namespace brx::velasim {

// Deterministic image files for generated packages: the same name, size and seed always give the
// same bytes.
//
// A "*.tar.md5" image is a tar archive holding one "<role>.img" entry, followed by the MD5 line
// that flashing tools append ("<md5 hex>  <tar name>\n"). Other names (the PIT) are raw bytes.
bool writeImageFile(const std::string& path, const std::string& memberName, const std::string& role,
                    std::int64_t size, std::uint64_t seed);

}  // namespace brx::velasim
