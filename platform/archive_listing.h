#pragma once
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace brx {

// One member of an archive as "7za l -slt" describes it: its "Path" and every other field of its
// record ("Attributes", "Mode", "Symbolic Link", "Hard Link", ...).
struct ArchiveMember {
    std::string path;
    std::map<std::string, std::string> fields;
};

// The member records of a "7za l -slt" listing (the records after the "----------" line). None,
// with the reason in `why`, when the text does not have that shape: no separator, a record without
// a path, or a line that is not "key = value" (a member name with a line break in it would hide
// the rest of the name on such a line).
std::optional<std::vector<ArchiveMember>> parseArchiveListing(const std::string& listing,
                                                              std::string& why);

// Why the member must not be unpacked, or none when it is a plain file or folder that stays inside
// the unpack folder. Refused: an empty or absolute path (also "\" and drive letters), a ".."
// component (with "/" or "\" as separators), a link (symbolic or hard: a link field with a value,
// an "l" type in the attributes or mode, or a link type in numeric attributes), and any other
// special file (device, pipe, socket).
std::optional<std::string> unsafeMemberReason(const ArchiveMember& member);

// Parses and checks a whole listing: none when every member is safe to unpack, else the reason
// for the first refusal (naming the member).
std::optional<std::string> refusalOfListing(const std::string& listing);

}  // namespace brx
