/*
 * Takes modem answers apart by lines and echoes. getBodyString checks for the echo, body and
 * status shape, and the other helpers cut an echoed command or a command-length prefix off the
 * text and trim what is left.
 */
#include "common/at/at_body.h"

#include <vector>

#include "common/at/at_text.h"

namespace brx::at {

bool getBodyString(std::string_view answer, std::string_view sentATCommand, std::string_view,
                   std::string& bodyString) {
    std::vector<std::string> lines;
    // Empty pieces are dropped, so "AT+X\r\n\r\n+X:1\r\n\r\nOK" gives the three lines AT+X, +X:1
    // and OK.
    for (auto& line : split(answer, "\r\n")) {
        if (!line.empty()) lines.push_back(line);
    }
    if (lines.empty()) return false;
    if (trim(lines[0]) != sentATCommand) {
        if (sentATCommand.empty() || !startsWith(lines[0], sentATCommand)) return false;
        // Echo and body arrived on one line.
        std::string rest = lines[0].substr(sentATCommand.size());
        // For example, with the command "AT+X", the line "AT+X+X:1" becomes "+X:1" behind a
        // restored "AT+X" line, so lines[1] and lines[2] mean the same in both shapes.
        lines[0] = rest;
        lines.insert(lines.begin(), std::string(sentATCommand));
    }
    if (lines.size() < 3) return false;
    auto status = trim(lines[2]);
    if (status != "OK" && status != "#OK#") return false;
    bodyString = trim(lines[1]);
    return true;
}

std::optional<std::string> removeEcho(std::string_view atCommand, std::string_view atString) {
    if (atCommand.empty()) return trim(atString);
    auto pieces = split(atString, atCommand);
    if (pieces.size() == 1) return trim(pieces[0]);
    return trim(pieces[1]);
}

std::optional<std::string> removeATCommand(std::string_view atString, std::string_view atCommand) {
    return removeEcho(atCommand, atString);
}

std::string removeOBEXAnswerCRLF(std::string_view answer, std::string_view atCommand) {
    if (answer.size() > atCommand.size()) return trim(answer.substr(atCommand.size()));
    return trim(answer);
}

std::optional<std::string> CheckingAnswerATE0(std::string_view answer) {
    auto lines = split(answer, "\r\n");
    if (lines.size() < 2) return std::nullopt;
    // The last piece is the empty one after a closing "\r\n" when there is one, so "AT\r\nOK\r\n"
    // gives "OK".
    return lines[lines.size() - 2];
}

}  // namespace brx::at
