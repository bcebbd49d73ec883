/*
 * Reads the technical listing that "7za l -slt" prints and decides whether every member may be
 * unpacked. parseArchiveListing skips the header up to the separator line, then groups "key =
 * value" lines into records that end at blank lines, and allows summary lines only between
 * records. unsafeMemberReason judges one record by its path, its link fields and each token of its
 * attribute or mode fields, using the helpers in the unnamed namespace. refusalOfListing runs the
 * two in turn and stops at the first refusal, so every failure comes back as a reason string.
 */
#include "platform/archive_listing.h"

#include <cctype>
#include <cstdlib>
#include <sstream>

namespace brx {

namespace {

constexpr const char* kSeparator = "----------";

// Spaces, tabs and carriage returns are cut from both ends, and text made only of these becomes
// empty, which is how blank lines are found; for example "  ..\r" becomes "..".
std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    const size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// The summary 7za prints after the records ("Warnings: 1", "Errors: 2").
bool isSummaryLine(const std::string& line) {
    // A prefix with nothing after it does not count, and the rest must be all digits, so "Errors:
    // 2" matches while "Errors: " and "Errors: 2 files" do not.
    for (const char* prefix : {"Warnings: ", "Errors: "}) {
        const std::string p = prefix;
        if (line.compare(0, p.size(), p) != 0 || line.size() == p.size()) continue;
        if (line.find_first_not_of("0123456789", p.size()) == std::string::npos) return true;
    }
    return false;
}

// Each slash or backslash ends a part even when that part is empty, so "a//b/" gives "a", "", "b",
// "", and an empty path gives one empty part.
std::vector<std::string> components(const std::string& path) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : path) {
        if (c == '/' || c == '\\') {
            parts.push_back(part);
            part.clear();
        } else {
            part.push_back(c);
        }
    }
    parts.push_back(part);
    return parts;
}

// The checks run in order: empty, a leading separator, any letter followed by ":", then a
// component that trims to "..". So "a/ .. /b" and "a\..\b" are refused, while "a..b" and "..."
// pass.
std::optional<std::string> pathProblem(const std::string& path) {
    if (path.empty()) return "an empty path";
    if (path[0] == '/' || path[0] == '\\') return "an absolute path";
    if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0])))
        return "a drive path";
    for (const auto& part : components(path))
        if (trimmed(part) == "..") return "a \"..\" component";
    return std::nullopt;
}

// "-rw-r--r--", "drwxr-xr-x", "lrwxrwxrwx": the type character, or 0 when `token` is no mode.
char modeType(const std::string& token) {
    // A mode must be exactly ten characters: a type letter from "-dlbcps" followed only by
    // permission letters. Tokens such as "A" or "0x8020" give 0 and are left to the other checks.
    if (token.size() != 10 || std::string("-dlbcps").find(token[0]) == std::string::npos) return 0;
    if (token.find_first_not_of("rwxsStT-", 1) != std::string::npos) return 0;
    return token[0];
}

// Only '-' and 'd' pass; 'l' is reported as a link, and 'b', 'c', 'p' and 's' are reported as
// special files.
std::optional<std::string> typeProblem(char type) {
    if (type == '-' || type == 'd') return std::nullopt;
    if (type == 'l') return "a symbolic link";
    return "a special file";
}

// Numeric attributes: the platform's bits in the low half, and with 0x8000 set the mode of the
// member in the high half.
std::optional<std::string> numericAttributeProblem(const std::string& token) {
    char* end = nullptr;
    // Parsing starts after the "0x". A token with no hex digits or with other characters after
    // them gives no problem. For example, in "0xA1FF8020" the low half has 0x8000 set but neither
    // 0x400 nor 0x40, and the high half 0xA1FF is octal 0120777, whose type bits are 0120000.
    const unsigned long long value = std::strtoull(token.c_str() + 2, &end, 16);
    if (end == token.c_str() + 2 || *end != '\0') return std::nullopt;
    if (value & 0x400) return "a reparse point (link)";
    if (value & 0x40) return "a device";
    if (value & 0x8000) {
        const unsigned type = static_cast<unsigned>(value >> 16) & 0170000;
        if (type == 0120000) return "a symbolic link";
        // Apart from the link type, only zero and the POSIX regular-file (0100000) and directory
        // (0040000) types pass.
        if (type != 0 && type != 0100000 && type != 0040000) return "a special file";
    }
    return std::nullopt;
}

// The letters of the platform attributes ("A", "D", "RHS"; "L" is a reparse point, "d" a device).
std::optional<std::string> letterAttributeProblem(const std::string& token) {
    // A token that holds any character outside this set is not read as letters and passes. Inside
    // the set, the match is case-sensitive, so an uppercase "D" is not taken for the device letter
    // "d".
    if (token.find_first_not_of("RHS8DAdNTsLCOIEV_") != std::string::npos) return std::nullopt;
    if (token.find('L') != std::string::npos) return "a reparse point (link)";
    if (token.find('d') != std::string::npos) return "a device";
    return std::nullopt;
}

// The field is split on whitespace, and each token is tried first as a ten-character mode, then as
// a "0x" number, then as attribute letters. The first token with a problem decides, so "A
// -rw-r--r--" passes and "A lrwxrwxrwx" is a symbolic link.
std::optional<std::string> attributeProblem(const std::string& value) {
    std::istringstream in(value);
    for (std::string token; in >> token;) {
        if (char type = modeType(token)) {
            if (auto problem = typeProblem(type)) return problem;
        } else if (token.size() > 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X')) {
            if (auto problem = numericAttributeProblem(token)) return problem;
        } else if (auto problem = letterAttributeProblem(token)) {
            return problem;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::vector<ArchiveMember>> parseArchiveListing(const std::string& listing,
                                                              std::string& why) {
    std::istringstream in(listing);
    std::string line;
    // The header is read until a line that trims to the separator; without one, the parse fails
    // before any record is read.
    bool started = false;
    while (std::getline(in, line)) {
        if (trimmed(line) == kSeparator) {
            started = true;
            break;
        }
    }
    if (!started) {
        why = "no member records in the listing";
        return std::nullopt;
    }
    std::vector<ArchiveMember> members;
    std::optional<ArchiveMember> current;
    bool summary = false;
    // Between records there is nothing to finish. Otherwise the record needs a "Path" field, which
    // is copied into path before the record is moved into members.
    auto finish = [&]() -> bool {
        if (!current) return true;
        if (!current->fields.count("Path")) {
            why = "a member record without a path";
            return false;
        }
        current->path = current->fields["Path"];
        members.push_back(std::move(*current));
        current.reset();
        return true;
    };
    while (std::getline(in, line)) {
        // Carriage returns are removed so that listings with CRLF line ends parse the same way.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (trimmed(line).empty()) {
            if (!finish()) return std::nullopt;
            continue;
        }
        // Summary lines are accepted only when no record is open. After one has been seen, any
        // later non-blank line that is not a summary fails the parse, so records cannot follow the
        // summary.
        if (!current && isSummaryLine(line)) {
            summary = true;
            continue;
        }
        // The split is at the first " = ", so a value may itself contain " = ". The key is kept
        // untrimmed.
        const size_t eq = line.find(" = ");
        if (eq == std::string::npos || summary) {
            why = "a line that is not part of a member record: \"" + line + "\"";
            return std::nullopt;
        }
        const std::string key = line.substr(0, eq);
        if (!current) current.emplace();
        // A repeated key fails the whole parse instead of overwriting the first value.
        if (current->fields.count(key)) {
            why = "a member record with two \"" + key + "\" lines";
            return std::nullopt;
        }
        current->fields[key] = line.substr(eq + 3);
    }
    // The last record may end with the text rather than with a blank line, so it is finished here.
    if (!finish()) return std::nullopt;
    return members;
}

std::optional<std::string> unsafeMemberReason(const ArchiveMember& member) {
    if (auto problem = pathProblem(member.path)) return problem;
    // A link field counts only when its value is not blank, so an empty "Symbolic Link = " line
    // passes. The reason quotes the value untrimmed.
    for (const char* key : {"Symbolic Link", "Hard Link", "Link"}) {
        auto it = member.fields.find(key);
        if (it != member.fields.end() && !trimmed(it->second).empty())
            return std::string("a link (") + key + " " + it->second + ")";
    }
    // Both fields are checked when present, and a missing one is skipped.
    for (const char* key : {"Attributes", "Mode"}) {
        auto it = member.fields.find(key);
        if (it == member.fields.end()) continue;
        if (auto problem = attributeProblem(it->second)) return problem;
    }
    return std::nullopt;
}

std::optional<std::string> refusalOfListing(const std::string& listing) {
    std::string why;
    auto members = parseArchiveListing(listing, why);
    if (!members) return why;
    // Members are checked in listing order, and the first refusal names its member, for example
    // "\"../x\" is a \"..\" component".
    for (const auto& member : *members)
        if (auto problem = unsafeMemberReason(member))
            return "\"" + member.path + "\" is " + *problem;
    return std::nullopt;
}

}  // namespace brx
