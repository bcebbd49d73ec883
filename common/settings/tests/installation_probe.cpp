// Prints what the running copy of this program finds about its installation, as one JSON object:
// the installation test copies it into fake installations and runs it there.
#include <iostream>

#include "common/settings/app_settings.h"
#include "common/settings/global_settings.h"

// The test runs this from inside a fake installation, so ofRunningProgram resolves the copy's own
// path.
int main() {
    using namespace brx;
    const Installation installation = Installation::ofRunningProgram();
    // Wren.app is only the fallback: a program inside a bundle, such as the Updater, reports its
    // own plist, and wrenctl in bin/ gets Wren.app's.
    const auto info = installation.programInfoPlist("Wren.app");
    const Configuration config = Configuration::fromInfoPlist(info);
    // Given the installation, the settings put bundle paths in its folder, while user data stays
    // under the home, as the test checks.
    const WrenGlobalSettings s(config, Folders::current(config.kiteBundleIdentifier), info,
                               installation);
    // The report is one JSON line on stdout; the test parses it from the last line that starts
    // with a brace.
    std::cout << nlohmann::json{{"folder", installation.folder},
                                {"packageManaged", installation.packageManaged},
                                {"version", info.value("CFBundleShortVersionString", "")},
                                {"appSupportDir", s.appSupportDir},
                                {"deviceInfo", s.deviceInfoFileFullPath},
                                {"appSettings", s.appSettingFileFullPath},
                                {"tmp", s.tmpFileRepositoryPath},
                                {"kite", s.KiteFullPath},
                                {"wren", s.WrenFullPath},
                                {"updater", s.WrenUpdaterFullPath},
                                {"wrenVersion", WrenVersion(s)},
                                {"vdmVersion", vdmVersion(s)},
                                {"vsmVersion", vsmVersion(s)}}
                     .dump()
              << "\n";
    return 0;
}
