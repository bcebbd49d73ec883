// What Wren's window tests share: the one offscreen application of the test program and the
// screenshots under <build>/screenshots/wren.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QDir>
#include <QWidget>
#include <string>

namespace brx::wren::ui::test {

inline QApplication& testApp() {
    static QApplication* app = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "wren_ui_tests";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return *app;
}

inline void saveScreenshot(QWidget* widget, const std::string& name) {
    const QString dir = QString::fromUtf8(BRX_BUILD_DIR) + "/screenshots/wren";
    QDir().mkpath(dir);
    QApplication::processEvents();
    EXPECT_TRUE(widget->grab().save(dir + "/" + QString::fromStdString(name) + ".png")) << name;
}

}  // namespace brx::wren::ui::test
