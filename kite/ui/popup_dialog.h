#pragma once
#include <QDialog>
#include <string>

#include "kite/core/kite_screens.h"
#include "kite/l10n/kite_strings.h"

class QPushButton;

namespace brx::kite::ui {

// Every popup of the flows as one modal dialog: title, text and one or two buttons (the default
// first). `exec()` returns the code the flows expect: the default button 1, the other 0; closing
// the dialog (Escape, the window's close button, a disconnection) answers what the other button
// would, or 1 when there is only one.
class PopupDialog final : public QDialog {
    Q_OBJECT
  public:
    PopupDialog(const Popup& popup, const KiteStrings& strings, QWidget* parent);

    const std::string& popupId() const { return id_; }
    int closeAnswer() const { return buttons_ > 1 ? 0 : 1; }
    // Closes the dialog as if the user had closed it.
    void dismiss() { done(closeAnswer()); }

  protected:
    void reject() override { dismiss(); }

  private:
    QPushButton* addButton(const std::string& key, const std::string& text, int answer);

    std::string id_;
    int buttons_ = 0;
};

}  // namespace brx::kite::ui
