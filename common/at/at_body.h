#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace brx::at {

// The body of an answer shaped echo, body, OK (also with the body glued to the echo line). The
// answer is split at "\r\n" whatever `delimeter` says; false when the shape doesn't fit.
bool getBodyString(std::string_view answer, std::string_view sentATCommand,
                   std::string_view delimeter, std::string& bodyString);

// The answer after the first occurrence of the command (the whole answer when it doesn't occur),
// trimmed.
std::optional<std::string> removeEcho(std::string_view atCommand, std::string_view atString);
std::optional<std::string> removeATCommand(std::string_view atString, std::string_view atCommand);
// The answer without its first command-length characters when it is longer than the command.
std::string removeOBEXAnswerCRLF(std::string_view answer, std::string_view atCommand);
// The last-but-one line of an answer split at "\r\n"; none with fewer than two lines.
std::optional<std::string> CheckingAnswerATE0(std::string_view answer);

}  // namespace brx::at
