#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace brx {

// What to do with an answer to a download request, given a partial file of `fileSize` bytes
// whose complete size is `expectedSize`:
//  - Append: 206 with a Content-Range that starts at the end of the file (and, when it names the
//    complete size, the expected one);
//  - StartOver: 200, the whole file (a server that ignores Range sends it to a ranged request
//    too). It is written from byte 0 into a fresh file, never appended to the partial one. A
//    Content-Length other than the expected size is refused: that is another file;
//  - Refuse: anything else; `why` says what was wrong.
enum class AnswerUse { Append, StartOver, Refuse };
AnswerUse useOfAnswer(long status, const std::optional<std::string>& contentRange,
                      const std::optional<std::string>& contentLength, std::int64_t fileSize,
                      std::int64_t expectedSize, std::string& why);

struct ContentRange {
    std::int64_t first = 0;
    std::int64_t last = 0;
    std::optional<std::int64_t> complete;  // absent for "*"
};
// "bytes first-last/complete" (complete may be "*").
std::optional<ContentRange> parseContentRange(const std::string& value);

}  // namespace brx
