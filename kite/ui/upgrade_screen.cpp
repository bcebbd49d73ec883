/*
 * Builds the upgrade screen: a title over a stacked widget that holds a ready view, a running view
 * with five step labels, and a result view. The show methods pick which view is current: reset and
 * showReady pick the ready view, showUpdate picks the running view after clearing its progress and
 * step marks, and showResult picks the result view after filling it from a RunResult. Status keys
 * go to both status panels. Clicks are passed on as signals; Start and the result buttons turn
 * themselves off when clicked, and only setStatus or the next showResult turns them back on.
 */
#include "kite/ui/upgrade_screen.h"

#include <QHBoxLayout>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "kite/ui/status_pictures.h"
#include "kite/ui/widgets.h"

namespace brx::kite::ui {

// The views are added as ready, running, result; the ready view comes first, so it is the one
// shown until a show method switches.
UpgradeScreen::UpgradeScreen(const KiteStrings& strings, QWidget* parent)
    : QWidget(parent), strings_(strings) {
    setObjectName("upgradeScreen");
    auto* layout = new QVBoxLayout(this);
    // setTitle finds this label by its object name "upgradeTitle", so renaming it would stop the
    // title from changing between update and repair.
    layout->addWidget(
        insetTitle(makeLabel(qs(strings.text("Kite_UpdateTitle")), "upgradeTitle", this, true)));
    views_ = new QStackedWidget(this);
    layout->addWidget(views_, 1);

    ready_ = new QWidget(this);
    ready_->setObjectName("readyToStartUpdateView");
    {
        auto* l = new QVBoxLayout(ready_);
        phone_ = makeLabel({}, "updatePhone", ready_);
        software_ = makeLabel({}, "updateSoftware", ready_);
        l->addWidget(phone_);
        l->addWidget(software_);
        readyStatus_ = new StatusPanel(strings, "updateReadyStatus", false, ready_);
        readyStatus_->setText(qs(strings.text("Kite_CheckingUpdate")));
        l->addWidget(readyStatus_);
        l->addWidget(makeLabel(qs(strings.text("Kite_UpdateReadyInfo")), "updateReadyInfo", ready_));
        l->addStretch(1);
        back_ = makeButton(strings, "MNU_Back", "updateBackButton", ready_);
        start_ = makeButton(strings, "MNU_Start", "startUpdateButton", ready_);
        // Start is the default button but starts disabled; setStatus enables it only when the key
        // reports an upgrade is available.
        start_->setDefault(true);
        start_->setEnabled(false);
        l->addLayout(buttonRow(back_, start_));
        // Turning Start off before emitting stops a double click from starting two runs.
        connect(start_, &QPushButton::clicked, this, [this] {
            start_->setEnabled(false);
            emit startClicked();
        });
        connect(back_, &QPushButton::clicked, this, &UpgradeScreen::backClicked);
    }
    views_->addWidget(ready_);

    // The running view's status panel and its Cancel and Finish buttons come from makeRunningView
    // and are kept below for the setters.
    const auto running = makeRunningView(strings, "updateView", "update", this);
    update_ = running.view;
    {
        // The steps of the run above the status: the current one is marked.
        auto* row = new QHBoxLayout;
        // The order must follow the RunStep values from 1 up: showRunStep treats label i as
        // RunStep(i + 1).
        for (RunStep step : {RunStep::Download, RunStep::Prepare, RunStep::Switch, RunStep::Write,
                             RunStep::Restart}) {
            const std::string key = runStepKey(step);
            auto* l = new QLabel(qs(strings.text(key)), update_);
            l->setObjectName(qs(key));
            l->setAccessibleName(qs(key));
            l->setAlignment(Qt::AlignCenter);
            steps_.push_back(l);
            row->addWidget(l, 1);
        }
        // Index 0 puts the step row above what the running view already holds; the cast relies on
        // that view's layout being a QVBoxLayout.
        static_cast<QVBoxLayout*>(update_->layout())->insertLayout(0, row);
        showRunStep(RunStep::None);
    }
    runStatus_ = running.status;
    cancel_ = running.cancel;
    finish_ = running.finish;
    connect(cancel_, &QPushButton::clicked, this, &UpgradeScreen::cancelClicked);
    connect(finish_, &QPushButton::clicked, this, &UpgradeScreen::finishClicked);
    views_->addWidget(update_);

    result_ = new QWidget(this);
    result_->setObjectName("updateResultView");
    {
        // The steps of the run, where it ended marked; below them the picture beside the title
        // and the three paragraphs (what happened, what it means, what to do), the block held
        // in the upper middle of the view, the buttons at the bottom.
        auto* l = new QVBoxLayout(result_);
        auto* stepRow = new QHBoxLayout;
        for (RunStep step : {RunStep::Download, RunStep::Prepare, RunStep::Switch, RunStep::Write,
                             RunStep::Restart}) {
            auto* label = new QLabel(qs(strings.text(runStepKey(step))), result_);
            // The "result" prefix keeps these object names distinct from the running view's
            // labels, which are named by the same keys.
            label->setObjectName(QStringLiteral("result") + qs(runStepKey(step)));
            label->setAlignment(Qt::AlignCenter);
            resultSteps_.push_back(label);
            stepRow->addWidget(label, 1);
        }
        l->addLayout(stepRow);
        l->addStretch(1);
        auto* top = new QHBoxLayout;
        top->setSpacing(20);
        resultPicture_ = new QLabel(result_);
        resultPicture_->setObjectName("resultPicture");
        resultPicture_->setFixedSize(128, 128);
        top->addWidget(resultPicture_, 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(12);
        resultTitle_ = makeLabel({}, "resultTitle", result_, true);
        resultWhat_ = makeLabel({}, "resultWhat", result_);
        resultPhone_ = makeLabel({}, "resultPhone", result_);
        resultNext_ = makeLabel({}, "resultNext", result_);
        // The three paragraphs are drawn 15% larger than the label default, e.g. 10pt becomes
        // 11.5pt.
        for (QLabel* label : {resultWhat_, resultPhone_, resultNext_}) {
            QFont f = label->font();
            f.setPointSizeF(f.pointSizeF() * 1.15);
            label->setFont(f);
        }
        QFont bold = resultNext_->font();
        bold.setBold(true);
        resultNext_->setFont(bold);
        for (QLabel* label : {resultTitle_, resultWhat_, resultPhone_, resultNext_})
            texts->addWidget(label);
        top->addLayout(texts, 1);
        l->addLayout(top);
        l->addStretch(2);
        auto* row = new QHBoxLayout;
        row->addStretch(1);
        // Each button stores its RunAction as an int property; showResult reads it back to decide
        // whether the button is offered.
        const std::pair<RunAction, const char*> actions[] = {
            {RunAction::Close, "resultCloseButton"},
            {RunAction::Recover, "resultRecoverButton"},
            {RunAction::TryAgain, "resultTryAgainButton"}};
        for (const auto& [action, name] : actions) {
            auto* b = makeButton(strings, runActionKey(action), name, result_);
            b->setProperty("runAction", static_cast<int>(action));
            // The init-capture copies the action into the lambda, so each button emits its own
            // action after the loop ends.
            connect(b, &QPushButton::clicked, this, [this, action = action] {
                // One answer per result: the buttons go off until the next run ends.
                for (auto* other : resultButtons_) other->setEnabled(false);
                emit resultAction(action);
            });
            row->addWidget(b);
            resultButtons_.push_back(b);
        }
        l->addLayout(row);
    }
    views_->addWidget(result_);
}

void UpgradeScreen::showRunStep(RunStep step) {
    // Example: a step with value 3 gives current 2; labels 0 and 1 read "✓ name", label 2 reads "▶
    // name" in bold, and labels 3 and 4 stay plain and disabled. With None, every label is plain
    // and disabled.
    const int current = static_cast<int>(step) - 1;  // index into steps_, -1 for None
    for (int i = 0; i < static_cast<int>(steps_.size()); ++i) {
        QLabel* l = steps_[static_cast<size_t>(i)];
        // The label text is rebuilt from the step name each time, so marks from an earlier call
        // never pile up.
        const QString name = qs(strings_.text(runStepKey(static_cast<RunStep>(i + 1))));
        QFont f = l->font();
        f.setBold(i == current);
        l->setFont(f);
        l->setEnabled(i <= current);
        l->setText(i < current    ? QStringLiteral("✓ ") + name
                   : i == current ? QStringLiteral("▶ ") + name
                                  : name);
        l->setProperty("current", i == current);
    }
}

void UpgradeScreen::showResult(const RunResult& r) {
    // Success and failure each have their own picture; any other outcome shows the phone picture.
    const char* pictureName = r.outcome == RunOutcome::Succeeded ? "done"
                              : r.outcome == RunOutcome::Failed  ? "failed"
                                                                 : "phone";
    resultPicture_->setPixmap(picture(pictureName, 128, devicePixelRatioF()));
    // Where the run ended: the steps before it done, the failed one crossed out.
    const int ended = static_cast<int>(r.step) - 1;
    for (int i = 0; i < static_cast<int>(resultSteps_.size()); ++i) {
        QLabel* l = resultSteps_[static_cast<size_t>(i)];
        const QString name = qs(strings_.text(runStepKey(static_cast<RunStep>(i + 1))));
        // On success the step where the run ended also gets a tick; with any other outcome it gets
        // a cross. Example: a failure at value 4 ticks labels 0 to 2 and crosses label 3.
        const bool failedHere = i == ended && r.outcome != RunOutcome::Succeeded;
        const bool done = i < ended || (i == ended && r.outcome == RunOutcome::Succeeded);
        QFont f = l->font();
        f.setBold(i == ended);
        l->setFont(f);
        l->setEnabled(i <= ended);
        l->setText(done         ? QStringLiteral("✓ ") + name
                   : failedHere ? QStringLiteral("✗ ") + name
                                : name);
    }
    // A recovery's result says so in the screen's title too.
    setTitle(r.repair ? "Kite_RepairTitle" : "Kite_UpdateTitle");
    resultTitle_->setText(qs(strings_.text(r.titleKey)));
    QString what = qs(strings_.text(r.whatKey));
    // The line naming the failed step is added only when the run failed at a known step.
    if (r.outcome == RunOutcome::Failed && r.step != RunStep::None)
        what = qs(strings_.format("Kite_ResultFailedStep", {strings_.text(runStepKey(r.step))})) +
               QStringLiteral("\n") + what;
    resultWhat_->setText(what);
    resultPhone_->setText(qs(strings_.text(r.phoneKey)));
    resultNext_->setText(qs(strings_.text(r.nextKey)));
    for (auto* b : resultButtons_) {
        const auto action = static_cast<RunAction>(b->property("runAction").toInt());
        // Buttons whose action is not in r.actions are hidden and disabled. Offered buttons are
        // enabled again, which undoes the disabling done by the previous click.
        const bool offered =
            std::find(r.actions.begin(), r.actions.end(), action) != r.actions.end();
        b->setVisible(offered);
        b->setEnabled(offered);
        // The first listed action becomes the default button; the empty check keeps front() from
        // running on an empty list.
        b->setDefault(offered && !r.actions.empty() && r.actions.front() == action);
    }
    views_->setCurrentWidget(result_);
}

bool UpgradeScreen::resultShown() const {
    return views_->currentWidget() == result_;
}

// If no label has this name, the call does nothing.
void UpgradeScreen::setTitle(const char* key) {
    if (auto* title = findChild<QLabel*>(QStringLiteral("upgradeTitle")))
        title->setText(qs(strings_.text(key)));
}
void UpgradeScreen::showReady() {
    setTitle("Kite_UpdateTitle");
    views_->setCurrentWidget(ready_);
}
// Finish is turned off and progress reset so a new run does not show the last run's end state.
void UpgradeScreen::showUpdate() {
    setTitle("Kite_UpdateTitle");
    finish_->setEnabled(false);
    runStatus_->setProgress(0);
    showRunStep(RunStep::None);
    views_->setCurrentWidget(update_);
}
bool UpgradeScreen::updateShown() const { return views_->currentWidget() == update_; }

// A build string has four parts joined by "/" (software, carrier, modem, ...); the user reads the
// first one, the build id.
namespace {
// Example: "A123/B/C/D" gives "A123"; a version without "/" comes back whole.
QString shortBuild(const QString& version) {
    return version.section(QLatin1Char('/'), 0, 0);
}
}  // namespace

void UpgradeScreen::setPhone(const QString& name, const QString& version, const QString& newVersion) {
    phone_->setText(qs(strings_.text("Kite_PhoneLabel")) + ": " + name);
    QString software = qs(strings_.text("Kite_SoftwareLabel")) + ": " + shortBuild(version);
    QString full = version;
    // The arrow is shown only when a non-empty new version differs from the current one.
    if (!newVersion.isEmpty() && newVersion != version) {
        software += QStringLiteral("  →  ") + shortBuild(newVersion);
        full += QStringLiteral("  →  ") + newVersion;
    }
    software_->setText(software);
    // The whole strings for whoever needs them.
    software_->setToolTip(full);
}

void UpgradeScreen::setStatus(const std::string& key) {
    readyStatus_->setStatus(key);
    runStatus_->setStatus(key);
    // Start is offered only for a phone with an upgrade waiting.
    if (!updateShown()) start_->setEnabled(key == "Kite_StatusUpgradeAvailable");
}

void UpgradeScreen::setProgress(double percent) { runStatus_->setProgress(percent); }
void UpgradeScreen::setCancelEnabled(bool enabled) { cancel_->setEnabled(enabled); }
void UpgradeScreen::setFinishEnabled(bool enabled) { finish_->setEnabled(enabled); }

// Start is not touched here, so it stays off until a later setStatus or reset changes it.
void UpgradeScreen::leaveRunningLook() {
    cancel_->setEnabled(false);
    back_->setEnabled(true);
}

void UpgradeScreen::showFailure(int code, const std::string& name) {
    // With no name, the generic failure title is used; the code is inserted as decimal text, e.g.
    // 9 becomes "9".
    runStatus_->setText(qs(strings_.format("Kite_Failed", {name.empty() ? strings_.text("Kite_FailedTitle") : name,
                                                           std::to_string(code)})));
}

// Returns to the ready view with Start, Cancel and Finish off and the steps unmarked; the result
// buttons keep their state until the next showResult.
void UpgradeScreen::reset() {
    readyStatus_->setText(qs(strings_.text("Kite_CheckingUpdate")));
    runStatus_->setText({});
    runStatus_->setProgress(0);
    start_->setEnabled(false);
    cancel_->setEnabled(false);
    finish_->setEnabled(false);
    showRunStep(RunStep::None);
    showReady();
}

}  // namespace brx::kite::ui
