#pragma once
#include <optional>
#include <string>
#include <vector>

#include "platform/bytes.h"

namespace brx {

std::optional<Bytes> readFile(const std::string& path);
// Writes to a temporary file beside the target, syncs it and renames it over the target, so a
// reader sees either the old or the new content, never a half-written file.
bool writeFileAtomically(const std::string& path, const Bytes& data);
bool fileExists(const std::string& path);
bool isDirectory(const std::string& path);
// Creates one folder (not its parents); true when it exists afterwards.
bool makeDirectory(const std::string& path);
bool makeDirectories(const std::string& path);
bool removeTree(const std::string& path);
// The names in a folder, sorted; empty when it can't be read.
std::vector<std::string> sortedFolderEntries(const std::string& folder);
std::string joinPath(const std::string& a, const std::string& b);
std::string lastPathComponent(const std::string& path);
std::string parentPath(const std::string& path);
// A single file or folder name that stays inside the folder it is joined to: not empty, not "." or
// "..", no '/', no control characters.
bool isSafeFileName(const std::string& name);
// A relative path whose every component is a safe file name.
bool isSafeRelativePath(const std::string& path);

}  // namespace brx
