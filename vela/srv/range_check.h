#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace brx {

// Whether an answer to a download request may be appended to a partial file of `fileSize` bytes
// whose complete size is `expectedSize`. A ranged request from byte N > 0 needs 206 with a
// Content-Range starting at N; an answer starting at byte 0 needs an empty file. A Content-Range
// that names another complete size is refused as well. `why` says what was wrong.
bool answerFitsPartialFile(long status, const std::optional<std::string>& contentRange,
                           std::int64_t fileSize, std::int64_t expectedSize, std::string& why);

struct ContentRange {
    std::int64_t first = 0;
    std::int64_t last = 0;
    std::optional<std::int64_t> complete;  // absent for "*"
};
// "bytes first-last/complete" (complete may be "*").
std::optional<ContentRange> parseContentRange(const std::string& value);

}  // namespace brx
