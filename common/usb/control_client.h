#pragma once
#include <optional>
#include <string>
#include <vector>

namespace brx {

// One exchange with phonesim's control socket: sends a command line and returns the reply lines
// before the final "OK"; none when the socket can't be reached or the reply is "ERR ...".
// Gives up after `timeout` seconds.
std::optional<std::vector<std::string>> phonesimControl(const std::string& socketPath,
                                                        const std::string& command,
                                                        double timeout = 5.0);

}  // namespace brx
