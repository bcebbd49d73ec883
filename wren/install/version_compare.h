#pragma once
#include <string>

namespace brx::wren {

// Versions compare number by number ("2.0.10" is newer than "2.0.9"); a missing number counts as
// 0 ("1.2" equals "1.2.0"). A part that is not a number counts as 0.
int compareVersions(const std::string& a, const std::string& b);
inline bool isNewerVersion(const std::string& candidate, const std::string& installed) {
    return compareVersions(candidate, installed) > 0;
}

}  // namespace brx::wren
