#pragma once
#include <string>
#include <string_view>

namespace brx::at {

// Final result codes that complete an answer, in the order they are tested.
inline constexpr const char* kFinalResultCodes[] = {
    "OK", "OK\r\nA", "HSP_INIT_OK", "ERROR", "ERROR\r\nA", "FAIL", "+CME ERROR", "ERROR:"};

// True when the answer so far, trimmed, ends with a final result code. A code in the middle of
// the text doesn't count.
bool isCompleteAnswer(std::string_view answer);

// The text trimmed of white space and line ends at both ends.
std::string shortAnswer(std::string_view text);
std::string removeCRLF(std::string_view text);
bool isOK(std::string_view text);
bool isError(std::string_view text);
bool isCMError(std::string_view text);

}  // namespace brx::at
