#pragma once
#include <string>
#include <vector>

namespace brx {

// velactl's connection-service subcommands (args[0] is "dock"), one JSON line per result:
//   dock watch [--seconds N]                    connection reports as they come
//   dock info <location>                        device information, MTP serial mode
//   dock battery <location>                     battery level and voltage
//   dock space <location> [disk index]          free bytes of a storage (0: internal)
//   dock offers <location>                      the categories the phone can back up
//   dock backup <location> <folder> <item>...   back up items ("phonebook", "photo", ...)
//   dock restore <location> <folder> [num...]   restore items (default: all in the folder)
//   dock vela <location>                        switch the phone to download mode
// Options: --progress draws backup and restore progress as a bar on standard error;
// --plist FILE takes the service's configuration (default <build>/phonedock/PhoneDock.plist);
// --data DIR keeps the backup list there (backup records, restore lists it).
// Returns 0 on success, 1 on failure, 2 for bad arguments.
int velactlDockCommand(const std::vector<std::string>& args);

}  // namespace brx
