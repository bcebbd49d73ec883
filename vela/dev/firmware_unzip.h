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

// Runs "7za x <archive> -o<folder> -y", polling with event 34, and classifies the unpacked images.
// Any failure raises event 18 once and returns an empty list.
FileList unzipFirmwareFile(const std::string& archivePath, const std::string& outPath,
                           const nlohmann::json& binaryInfo, bool factoryBinary,
                           const UnzipSettings& settings, const EventSink& emit, Clock& clock);

}  // namespace brx
