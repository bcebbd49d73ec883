#pragma once
#include <optional>
#include <string>
#include <vector>

#include "platform/bytes.h"

namespace brx {

std::optional<Bytes> readFile(const std::string& path);
// Writes to a temporary file beside the target, syncs it and renames it over the target, so a
// reader sees either the old or the new content, never a half-written or missing file, even when
// the process dies while writing. On failure the target is untouched and no temporary file stays.
bool writeFileAtomically(const std::string& path, const Bytes& data);
// The same for a file that must not exist yet: false with errno EEXIST when the path is taken
// (checked and created in one step, so two writers never replace each other's file).
bool writeNewFileAtomically(const std::string& path, const Bytes& data);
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
