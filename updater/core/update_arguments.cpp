/*
 * Turns the updater's command-line arguments into an UpdateArguments: each recognised prefix fills
 * its optional field, then the file and version lists are split out of the two message fields.
 */
#include "updater/core/update_arguments.h"

#include "platform/log.h"

namespace brx::updater {

std::vector<std::string> splitAtColons(const std::string& text) {
    std::vector<std::string> pieces;
    std::string::size_type start = 0;
    for (;;) {
        const auto colon = text.find(':', start);
        if (colon == std::string::npos) {
            // The piece after the last colon is always kept, so "a:" gives {"a", ""}.
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, colon - start));
        start = colon + 1;
    }
}

namespace {

bool takePrefixed(const std::string& argument, const std::string& prefix,
                  std::optional<std::string>& into) {
    // compare clips to the argument's length, so a shorter argument just fails to match; on no
    // match `into` is left untouched.
    if (argument.compare(0, prefix.size(), prefix) != 0) return false;
    into = argument.substr(prefix.size());
    return true;
}

}  // namespace

UpdateArguments parseUpdateArguments(const std::vector<std::string>& arguments) {
    UpdateArguments a;
    // A repeated prefix overwrites the earlier value; "MESSAGE2:x" never matches "MESSAGE:", since
    // their eighth characters differ.
    for (const auto& arg : arguments) {
        if (takePrefixed(arg, "CALLER:", a.caller)) {
            logf("caller = %s", a.caller->c_str());
        } else if (takePrefixed(arg, "MESSAGE:", a.callerMessage)) {
            logf("caller Message= %s", a.callerMessage->c_str());
        } else if (takePrefixed(arg, "MESSAGE2:", a.callerMessage2)) {
            logf("caller Message2= %s", a.callerMessage2->c_str());
        } else if (takePrefixed(arg, "MESSAGE3:", a.callerMessage3)) {
            logf("caller Message3= %s", a.callerMessage3->c_str());
        }
    }
    // Left empty when MESSAGE was absent; "MESSAGE:" alone gives one empty name.
    if (a.callerMessage) a.fileNames = splitAtColons(*a.callerMessage);
    if (a.callerMessage2) a.versions = splitAtColons(*a.callerMessage2);
    return a;
}

}  // namespace brx::updater
