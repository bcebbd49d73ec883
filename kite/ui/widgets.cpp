/*
 * Builds the shared pieces of the screens: buttons and wrapping labels whose object and accessible
 * names are set together, a title inset to match its views, a row with a stretch between two
 * buttons, and the running view. makeRunningView stacks a StatusPanel with a bar above a Cancel
 * and Finish row. StatusPanel remembers the last status key and the clamped percent so callers can
 * read them back; setStatus sets both text and picture from the key.
 */
#include "kite/ui/widgets.h"

#include <QHBoxLayout>
#include <QProgressBar>
#include <QStyle>
#include <QVBoxLayout>
#include <cmath>

#include "kite/ui/status_pictures.h"

namespace brx::kite::ui {

QPushButton* makeButton(const KiteStrings& strings, const std::string& key, const QString& name,
                        QWidget* parent) {
    auto* b = new QPushButton(qs(strings.text(key)), parent);
    b->setObjectName(name);
    b->setAccessibleName(name);
    return b;
}

QLabel* makeLabel(const QString& text, const QString& name, QWidget* parent, bool heading) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(name);
    l->setAccessibleName(name);
    l->setWordWrap(true);
    if (heading) {
        QFont f = l->font();
        // Headings grow by half and turn bold, so a 10-point font becomes 15 points.
        f.setPointSizeF(f.pointSizeF() * 1.5);
        f.setBold(true);
        l->setFont(f);
    }
    return l;
}

QLabel* insetTitle(QLabel* title) {
    // The style's left layout margin is used on both sides, so the title's text starts where the
    // views' layouts start their content.
    const int inset = title->style()->pixelMetric(QStyle::PM_LayoutLeftMargin);
    title->setContentsMargins(inset, 0, inset, 0);
    return title;
}

QHBoxLayout* buttonRow(QPushButton* left, QPushButton* right) {
    auto* row = new QHBoxLayout;
    if (left) row->addWidget(left);
    // The stretch sits between the two slots, so `right` stays at the right edge even when `left`
    // is null.
    row->addStretch(1);
    if (right) row->addWidget(right);
    return row;
}

RunningView makeRunningView(const KiteStrings& strings, const QString& viewName,
                            const QString& prefix, QWidget* parent) {
    RunningView v;
    v.view = new QWidget(parent);
    v.view->setObjectName(viewName);
    auto* l = new QVBoxLayout(v.view);
    v.status = new StatusPanel(strings, prefix + "Status", true, v.view);
    l->addWidget(v.status);
    l->addStretch(1);
    v.cancel = makeButton(strings, "MNU_Cancel", prefix + "CancelButton", v.view);
    v.finish = makeButton(strings, "MNU_Finish", prefix + "FinishButton", v.view);
    v.cancel->setEnabled(false);
    v.finish->setEnabled(false);
    l->addLayout(buttonRow(v.cancel, v.finish));
    return v;
}

StatusPanel::StatusPanel(const KiteStrings& strings, const QString& name, bool withBar,
                         QWidget* parent)
    : QWidget(parent), strings_(strings) {
    setObjectName(name);
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    picture_ = new QLabel(this);
    picture_->setObjectName(name + "Picture");
    picture_->setAccessibleName(name + "Picture");
    // The label's 96×96 size matches the size showPicture asks picture() for; change both
    // together.
    picture_->setFixedSize(96, 96);
    row->addWidget(picture_);
    text_ = makeLabel({}, name + "Text", this);
    QFont f = text_->font();
    f.setPointSizeF(f.pointSizeF() * 1.15);
    text_->setFont(f);
    row->addWidget(text_, 1);
    layout->addLayout(row);
    if (withBar) {
        bar_ = new QProgressBar(this);
        bar_->setObjectName(name + "Progress");
        bar_->setAccessibleName(name + "Progress");
        // Tenths of a percent, so that the bar moves smoothly on long downloads.
        bar_->setRange(0, 1000);
        bar_->setValue(0);
        layout->addWidget(bar_);
    }
    // Until the first setStatus the panel shows the phone picture and statusKey() is empty.
    showPicture("phone");
}

void StatusPanel::showPicture(const QString& name) {
    // The device pixel ratio is passed so the picture is drawn sharp on high-density screens.
    picture_->setPixmap(picture(name, 96, devicePixelRatioF()));
}

void StatusPanel::setStatus(const std::string& key) {
    key_ = key;
    text_->setText(qs(strings_.text(key)));
    showPicture(pictureForStatus(key));
}

// Only the words change; statusKey() and the picture still reflect the last setStatus.
void StatusPanel::setText(const QString& text) { text_->setText(text); }

void StatusPanel::setProgress(double percent) {
    // percent_ is kept even without a bar, so progress() works on every panel. For example, 42.37
    // becomes 423.7 and is rounded to 424 of 1000, while 120 is clamped to 100 and fills the bar.
    percent_ = std::clamp(percent, 0.0, 100.0);
    if (bar_) bar_->setValue(static_cast<int>(std::lround(percent_ * 10)));
}

}  // namespace brx::kite::ui
