/*
 * Parses Content-Range values and decides whether the answer to a resumed download may be appended
 * to the partial file or must replace it. Otherwise the answer is refused, with the reason written
 * to `why`.
 */
#include "vela/srv/range_check.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "platform/log.h"

namespace brx {

std::optional<ContentRange> parseContentRange(const std::string& value) {
    ContentRange r;
    long long first = 0, last = 0;
    char complete[32] = {};
    if (std::sscanf(value.c_str(), " bytes %lld-%lld/%31s", &first, &last, complete) != 3)
        return std::nullopt;
    if (first < 0 || last < first) return std::nullopt;
    r.first = first;
    r.last = last;
    if (std::string(complete) != "*") {
        char* end = nullptr;
        long long total = std::strtoll(complete, &end, 10);
        // The total must be a plain number greater than `last`: "bytes 0-499/500" is valid, while
        // "bytes 0-499/499" and "bytes 0-499/5x" are not.
        if (!end || *end || total <= last) return std::nullopt;
        r.complete = total;
    }
    return r;
}

AnswerUse useOfAnswer(long status, const std::optional<std::string>& contentRange,
                      const std::optional<std::string>& contentLength, std::int64_t fileSize,
                      std::int64_t expectedSize, std::string& why) {
    if (status == 200) {
        // A 200 carries the whole file from byte 0, so the partial file is discarded. Without
        // Content-Length the answer is accepted unchecked; an unparsable or mismatching length is
        // refused.
        if (!contentLength) return AnswerUse::StartOver;
        char* end = nullptr;
        long long length = std::strtoll(contentLength->c_str(), &end, 10);
        if (end && !*end && !contentLength->empty() && length == expectedSize)
            return AnswerUse::StartOver;
        why = format("whole file of %s bytes, expected %" PRId64, contentLength->c_str(),
                     expectedSize);
        return AnswerUse::Refuse;
    }
    if (status != 206) {
        why = format("status %ld", status);
        return AnswerUse::Refuse;
    }
    auto range = contentRange ? parseContentRange(*contentRange) : std::nullopt;
    if (!range) {
        why = "206 without a valid Content-Range";
        return AnswerUse::Refuse;
    }
    // The range must continue exactly at the current file size, so a file of 1000 bytes needs
    // "bytes 1000-…". A "*" total skips the size check below.
    if (range->first != fileSize) {
        why = format("range starts at %" PRId64 ", file holds %" PRId64, range->first, fileSize);
        return AnswerUse::Refuse;
    }
    if (range->complete && *range->complete != expectedSize) {
        why =
            format("complete size %" PRId64 ", expected %" PRId64, *range->complete, expectedSize);
        return AnswerUse::Refuse;
    }
    return AnswerUse::Append;
}

}  // namespace brx
