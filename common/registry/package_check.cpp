/*
 * Checks a kept firmware package against the inform answer. The file must exist as a regular file,
 * its size must match "binary_size" when one is given, and its streamed CRC-32 must match
 * "binary_crc" when one is given. The result maps to log words, and removePackage deletes the
 * package together with its ".info".
 */
#include "common/registry/package_check.h"

#include <zlib.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "common/registry/predownload_info.h"

namespace brx::predownload {
namespace {

// A decimal number of the answer (sent as text; a number is taken too).
std::optional<std::uint64_t> answerNumber(const nlohmann::json& answer, const char* key) {
    if (!answer.is_object()) return std::nullopt;
    const auto it = answer.find(key);
    if (it == answer.end()) return std::nullopt;
    // Unsigned JSON numbers are taken as they are; negative or fractional numbers give none.
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    if (!it->is_string()) return std::nullopt;
    const auto text = it->get<std::string>();
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be digits: "", "12a" and "-1" give none.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

PackageCheck checkPackage(const std::string& packagePath, const nlohmann::json& informAnswer) {
    struct stat st {};
    // A directory or other non-regular file counts as Missing.
    if (::stat(packagePath.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return PackageCheck::Missing;
    if (const auto size = answerNumber(informAnswer, "binary_size");
        size && *size != static_cast<std::uint64_t>(st.st_size))
        return PackageCheck::WrongSize;
    const auto expected = answerNumber(informAnswer, "binary_crc");
    // With no usable CRC, a package that passes the size check is taken as Whole without being
    // read.
    if (!expected || *expected > 0xffffffffu) return PackageCheck::Whole;
    std::ifstream in(packagePath, std::ios::binary);
    if (!in) return PackageCheck::Unreadable;
    std::vector<char> buffer(1 << 20);
    uLong crc = crc32_z(0, nullptr, 0);
    // The last partial chunk fails the read but leaves gcount > 0, so it is still counted. A 2.5
    // MiB file takes three updates.
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0)
        crc = crc32_z(crc, reinterpret_cast<const Bytef*>(buffer.data()),
                      static_cast<z_size_t>(in.gcount()));
    // bad() catches real read errors; the fail and eof flags at the end of the file are expected.
    if (in.bad()) return PackageCheck::Unreadable;
    return crc == *expected ? PackageCheck::Whole : PackageCheck::WrongCrc;
}

const char* packageCheckWords(PackageCheck check) {
    switch (check) {
        case PackageCheck::Whole:
            return "whole";
        case PackageCheck::Missing:
            return "missing";
        case PackageCheck::WrongSize:
            return "of the wrong size";
        case PackageCheck::WrongCrc:
            return "damaged (its CRC differs)";
        case PackageCheck::Unreadable:
            return "unreadable";
    }
    // Only reached for a value outside the enum.
    return "";
}

bool removePackage(const std::string& packagePath) {
    bool gone = true;
    for (const auto& path : {packagePath, infoPath(packagePath)})
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) gone = false;
    return gone;
}

}  // namespace brx::predownload
