/*
 * Parses and applies scripted AT rules. A rule line is split on whitespace: its first word is the
 * command and the later words fill an AtRule's range, "from", delay and action. AtScript counts
 * each command as it arrives and returns the first stored rule whose command and range cover that
 * occurrence. atScriptCommand offers adding, clearing and listing rules as a text control command.
 */
#include "tools/phonesim/at_script.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <sstream>

namespace brx::phonesim {

namespace {

struct ActionName {
    AtAction action;
    const char* name;
};
// Both lookups below scan this table in order; each action appears once, so names and actions map
// one to one.
constexpr ActionName kActions[] = {
    {AtAction::Answer, "answer"}, {AtAction::Ok, "ok"},         {AtAction::Error, "error"},
    {AtAction::None, "none"},     {AtAction::Silent, "silent"}, {AtAction::Garbled, "garbled"},
    {AtAction::Hangup, "hangup"}, {AtAction::Unplug, "unplug"},
};

std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Accepts only 1 to 9 decimal digits, so atoi cannot overflow an int; a sign, a space or an empty
// text yields none.
std::optional<int> count(const std::string& text) {
    if (text.empty() || text.size() > 9 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return std::atoi(text.c_str());
}

// "#N", "#N-M", "#N-": occurrences, 1-based.
bool parseRange(const std::string& word, AtRule& rule) {
    // Drops the '#'. "#3-7" finds the dash at 1 and gives first 3, last 7; "#3-" leaves last 0
    // (open end); "#3" gives 3 to 3; "#0", "#-2" and "#7-3" fail.
    const std::string range = word.substr(1);
    const size_t dash = range.find('-');
    auto first = count(range.substr(0, dash));
    if (!first || *first < 1) return false;
    rule.first = *first;
    rule.last = *first;
    if (dash == std::string::npos) return true;
    if (dash + 1 == range.size()) {
        rule.last = 0;
        return true;
    }
    auto last = count(range.substr(dash + 1));
    if (!last || *last < *first) return false;
    rule.last = *last;
    return true;
}

}  // namespace

std::optional<AtAction> atActionFromName(const std::string& name) {
    for (const auto& a : kActions)
        if (name == a.name) return a.action;
    return std::nullopt;
}

const char* atActionName(AtAction action) {
    for (const auto& a : kActions)
        if (action == a.action) return a.name;
    return "?";
}

// A last of 0 covers every occurrence from first on; "*" matches any command.
bool AtRule::matches(const std::string& cmd, int occurrence) const {
    if (command != "*" && command != cmd) return false;
    return occurrence >= first && (last == 0 || occurrence <= last);
}

std::optional<AtRule> parseAtRule(const std::string& text, std::string& error) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    if (words.empty()) {
        error = "an empty rule";
        return std::nullopt;
    }
    AtRule rule;
    rule.text = text;
    // Upper-cased because matches compares the command exactly, with no case folding.
    rule.command = upper(words[0]);
    bool haveAction = false, haveRange = false;
    std::optional<int> from;
    for (size_t i = 1; i < words.size(); ++i) {
        const std::string& w = words[i];
        // Only the first '#' word is a range; a second one falls through to the action lookup and
        // is rejected as unexpected.
        if (w[0] == '#' && !haveRange) {
            if (!parseRange(w, rule)) {
                error = "bad occurrences " + w + " (#N, #N-M or #N-)";
                return std::nullopt;
            }
            haveRange = true;
        } else if ((w == "from" || w == "delay") && i + 1 < words.size()) {
            auto n = count(words[++i]);
            if (!n || (w == "from" && *n < 2)) {
                error = "bad number after " + w + ": " + words[i];
                return std::nullopt;
            }
            if (w == "from")
                from = *n;
            else
                rule.delayMs = *n;
        } else if (auto action = atActionFromName(w); action && !haveAction) {
            rule.action = *action;
            haveAction = true;
        } else {
            error = "unexpected \"" + w + "\" in rule \"" + text + "\"";
            return std::nullopt;
        }
    }
    // "from 3" becomes occurrences 1 to 2 with action None unless one was named; the third and
    // later occurrences find no range here and get the usual answer.
    if (from) {
        if (haveRange) {
            error = "\"from\" and \"#\" in one rule";
            return std::nullopt;
        }
        rule.first = 1;
        rule.last = *from - 1;
        if (!haveAction) rule.action = AtAction::None;
    }
    return rule;
}

void AtScript::clear() {
    rules_.clear();
    counts_.clear();
}

std::optional<AtRule> AtScript::take(const std::string& command) {
    // Counts before matching, so the first arrival is occurrence 1; the count rises even when no
    // rule matches, and rules are tried in the order added.
    const int occurrence = ++counts_[command];
    for (const auto& rule : rules_)
        if (rule.matches(command, occurrence)) return rule;
    return std::nullopt;
}

std::vector<std::string> atRuleTexts(const AtScript& script) {
    std::vector<std::string> texts;
    for (const auto& rule : script.rules()) texts.push_back(rule.text);
    return texts;
}

std::string atScriptCommand(AtScript& script, const std::string& rest,
                            std::vector<std::string>& reply) {
    std::istringstream in(rest);
    std::string verb;
    in >> verb;
    if (verb == "clear") {
        script.clear();
        return {};
    }
    if (verb == "show") {
        for (const auto& rule : script.rules()) reply.push_back("rule\t" + rule.text);
        for (const auto& [command, n] : script.counts())
            reply.push_back("count\t" + command + "\t" + std::to_string(n));
        return {};
    }
    if (verb == "rule") {
        std::string text;
        std::getline(in, text);
        std::string error;
        // getline keeps the spaces after "rule"; these are stripped. For an all-space line
        // find_first_not_of gives npos, clamped to the size so substr yields empty text and
        // parsing reports an empty rule.
        auto rule =
            parseAtRule(text.substr(std::min(text.find_first_not_of(' '), text.size())), error);
        if (!rule) return error;
        script.add(*rule);
        return {};
    }
    // An unknown or missing verb returns the usage as the error text.
    return "usage: at <id> rule <rule> | clear | show";
}

}  // namespace brx::phonesim
