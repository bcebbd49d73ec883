#include "kite/l10n/kite_strings.h"

namespace brx::kite {

namespace {

bool looksLikeKey(const std::string& piece) {
    return piece.rfind("MNU_", 0) == 0 || piece.rfind("MSG_", 0) == 0;
}

}  // namespace

std::string KiteStrings::argumentText(const std::string& argument) const {
    // Lists of category titles arrive as keys joined with ", ": each key becomes its words.
    std::string out;
    std::size_t from = 0;
    while (true) {
        const auto comma = argument.find(", ", from);
        const auto piece = argument.substr(from, comma == std::string::npos ? std::string::npos
                                                                            : comma - from);
        out += looksLikeKey(piece) ? text(piece) : piece;
        if (comma == std::string::npos) break;
        out += ", ";
        from = comma + 2;
    }
    return out;
}

KiteStrings::PopupTexts KiteStrings::popupTexts(const Popup& p) const {
    PopupTexts out;
    out.title = p.fixedTitle ? p.title : text(p.title);
    std::vector<std::string> arguments;
    for (const auto& a : p.textArguments) arguments.push_back(argumentText(a));
    out.text = fillPlaces(p.fixedText ? p.text : text(p.text), arguments);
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
