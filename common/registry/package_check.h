#pragma once
#include <nlohmann/json.hpp>
#include <string>

namespace brx::predownload {

// Whether a downloaded firmware package kept for later (Kite's cache, Wren's pre-download) is
// still the file the server described: its size is the inform answer's "binary_size" and its
// CRC-32 the answer's "binary_crc" (each checked when the answer gives it). Kite and Wren check a
// kept package the same way before they take it as downloaded; a package that fails is removed
// with its ".info", so that it is downloaded again instead of failing every upgrade.
enum class PackageCheck { Whole, Missing, WrongSize, WrongCrc, Unreadable };

// Reads the whole file when the answer has a CRC (run it off the main thread).
PackageCheck checkPackage(const std::string& packagePath, const nlohmann::json& informAnswer);
// "missing", "of the wrong size", ... for the log.
const char* packageCheckWords(PackageCheck check);
// Removes the package and its ".info"; true when neither is left.
bool removePackage(const std::string& packagePath);

}  // namespace brx::predownload
