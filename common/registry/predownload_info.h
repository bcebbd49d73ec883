#pragma once
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace brx {

// The information file beside a downloaded firmware package ("<package>.info"), shared by Kite's
// cache and Wren's background download: the encrypted keyed archive of
// {"curVersion": [current versions the package upgrades], "latestVersion": its version}.
// "curVersion" may also be one string (older writers).
namespace predownload {

std::string infoPath(const std::string& packagePath);  // + ".info"

// The dictionary, none when the file is missing or does not decrypt or unarchive to one.
std::optional<nlohmann::json> readInfo(const std::string& infoFilePath);
// Replaced atomically: a crash while saving leaves the previous list, never a cut-off one.
bool writeInfo(const std::string& infoFilePath, const nlohmann::json& info);
// {"curVersion": curVersions, "latestVersion": latestVersion}.
nlohmann::json makeInfo(const std::vector<std::string>& curVersions,
                        const std::string& latestVersion);
// The file reads, lists `curVersion` (one string equal to it, or an array holding it), and the
// package it describes (the path without ".info") exists.
bool verifyDownloadInfo(const std::string& infoFilePath, const std::string& curVersion);
std::optional<std::string> latestVersion(const std::string& infoFilePath);

}  // namespace predownload
}  // namespace brx
