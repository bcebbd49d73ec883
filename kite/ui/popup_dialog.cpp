#include "kite/ui/popup_dialog.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace brx::kite::ui {

namespace {

// The picture beside the text: the platform's warning icon for warnings and alerts, the
// information icon for notices.
QStyle::StandardPixmap iconFor(PopupKind kind) {
    switch (kind) {
        case PopupKind::Alert:
        case PopupKind::MtpMode: return QStyle::SP_MessageBoxWarning;
        case PopupKind::OsGenerationNotice: return QStyle::SP_MessageBoxQuestion;
        default: return QStyle::SP_MessageBoxInformation;
    }
}

}  // namespace

PopupDialog::PopupDialog(const Popup& popup, const KiteStrings& strings, QWidget* parent)
    : QDialog(parent), id_(popup.id) {
    const auto texts = strings.popupTexts(popup);
    setModal(true);
    setObjectName(QString::fromStdString(popup.id));
    setAccessibleName(QString::fromStdString(popup.id));
    QString title = QString::fromStdString(texts.title);
    setWindowTitle(QString(title).replace('\n', ' '));

    auto* layout = new QVBoxLayout(this);
    auto* head = new QHBoxLayout;
    auto* icon = new QLabel(this);
    const int size = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    icon->setPixmap(style()->standardIcon(iconFor(popup.kind), nullptr, this).pixmap(size, size));
    icon->setAlignment(Qt::AlignTop);
    head->addWidget(icon);
    auto* titleLabel = new QLabel(title, this);
    titleLabel->setObjectName("popupTitle");
    titleLabel->setAccessibleName("popupTitle");
    QFont bold = titleLabel->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * (popup.kind == PopupKind::Small ? 1.1 : 1.25));
    titleLabel->setFont(bold);
    titleLabel->setWordWrap(true);
    head->addWidget(titleLabel, 1);
    layout->addLayout(head);

    auto* text = new QLabel(QString::fromStdString(texts.text), this);
    text->setObjectName("popupText");
    text->setAccessibleName("popupText");
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Small popups stay narrow; the others get room for their longer texts.
    text->setMinimumWidth(popup.kind == PopupKind::Small ? 300 : 420);
    layout->addWidget(text);

    auto* row = new QHBoxLayout;
    row->addStretch(1);
    buttons_ = static_cast<int>(texts.buttons.size());
    // The other button left of the default one, as dialogs on the desktop have it.
    if (buttons_ > 1) row->addWidget(addButton(popup.buttons[1], texts.buttons[1], 0));
    if (buttons_ > 0) {
        auto* def = addButton(popup.buttons[0], texts.buttons[0], 1);
        def->setDefault(true);
        def->setFocus();
        row->addWidget(def);
    }
    layout->addLayout(row);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

QPushButton* PopupDialog::addButton(const std::string& key, const std::string& text, int answer) {
    auto* button = new QPushButton(QString::fromStdString(text), this);
    button->setObjectName(QString::fromStdString(key));
    button->setAccessibleName(QString::fromStdString(key));
    button->setAutoDefault(false);
    connect(button, &QPushButton::clicked, this, [this, answer] { done(answer); });
    return button;
}

}  // namespace brx::kite::ui
