#include "kite/ui/popup_dialog.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>

namespace brx::kite::ui {

namespace {

// The picture beside the text: the platform's warning icon for warnings and alerts, the
// information icon for notices.
QStyle::StandardPixmap iconFor(const Popup& popup) {
    if (popup.destructive) return QStyle::SP_MessageBoxWarning;
    switch (popup.kind) {
        case PopupKind::Alert:
        case PopupKind::MtpMode: return QStyle::SP_MessageBoxWarning;
        case PopupKind::OsGenerationNotice: return QStyle::SP_MessageBoxQuestion;
        default: return QStyle::SP_MessageBoxInformation;
    }
}

}  // namespace

PopupDialog::PopupDialog(const Popup& popup, const KiteStrings& strings, QWidget* parent)
    : QDialog(parent), id_(popup.id), safeAnswer_(popup.safeAnswer) {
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
    icon->setPixmap(style()->standardIcon(iconFor(popup), nullptr, this).pixmap(size, size));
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
    // The answers of the buttons in the popup's order: 1, 0, 2.
    const int answers[] = {1, 0, 2};
    // The default (Enter) button: the first one, or the safe one of a destructive question.
    int defaultAnswer = popup.destructive ? popup.safeAnswer : 1;
    QPushButton* made[3] = {nullptr, nullptr, nullptr};
    for (int i = 0; i < buttons_ && i < 3; ++i)
        made[i] = addButton(popup.buttons[static_cast<std::size_t>(i)],
                            texts.buttons[static_cast<std::size_t>(i)], answers[i]);
    // Left to right: the third, the second, then the first, as dialogs on the desktop have it.
    for (int i = std::min(buttons_, 3) - 1; i >= 0; --i) {
        row->addWidget(made[i]);
        if (answers[i] == defaultAnswer) {
            made[i]->setDefault(true);
            made[i]->setFocus();
        }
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
