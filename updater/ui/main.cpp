// Wren Updater: installs what Wren downloaded, then starts Wren again.
#include <QApplication>
#include <QMetaObject>
#include <QTimer>

#include "common/settings/configuration.h"
#include "common/settings/global_settings.h"
#include "platform/child_process.h"
#include "platform/qt/qt_main_thread.h"
#include "platform/qt/termination_signals.h"
#include "platform/workspace.h"
#include "updater/core/wren_updater.h"
#include "updater/ui/updater_window.h"
#include "wren/core/app_launch.h"

using namespace brx;
using namespace brx::updater;

int main(int argc, char** argv) {
    blockTerminationSignals();
    QApplication app(argc, argv);
    QApplication::setApplicationName("Wren Updater");
    QApplication::setQuitOnLastWindowClosed(false);
    const auto info = runningProgramInfoPlist();

    QtMainThread main;
    ui::UpdaterWindow window;
    UpdaterEnvironment env;
    env.main = &main;
    env.screens = &window;
    env.isRunning = [](const std::string& id) { return isApplicationRunning(id); };
    env.launch = [](const std::string& path) { return wren::launchApplication(path, {}); };
    // Quitting waits for the event loop, so a quit decided before it runs is not lost. exit(),
    // not quit(): Qt's quit first asks every window to close, and the window answers its close
    // by asking the flow, which has already finished, so the quit would be refused.
    env.quit = [] {
        QMetaObject::invokeMethod(
            qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    };
    env.version = info.is_object() && info.contains("CFBundleShortVersionString") &&
                          info["CFBundleShortVersionString"].is_string()
                      ? info["CFBundleShortVersionString"].get<std::string>()
                      : std::string();
    WrenUpdater updater(WrenUpdaterGlobalSettings::sharedInstance(), env);
    window.setCloseAction([&updater] { updater.closeInstallation(); });
    // Logout or a hang-up during the install: the step under way is finished, then the update is
    // rolled back whole (a kill instead is undone from the journal at the next start).
    TerminationSignals terminationSignals([&updater](int) { updater.terminate(); });

    std::vector<std::string> arguments(argv + 1, argv + argc);
    QTimer::singleShot(0, [&] { updater.applicationDidFinishLaunching(arguments); });
    return app.exec();
}
