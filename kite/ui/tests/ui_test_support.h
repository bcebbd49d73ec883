// Support for the window's tests: the offscreen application, screenshots, clicking popups.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QTimer>
#include <functional>
#include <map>
#include <string>

namespace brx::kite::ui::test {

// The application object of the test process, on the offscreen platform.
inline QApplication& testApp() {
    static QApplication* app = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        static int argc = 1;
        static char name[] = "kite_ui_tests";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return *app;
}

// Screenshots go to <build>/screenshots/kite/<name>.png, or to the folder named by
// KITE_SCREENSHOT_DIR (the documentation's pictures are taken that way, e.g. at
// QT_SCALE_FACTOR=2).
inline QString screenshotPath(const QString& name) {
    const char* chosen = getenv("KITE_SCREENSHOT_DIR");
    const QString dir = chosen && *chosen ? QString::fromUtf8(chosen)
                                          : QString::fromUtf8(BRX_BUILD_DIR) + "/screenshots/kite";
    QDir().mkpath(dir);
    return dir + "/" + name + ".png";
}

inline void saveScreenshot(QWidget* widget, const QString& name) {
    QApplication::processEvents();
    EXPECT_TRUE(widget->grab().save(screenshotPath(name))) << name.toStdString();
}

// The button of a popup by its key, or null.
inline QPushButton* popupButton(QWidget* dialog, const std::string& key) {
    for (auto* b : dialog->findChildren<QPushButton*>())
        if (b->accessibleName().toStdString() == key) return b;
    return nullptr;
}

// Once the dialog's modal loop runs: `act` (screenshot, checks, a click).
inline void whenShown(QWidget* dialog, std::function<void()> act) {
    QTimer::singleShot(30, dialog, std::move(act));
}

}  // namespace brx::kite::ui::test
