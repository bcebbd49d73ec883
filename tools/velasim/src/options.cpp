/*
 * Turns the command-line arguments into an Options value, starting from defaults and filling each
 * field as its flag appears. parseOptions walks the arguments once with two local helpers: one
 * takes the next argument as a flag's value, the other also checks that value as a port number.
 * Any unknown flag or bad value stops parsing at once, sets the error text and yields no value.
 * usageText gives the help text, and defaultStateDir gives the state folder used when --state-dir
 * is absent.
 */
#include "tools/velasim/src/options.h"

#include <unistd.h>

#include <charconv>
#include <cstdlib>

namespace brx::velasim {

const char* usageText() {
    return "usage: velasim [--catalog FILE] [--state-dir DIR] [--http-port N] [--https-port N]\n"
           "               [--auth-key-hex HEX] [--plugin-version V] [--cdn-url URL]\n"
           "               [--app-stage DIR] [--driver-package ZIP] [--app-version TYPE=V]...\n"
           "               [--exit-on-stdin-eof]\n"
           "Serves the firmware server endpoints on 127.0.0.1 over HTTP and HTTPS and prints\n"
           "one JSON line {\"http\",\"https\",\"ca\",\"control\"} once it listens.\n";
}

std::string defaultStateDir() {
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset, so TMPDIR="" gives "/tmp/velasim-<uid>". With
    // TMPDIR=/var/tmp and uid 1000 the result is "/var/tmp/velasim-1000".
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/velasim-" + std::to_string(getuid());
}

std::optional<Options> parseOptions(const std::vector<std::string>& args, std::string* error) {
    Options o;
    // This is set before the loop so that a later --state-dir overwrites it.
    o.stateDir = defaultStateDir();
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // The helper advances the shared index i past the value, so the loop's ++i lands on the
        // next flag. A flag given as the last argument fails with "<flag> needs a value".
        auto value = [&](std::string* out) {
            if (i + 1 >= args.size()) {
                *error = a + " needs a value";
                return false;
            }
            *out = args[++i];
            return true;
        };
        auto port = [&](int* out) {
            std::string v;
            if (!value(&v)) return false;
            int p = -1;
            // from_chars must consume the whole text. "80x" stops short of the end and "70000" is
            // out of range, so both are refused. "0" is accepted and means a free port.
            auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), p);
            if (ec != std::errc() || end != v.data() + v.size() || p < 0 || p > 65535) {
                *error = a + " needs a port number (0: a free port)";
                return false;
            }
            *out = p;
            return true;
        };
        if (a == "--http-port") {
            if (!port(&o.httpPort)) return std::nullopt;
        } else if (a == "--https-port") {
            if (!port(&o.httpsPort)) return std::nullopt;
        } else if (a == "--state-dir") {
            if (!value(&o.stateDir)) return std::nullopt;
        } else if (a == "--catalog") {
            if (!value(&o.catalogPath)) return std::nullopt;
        } else if (a == "--auth-key-hex") {
            if (!value(&o.authKeyHex)) return std::nullopt;
        } else if (a == "--plugin-version") {
            if (!value(&o.pluginVersion)) return std::nullopt;
            // An explicit empty value is refused, because an empty pluginVersion already means the
            // build's default.
            if (o.pluginVersion.empty()) {
                *error = "--plugin-version needs a version";
                return std::nullopt;
            }
        } else if (a == "--app-stage") {
            if (!value(&o.appStageDir)) return std::nullopt;
        } else if (a == "--driver-package") {
            if (!value(&o.driverPackage)) return std::nullopt;
        } else if (a == "--app-version") {
            std::string v;
            if (!value(&v)) return std::nullopt;
            const auto eq = v.find('=');
            // The "=" needs text on both sides, so "=1.0", "APP=" and "APP" are all refused.
            // "APP=1.0=b" splits at the first "=" into type "APP" and version "1.0=b".
            if (eq == std::string::npos || eq == 0 || eq + 1 == v.size()) {
                *error = "--app-version needs TYPE=VERSION";
                return std::nullopt;
            }
            // Repeated flags append in order, and the same type given twice is kept twice.
            o.appVersions.emplace_back(v.substr(0, eq), v.substr(eq + 1));
        } else if (a == "--cdn-url") {
            if (!value(&o.cdnUrl)) return std::nullopt;
            while (!o.cdnUrl.empty() && o.cdnUrl.back() == '/') o.cdnUrl.pop_back();
            if (o.cdnUrl.rfind("http://", 0) != 0 && o.cdnUrl.rfind("https://", 0) != 0) {
                *error = "--cdn-url needs an http:// or https:// URL";
                return std::nullopt;
            }
        } else if (a == "--exit-on-stdin-eof") {
            o.exitOnStdinEof = true;
        } else if (a == "--help" || a == "-h") {
            // Help only sets a flag; parsing goes on, so a later bad option still fails.
            o.help = true;
        } else {
            *error = "unknown option " + a;
            return std::nullopt;
        }
    }
    // Fields whose flags were not given keep their defaults.
    return o;
}

}  // namespace brx::velasim
