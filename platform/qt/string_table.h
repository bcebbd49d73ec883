#pragma once
#include <memory>
#include <string>
#include <vector>

class QTranslator;

namespace brx {

// An application's localised strings: its compiled, id-based string table
// ("<prefix>_<language>.qm" in the bundle's Contents/Resources), whose message ids are the
// localisation keys. A key without a text logs "Failed to load localized string:%@" and stands for
// itself.
class StringTable {
  public:
    explicit StringTable(std::string prefix);
    ~StringTable();
    StringTable(const StringTable&) = delete;
    StringTable& operator=(const StringTable&) = delete;

    // Loads "<prefix>_<language>.qm" of the folder for the locale name ("de_DE"; empty: the
    // system's), falling back to "<prefix>_en.qm". False when neither is there.
    bool load(const std::string& resourcesDir, const std::string& locale = {});
    // The table of a staged application bundle (Contents/Resources).
    bool loadFromApp(const std::string& appDir, const std::string& locale = {});
    bool loaded() const { return loaded_; }

    // The text of the key.
    std::string text(const std::string& key) const;
    // The text of the key with its "%@" places filled in order.
    std::string format(const std::string& key, const std::vector<std::string>& arguments) const;
    // The plural form of the key's text for `n` (the table's numerus forms for its language),
    // with "%n" replaced by the number.
    std::string plural(const std::string& key, long long n) const;

  private:
    std::string prefix_;
    std::unique_ptr<QTranslator> translator_;
    bool loaded_ = false;
};

// Fills the "%@" places of `text` in order; surplus places stay as they are.
std::string fillPlaces(std::string text, const std::vector<std::string>& arguments);

}  // namespace brx
