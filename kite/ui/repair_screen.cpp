/*
 * Builds the repair screen as a stack of six views and switches among them when told. `page` makes
 * each plain view with an optional bold title and appends it to the stack; the running view comes
 * ready-made from `makeRunningView`. Most buttons only emit a signal and leave the next step to
 * whoever listens, but the guideline's two buttons switch views here. The phone's name is kept
 * from `setPhone` or from a non-empty name given to `showView`. The reboot and almost-done texts
 * are filled in from that name each time their view is shown.
 */
#include "kite/ui/repair_screen.h"

#include <QHBoxLayout>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "kite/ui/status_pictures.h"
#include "kite/ui/widgets.h"

namespace brx::kite::ui {

// An empty key gives a page without a title. Each page is appended to the stack, so the stack's
// order is the order of the calls in the constructor. The page always gets a QVBoxLayout, which
// the constructor casts back to when it fills the page.
QWidget* RepairScreen::page(const QString& name, const std::string& titleKey) {
    auto* w = new QWidget(this);
    w->setObjectName(name);
    auto* l = new QVBoxLayout(w);
    if (!titleKey.empty()) l->addWidget(makeLabel(qs(strings_.text(titleKey)), name + "Title", w, true));
    views_->addWidget(w);
    return w;
}

RepairScreen::RepairScreen(const KiteStrings& strings, QWidget* parent)
    : QWidget(parent), strings_(strings) {
    setObjectName("repairScreen");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(
        insetTitle(makeLabel(qs(strings.text("Kite_RepairTitle")), "repairTitle", this, true)));
    views_ = new QStackedWidget(this);
    layout->addWidget(views_, 1);

    // The ready view has no title of its own: the screen's inset title above the stack names it.
    ready_ = page("readyToStartRepairView", {});
    {
        // The cast holds because `page` gave this widget a QVBoxLayout.
        auto* l = static_cast<QVBoxLayout*>(ready_->layout());
        phone_ = makeLabel({}, "repairPhone", ready_);
        l->addWidget(phone_);
        readyStatus_ = new StatusPanel(strings, "repairReadyStatus", false, ready_);
        l->addWidget(readyStatus_);
        l->addWidget(makeLabel(qs(strings.text("Kite_RepairReadyInfo")), "repairReadyInfo", ready_));
        l->addStretch(1);
        back_ = makeButton(strings, "MNU_Back", "repairBackButton", ready_);
        start_ = makeButton(strings, "MNU_Start", "startRepairButton", ready_);
        // Start is the default button, so Enter on the ready view starts the repair.
        start_->setDefault(true);
        l->addLayout(buttonRow(back_, start_));
        connect(start_, &QPushButton::clicked, this, &RepairScreen::startClicked);
        connect(back_, &QPushButton::clicked, this, &RepairScreen::backClicked);
    }

    // The running view, with its status panel, bar, Cancel and Finish, is made by the shared
    // helper and added to the stack here rather than through `page`.
    const auto running = makeRunningView(strings, "repairView", "repair", this);
    repair_ = running.view;
    views_->addWidget(repair_);
    runStatus_ = running.status;
    cancel_ = running.cancel;
    finish_ = running.finish;
    connect(cancel_, &QPushButton::clicked, this, &RepairScreen::cancelClicked);
    connect(finish_, &QPushButton::clicked, this, &RepairScreen::finishClicked);

    notice_ = page("googleAccountNotiView", "Kite_GoogleAccountTitle");
    {
        auto* l = static_cast<QVBoxLayout*>(notice_->layout());
        noticeText_ = makeLabel({}, "googleAccountNoticeText", notice_);
        l->addWidget(noticeText_);
        l->addStretch(1);
        auto* guide = makeButton(strings, "Kite_GoogleAccountGuidelineTitle", "googleAccountGuidelineButton", notice_);
        auto* next = makeButton(strings, "MNU_Next", "googleAccountNextButton", notice_);
        next->setDefault(true);
        l->addLayout(buttonRow(guide, next));
        // These switch views within the screen without a signal, passing the stored name on. If
        // that name is empty, `showView` simply keeps it.
        connect(guide, &QPushButton::clicked, this,
                [this] { showView(ScreenView::GoogleAccountGuideline, phoneName_); });
        connect(next, &QPushButton::clicked, this, &RepairScreen::noticeNextClicked);
    }

    guideline_ = page("googleAccountGuidelineView", "Kite_GoogleAccountGuidelineTitle");
    {
        auto* l = static_cast<QVBoxLayout*>(guideline_->layout());
        l->addWidget(makeLabel(qs(strings.text("Kite_GoogleAccountGuideline")), "googleAccountGuidelineText", guideline_));
        l->addStretch(1);
        auto* back = makeButton(strings, "MNU_Back", "googleAccountGuidelineBackButton", guideline_);
        l->addLayout(buttonRow(back, nullptr));
        connect(back, &QPushButton::clicked, this,
                [this] { showView(ScreenView::GoogleAccountNotice, phoneName_); });
    }

    waiting_ = page("waitingDeviceRebootView", "Kite_WaitingRebootTitle");
    {
        auto* l = static_cast<QVBoxLayout*>(waiting_->layout());
        auto* pic = new QLabel(waiting_);
        pic->setPixmap(picture("phone", 96, devicePixelRatioF()));
        l->addWidget(pic);
        waitingText_ = makeLabel({}, "waitingRebootText", waiting_);
        l->addWidget(waitingText_);
        l->addStretch(1);
        waitingNext_ = makeButton(strings, "MNU_Next", "waitingRebootNextButton", waiting_);
        // Next stays disabled until `phoneBack` reports the phone returned; showing the waiting
        // view disables it again.
        waitingNext_->setEnabled(false);
        l->addLayout(buttonRow(nullptr, waitingNext_));
        connect(waitingNext_, &QPushButton::clicked, this, &RepairScreen::waitingNextClicked);
    }

    almostDone_ = page("almostDoneView", "Kite_AlmostDoneTitle");
    {
        auto* l = static_cast<QVBoxLayout*>(almostDone_->layout());
        almostDoneText_ = makeLabel({}, "almostDoneText", almostDone_);
        l->addWidget(almostDoneText_);
        l->addStretch(1);
        auto* next = makeButton(strings, "MNU_Next", "almostDoneNextButton", almostDone_);
        next->setDefault(true);
        l->addLayout(buttonRow(nullptr, next));
        connect(next, &QPushButton::clicked, this, &RepairScreen::almostDoneNextClicked);
    }
}

// `view_` is recorded even for a view this screen does not draw; in that case the default case
// leaves the stack where it was. An empty name keeps the previous one, so `reset` does not lose
// the phone.
void RepairScreen::showView(ScreenView view, const QString& phoneName) {
    view_ = view;
    if (!phoneName.isEmpty()) phoneName_ = phoneName;
    switch (view) {
        case ScreenView::ReadyToStartRepair: views_->setCurrentWidget(ready_); break;
        case ScreenView::Repair:
            // Finish is disabled on entry, so it cannot stay enabled from an earlier run.
            finish_->setEnabled(false);
            views_->setCurrentWidget(repair_);
            break;
        case ScreenView::GoogleAccountNotice: views_->setCurrentWidget(notice_); break;
        case ScreenView::GoogleAccountGuideline: views_->setCurrentWidget(guideline_); break;
        case ScreenView::WaitingDeviceReboot:
            // The name is substituted at display time, so a name set after construction still
            // shows up.
            waitingText_->setText(qs(strings_.format("Kite_WaitingReboot", {phoneName_.toStdString()})));
            waitingNext_->setEnabled(false);
            views_->setCurrentWidget(waiting_);
            break;
        case ScreenView::AlmostDone:
            almostDoneText_->setText(qs(strings_.format("Kite_AlmostDone", {phoneName_.toStdString()})));
            views_->setCurrentWidget(almostDone_);
            break;
        default: break;
    }
}

// Example: a name "X" with `repairDevice` set reads "<phone label>: X (<download-mode text>)". The
// name is also stored for the later views.
void RepairScreen::setPhone(const QString& name, bool repairDevice) {
    phoneName_ = name;
    QString text = qs(strings_.text("Kite_PhoneLabel")) + ": " + name;
    if (repairDevice) text += " (" + qs(strings_.text("Kite_StateDownloadMode")) + ")";
    phone_->setText(text);
}

void RepairScreen::setPlatformVersion(const QString& version) {
    noticeText_->setText(qs(strings_.format("Kite_GoogleAccountNotice", {version.toStdString()})));
}

// Both panels get the key, so the ready view and the running view show the same status.
void RepairScreen::setStatus(const std::string& key) {
    readyStatus_->setStatus(key);
    runStatus_->setStatus(key);
}

void RepairScreen::setProgress(double percent) { runStatus_->setProgress(percent); }
void RepairScreen::setCancelEnabled(bool enabled) { cancel_->setEnabled(enabled); }
void RepairScreen::setFinishEnabled(bool enabled) { finish_->setEnabled(enabled); }
void RepairScreen::phoneBack() { waitingNext_->setEnabled(true); }
// Only Cancel is disabled; Finish, the bar and the text are left as they are.
void RepairScreen::leaveRunningLook() { cancel_->setEnabled(false); }

// An empty name falls back to the generic failure title. The code is printed in decimal, so 7
// shows as "7".
void RepairScreen::showFailure(int code, const std::string& name) {
    runStatus_->setText(qs(strings_.format(
        "Kite_Failed", {name.empty() ? strings_.text("Kite_FailedTitle") : name, std::to_string(code)})));
}

// Clears the running panel's text and bar and disables all three buttons before returning to the
// ready view. The ready panel's status is not cleared.
void RepairScreen::reset() {
    runStatus_->setText({});
    runStatus_->setProgress(0);
    cancel_->setEnabled(false);
    finish_->setEnabled(false);
    waitingNext_->setEnabled(false);
    showView(ScreenView::ReadyToStartRepair, {});
}

}  // namespace brx::kite::ui
