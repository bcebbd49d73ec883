#pragma once
#include <memory>
#include <string>
#include <vector>

#include "kite/core/kite_screens.h"
#include "platform/qt/string_table.h"

namespace brx::kite {

// Kite's localised strings: the compiled string table of the application bundle, whose message
// ids are the localisation keys. A key without a text logs "Failed to load localized string:%@"
// and stands for itself.
class KiteStrings {
  public:
    KiteStrings() : table_("kite") {}
    KiteStrings(const KiteStrings&) = delete;
    KiteStrings& operator=(const KiteStrings&) = delete;

    // Loads "kite_<language>.qm" of the folder for the locale name ("de_DE"; empty: the
    // system's), falling back to "kite_en.qm". False when neither is there.
    bool load(const std::string& resourcesDir, const std::string& locale = {}) {
        return table_.load(resourcesDir, locale);
    }
    // The table of a staged Kite.app (Contents/Resources).
    bool loadFromApp(const std::string& appDir, const std::string& locale = {}) {
        return table_.loadFromApp(appDir, locale);
    }
    bool loaded() const { return table_.loaded(); }

    // The text of the key.
    std::string text(const std::string& key) const { return table_.text(key); }
    std::string Kite_LocalizedStringWithKey(const std::string& key) const { return text(key); }
    // The text of the key with its "%@" places filled in order.
    std::string format(const std::string& key, const std::vector<std::string>& arguments) const {
        return table_.format(key, arguments);
    }
    // The plural form of the key's text for `n` ("%n item(s)").
    std::string plural(const std::string& key, long long n) const { return table_.plural(key, n); }

    struct PopupTexts {
        std::string title;
        std::string text;
        std::vector<std::string> buttons;  // the default button first
    };
    PopupTexts popupTexts(const Popup& popup) const;
    // A popup's text argument in words: localisation keys ("MNU_Image") in a ", " list are
    // replaced by their texts, other pieces kept.
    std::string argumentText(const std::string& argument) const;

  private:
    StringTable table_;
};

using brx::fillPlaces;

}  // namespace brx::kite
