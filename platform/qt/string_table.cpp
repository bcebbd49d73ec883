/*
 * Keeps one QTranslator that load() fills from a compiled table in a resources folder. text(),
 * plural() and format() all read from it afterwards. When nothing was loaded, or the key has no
 * text, they log the key and return it unchanged. format() passes the looked-up text through
 * fillPlaces.
 */
#include "platform/qt/string_table.h"

#include <QLocale>
#include <QString>
#include <QTranslator>
#include <algorithm>

#include "platform/file_util.h"
#include "platform/log.h"

namespace brx {

StringTable::StringTable(std::string prefix)
    : prefix_(std::move(prefix)), translator_(std::make_unique<QTranslator>()) {}
StringTable::~StringTable() = default;

bool StringTable::load(const std::string& resourcesDir, const std::string& locale) {
    const QLocale wanted =
        locale.empty() ? QLocale::system() : QLocale(QString::fromStdString(locale));
    const QString dir = QString::fromStdString(resourcesDir);
    const QString prefix = QString::fromStdString(prefix_);
    // The locale overload is tried first; "<prefix>_en" in the same folder is tried only when that
    // finds nothing. loaded_ records whether either one loaded.
    loaded_ = translator_->load(wanted, prefix, "_", dir) || translator_->load(prefix + "_en", dir);
    if (!loaded_) logf("Failed to load the string table in %s", resourcesDir.c_str());
    return loaded_;
}

bool StringTable::loadFromApp(const std::string& appDir, const std::string& locale) {
    return load(joinPath(joinPath(appDir, "Contents"), "Resources"), locale);
}

std::string StringTable::text(const std::string& key) const {
    const QString found = loaded_ ? translator_->translate(nullptr, key.c_str()) : QString();
    if (found.isEmpty()) {
        logf("Failed to load localized string:%s", key.c_str());
        return key;
    }
    return found.toStdString();
}

std::string StringTable::plural(const std::string& key, long long n) const {
    // The translator takes an int count, so the form is chosen for at most one billion; for
    // example, n = 5'000'000'000 picks the form for 1'000'000'000. The "%n" below still gets the
    // uncapped n.
    const int count = static_cast<int>(std::min<long long>(n, 1'000'000'000));
    QString found =
        loaded_ ? translator_->translate(nullptr, key.c_str(), nullptr, count) : QString();
    if (found.isEmpty()) {
        logf("Failed to load localized string:%s", key.c_str());
        return key;
    }
    found.replace(QStringLiteral("%n"), QString::number(n));
    return found.toStdString();
}

std::string fillPlaces(std::string text, const std::vector<std::string>& arguments) {
    size_t from = 0;
    for (const auto& a : arguments) {
        const auto at = text.find("%@", from);
        if (at == std::string::npos) break;
        text.replace(at, 2, a);
        // Searching resumes after the inserted argument, so a "%@" inside an argument is never
        // replaced. For example, "%@ and %@" with {"%@", "x"} gives "%@ and x".
        from = at + a.size();
    }
    return text;
}

std::string StringTable::format(const std::string& key,
                                const std::vector<std::string>& arguments) const {
    return fillPlaces(text(key), arguments);
}

}  // namespace brx
