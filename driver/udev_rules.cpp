/*
 * Reads and checks udev rules texts. The driver version comes from a header comment line, which
 * can be read from a text, from a file, or from the first versioned "*.rules" file of a folder in
 * name order. udevRulesProblem checks each line as comma-separated pairs against one pattern, then
 * checks that every GOTO target has a LABEL somewhere in the text. usbIdHex formats an id as sysfs
 * shows it.
 */
#include "driver/udev_rules.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <vector>

#include "platform/file_util.h"

namespace brx::driver {

namespace {

// Also strips '\r', so files with CRLF line ends parse like LF ones. An all-blank line gives an
// empty string.
std::string trimmed(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    const auto last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
}

}  // namespace

std::optional<std::string> driverVersionOf(const std::string& rulesText) {
    std::istringstream in(rulesText);
    const std::string tag = kDriverVersionTag;
    for (std::string line; std::getline(in, line);) {
        // rfind at position 0 is a prefix test. A tag line with an empty value is skipped, so a
        // later tag line can still supply the version.
        if (line.rfind(tag, 0) != 0) continue;
        auto version = trimmed(line.substr(tag.size()));
        if (!version.empty()) return version;
    }
    return std::nullopt;
}

std::optional<std::string> readDriverVersion(const std::string& rulesPath) {
    const auto bytes = readFile(rulesPath);
    if (!bytes) return std::nullopt;
    return driverVersionOf(std::string(bytes->begin(), bytes->end()));
}

std::optional<std::string> findInstalledDriverVersion(const std::string& rulesDir) {
    std::error_code ec;
    std::vector<std::filesystem::path> rules;
    // The error_code overload makes a missing or unreadable folder yield no entries instead of
    // throwing.
    for (const auto& entry : std::filesystem::directory_iterator(rulesDir, ec))
        if (entry.path().extension() == ".rules") rules.push_back(entry.path());
    // Sorting makes "60-x.rules" come before "70-y.rules", so the first versioned file by name
    // wins.
    std::sort(rules.begin(), rules.end());
    for (const auto& path : rules)
        if (auto version = readDriverVersion(path.string())) return version;
    return std::nullopt;
}

std::string udevRulesProblem(const std::string& rulesText) {
    // One pair: KEY, optional {attribute}, operator, double-quoted value without quotes inside.
    static const std::regex pair(
        R"re(^\s*([A-Z_]+)(\{[^{}"]+\})?(==|!=|\+=|-=|:=|=)"([^"]*)"\s*$)re");
    std::istringstream in(rulesText);
    std::set<std::string> labels, gotos;
    // Comment and blank lines are counted too, so the line numbers in messages match the file.
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        const auto text = trimmed(line);
        if (text.empty() || text[0] == '#') continue;
        // Checked before splitting because getline yields no empty last field for "a,". Without
        // this check, a trailing comma would go unnoticed.
        if (text.back() == ',') return "line " + std::to_string(number) + ": ends with a comma";
        std::istringstream fields(text);
        bool hasAssignment = false;
        for (std::string field; std::getline(fields, field, ',');) {
            std::smatch m;
            if (!std::regex_match(field, m, pair))
                return "line " + std::to_string(number) + ": not a rule pair: " + trimmed(field);
            // Any operator other than a match ("==" or "!=") counts as an assignment.
            if (m[3] != "==" && m[3] != "!=") hasAssignment = true;
            if (m[1] == "LABEL") labels.insert(m[4]);
            if (m[1] == "GOTO") gotos.insert(m[4]);
        }
        if (!hasAssignment)
            return "line " + std::to_string(number) + ": a rule that assigns nothing";
    }
    // Labels are gathered over the whole text first, so a GOTO may jump forward to a later LABEL.
    for (const auto& target : gotos)
        if (!labels.count(target)) return "GOTO \"" + target + "\" has no LABEL";
    return {};
}

std::string usbIdHex(int id) {
    char text[8];
    // Masking keeps at most four digits: 0x11234 gives "1234", and -1 gives "ffff".
    std::snprintf(text, sizeof text, "%04x", static_cast<unsigned>(id) & 0xffffu);
    return text;
}

}  // namespace brx::driver
