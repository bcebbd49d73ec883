// The simulator's control commands around download mode, and a phone's state as JSON.
#include <algorithm>
#include <filesystem>

#include "tools/phonesim/simulator.h"

namespace brx::phonesim {

using nlohmann::json;

namespace {

// Returns the sorted names of the regular files in `folder`, leaving out names that end in
// ".part". The error_code overloads never throw, so a missing or unreadable folder just ends the
// loop and gives what was gathered so far (an empty list for a missing folder).
std::vector<std::string> storedImages(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(folder, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (it->is_regular_file() && !name.ends_with(".part")) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Turns a session report into the JSON object that phoneStatus shows as "lastFlash".
json flashJson(const TargetReport& r) {
    return json{{"outcome", targetOutcomeName(r.outcome)},
                {"error", r.error},
                {"version", r.firmwareVersion},
                {"images", r.images},
                {"pit", r.pitName},
                {"options", r.options},
                {"bytes", r.bytesReceived},
                {"rebooted", r.rebooted}};
}

// "flash-vanish" and the like: the kind, or none.
std::optional<TargetFault::Kind> flashFaultKind(const std::string& word) {
    // The prefix is six characters, so "flash-vanish" looks up "vanish". "flash-none" maps to
    // Kind::None and is refused here just like an unknown name.
    if (!word.starts_with("flash-")) return std::nullopt;
    auto kind = flashFaultKindFromName(word.substr(6));
    if (kind == TargetFault::Kind::None) return std::nullopt;
    return kind;
}

}  // namespace

// Builds the JSON answer of the "state" command from the phone's config, its live state, the MTP
// state, the store folder's files and the fault settings. "mode" is "download" when the phone
// boots to download mode, otherwise "installer" or "normal".
json Simulator::phoneStatus(const Phone& phone) const {
    const auto& c = phone.config();
    char pid[8];
    // The product id is printed as four lowercase hex digits, so 0x1a gives "001a".
    std::snprintf(pid, sizeof pid, "%04x", phone.productId());
    const std::string folder = storeFolder(phone);
    // "callout" is a path under the tree's dev root only while the phone is on the bus and has a
    // tty name; otherwise it is empty.
    return json{
        {"id", c.id},
        {"state", stateName(phone.state())},
        {"mode",
         phone.bootsToDownload() ? "download" : (phone.inInstallerMode() ? "installer" : "normal")},
        {"productId", pid},
        {"location", hexLocation(c)},
        {"callout",
         phone.onBus() && !phone.ttyName().empty() ? tree_.devRoot() + "/" + phone.ttyName() : ""},
        {"model", c.model},
        {"version", c.version},
        {"mtp", mtp_.state(phone)},
        {"hidVersion", c.hidVersion},
        {"salesCode", c.salesCode},
        {"storeFolder", folder},
        {"storedImages", storedImages(folder)},
        {"flashes", phone.flashCount()},
        {"lastFlash", phone.lastFlash() ? flashJson(*phone.lastFlash()) : json(nullptr)},
        {"modeChangeFault", modeChangeFaultName(c.modeChangeFault)},
        {"flashFault", flashFaultKindName(c.flashFault.kind)},
        {"commitHeld", phone.holdingCommit()},
        {"dvifAnswer", checkAnswerToJson(c.dvifAnswer)},
        {"rootingAnswer", checkAnswerToJson(c.rootingAnswer)},
        {"atRules", atRuleTexts(phone.atScript())},
        {"atCommands", phone.atScript().counts()},
    };
}

// Handles state, switch, reboot, release, sales, answer, and fault with a word starting "mode-" or
// "flash-". It returns nullopt for any other command, an empty string on success, or an error
// text. `w` must hold at least one word. `line` is the raw text, needed so the JSON of "answer"
// keeps its spaces.
std::optional<std::string> Simulator::downloadCommand(const std::vector<std::string>& w,
                                                      const std::string& line,
                                                      std::vector<std::string>& reply) {
    const std::string& cmd = w[0];
    // "fault" belongs here only with a third word starting with "mode-" or "flash-"; any other
    // fault word is reported as not ours.
    const bool ours = cmd == "state" || cmd == "switch" || cmd == "reboot" || cmd == "answer" ||
                      cmd == "sales" || cmd == "release" ||
                      (cmd == "fault" && w.size() >= 3 &&
                       (w[2].starts_with("mode-") || w[2].starts_with("flash-")));
    if (!ours) return std::nullopt;
    if (w.size() < 2) return "usage: " + cmd + " <phone id> ...";
    Phone* phone = find(w[1]);
    if (!phone) return "no such phone " + w[1];
    std::string error;
    if (cmd == "state") {
        reply.push_back(phoneStatus(*phone).dump());
        return std::string();
    }
    if (cmd == "switch") return phone->switchToDownload(error) ? "" : error;
    if (cmd == "reboot") return phone->reboot(error) ? "" : error;
    if (cmd == "release")
        return phone->releaseCommit() ? "" : w[1] + " is not serving a flash";
    if (cmd == "sales") {
        // Exactly one code word is needed, and it may contain none of ";=/()".
        if (w.size() != 3 || w[2].find_first_of(";=/()") != std::string::npos)
            return "usage: sales <id> <code>";
        auto& c = phone->config();
        // If the product code ends with the old sales code, that tail is swapped for the new code.
        // For example, product "XYZ-ABC" with sales "ABC" becomes "XYZ-DEF" after "sales <id>
        // DEF". Otherwise only salesCode changes.
        if (c.productCode.ends_with(c.salesCode))
            c.productCode.replace(c.productCode.size() - c.salesCode.size(), std::string::npos,
                                  w[2]);
        c.salesCode = w[2];
        phone->downloadSettingsChanged();
        return std::string();
    }
    if (cmd == "answer") {
        if (w.size() < 4 || (w[2] != "dvif" && w[2] != "rooting"))
            return "usage: answer <id> dvif|rooting <json>";
        // The JSON starts right after the kind word, which is searched for after the id, so a
        // value with spaces stays whole. For example, "answer p1 dvif {"ok": true}" parses from "
        // {"ok": true}".
        const size_t at = line.find(w[2], line.find(w[1]) + w[1].size()) + w[2].size();
        // Parses without exceptions; malformed text gives a discarded value.
        json value = json::parse(line.substr(at), nullptr, false);
        if (value.is_discarded()) return "bad json";
        auto answer = checkAnswerFromJson(value, error);
        if (!answer) return error;
        (w[2] == "dvif" ? phone->config().dvifAnswer : phone->config().rootingAnswer) = *answer;
        phone->downloadSettingsChanged();
        return std::string();
    }
    // fault <id> mode-refuse|mode-error|mode-none, fault <id> flash-<kind> [bytes]
    if (w[2].starts_with("mode-")) {
        // "mode-refuse" looks up "refuse". The mode fault is only stored in the config; unlike the
        // other settings, no downloadSettingsChanged call follows.
        auto fault = modeChangeFaultFromName(w[2].substr(5));
        if (!fault) return "unknown fault " + w[2];
        phone->config().modeChangeFault = *fault;
        return std::string();
    }
    auto kind = flashFaultKind(w[2]);
    if (!kind) return "unknown fault " + w[2];
    // Without a byte count, afterBytes stays 0.
    TargetFault fault{*kind, 0};
    if (w.size() > 3) {
        char* end = nullptr;
        const unsigned long long n = std::strtoull(w[3].c_str(), &end, 10);
        // strtoull would accept a leading minus and wrap the value around, so a '-' at the start
        // is refused explicitly. Empty text and trailing characters are refused too.
        if (w[3].empty() || *end != '\0' || w[3][0] == '-') return "bad number " + w[3];
        fault.afterBytes = n;
    }
    phone->config().flashFault = fault;
    // Tells the phone its download settings changed, as after "sales" and "answer".
    phone->downloadSettingsChanged();
    return std::string();
}

}  // namespace brx::phonesim
