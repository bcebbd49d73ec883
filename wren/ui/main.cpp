// Wren: the resident agent in the desktop's tray.
#include <QApplication>
#include <QFileInfo>
#include <memory>

#include "common/settings/configuration.h"
#include "platform/file_util.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/plist.h"
#include "platform/qt/qt_main_thread.h"
#include "platform/qt/single_instance.h"
#include "platform/qt/termination_signals.h"
#include "platform/workspace.h"
#include "wren/core/login_item.h"
#include "wren/l10n/wren_strings.h"
#include "wren/ui/firmware_windows.h"
#include "wren/ui/install_windows.h"
#include "wren/ui/wren_runtime.h"
#include "wren/ui/wren_tray.h"
#include "updater/core/package_installer.h"
#include "common/settings/folders.h"

using namespace brx;
using namespace brx::wren;

int main(int argc, char** argv) {
    // Logout's SIGTERM ends the event loop, so the shut-down below runs (before Qt's threads).
    blockTerminationSignals();
    QApplication app(argc, argv);
    TerminationSignals terminationSignals;
    QApplication::setQuitOnLastWindowClosed(false);
    QtMainThread main;

    const std::string exe = executablePath();
    const std::string bundle = enclosingBundle(exe);
    const auto info = runningProgramInfoPlist();
    const std::string name = info.value("CFBundleName", std::string("Wren"));
    logf(">> Wren version = %s", info.value("CFBundleShortVersionString", std::string()).c_str());
    QApplication::setApplicationName(QString::fromStdString(name));

    // One Wren per user session: a later start (the menu, a second autostart entry, the phone's
    // installer) hands its arguments to the running one and ends.
    std::vector<std::string> arguments(argv + 1, argv + argc);
    const auto config = Configuration::fromInfoPlist(info);
    // An update of the user's installation cut short (Wren Updater killed, the machine off) is
    // rolled back whole before anything runs, by whichever program starts first.
    updater::recoverInterruptedInstalls(Folders::current(config.kiteBundleIdentifier).appSupportDir);
    SingleInstance single(config.wrenBundleIdentifier);
    if (!single.acquire()) {
        const bool delivered = single.sendToPrimary(arguments);
        logf("Wren is running already; %s",
             delivered ? "the start was handed over" : "it did not answer");
        return delivered ? 0 : 1;
    }

    WrenStrings strings;
    strings.loadFromApp(bundle);
    ui::FirmwareWindows windows(strings, name);

    WrenRuntime::Options options;
    options.main = &main;
    options.screens = &windows;
    options.arguments = arguments;
    options.terminate = [&main] { main.post([] { QApplication::quit(); }); };
    ui::TrayInstallers installers(main, strings, name);
    installers.wireInto(options);
    auto runtime = std::make_unique<WrenRuntime>(options);
    installers.attach(*runtime);
    windows.setCancelHandler([&runtime] { runtime->cancelDownload(); });
    single.setHandler(
        [&runtime](const std::vector<std::string>& args) { runtime->anotherLaunch(args); });

    // Started at login only from the per-user installed copy; a build tree's copy never registers
    // itself, and the system package's entry is in /etc/xdg/autostart under the same name.
    addLoginItem(joinPath(runtime->settings().appSupportDir, "Wren.app"), bundle, exe,
                 autostartDirectory(), runtime->configuration().wrenBundleIdentifier);

    const QString icon = QString::fromStdString(joinPath(
        bundle, "Contents/Resources/" + runtime->configuration().wrenBundleIdentifier + ".svg"));
    // The tray goes before the runtime whose menu it watches.
    auto tray = std::make_unique<ui::WrenTray>(runtime->delegate(), strings, icon);
    QObject::connect(&app, &QApplication::aboutToQuit,
                     [&runtime] { runtime->delegate().applicationShouldTerminate(); });
    runtime->launch();
    const int status = QApplication::exec();
    installers.shutdown();
    tray.reset();
    runtime.reset();
    return status;
}
