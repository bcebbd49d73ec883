#include "kite/ui/upgrade_screen.h"

#include <QHBoxLayout>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "kite/ui/widgets.h"

namespace brx::kite::ui {

UpgradeScreen::UpgradeScreen(const KiteStrings& strings, QWidget* parent)
    : QWidget(parent), strings_(strings) {
    setObjectName("upgradeScreen");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(makeLabel(qs(strings.text("Kite_UpdateTitle")), "upgradeTitle", this, true));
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
        start_->setDefault(true);
        start_->setEnabled(false);
        l->addLayout(buttonRow(back_, start_));
        connect(start_, &QPushButton::clicked, this, [this] {
            start_->setEnabled(false);
            emit startClicked();
        });
        connect(back_, &QPushButton::clicked, this, &UpgradeScreen::backClicked);
    }
    views_->addWidget(ready_);

    const auto running = makeRunningView(strings, "updateView", "update", this);
    update_ = running.view;
    runStatus_ = running.status;
    cancel_ = running.cancel;
    finish_ = running.finish;
    connect(cancel_, &QPushButton::clicked, this, &UpgradeScreen::cancelClicked);
    connect(finish_, &QPushButton::clicked, this, &UpgradeScreen::finishClicked);
    views_->addWidget(update_);
}

void UpgradeScreen::showReady() { views_->setCurrentWidget(ready_); }
void UpgradeScreen::showUpdate() {
    finish_->setEnabled(false);
    views_->setCurrentWidget(update_);
}
bool UpgradeScreen::updateShown() const { return views_->currentWidget() == update_; }

void UpgradeScreen::setPhone(const QString& name, const QString& version, const QString& newVersion) {
    phone_->setText(qs(strings_.text("Kite_PhoneLabel")) + ": " + name);
    QString software = qs(strings_.text("Kite_SoftwareLabel")) + ": " + version;
    if (!newVersion.isEmpty() && newVersion != version) software += QStringLiteral("  →  ") + newVersion;
    software_->setText(software);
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

void UpgradeScreen::leaveRunningLook() {
    cancel_->setEnabled(false);
    back_->setEnabled(true);
}

void UpgradeScreen::showFailure(int code, const std::string& name) {
    runStatus_->setText(qs(strings_.format("Kite_Failed", {name.empty() ? strings_.text("Kite_FailedTitle") : name,
                                                           std::to_string(code)})));
}

void UpgradeScreen::reset() {
    readyStatus_->setText(qs(strings_.text("Kite_CheckingUpdate")));
    runStatus_->setText({});
    runStatus_->setProgress(0);
    start_->setEnabled(false);
    cancel_->setEnabled(false);
    finish_->setEnabled(false);
    showReady();
}

}  // namespace brx::kite::ui
