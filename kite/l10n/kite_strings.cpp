#include "kite/l10n/kite_strings.h"

namespace brx::kite {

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
