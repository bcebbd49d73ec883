/*
 * Compares dotted version strings number by number. numbers splits on each '.', and a part that
 * from_chars cannot read whole becomes 0, so an empty string gives {0} and "1.2." gives {1,2,0}.
 * Both lists are padded with zeros to the same length before the parts are compared left to right.
 */
#include "wren/install/version_compare.h"

#include <charconv>
#include <cstdint>
#include <vector>

namespace brx::wren {

namespace {
std::vector<std::uint64_t> numbers(const std::string& version) {
    std::vector<std::uint64_t> out;
    size_t start = 0;
    while (start <= version.size()) {
        size_t end = version.find('.', start);
        if (end == std::string::npos) end = version.size();
        std::uint64_t n = 0;
        const char* first = version.data() + start;
        const char* last = version.data() + end;
        auto [ptr, ec] = std::from_chars(first, last, n);
        out.push_back(ec == std::errc() && ptr == last ? n : 0);
        start = end + 1;
    }
    return out;
}
}  // namespace

int compareVersions(const std::string& a, const std::string& b) {
    auto x = numbers(a), y = numbers(b);
    const size_t n = std::max(x.size(), y.size());
    x.resize(n, 0);
    y.resize(n, 0);
    for (size_t i = 0; i < n; ++i)
        if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
    return 0;
}

}  // namespace brx::wren
