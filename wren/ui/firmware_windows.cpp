/*
 * Builds the Qt windows of the firmware flow. The checking window, with its busy bar, and the
 * progress window, with its bar and Cancel, are made once in the constructor and then shown and
 * hidden again; modal questions are built anew on each call by ask. Texts come from the
 * WrenStrings table, and each label or button keeps its key as accessible name. announce reports a
 * window to the shown hook after the event loop turns, and both Cancel and closing the progress
 * window's frame go to the cancel handler.
 */
#include "wren/ui/firmware_windows.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

namespace brx::wren::ui {

namespace {

QString qs(const std::string& s) {
    return QString::fromStdString(s);
}

QLabel* messageLabel(const std::string& key, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setWordWrap(true);
    label->setMinimumWidth(360);
    label->setObjectName("message");
    label->setAccessibleName(qs(key));
    return label;
}

QDialog* newWindow(const std::string& name, const std::string& title) {
    // Made without a parent, so the destructor deletes these windows itself.
    auto* w = new QDialog(nullptr, Qt::Window | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint);
    w->setObjectName(qs(name));
    w->setWindowTitle(qs(title));
    w->setAccessibleName(qs(name));
    return w;
}

}  // namespace

void placeTopRight(QWidget* window) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    // The size is settled first so the width used for x is final: a right edge at 1919 and a width
    // of 400 put the window at x 1519, 20 below the top.
    window->adjustSize();
    window->move(area.right() - window->width(), area.top() + 20);
}

FirmwareWindows::FirmwareWindows(const WrenStrings& strings, std::string title)
    : strings_(strings), title_(std::move(title)) {
    checking_ = newWindow("checking", title_);
    auto* cl = new QVBoxLayout(checking_);
    checkingText_ = messageLabel("", checking_);
    auto* busy = new QProgressBar(checking_);
    busy->setObjectName("busy");
    busy->setAccessibleName("busy");
    busy->setRange(0, 0);  // the busy indicator
    busy->setTextVisible(false);
    cl->addWidget(checkingText_);
    cl->addWidget(busy);

    progress_ = newWindow("downloadProgress", title_);
    auto* pl = new QVBoxLayout(progress_);
    progressText_ = messageLabel("", progress_);
    progressStatus_ = messageLabel("", progress_);
    progressStatus_->setObjectName("status");
    progressBar_ = new QProgressBar(progress_);
    progressBar_->setObjectName("progress");
    progressBar_->setAccessibleName("progress");
    // 1000 steps give tenths of a percent; setProgress multiplies by 10.
    progressBar_->setRange(0, 1000);
    auto* cancel = new QPushButton(qs(strings_.text("WREN_Cancel")), progress_);
    cancel->setAccessibleName("WREN_Cancel");
    connect(cancel, &QPushButton::clicked, this, [this] {
        if (cancel_) cancel_();
    });
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(cancel);
    pl->addWidget(progressText_);
    pl->addWidget(progressStatus_);
    pl->addWidget(progressBar_);
    pl->addLayout(row);
    // Closing the window by its frame is the Cancel button too.
    connect(progress_, &QDialog::rejected, this, [this] {
        if (cancel_) cancel_();
    });
}

FirmwareWindows::~FirmwareWindows() {
    delete checking_;
    delete progress_;
}

void FirmwareWindows::announce(QDialog* window, const std::string& name) {
    if (!shown) return;
    // With the window as context, the call runs once control is back in the event loop and is
    // dropped if the window is destroyed first.
    QTimer::singleShot(0, window, [this, window, name] {
        if (shown) shown(window, name);
    });
}

void FirmwareWindows::showChecking(const WrenText& message) {
    checkingText_->setText(qs(strings_.format(message)));
    checkingText_->setAccessibleName(qs(message.key));
    placeTopRight(checking_);
    checking_->show();
    announce(checking_, "checking");
}

void FirmwareWindows::hideChecking() {
    checking_->hide();
}

void FirmwareWindows::showProgress(const WrenText& message, const WrenText& status) {
    progressText_->setText(qs(strings_.format(message)));
    progressText_->setAccessibleName(qs(message.key));
    progressStatus_->setText(qs(strings_.format(status)));
    progressStatus_->setAccessibleName(qs(status.key));
    progressBar_->setValue(0);
    placeTopRight(progress_);
    progress_->show();
    announce(progress_, "downloadProgress");
}

void FirmwareWindows::setProgress(double percent) {
    // 42.57 becomes 425; values outside 0 to 100 are clamped first, so 120 gives 1000 and -5 gives
    // 0.
    progressBar_->setValue(static_cast<int>(std::clamp(percent, 0.0, 100.0) * 10));
}

void FirmwareWindows::hideProgress() {
    // Hidden without the rejected signal: only the user's close cancels.
    progress_->blockSignals(true);
    progress_->hide();
    progress_->blockSignals(false);
}

int FirmwareWindows::ask(const std::string& name, const std::string& title, const WrenText& message,
                         const std::vector<std::string>& buttons) {
    // A stack window that lives only for this call; exec blocks in a nested event loop until a
    // button or the frame closes it.
    QDialog window(nullptr, Qt::Window | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint);
    window.setObjectName(qs(name));
    window.setAccessibleName(qs(name));
    window.setWindowTitle(qs(title));
    window.setModal(true);
    auto* layout = new QVBoxLayout(&window);
    auto* text = messageLabel(message.key, &window);
    text->setText(qs(strings_.format(message)));
    layout->addWidget(text);
    auto* row = new QHBoxLayout;
    row->addStretch();
    // Closing the window without a button leaves -1, so callers comparing with 1 read a close as
    // no.
    int answer = -1;
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        auto* b = new QPushButton(qs(strings_.text(buttons[i])), &window);
        b->setAccessibleName(qs(buttons[i]));
        // The affirmative answer is the last button and the default, as in desktop dialogs.
        if (i + 1 == buttons.size()) b->setDefault(true);
        // Capturing window and answer by reference holds because exec keeps this call open until
        // the window closes.
        connect(b, &QPushButton::clicked, &window, [&window, &answer, i] {
            answer = static_cast<int>(i);
            window.accept();
        });
        row->addWidget(b);
    }
    layout->addLayout(row);
    placeTopRight(&window);
    announce(&window, name);
    window.exec();
    return answer;
}

bool FirmwareWindows::askContinueWithoutNetwork(const WrenText& message) {
    // Closing the window is Cancel.
    return ask("noNetwork", title_, message, {"WREN_Cancel", "WREN_Continue"}) == 1;
}

bool FirmwareWindows::askUpgradeNow(FirmwareWindow window, const WrenText& message) {
    // Later is index 0 and Now index 1, so only Now gives true.
    return ask(firmwareWindowName(window), title_, message,
               {"WREN_UpgradeLater", "WREN_UpgradeNow"}) == 1;
}

void FirmwareWindows::showResult(FirmwareWindow window, const WrenText& message) {
    // The button index is not used; the call just waits until the window closes.
    ask(firmwareWindowName(window), title_, message, {"WREN_OK"});
}

void FirmwareWindows::alert(const WrenText& message) {
    ask("alert", title_, message, {"WREN_OK"});
}

}  // namespace brx::wren::ui
