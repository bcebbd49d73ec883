// "Check Phone Software" clicked in the tray's menu, over the runtime as the application wires it,
// on the real windows offscreen and against velasim: every way the check can end finishes on a
// window that says so (no phone known, the server not answering, the server's error, up to date).
// Screenshots go to <build>/screenshots/wren as menu_check_*.png.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <algorithm>
#include <ostream>

#include "platform/plist.h"
#include "wren/core/tests/wren_fixture.h"
#include "wren/ui/firmware_windows.h"
#include "wren/ui/tests/wren_ui_test_support.h"
#include "wren/ui/wren_runtime.h"
#include "wren/ui/wren_tray.h"

namespace brx::wren::ui::test {
namespace {

using wren::test::kA100New;
using wren::test::kA100Old;
using wren::test::registryPhone;

QPushButton* buttonOf(QWidget* window, const std::string& key) {
    for (auto* b : window->findChildren<QPushButton*>())
        if (b->accessibleName().toStdString() == key) return b;
    return nullptr;
}

// The keys of a window's buttons, left to right.
std::vector<std::string> buttonKeys(QWidget* window) {
    auto list = window->findChildren<QPushButton*>();
    std::sort(list.begin(), list.end(),
              [](QPushButton* a, QPushButton* b) { return a->x() < b->x(); });
    std::vector<std::string> keys;
    for (auto* b : list) keys.push_back(b->accessibleName().toStdString());
    return keys;
}

class PhoneCheckFromTheMenu;

struct Row {
    const char* name;
    // Prepares velasim and the registry.
    std::function<void(PhoneCheckFromTheMenu&)> prepare;
    std::string window;  // the modal window the check ends on
    std::string key;     // its message's key
    std::vector<std::string> buttons;
    std::string code = {};  // the error code the window names
};

void PrintTo(const Row& row, std::ostream* os) {
    *os << row.name;
}

class PhoneCheckFromTheMenu : public wren::test::WrenE2E,
                              public ::testing::WithParamInterface<Row> {
  public:
    // The fixture's pieces, for the rows' preparations.
    void phones(const std::vector<Device>& list) { savePhones(list); }
    VelasimFixture& sim() { return *sim_; }
    void stopServer() { sim_->stop(); }
};

TEST_P(PhoneCheckFromTheMenu, EndsOnItsWindow) {
    const Row& row = GetParam();
    testApp();
    const std::string wrenApp = std::string(BRX_STAGE_DIR) + "/Wren.app";
    WrenStrings strings;
    ASSERT_TRUE(strings.loadFromApp(wrenApp, "en"));
    FirmwareWindows windows(strings, "Wren");
    row.prepare(*this);
    if (HasFatalFailure()) return;

    std::vector<std::string> modal;
    std::string text;
    std::vector<std::string> buttons;
    windows.shown = [&](QDialog* w, const std::string& name) {
        if (!w->isModal()) return;
        modal.push_back(name);
        auto* label = w->findChild<QLabel*>("message");
        ASSERT_NE(label, nullptr);
        text = label->accessibleName().toStdString() + ": " + label->text().toStdString();
        buttons = buttonKeys(w);
        saveScreenshot(w, std::string("menu_check_") + row.name);
        // The safe answer: Cancel or OK.
        auto* b = buttonOf(w, buttons.size() > 1 ? "WREN_Cancel" : "WREN_OK");
        ASSERT_NE(b, nullptr);
        b->click();
    };
    // The tray as the application wires it: the real firmware environment (its server probe
    // included), only the route and the outside programs replaced. The route is there in every
    // row: the server's answer decides.
    WrenRuntime::Options o;
    o.main = &main_;
    o.screens = &windows;
    o.info = readPlistFile(wrenApp + "/Contents/Info.plist");
    ASSERT_TRUE(o.info.has_value());
    o.bundlesDir = BRX_STAGE_DIR;
    o.internetReachable = [] { return true; };
    o.freeDiskSpace = [] { return std::uint64_t(1) << 40; };
    o.runningApplications = [] { return std::vector<RunningApplication>{}; };
    std::vector<std::string> launched;
    o.launch = [&launched](const std::string& bundle, const std::vector<std::string>&) {
        launched.push_back(bundle);
        return true;
    };
    o.openUrl = [](const std::string&) { return true; };
    o.terminate = [] {};
    auto runtime = std::make_unique<WrenRuntime>(o);
    auto tray = std::make_unique<WrenTray>(
        runtime->delegate(), strings,
        QString::fromStdString(wrenApp + "/Contents/Resources/com.brellix.wren.svg"));
    windows.setCancelHandler([&runtime] { runtime->cancelDownload(); });

    tray->action(MenuEntry::CheckDeviceSoftware)->trigger();
    ASSERT_TRUE(main_.runUntil(
        [&] {
            QApplication::processEvents();
            return !modal.empty() && !runtime->firmwareController();
        },
        60));
    main_.runUntil([] { return false; }, 0.2);  // nothing more comes after the end
    EXPECT_EQ(modal, std::vector<std::string>{row.window});
    EXPECT_EQ(text.substr(0, text.find(':')), row.key);
    EXPECT_EQ(text.find("WREN_", row.key.size()), std::string::npos) << "untranslated: " << text;
    EXPECT_EQ(buttons, row.buttons);
    // The error window names the code the run ended with.
    if (!row.code.empty()) {
        EXPECT_NE(text.find("(error " + row.code + ")"), std::string::npos) << text;
    }
    EXPECT_FALSE(windows.checkingWindow()->isVisible());
    EXPECT_FALSE(windows.progressWindow()->isVisible());
    EXPECT_TRUE(launched.empty());
    windows.shown = nullptr;
    tray.reset();  // before the runtime whose menu it watches
    runtime.reset();
    main_.runPending();
}

const Row kRows[] = {
    {"no_phone_known",
     [](PhoneCheckFromTheMenu&) {},
     "noPhoneKnown",
     "WREN_NoPhoneKnown",
     {"WREN_OK"}},
    {"server_stopped",
     [](PhoneCheckFromTheMenu& self) {
         self.phones({registryPhone("BRX-A100", "35693803564380", kA100Old)});
         self.stopServer();
     },
     "noNetwork",
     "WREN_NoInternetConnection2",
     {"WREN_Cancel", "WREN_Continue"}},
    {"server_error",
     [](PhoneCheckFromTheMenu& self) {
         self.phones({registryPhone("BRX-A100", "35693803564380", kA100Old)});
         ASSERT_TRUE(self.sim().setFault({{"fault", "status"}, {"status", 503}, {"times", -1}}));
     },
     "serverError",
     "WREN_ServerError",
     {"WREN_OK"},
     "-6"},
    {"phone_up_to_date",
     [](PhoneCheckFromTheMenu& self) {
         self.phones({registryPhone("BRX-A100", "35693803564380", kA100New)});
     },
     "upToDate",
     "WREN_PhoneUpToDate",
     {"WREN_OK"}},
};

INSTANTIATE_TEST_SUITE_P(Rows, PhoneCheckFromTheMenu, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace brx::wren::ui::test
