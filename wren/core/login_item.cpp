#include "wren/core/login_item.h"

#include <cstdlib>
#include <filesystem>

#include "platform/file_util.h"
#include "platform/log.h"

namespace brx::wren {

namespace fs = std::filesystem;

std::string autostartDirectory() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && *config == '/') return joinPath(config, "autostart");
    const char* home = std::getenv("HOME");
    return joinPath(joinPath(home ? home : "", ".config"), "autostart");
}

namespace {

// An Exec argument: quoted, with the characters the desktop entry format reserves escaped; the
// backslash is then escaped once more as the file's string values require.
std::string quoteExecArgument(const std::string& arg) {
    std::string execLevel = "\"";
    for (char c : arg) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') execLevel += '\\';
        execLevel += c;
        if (c == '%') execLevel += '%';
    }
    execLevel += '"';
    std::string fileLevel;
    for (char c : execLevel) {
        if (c == '\\') fileLevel += '\\';
        fileLevel += c;
    }
    return fileLevel;
}

bool samePlace(const std::string& a, const std::string& b) {
    std::error_code ec1, ec2;
    const auto ca = fs::weakly_canonical(a, ec1), cb = fs::weakly_canonical(b, ec2);
    if (ec1 || ec2) return false;
    return ca.lexically_normal() == cb.lexically_normal();
}

}  // namespace

std::string loginItemEntry(const std::string& executable) {
    // TryExec is a plain string value: only the backslash is escaped.
    std::string tryExec;
    for (char c : executable) {
        if (c == '\\') tryExec += '\\';
        tryExec += c;
    }
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Wren\n"
           "TryExec=" +
           tryExec +
           "\n"
           "Exec=" +
           quoteExecArgument(executable) +
           "\n"
           "NoDisplay=true\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

bool addLoginItem(const std::string& installedPath, const std::string& bundlePath,
                  const std::string& executable, const std::string& autostartDir,
                  const std::string& name) {
    if (bundlePath.empty() || !samePlace(installedPath, bundlePath)) return false;
    // A line break or other control character would end the entry's line early.
    for (unsigned char c : executable)
        if (c < 0x20 || c == 0x7f) return false;
    std::error_code ec;
    fs::create_directories(autostartDir, ec);
    const std::string path = joinPath(autostartDir, name + ".desktop");
    // Written once: an entry there is the user's (or the desktop's) choice, "Hidden=true" or an
    // edited line included, and stays as it is.
    if (fs::symlink_status(path, ec).type() != fs::file_type::not_found) return false;
    // The entry of earlier versions carried another name: it moves to the shared one, kept as
    // the user left it, so one login never starts Wren twice.
    const std::string legacy = joinPath(autostartDir, std::string(kLegacyLoginItemName) + ".desktop");
    if (legacy != path && fs::is_regular_file(legacy, ec)) {
        fs::rename(legacy, path, ec);
        if (!ec) {
            logf("login item %s renamed to %s", legacy.c_str(), path.c_str());
            return false;
        }
    }
    const std::string text = loginItemEntry(executable);
    if (!writeFileAtomically(path, Bytes(text.begin(), text.end()))) {
        logf("login item not written: %s", path.c_str());
        return false;
    }
    return true;
}

}  // namespace brx::wren
