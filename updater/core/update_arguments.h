#pragma once
#include <optional>
#include <string>
#include <vector>

namespace brx::updater {

// What Wren hands over on the command line: "CALLER:WREN", "MESSAGE:<zip>:<zip>...",
// "MESSAGE2:<version>:<version>...", "MESSAGE3:SILENTMODE" or "MESSAGE3:VERBOSEMODE".
// An argument that was not given stays empty (none); one given with nothing after its prefix is
// an empty text.
struct UpdateArguments {
    std::optional<std::string> caller;
    std::optional<std::string> callerMessage;
    std::optional<std::string> callerMessage2;
    std::optional<std::string> callerMessage3;
    std::vector<std::string> fileNames;  // callerMessage split at ':'
    std::vector<std::string> versions;   // callerMessage2 split at ':' (drives nothing)

    bool allPresent() const { return caller && callerMessage && callerMessage2 && callerMessage3; }
    bool verbose() const { return callerMessage3 && *callerMessage3 == "VERBOSEMODE"; }
};

// Reads the arguments (the program name excluded) and logs each one found ("caller = %s", ...).
// Other arguments are ignored.
UpdateArguments parseUpdateArguments(const std::vector<std::string>& arguments);

// "a:b" -> {"a", "b"}; "" -> {""}; empty pieces are kept.
std::vector<std::string> splitAtColons(const std::string& text);

}  // namespace brx::updater
