#pragma once
#include <nlohmann/json.hpp>
#include <string>

#include "vela/dev/event_sink.h"
#include "vela/dev/file_list.h"

namespace brx {

class Clock;

struct UnzipSettings {
    std::string archiver;       // the 7za program
    double pollInterval = 1.0;  // seconds between progress polls (on the clock)
    int maxPolls = 600;         // then the archiver is killed and the unpack fails
};

// The 7za to run: "7za" in the device plugin bundle's Resources, else the one on the PATH.
std::string findArchiver(const std::string& bundlePath);

// The mark (an empty file) of an unpack folder made by the plugin; only such a folder is ever
// replaced or removed by it.
inline constexpr const char* kUnpackFolderMark = ".veladev-unpacked";
bool isOwnUnpackFolder(const std::string& folder);
// Removes the folder only when it carries the plugin's mark.
bool removeOwnUnpackFolder(const std::string& folder);

// Unpacks the archive into `outPath` and classifies the unpacked images, polling with event 34.
// The archive is listed first ("7za l -slt"); a member with an absolute path, a ".." component,
// a link or special type refuses the whole archive before anything is written. The archiver
// extracts ("7za x <archive> -o<folder> -y") into a new marked folder beside `outPath`, which is
// checked for links and then moved into place; a folder already at `outPath` is replaced only when
// it carries the mark, anything else there fails the unpack and is left alone.
// Any failure raises event 18 once (the archiver's status, or -1) and returns an empty list.
FileList unzipFirmwareFile(const std::string& archivePath, const std::string& outPath,
                           const nlohmann::json& binaryInfo, bool factoryBinary,
                           const UnzipSettings& settings, const EventSink& emit, Clock& clock);

}  // namespace brx
