/*
 * Resolves per-user folders from the environment with fallbacks, and the running executable's path
 * through /proc.
 */
#include "platform/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform/file_util.h"

namespace brx {

std::string homeDirectory() {
    // An empty HOME counts as unset; the password database comes next, then the root folder.
    if (const char* h = std::getenv("HOME"); h && *h) return h;
    if (passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/";
}

static std::string xdg(const char* var, const char* fallback) {
    // Only an absolute value is used; a relative or empty one falls back to the home-relative
    // default, e.g. ~/.config.
    if (const char* v = std::getenv(var); v && *v == '/') return v;
    return joinPath(homeDirectory(), fallback);
}

std::string configHome() {
    return xdg("XDG_CONFIG_HOME", ".config");
}
std::string dataHome() {
    return xdg("XDG_DATA_HOME", ".local/share");
}

std::string preferencesFilePath(const std::string& bundleIdentifier) {
    return joinPath(configHome(), bundleIdentifier + ".plist");
}

std::string executablePath() {
    std::vector<char> buf(4096);
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0) return {};
    return std::string(buf.data(), static_cast<size_t>(n));
}

}  // namespace brx
