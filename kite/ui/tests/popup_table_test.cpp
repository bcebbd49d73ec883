// Every popup of the window: its title, text and buttons in words from the string table, and the
// code each button answers.
#include <QLabel>
#include <QTest>
#include <QTimer>

#include "kite/core/popups.h"
#include "kite/ui/kite_window.h"
#include "kite/ui/popup_dialog.h"
#include "kite/ui/tests/ui_test_support.h"
#include "kite/ui/widgets.h"

namespace brx::kite::ui::test {
namespace {

struct Row {
    Popup popup;
    const char* title;                      // the words shown
    std::vector<std::pair<const char*, int>> buttons;  // key -> answer
    // What closing the popup answers (Escape, the close box, a disconnection); -1: the only
    // button's 1.
    int safe = -1;
};

std::vector<Row> table() {
    using namespace popups;
    return {
        {emergencyRepairWarning(), "Warning", {{"MNU_Cancel", 1}, {"MNU_Repair", 0}}, 1},
        {selectBackupItem(), "Warning", {{"MNU_Confirm", 1}}},
        {capacityWarning("2GB"), "Not Enough Space on the Phone", {{"MNU_Close", 1}}},
        {backupFailWarning(), "Warning", {{"MNU_Confirm", 1}}},
        {restoreFailWarning(), "Warning", {{"MNU_Confirm", 1}}},
        {upgradeInProgressWarning(), "Warning", {{"MNU_Confirm", 1}}},
        {repairInProgressWarning(), "Warning", {{"MNU_Confirm", 1}}},
        {deviceDisconnectedNormal(), "Phone Disconnected", {{"MNU_Close", 1}}},
        {deviceDisconnectedWarningUpgrade(true), "Warning", {{"MNU_Confirm", 1}}},
        {repairUnsuccessful("Galaxy", false, true), "Recovery Unsuccessful",
         {{"DON'T REPAIR", 1}, {"START REPAIR", 0}}, 1},
        {repairUnsuccessful("Galaxy", true, false), "Recovery Unsuccessful", {{"MNU_Exit", 1}}},
        {deviceNotConnectedWarning(), "Warning", {{"MNU_Confirm", 1}}},
        {deviceDeleteWarning(), "Warning", {{"MNU_Cancel", 1}, {"MNU_Confirm", 0}}, 1},
        {incompletedWarning(), "Warning", {{"MNU_Exit", 1}, {"MNU_Cancel", 0}}, 0},
        {backupCloseWarning(), "Cancel Backup", {{"MNU_No", 1}, {"MNU_Yes", 0}}, 1},
        {restoreTimeoutWarning(), "Warning", {{"MNU_Confirm", 1}}},
        {lumoRunningWarning(), "Warning", {{"MNU_Confirm", 1}}},
        {ferrylinkRunningWarning(), "Warning", {{"MNU_Confirm", 1}}},
        {twinpaneRunningWarning(), "Warning", {{"MNU_Confirm", 1}}},
        {deviceLockedWarning(), "Warning", {{"MNU_Confirm", 1}}},
        {notAvailableDeviceWarning(), "Device Is\nNot Support", {{"MNU_Confirm", 1}}},
        {notEnoughBattery(), "Warning", {{"MNU_Confirm", 1}}},
        {notEnoughDiskSpace(), "Not Enough Space to Download\nSoftware Update Package",
         {{"MNU_Close", 1}}},
        {notEnoughDeviceSpace(3ull << 30), "Warning", {{"MNU_Confirm", 1}}},
        {checkDeviceSupportFailWarning(9), "Warning", {{"MNU_Confirm", 1}}},
        {noInternetConnectionWarning(), "Internet Connection\nRequired", {{"MNU_Close", 1}}},
        {osGenerationNotice("5.0", "3GB"), "Warning", {{"MNU_Confirm", 1}, {"MNU_Cancel", 0}}, 0},
        {mtpModeWarning(true), "Warning", {{"MNU_Confirm", 1}}},
        {skipBackupConfirm(), "Warning", {{"MNU_Cancel", 1}, {"MNU_EraseWithoutBackup", 0}}, 1},
        {backupIncomplete("MNU_Image, MNU_Music"), "Backup Incomplete",
         {{"MNU_StopRepair", 1}, {"MNU_ContinueWithoutThem", 0}, {"MNU_TryAgain", 2}}, 1},
        {continueWithoutCategories("MNU_Image"), "Warning",
         {{"MNU_Cancel", 1}, {"MNU_EraseAnyway", 0}}, 1},
        {eraseAfterBackup("MNU_Contact, MNU_Memo", "MNU_Image, MNU_NotCoveredByBackup"), "Warning",
         {{"MNU_Cancel", 1}, {"MNU_Repair", 0}}, 1},
        {backupStoppedByDisconnect(), "Warning", {{"MNU_Confirm", 1}}},
        {backupStoppedByCancel(), "Warning", {{"MNU_Confirm", 1}}},
        {restoreIncomplete("/backups/20260101T010101"), "Warning", {{"MNU_Confirm", 1}}},
        {restoreStoppedByDisconnect("/backups/20260101T010101"), "Warning", {{"MNU_Confirm", 1}}},
        {pendingRestoreOffer("Galaxy", "2026-01-01 01:01:01"), "Restore Your Data",
         {{"MNU_RestoreNow", 1}, {"MNU_Later", 0}}, 0},
        // A restore that did not finish: "later" is the default and what closing answers.
        {unfinishedRestoreOffer("Galaxy", "2026-01-01 01:01:01", "MNU_Image"), "Restore Your Data",
         {{"MNU_Later", 1}, {"MNU_RestoreNow", 0}}, 1},
        {restoreKeptChanged({"Documents/notes.txt"}, "/backups/20260101T010101"),
         "Some files were kept", {{"MNU_KeepPhoneFiles", 1}, {"MNU_ReplaceWithBackup", 0}}, 1},
        {backupNoSpace("1.20GB", "300.00MB", "/backups"), "Warning", {{"MNU_Confirm", 1}}},
        {partialBackupFound("Galaxy", "2026-01-01T01:01:01Z", "/backups/20260101T010101"),
         "Unfinished Backup", {{"MNU_Keep", 1}, {"MNU_Remove", 0}}, 1},
        {stopTransferToQuit(false), "Warning", {{"MNU_Cancel", 1}, {"MNU_StopAndExit", 0}}, 1},
        {stopTransferToQuit(true), "Warning", {{"MNU_Cancel", 1}, {"MNU_StopAndExit", 0}}, 1},
    };
}

TEST(PopupTable, EveryPopupShowsItsWordsAndEachButtonAnswersItsCode) {
    testApp();
    KiteStrings strings;
    ASSERT_TRUE(strings.loadFromApp(std::string(BRX_STAGE_DIR) + "/Kite.app", "en_US"));
    QWidget parent;
    parent.resize(720, 520);
    int shots = 0;
    for (const auto& row : table()) {
        SCOPED_TRACE(row.popup.id + " " + row.popup.text);
        const auto texts = strings.popupTexts(row.popup);
        for (const auto& [key, answer] : row.buttons) {
            PopupDialog dialog(row.popup, strings, &parent);
            auto* title = dialog.findChild<QLabel*>("popupTitle");
            auto* text = dialog.findChild<QLabel*>("popupText");
            ASSERT_TRUE(title && text);
            EXPECT_EQ(title->text().toStdString(), row.title);
            // The text is words from the table, never the key.
            EXPECT_EQ(text->text().toStdString(), texts.text);
            if (!row.popup.fixedText) {
                EXPECT_NE(text->text().toStdString(), row.popup.text);
            }
            EXPECT_EQ(dialog.findChildren<QPushButton*>().size(), row.buttons.size());
            auto* button = popupButton(&dialog, key);
            ASSERT_NE(button, nullptr) << key;
            EXPECT_EQ(button->text().toStdString(), strings.text(key));
            const bool first = key == row.buttons.front().first;
            whenShown(&dialog, [&, button] {
                if (first) saveScreenshot(&dialog, QString("popup-%1-%2").arg(++shots).arg(qs(row.popup.id)));
                button->click();
            });
            EXPECT_EQ(dialog.exec(), answer) << key;
        }
        // Closing the dialog answers its safe answer.
        PopupDialog dialog(row.popup, strings, &parent);
        whenShown(&dialog, [&] { dialog.close(); });
        EXPECT_EQ(dialog.exec(), row.safe < 0 ? 1 : row.safe);
        EXPECT_EQ(row.popup.safeAnswer, row.safe < 0 ? 1 : row.safe);
    }
}

// The session's end (a signal) while a question is open: the question takes its safe answer (the
// restore offer "later", the repair warning "cancel"), a question asked after it is answered the
// same way without being shown, and the event loop ends. Before, the quit only asked the window
// to close, and Kite stayed behind the modal question.
TEST(PopupTable, EndingForASignalAnswersOpenQuestionsSafelyAndEndsTheLoop) {
    testApp();
    KiteStrings strings;
    ASSERT_TRUE(strings.loadFromApp(std::string(BRX_STAGE_DIR) + "/Kite.app", "en_US"));
    for (const auto& open : {popups::pendingRestoreOffer("Galaxy", "2026-01-01 01:01:01"),
                             popups::emergencyRepairWarning()}) {
        SCOPED_TRACE(open.id);
        KiteWindow window(strings);
        int answer = -1, later = -1;
        QObject::connect(&window, &KiteWindow::popupOpened, &window, [&](QDialog* dialog) {
            whenShown(dialog, [&] { window.endForSignal(); });
        });
        QTimer::singleShot(0, &window, [&] {
            answer = window.popup(open);
            later = window.popup(popups::skipBackupConfirm());
        });
        // Not reached when the loop stays: the test fails instead of hanging.
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        guard.start(20000);
        EXPECT_EQ(QCoreApplication::exec(), 0);
        EXPECT_EQ(answer, open.safeAnswer);
        EXPECT_EQ(later, popups::skipBackupConfirm().safeAnswer);
        EXPECT_TRUE(window.ending());
    }
}

// Every question whose other button erases the phone or deletes data: Escape, the window's
// close box, a disconnection and Enter all answer the safe button; the dialog shows the warning
// icon and its text names what is erased.
TEST(PopupTable, DestructiveQuestionsAnswerTheirSafeButtonUnlessTheUserClicksTheOther) {
    testApp();
    KiteStrings strings;
    ASSERT_TRUE(strings.loadFromApp(std::string(BRX_STAGE_DIR) + "/Kite.app", "en_US"));
    QWidget parent;
    parent.resize(720, 520);
    int destructive = 0;
    for (const auto& row : table()) {
        if (!row.popup.destructive) continue;
        ++destructive;
        SCOPED_TRACE(row.popup.id);
        // The erase is named in the words shown.
        const auto text = strings.popupTexts(row.popup).text;
        EXPECT_TRUE(text.find("erase") != std::string::npos) << text;
        enum How { Escape, Close, Enter, Disconnect };
        for (How how : {Escape, Close, Enter, Disconnect}) {
            PopupDialog dialog(row.popup, strings, &parent);
            whenShown(&dialog, [&, how] {
                if (how == Escape || how == Enter) {
                    auto* focus = QApplication::focusWidget();
                    QTest::keyClick(focus ? focus : static_cast<QWidget*>(&dialog),
                                    how == Escape ? Qt::Key_Escape : Qt::Key_Return);
                } else if (how == Close) {
                    dialog.close();
                } else {
                    dialog.dismiss();
                }
                // A key that did nothing must not leave the dialog open forever.
                QTimer::singleShot(500, &dialog, [&] { dialog.done(-1); });
            });
            EXPECT_EQ(dialog.exec(), row.safe) << "how " << how;
        }
        PopupDialog shown(row.popup, strings, &parent);
        whenShown(&shown, [&] {
            saveScreenshot(&shown, QString("popup-destructive-%1").arg(qs(row.popup.id)));
            shown.done(row.safe);
        });
        shown.exec();
    }
    EXPECT_EQ(destructive, 7);
}

}  // namespace
}  // namespace brx::kite::ui::test
