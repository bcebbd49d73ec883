#pragma once
#include <QDialog>
#include <string>

#include "kite/core/kite_screens.h"
#include "kite/l10n/kite_strings.h"

class QPushButton;

namespace brx::kite::ui {

// Every popup of the flows as one modal dialog: title, text and up to three buttons. `exec()`
// returns the code the flows expect: the first button 1, the second 0, a third 2. Closing the
// dialog (Escape, the window's close button, a disconnection) answers the popup's safe answer,
// never the button that erases or deletes. A destructive question shows the warning icon and
// makes its safe button the default, so that Enter cannot erase either.
class PopupDialog final : public QDialog {
    Q_OBJECT
  public:
    PopupDialog(const Popup& popup, const KiteStrings& strings, QWidget* parent);

    const std::string& popupId() const { return id_; }
    int closeAnswer() const { return safeAnswer_; }
    // Closes the dialog as if the user had closed it.
    void dismiss() { done(closeAnswer()); }

  protected:
    void reject() override { dismiss(); }

  private:
    QPushButton* addButton(const std::string& key, const std::string& text, int answer);

    std::string id_;
    int buttons_ = 0;
    int safeAnswer_ = 1;
};

}  // namespace brx::kite::ui
