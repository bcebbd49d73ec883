/*
 * Compares two version strings and returns -1, 0 or 1. Runs of digits on both sides compare as
 * numbers with leading zeros ignored, and any other characters compare one by one as unsigned
 * bytes.
 */
#include "wren/core/version_compare.h"

#include <cctype>

namespace brx::wren {

namespace {
bool isDigit(char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}
}  // namespace

int compareVersionsNumerically(const std::string& a, const std::string& b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            // Leading zeros do not count; then the longer run is the larger number.
            while (i < a.size() && a[i] == '0') ++i;
            while (j < b.size() && b[j] == '0') ++j;
            size_t ei = i, ej = j;
            while (ei < a.size() && isDigit(a[ei])) ++ei;
            while (ej < b.size() && isDigit(b[ej])) ++ej;
            // A longer run without leading zeros is the larger number. For "1.10" against "1.9",
            // the run "10" beats "9" on length alone, and "007" equals "7".
            if (ei - i != ej - j) return ei - i < ej - j ? -1 : 1;
            for (; i < ei; ++i, ++j)
                if (a[i] != b[j]) return a[i] < b[j] ? -1 : 1;
            continue;
        }
        if (a[i] != b[j])
            return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]) ? -1 : 1;
        ++i;
        ++j;
    }
    // When one side is a prefix of the other, the longer one is newer, so "1.0" against "1" gives
    // 1.
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

}  // namespace brx::wren
