#pragma once
#include <optional>
#include <string>
#include <vector>

namespace brx {

// One exchange with phonesim's control socket: sends a command line and returns the reply lines
// before the final "OK"; none when the socket can't be reached or the reply is "ERR ..." (the text
// after "ERR " then goes to `error` when given). Gives up after `timeout` seconds.
std::optional<std::vector<std::string>> phonesimControl(const std::string& socketPath,
                                                        const std::string& command,
                                                        double timeout = 5.0,
                                                        std::string* error = nullptr);

}  // namespace brx
