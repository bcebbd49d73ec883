/*
 * Implements the updater's window as a Qt widget behind the UpdaterScreens interface, plus the
 * modal Warning alert. The flow calls initUI, then showWindow when the window should be seen,
 * setProgress from its timer, and showCancelling or showOutcome near the end. The third button and
 * the title-bar close both lead to the one action given to setCloseAction, so the flow, not Qt,
 * decides whether the window goes away.
 */
#include "updater/ui/updater_window.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace brx::updater::ui {

namespace {

// Buttons start without text; initUI and showOutcome set their titles, while the accessible name
// stays fixed so tests can find them.
QPushButton* namedButton(const QString& name, QWidget* parent) {
    auto* b = new QPushButton(parent);
    b->setAccessibleName(name);
    return b;
}

}  // namespace

UpdaterWindow::UpdaterWindow(QWidget* parent)
    : QWidget(parent),
      popupMesage_(new QLabel(this)),
      btnYes_(namedButton("yes", this)),
      btnNo_(namedButton("no", this)),
      btnCancel_(namedButton("cancel", this)),
      progressBar_(new QProgressBar(this)) {
    setWindowTitle("Wren Updater");
    popupMesage_->setAccessibleName("message");
    popupMesage_->setWordWrap(true);
    progressBar_->setAccessibleName("progress");
    progressBar_->setRange(0, 100);
    progressBar_->setTextVisible(false);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnYes_);
    buttons->addWidget(btnNo_);
    buttons->addWidget(btnCancel_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 16);
    layout->addWidget(popupMesage_);
    layout->addWidget(progressBar_);
    layout->addLayout(buttons);
    setMinimumWidth(380);

    // The light grey of the window.
    QPalette p = palette();
    p.setColor(QPalette::Window, QColor::fromRgbF(0.8941f, 0.8980f, 0.8902f));
    setPalette(p);
    setAutoFillBackground(true);

    // With no close action set, a click does nothing.
    connect(btnCancel_, &QPushButton::clicked, this, [this] {
        if (closeAction_) closeAction_();
    });
}

void UpdaterWindow::initUI() {
    // Hidden first, so a reused window shows nothing until showWindow is called.
    hide();
    popupMesage_->setText("Installing...");
    btnYes_->hide();
    btnNo_->hide();
    btnCancel_->setText("Cancel");
    btnCancel_->setEnabled(true);
    btnCancel_->show();
    progressBar_->setValue(0);
}

void UpdaterWindow::showWindow() {
    show();
    raise();
    activateWindow();
}

void UpdaterWindow::setProgress(double value) {
    // Truncates toward zero within the bar's 0 to 100 range: 57.9 shows as 57.
    progressBar_->setValue(static_cast<int>(value));
}

void UpdaterWindow::showCancelling(const std::string& message) {
    popupMesage_->setText(QString::fromStdString(message));
    btnCancel_->setEnabled(false);
}

void UpdaterWindow::showOutcome(const std::string& message) {
    popupMesage_->setText(QString::fromStdString(message));
    progressBar_->setValue(100);
    btnCancel_->setText("Close");
    btnCancel_->setEnabled(true);
    // Default, so Return presses Close once the outcome is shown.
    btnCancel_->setDefault(true);
}

void UpdaterWindow::alertWithMessage(const std::string& message) {
    // Parented to the window only while it is visible; otherwise the alert stands alone. exec
    // blocks in a nested event loop until Close accepts it.
    AlertDialog alert(QString::fromStdString(message), isVisible() ? this : nullptr);
    alert.exec();
}

void UpdaterWindow::closeEvent(QCloseEvent* event) {
    // The title bar's close does what the window's own button does; the flow decides when to quit.
    event->ignore();
    // With no action set, the close is refused and the window stays.
    if (closeAction_) closeAction_();
}

AlertDialog::AlertDialog(const QString& message, QWidget* parent) : QDialog(parent) {
    setWindowTitle("Warning");
    setAccessibleName("Warning");
    setModal(true);
    auto* text = new QLabel(message, this);
    text->setAccessibleName("alert-message");
    text->setWordWrap(true);
    auto* close = new QPushButton("Close", this);
    close->setAccessibleName("close");
    close->setDefault(true);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(text);
    layout->addLayout(buttons);
    setMinimumWidth(300);
}

}  // namespace brx::updater::ui
