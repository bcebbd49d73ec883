#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace brx::velasim {

// One "Range: bytes=..." of a request against a file of `size` bytes.
struct ByteRange {
    enum class Kind { Whole, Partial, Unsatisfiable } kind = Kind::Whole;
    std::int64_t first = 0;  // inclusive
    std::int64_t last = 0;   // inclusive, clamped to size - 1

    std::int64_t length() const { return last - first + 1; }
    // "bytes first-last/size" for a partial answer.
    std::string contentRange(std::int64_t size) const;
};

// "bytes=N-", "bytes=N-M" (M past the end is clamped) and "bytes=-S" (the last S bytes). An
// absent header, another unit, several ranges or a malformed one give the whole file, as HTTP
// allows; a first byte at or past the end is unsatisfiable (416).
ByteRange parseByteRange(const std::string& header, std::int64_t size);

}  // namespace brx::velasim
