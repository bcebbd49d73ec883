#pragma once
#include <string>
#include <vector>

namespace brx {

// velactl's MTP subcommands (args[0] is "mtp"), one JSON line per result:
//   mtp devices [--usb]                   the phones with an MTP interface
//   mtp info <location> [--usb]           device information and the maker's extension
//   mtp storages <location> [--usb]       storages and the disk information
//   mtp files <location> <path> [--usb]   the files of a folder ("/<model>/Phone/DCIM/Camera")
//   mtp get <location> <path> <file> [--usb]   copy a file from the phone
//   mtp profile <location> [--usb]        ask for the profile, cache it, print the identity
// --usb takes the real bus (libusb) even when BRX_SYSFS_ROOT points at phonesim.
// Returns 0 on success, 1 on failure, 2 for bad arguments.
int velactlMtpCommand(const std::vector<std::string>& args);

}  // namespace brx
