#pragma once
#include <string>
#include <vector>

namespace brx {

// velactl's phone subcommands (args[0] is the subcommand):
//   devices                              matching phones, one JSON line each
//   identity <location id|callout path>  the phone's identity over AT, as JSON
//   watch [seconds]                      USB arrivals and removals as JSON lines
//   eject <volume path|location id>      unmount and eject a phone's CD-ROM volume
//   mtp ...                              MTP subcommands (velactl_mtp.h)
// Returns 0 on success, 1 on failure, 2 for an unknown subcommand or bad arguments.
int velactlDeviceCommand(const std::vector<std::string>& args);

}  // namespace brx
