// How kitectl answers Kite's popups: a table of options and popups, each with the answer the
// user would want and whether an erase was declined for want of --allow-erase.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "kite/cli/terminal_screens.h"

namespace brx::kite::cli {
namespace {

// A two-button popup; `destructive`: its other button erases the phone.
Popup twoButtons(const std::string& id, int safeAnswer, bool destructive) {
    Popup p{id, PopupKind::Normal, "MNU_Warning", {"MNU_Cancel", "MNU_Repair"}, "MNU_RepairInfo"};
    p.safeAnswer = safeAnswer;
    p.destructive = destructive;
    return p;
}
// The question after a backup that did not start or copied nothing.
Popup nothingBackedUp(const std::string& id) {
    Popup p = twoButtons(id, 1, true);
    p.nothingBackedUp = true;
    return p;
}

struct Row {
    const char* name;
    bool yes;
    bool allowErase;
    bool json;
    Popup popup;
    int answer;
    bool declinedErase;
    bool continueWithoutFailed = false;
};
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class PopupAnswers : public ::testing::TestWithParam<Row> {};

TEST_P(PopupAnswers, WithoutATerminal) {
    const Row& row = GetParam();
    nlohmann::json seen;
    TerminalScreens::Options options;
    options.yes = row.yes;
    options.allowErase = row.allowErase;
    options.continueWithoutFailed = row.continueWithoutFailed;
    options.json = row.json;
    options.interactive = false;  // no terminal: nothing is asked
    TerminalScreens screens(options, [&](const nlohmann::json& e) {
        if (e.value("event", "") == "popup") seen = e;
    });
    EXPECT_EQ(screens.popup(row.popup), row.answer);
    ASSERT_TRUE(seen.is_object());
    EXPECT_EQ(seen.value("answer", -1), row.answer);
    EXPECT_EQ(seen.value("declinedErase", !row.declinedErase), row.declinedErase);
}

INSTANTIATE_TEST_SUITE_P(
    Kitectl, PopupAnswers,
    ::testing::Values(
        // Without a terminal every question takes its safe answer.
        Row{"NoTerminalSafeAnswerOne", false, false, false, twoButtons("q", 1, false), 1, false},
        Row{"NoTerminalSafeAnswerZero", false, false, false, twoButtons("q", 0, false), 0, false},
        Row{"NoTerminalEraseDeclined", false, false, true, twoButtons("e", 1, true), 1, true},
        // --yes takes the default button of questions that erase nothing...
        Row{"YesTakesTheDefault", true, false, false, twoButtons("q", 0, false), 1, false},
        // ...and never the erase.
        Row{"YesNeverErases", true, false, false, twoButtons("e", 1, true), 1, true},
        Row{"YesNeverErasesSafeZero", true, false, false, twoButtons("e", 0, true), 0, true},
        // Erasing needs --allow-erase.
        Row{"AllowEraseErases", false, true, false, twoButtons("e", 1, true), 0, false},
        Row{"AllowEraseWithYesErases", true, true, false, twoButtons("e", 0, true), 1, false},
        // --allow-erase changes nothing for a question that erases nothing.
        Row{"AllowEraseKeepsOtherQuestionsSafe", false, true, false, twoButtons("q", 0, false),
            0, false},
        // A backup that missed categories stops the repair even with --allow-erase and --yes,
        // unless --continue-without-failed is given as well.
        Row{"PartialBackupStopsDespiteAllowErase", true, true, false,
            twoButtons("popupBackupIncomplete", 1, true), 1, true},
        Row{"ContinueWithoutCategoriesStopsDespiteAllowErase", false, true, false,
            twoButtons("popupContinueWithoutCategories", 1, true), 1, true},
        Row{"PartialBackupGoesOnWhenToldTo", true, true, false,
            twoButtons("popupBackupIncomplete", 1, true), 0, false, true},
        // ...but never past a backup that did not start or copied nothing.
        Row{"NothingBackedUpStopsDespiteContinueWithoutFailed", true, true, false,
            nothingBackedUp("popupBackupIncomplete"), 1, true, true},
        Row{"NothingBackedUpEraseAnywayStops", true, true, true,
            nothingBackedUp("popupContinueWithoutCategories"), 1, true, true}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// After a cancel (Ctrl-C) every popup takes its safe answer, even with --allow-erase.
TEST(PopupAnswersAfterCancel, AreSafe) {
    TerminalScreens::Options options;
    options.yes = true;
    options.allowErase = true;
    TerminalScreens screens(options, {});
    screens.answerSafely();
    EXPECT_EQ(screens.popup(twoButtons("e", 1, true)), 1);
    EXPECT_EQ(screens.popup(twoButtons("q", 0, false)), 0);
}

}  // namespace
}  // namespace brx::kite::cli
