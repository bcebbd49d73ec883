/*
 * Classifies modem answer text after trimming it: an answer counts as complete when a final result
 * code ends it, while the OK and error tests need the whole trimmed text to equal one code.
 */
#include "common/at/at_answer.h"

#include "common/at/at_text.h"

namespace brx::at {

bool isCompleteAnswer(std::string_view answer) {
    const std::string text = trim(answer);
    for (std::string_view code : kFinalResultCodes) {
        if (text.size() < code.size()) continue;
        if (std::string_view(text).substr(text.size() - code.size()) == code) return true;
    }
    return false;
}

std::string shortAnswer(std::string_view text) {
    return trim(text);
}

std::string removeCRLF(std::string_view text) {
    return trim(text);
}

// The match is exact, so "AT\r\nOK" ends in OK and counts as complete, yet is not OK here.
bool isOK(std::string_view text) {
    auto t = trim(text);
    return t == "OK" || t == "OK\r\nA" || t == "HSP_INIT_OK";
}

bool isError(std::string_view text) {
    auto t = trim(text);
    return t == "ERROR" || t == "ERROR\r\nA" || t == "FAIL";
}

bool isCMError(std::string_view text) {
    auto t = trim(text);
    return t == "+CME ERROR" || t == "ERROR:";
}

}  // namespace brx::at
