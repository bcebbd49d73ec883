/*
 * Turns an HTTP Range header into one inclusive byte span of a file of known size, and falls back
 * to the whole file whenever the header is not a single well-formed bytes range. contentRange
 * formats the resulting span for the reply.
 */
#include "tools/velasim/src/byte_range.h"

#include <charconv>

namespace brx::velasim {

namespace {
std::optional<std::int64_t> number(const std::string& s) {
    if (s.empty()) return std::nullopt;
    std::int64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // Rejects signs, trailing text and values too large for int64, so "1x" or "+5" make the range
    // malformed.
    if (ec != std::errc() || end != s.data() + s.size() || v < 0) return std::nullopt;
    return v;
}
}  // namespace

std::string ByteRange::contentRange(std::int64_t size) const {
    return "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
           std::to_string(size);
}

ByteRange parseByteRange(const std::string& header, std::int64_t size) {
    ByteRange whole;
    whole.last = size - 1;
    const std::string unit = "bytes=";
    if (header.rfind(unit, 0) != 0) return whole;
    std::string rangeSet = header.substr(unit.size());
    if (rangeSet.find(',') != std::string::npos) return whole;
    size_t dash = rangeSet.find('-');
    if (dash == std::string::npos) return whole;
    auto first = number(rangeSet.substr(0, dash));
    auto last = number(rangeSet.substr(dash + 1));
    ByteRange r;
    r.kind = ByteRange::Kind::Partial;
    if (!first) {  // suffix: the last S bytes
        if (!last || *last == 0) return whole;
        // Example: size 1000 and "bytes=-300" give 700-999. A suffix longer than the file starts
        // at 0.
        r.first = std::max<std::int64_t>(0, size - *last);
        r.last = size - 1;
    } else {
        if (last && *last < *first) return whole;
        r.first = *first;
        r.last = last ? std::min(*last, size - 1) : size - 1;
    }
    // Example: "bytes=1000-" on a 1000-byte file is unsatisfiable, while an end past the file was
    // already clamped above.
    if (r.first >= size) r.kind = ByteRange::Kind::Unsatisfiable;
    return r;
}

}  // namespace brx::velasim
