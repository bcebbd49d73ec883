#pragma once
#include <QPixmap>
#include <QString>
#include <string>

namespace brx::kite::ui {

// The picture name of a status key ("download", "flash", "done", ...).
QString pictureForStatus(const std::string& statusKey);
// The named picture rendered at `side` logical pixels for the device pixel ratio.
QPixmap picture(const QString& name, int side, qreal devicePixelRatio);

}  // namespace brx::kite::ui
