// Kite: the firmware-upgrade assistant's window.
#include <QApplication>
#include <QCommandLineParser>
#include <QMessageBox>
#include <memory>

#include "common/settings/configuration.h"
#include "kite/app/kite_runtime.h"
#include "kite/l10n/kite_strings.h"
#include "kite/ui/kite_window.h"
#include "platform/file_util.h"
#include "platform/paths.h"
#include "platform/plist.h"
#include "platform/qt/qt_main_thread.h"
#include "platform/qt/single_instance.h"
#include "platform/qt/termination_signals.h"
#include "platform/stall_meter.h"
#include "common/settings/folders.h"
#include "updater/core/package_installer.h"

using namespace brx;
using namespace brx::kite;

int main(int argc, char** argv) {
    // Logout's SIGTERM ends the event loop, so the shut-down below runs (before Qt's threads).
    blockTerminationSignals();
    QApplication app(argc, argv);
    TerminationSignals terminationSignals;
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    QApplication::setApplicationName("Kite");
    QCommandLineParser parser;
    parser.setApplicationDescription("Upgrades and repairs the software of your phone.");
    parser.addHelpOption();
    const auto ownInfo = runningProgramInfoPlist();
    QApplication::setApplicationVersion(QString::fromStdString(
        ownInfo.is_object() ? ownInfo.value("CFBundleShortVersionString", std::string()) : ""));
    parser.addVersionOption();
    // The program lives in <installation>/Kite.app/Contents/Linux; the bundles beside Kite.app.
    const QCommandLineOption bundles(
        "bundles", "Folder with Kite.app, VELASRV.bundle and VELADEV.bundle.", "folder",
        QString::fromStdString(parentPath(parentPath(parentPath(parentPath(executablePath()))))));
    parser.addOption(bundles);
    parser.process(app);

    const std::string bundlesDir = parser.value(bundles).toStdString();
    // One Kite per user session: a later start brings the running window forward and ends.
    const auto info = readPlistFile(joinPath(bundlesDir, "Kite.app/Contents/Info.plist"));
    const auto kiteId =
        Configuration::fromInfoPlist(info ? *info : nlohmann::json::object()).kiteBundleIdentifier;
    // An update of the user's installation cut short (Wren Updater killed, the machine off) is
    // rolled back whole before anything runs, by whichever program starts first.
    updater::recoverInterruptedInstalls(Folders::current(kiteId).appSupportDir);
    SingleInstance single(kiteId);
    if (!single.acquire()) return single.sendToPrimary(arguments) ? 0 : 1;
    KiteStrings strings;
    strings.loadFromApp(joinPath(bundlesDir, "Kite.app"));
    QtMainThread main;
    ui::KiteWindow window(strings);
    // A signal ends Kite also while a question is open (it takes its safe answer).
    terminationSignals.setHandler([&window](int) { window.endForSignal(); });
    std::string error;
    auto runtime = KiteRuntime::create({bundlesDir, &main, &window}, error);
    if (!runtime) {
        QMessageBox::critical(nullptr, QString::fromStdString(strings.text("Kite_AppTitle")),
                              QString::fromStdString(error));
        return 1;
    }
    // The desktop entry is named after the bundle identifier.
    QApplication::setDesktopFileName(
        QString::fromStdString(runtime->configuration().kiteBundleIdentifier));
    window.setDelegate(&runtime->delegate());
    window.show();
    single.setHandler([&window](const std::vector<std::string>&) {
        window.showNormal();
        window.raise();
        window.activateWindow();
    });
    if (!runtime->delegate().applicationDidFinishLaunching()) return 1;
    // Each stall of the window's event loop over 100 ms is logged, and the longest at the end.
    MainThreadStallWatch stallWatch(main);
    stallWatch.start();
    const int status = app.exec();
    stallWatch.stop();
    window.setDelegate(nullptr);
    runtime->shutDown();
    return status;
}
