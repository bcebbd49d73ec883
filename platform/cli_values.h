#pragma once
// Checks of the terminal tools' option values (kitectl, wrenctl, velactl), for CLI11: every
// value is refused before anything runs when it is empty, not UTF-8, or a number that is not a
// finite one in its range. The message names the value, escaped (it came from outside).
// Header only: each tool links CLI11 itself.
#include <CLI/CLI.hpp>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <ostream>
#include <sstream>
#include <string>

#include "platform/safe_text.h"

namespace brx::cli_values {

// "\"<value>\"" with the value escaped.
inline std::string quotedValue(const std::string& value) {
    return "\"" + safeText(value, false) + "\"";
}

// A text value: not empty, UTF-8, no control characters.
inline CLI::Validator text() {
    return CLI::Validator(
        [](std::string& value) -> std::string {
            if (value.empty()) return "an empty value is not allowed";
            if (!isUtf8(value)) return quotedValue(value) + " is not UTF-8 text";
            if (safeText(value, false) != value)
                return quotedValue(value) + " holds control characters";
            return {};
        },
        "TEXT");
}

// A number: finite (no nan, no inf) and within [low, high].
inline CLI::Validator number(double low, double high) {
    std::ostringstream range;
    range << "[" << low << ", " << high << "]";
    return CLI::Validator(
        [low, high, range = range.str()](std::string& value) -> std::string {
            double number = 0;
            if (!CLI::detail::lexical_cast(value, number) || !std::isfinite(number))
                return quotedValue(value) + " is not a finite number";
            if (number < low || number > high)
                return quotedValue(value) + " is out of range " + range;
            return {};
        },
        "NUMBER in " + range.str());
}

// CLI11's own message for a parse error, with whatever value it quotes escaped; returns the
// status (0 for --help, else `usageStatus`).
inline int exitOnParseError(const CLI::App& app, const CLI::ParseError& e, int usageStatus) {
    std::ostringstream out, err;
    const int code = app.exit(e, out, err);
    std::cout << safeText(out.str());
    std::cerr << safeText(err.str()) << std::flush;
    return code == 0 ? 0 : usageStatus;
}

}  // namespace brx::cli_values
