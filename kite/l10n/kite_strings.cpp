#include "kite/l10n/kite_strings.h"

#include <QLocale>
#include <QString>
#include <QTranslator>

#include "platform/file_util.h"
#include "platform/log.h"

namespace brx::kite {

KiteStrings::KiteStrings() : translator_(std::make_unique<QTranslator>()) {}
KiteStrings::~KiteStrings() = default;

bool KiteStrings::load(const std::string& resourcesDir, const std::string& locale) {
    const QLocale wanted = locale.empty() ? QLocale::system() : QLocale(QString::fromStdString(locale));
    const QString dir = QString::fromStdString(resourcesDir);
    loaded_ = translator_->load(wanted, "kite", "_", dir) || translator_->load("kite_en", dir);
    if (!loaded_) logf("Failed to load the string table in %s", resourcesDir.c_str());
    return loaded_;
}

bool KiteStrings::loadFromApp(const std::string& appDir, const std::string& locale) {
    return load(joinPath(joinPath(appDir, "Contents"), "Resources"), locale);
}

std::string KiteStrings::text(const std::string& key) const {
    const QString found = loaded_ ? translator_->translate(nullptr, key.c_str()) : QString();
    if (found.isEmpty()) {
        logf("Failed to load localized string:%s", key.c_str());
        return key;
    }
    return found.toStdString();
}

std::string fillPlaces(std::string text, const std::vector<std::string>& arguments) {
    size_t from = 0;
    for (const auto& a : arguments) {
        const auto at = text.find("%@", from);
        if (at == std::string::npos) break;
        text.replace(at, 2, a);
        from = at + a.size();
    }
    return text;
}

std::string KiteStrings::format(const std::string& key,
                                const std::vector<std::string>& arguments) const {
    return fillPlaces(text(key), arguments);
}

KiteStrings::PopupTexts KiteStrings::popupTexts(const Popup& p) const {
    PopupTexts out;
    out.title = p.fixedTitle ? p.title : text(p.title);
    out.text = fillPlaces(p.fixedText ? p.text : text(p.text), p.textArguments);
    // The second competing product shares the first one's text with its own name.
    if (p.id == "popupTwinpaneRunningWarning") {
        for (auto at = out.text.find("Ferrylink"); at != std::string::npos;
             at = out.text.find("Ferrylink", at + 8))
            out.text.replace(at, 9, "Twinpane");
    }
    for (const auto& b : p.buttons) out.buttons.push_back(text(b));
    return out;
}

}  // namespace brx::kite
