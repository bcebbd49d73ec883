#pragma once
#include <memory>
#include <string>
#include <vector>

#include "kite/core/kite_screens.h"

class QTranslator;

namespace brx::kite {

// Kite's localised strings: the compiled string table of the application bundle, whose message
// ids are the localisation keys. A key without a text logs "Failed to load localized string:%@"
// and stands for itself.
class KiteStrings {
  public:
    KiteStrings();
    ~KiteStrings();
    KiteStrings(const KiteStrings&) = delete;
    KiteStrings& operator=(const KiteStrings&) = delete;

    // Loads "kite_<language>.qm" of the folder for the locale name ("de_DE"; empty: the
    // system's), falling back to "kite_en.qm". False when neither is there.
    bool load(const std::string& resourcesDir, const std::string& locale = {});
    // The table of a staged Kite.app (Contents/Resources).
    bool loadFromApp(const std::string& appDir, const std::string& locale = {});
    bool loaded() const { return loaded_; }

    // The text of the key.
    std::string text(const std::string& key) const;
    std::string Kite_LocalizedStringWithKey(const std::string& key) const { return text(key); }
    // The text of the key with its "%@" places filled in order.
    std::string format(const std::string& key, const std::vector<std::string>& arguments) const;

    struct PopupTexts {
        std::string title;
        std::string text;
        std::vector<std::string> buttons;  // the default button first
    };
    PopupTexts popupTexts(const Popup& popup) const;

  private:
    std::unique_ptr<QTranslator> translator_;
    bool loaded_ = false;
};

// Fills the "%@" places of `text` in order; surplus places stay as they are.
std::string fillPlaces(std::string text, const std::vector<std::string>& arguments);

}  // namespace brx::kite
