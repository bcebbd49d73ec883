#pragma once
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace brx::phonesim {

// How a phone in normal mode takes one AT command line, when a rule says so.
enum class AtAction {
    Answer,   // the usual answer ("AT+VELA?": the switch), after the rule's delay
    Ok,       // "OK" instead of the usual answer ("AT+VELA?": no switch)
    Error,    // "ERROR" instead ("AT+VELA?": no switch)
    None,     // the echo only, never an answer
    Silent,   // nothing at all, not even the echo
    Garbled,  // the echo, then bytes that never form a complete answer
    Hangup,   // the usual answer, then the port disappears (the phone is unplugged)
    Unplug,   // nothing at all: the phone is unplugged as the command arrives (after the delay)
};

// One scripted rule for the answers to an AT command (docs/phonesim.md, "Scripted AT answers"):
//   <command> [#N | #N-M | #N-] [from N] [ok|error|none|silent|garbled|hangup|unplug|answer]
//   [delay MS]
// "<command>" is compared without case ("*" is every command); "#" picks occurrences of it
// (1-based, counted since the phone started or its rules were cleared); "from N" is a shorthand for
// "answers only from the N-th occurrence": occurrences before N get the rule's action ("none" when
// no action is given) and later ones the usual answer.
struct AtRule {
    std::string command;  // upper case, or "*"
    int first = 1;
    int last = 0;  // 0: no end
    AtAction action = AtAction::Answer;
    int delayMs = -1;  // -1: the phone's answer delay
    std::string text;  // as written

    bool matches(const std::string& command, int occurrence) const;
};

// None with the reason in `error` when the text is not a rule.
std::optional<AtRule> parseAtRule(const std::string& text, std::string& error);
std::optional<AtAction> atActionFromName(const std::string& name);
const char* atActionName(AtAction action);

// A phone's rules and how often each command has arrived. The first rule that matches a command's
// occurrence decides; no rule: the usual answer (with the phone's queued faults).
class AtScript {
  public:
    void add(AtRule rule) { rules_.push_back(std::move(rule)); }
    // Forgets the rules and the counts.
    void clear();
    // Counts the command and returns the rule for this occurrence, if any.
    std::optional<AtRule> take(const std::string& command);
    const std::vector<AtRule>& rules() const { return rules_; }
    const std::map<std::string, int>& counts() const { return counts_; }

  private:
    std::vector<AtRule> rules_;
    std::map<std::string, int> counts_;
};

// The texts of the rules, in order.
std::vector<std::string> atRuleTexts(const AtScript& script);

// The control command "at <id> rule <rule> | clear | show" on a phone's script; an error text or
// empty. `rest` is the text after "at <id>".
std::string atScriptCommand(AtScript& script, const std::string& rest,
                            std::vector<std::string>& reply);

}  // namespace brx::phonesim
