// kitectl: Kite's flows on a terminal.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdlib>
#include <iostream>
#include <string>

#include "kite/cli/kitectl_run.h"
#include "phonedock/backup_format.h"
#include "platform/cli_values.h"
#include "platform/file_util.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/plist.h"
#include "platform/run_log.h"

using namespace brx;
using namespace brx::kite::cli;

namespace {

// In a build tree the program is <build>/bin/kitectl with the staged bundles in
// <build>/stage/Brellix Software Update; installed it is <prefix>/bin/kitectl beside
// <prefix>/Kite.app and the plugin bundles.
std::string defaultBundlesDir() {
    // Two parentPath calls climb from the program past bin: /opt/x/bin/kitectl gives /opt/x.
    const auto above = parentPath(parentPath(executablePath()));
    const auto staged = joinPath(joinPath(above, "stage"), "Brellix Software Update");
    // When both places hold Kite.app, the staged folder wins.
    if (isDirectory(joinPath(staged, "Kite.app"))) return staged;
    if (isDirectory(joinPath(above, "Kite.app"))) return above;
    return staged;  // named in the error when neither is there
}

// Kite's version from its bundle, else the project's.
std::string versionOf(const std::string& bundlesDir) {
    const auto info = readPlistFile(joinPath(bundlesDir, "Kite.app/Contents/Info.plist"));
    // A missing or unreadable plist, or one that is not a dictionary, falls back to the version
    // compiled in.
    if (!info || !info->is_object()) return BRX_PROJECT_VERSION;
    const auto it = info->find("CFBundleShortVersionString");
    // A key holding something other than a string also falls back.
    if (it != info->end() && it->is_string()) return it->get<std::string>();
    return BRX_PROJECT_VERSION;
}

// --backup: each item one of the kinds of data a backup knows ("photos" for "photo" is a typo,
// not a copy that failed: it must never let a repair erase the phone).
CLI::Validator backupItemNames() {
    // Following CLI11's convention, the lambda returns an empty string to accept the value and a
    // message to reject it; the value is not changed.
    return CLI::Validator(
        [](std::string& value) -> std::string {
            // The known names are listed only for the error message, joined like "photo, music".
            std::string known;
            for (const auto& c : dock::backupCategories())
                known += std::string(known.empty() ? "" : ", ") + c.name;
            size_t start = 0;
            for (;;) {
                const auto end = value.find(',', start);
                // With npos as the length, substr takes the rest. For "photo,music" the first pass
                // takes "photo" (end 5), then start 6, then "music" with end npos, which accepts.
                const auto item = value.substr(start, end == std::string::npos ? end : end - start);
                // Catches "photo,", ",photo" and "photo,,music". The returned message is what the
                // bad-input test expects on standard error.
                if (item.empty()) return "an empty item in " + cli_values::quotedValue(value);
                if (!dock::categoryByName(item))
                    return "unknown item " + cli_values::quotedValue(item) + " (known: " + known + ")";
                if (end == std::string::npos) return {};
                start = end + 1;
            }
        },
        "ITEMS");
}

}  // namespace

int main(int argc, char** argv) {
    KitectlOptions options;
    // Set before parsing, so --bundles replaces it and --version reads the chosen folder.
    options.bundlesDir = defaultBundlesDir();
    std::string logFile;
    bool verbose = false, debug = false, version = false;

    CLI::App app{"kitectl: Kite, the firmware-upgrade assistant, on a terminal.", "kitectl"};
    app.get_formatter()->column_width(30);
    app.add_option("command", options.command,
                   "devices: list the phones Kite offers\n"
                   "check: the newest firmware of each listed phone\n"
                   "upgrade: upgrade the phone, wait for it to come back and read its version\n"
                   "repair: repair the phone (erases it; needs --allow-erase)")
        ->check(CLI::IsMember({"devices", "check", "upgrade", "repair"}));
    // text() rejects empty, non-UTF-8 and control-character values, as the bad-input test rows
    // show.
    app.add_option("--location", options.location, "the phone (default: the only one listed)")
        ->check(cli_values::text());
    app.add_option("--bundles", options.bundlesDir,
                   "folder with VELASRV.bundle, VELADEV.bundle and Kite.app (default: the staged "
                   "or installed one beside this program)")
        ->check(cli_values::text());
    app.add_flag("--json", options.json, "one JSON object per line on standard output");
    app.add_flag("--yes", options.yes,
                 "answer every question that erases nothing with its default");
    app.add_flag("--allow-erase", options.allowErase,
                 "repair: the go-ahead to erase the phone (without it repair stops before)");
    app.add_flag("--restore", options.restore,
                 "put a phone's backup back, also one whose restore did not finish (--yes "
                 "leaves such a restore alone)");
    app.add_flag("--continue-without-failed", options.continueWithoutFailed,
                 "repair: with --allow-erase, erase even when some chosen categories could not "
                 "be backed up (without it such a repair stops before the erase)");
    // The range check also refuses "nan" and "inf" as not finite, and "1e6" as out of range.
    app.add_option("--settle", options.settleSeconds,
                   "seconds to wait for phones to be reported (default 8)")
        ->check(cli_values::number(0, 3600));
    app.add_option("--reboot-wait", options.rebootWait,
                   "seconds to wait for the written phone to come back (default 600)")
        ->check(cli_values::number(0, 86400));
    app.add_option("--retry-pause-scale", options.retryPauseScale,
                   "multiply the pauses before a broken-off download is tried again (5, 15 "
                   "and 45 s) by F (default 1)")
        ->check(cli_values::number(0, 100))
        ->type_name("F");
    // Kept apart so that options.backupItems stays nullopt unless --backup appeared; an empty
    // string would not tell the two cases apart.
    std::string backupItems;
    auto* backup = app.add_option("--backup", backupItems,
                                  "repair: back up these items first (comma-separated, e.g. "
                                  "photo,music)")
                      ->check(cli_values::text())
                      ->check(backupItemNames());
    auto* noBackup = app.add_flag("--no-backup", options.noBackup, "repair: skip the backup");
    // Giving both --backup and --no-backup is a parse error and ends with kExitUsage.
    backup->excludes(noBackup);
    app.add_option("--log", logFile,
                   "write the log to FILE (default: a new file per run in "
                   "$XDG_STATE_HOME/BRXSoftwareUpdate/logs)")
        ->check(cli_values::text());
    app.add_flag("--verbose", verbose, "copy the log to standard error");
    app.add_flag("--debug", debug, "log encrypted blobs and whole server messages too");
    app.add_flag("--version", version, "print the version and exit");
    app.footer(exitStatusText());
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11 also signals --help through a ParseError, so help output is produced on this path
        // too.
        return cli_values::exitOnParseError(app, e, kExitUsage);
    }
    if (backup->count()) options.backupItems = backupItems;
    // Checked before the command and before the log opens, so `kitectl --version` needs no command
    // and writes no log.
    if (version) {
        std::cout << "kitectl " << versionOf(options.bundlesDir) << std::endl;
        return kExitDone;
    }
    // The positional is optional to CLI11, so a missing command is caught here with the usage
    // status.
    if (options.command.empty()) {
        std::cerr << "kitectl: a command is needed: devices, check, upgrade or repair\n"
                  << "Run with --help for more information." << std::endl;
        return kExitUsage;
    }
    // Prompts need a terminal to read from and one to write to; redrawing the bar needs only
    // standard output.
    options.interactive = ::isatty(STDIN_FILENO) && ::isatty(STDOUT_FILENO);
    options.redrawBar = ::isatty(STDOUT_FILENO);

    std::string error;
    options.logFile = openRunLog({"kitectl", logFile, verbose, debug}, error);
    if (!error.empty()) {
        std::cerr << "kitectl: " << error << std::endl;
        // A log named with --log that cannot be opened is a usage error; if the default log fails,
        // the run only warns and goes on.
        if (!logFile.empty()) return kExitUsage;  // the file the user named
    }
    // Written after openRunLog so the first line lands in this run's log.
    logf("kitectl %s: %s", versionOf(options.bundlesDir).c_str(), options.command.c_str());
    return runKitectl(options);
}
