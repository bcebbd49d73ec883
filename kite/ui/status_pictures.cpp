/*
 * Maps status keys to picture names, and renders named SVG pictures from the application's
 * resources into pixmaps sized for the screen's pixel density.
 */
#include "kite/ui/status_pictures.h"

#include <QPainter>
#include <QSvgRenderer>
#include <map>

namespace brx::kite::ui {

// The table is built once. A key not in it, including an empty one, gets "phone", the same picture
// as the ready statuses.
QString pictureForStatus(const std::string& key) {
    static const std::map<std::string, const char*> table = {
        {"Kite_StatusUpgradeAvailable", "phone"},
        {"Kite_StatusUpToDate", "done"},
        {"Kite_StatusDownloadingUpdate", "download"},
        {"Kite_StatusDownloadingRepair", "download"},
        {"Kite_StatusUpgrading", "flash"},
        {"Kite_StatusRepairing", "flash"},
        {"Kite_StatusUpdateSuccessful", "done"},
        {"Kite_StatusRepairSuccessful", "done"},
        {"Kite_StatusRestoreSuccessful", "done"},
        {"Kite_StatusRepairComplete", "done"},
        {"Kite_StatusBackingUp", "backup"},
        {"Kite_StatusRestoring", "restore"},
        {"Kite_StatusReadyToRestore", "restore"},
        {"Kite_StatusReadyToRepair", "phone"},
        {"Kite_StatusRepairUnsuccessful", "failed"},
        {"Kite_StatusDeviceDisconnected", "failed"},
        {"Kite_StatusReconnecting", "download"},
    };
    auto it = table.find(key);
    return it == table.end() ? QStringLiteral("phone") : QString::fromLatin1(it->second);
}

// The pixmap is `side` times `ratio` physical pixels (for example 96 at 2.0 gives 192×192) and is
// tagged with the ratio, so it draws at 96 logical pixels. A missing or invalid SVG yields a
// transparent pixmap of that size rather than a null one.
QPixmap picture(const QString& name, int side, qreal ratio) {
    QSvgRenderer renderer(QStringLiteral(":/pictures/%1.svg").arg(name));
    QPixmap pixmap(QSize(side, side) * ratio);
    pixmap.fill(Qt::transparent);
    if (renderer.isValid()) {
        QPainter painter(&pixmap);
        renderer.render(&painter);
    }
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

}  // namespace brx::kite::ui
