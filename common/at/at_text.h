#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace brx::at {

// Text helpers shared by the answer parsers.

// Trims white space and line ends at both ends only.
std::string trim(std::string_view text);
// Splits at every occurrence of `separator`; always at least one piece (empty pieces kept).
std::vector<std::string> split(std::string_view text, std::string_view separator);
bool startsWith(std::string_view text, std::string_view prefix);
bool startsWithIgnoringCase(std::string_view text, std::string_view prefix);

}  // namespace brx::at
