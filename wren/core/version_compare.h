#pragma once
#include <string>

namespace brx::wren {

// Compares two version texts the way a person reads them: runs of digits as numbers ("1.10" is
// newer than "1.9"), everything else character by character. Negative, zero or positive.
int compareVersionsNumerically(const std::string& a, const std::string& b);

}  // namespace brx::wren
