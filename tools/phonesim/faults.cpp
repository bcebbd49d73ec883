/*
 * Converts fault kinds to and from the names used by control commands and the JSON config. Answer
 * and mode-change faults use fixed if-chains and a switch. Flash faults share one table,
 * kFlashFaults, for both directions, so each name stays paired with its kind. Unknown names give
 * nullopt, and unknown values give "?".
 */
#include "tools/phonesim/faults.h"

namespace brx::phonesim {

std::optional<FaultKind> faultKindFromName(const std::string& name) {
    if (name == "silent") return FaultKind::Silent;
    if (name == "garbage") return FaultKind::Garbage;
    if (name == "stray") return FaultKind::Stray;
    if (name == "split") return FaultKind::Split;
    if (name == "slow") return FaultKind::Slow;
    if (name == "vanish") return FaultKind::Vanish;
    return std::nullopt;
}

std::optional<ModeChangeFault> modeChangeFaultFromName(const std::string& name) {
    if (name == "none") return ModeChangeFault::None;
    if (name == "refuse") return ModeChangeFault::Refuse;
    if (name == "error") return ModeChangeFault::Error;
    return std::nullopt;
}

const char* modeChangeFaultName(ModeChangeFault fault) {
    switch (fault) {
        case ModeChangeFault::None:
            return "none";
        case ModeChangeFault::Refuse:
            return "refuse";
        case ModeChangeFault::Error:
            return "error";
    }
    // Reached only for a value outside the enumerators, such as one made by a cast.
    return "?";
}

namespace {
struct FlashFaultName {
    TargetFault::Kind kind;
    const char* name;
};
// A kind left out of this table gets "?" from flashFaultKindName and cannot be set by name. "none"
// maps to Kind::None here.
constexpr FlashFaultName kFlashFaults[] = {
    {TargetFault::Kind::None, "none"},
    {TargetFault::Kind::Vanish, "vanish"},
    {TargetFault::Kind::StopAnswering, "silent"},
    {TargetFault::Kind::CorruptAck, "corrupt-ack"},
    {TargetFault::Kind::BadChecksum, "bad-checksum"},
    {TargetFault::Kind::UserCancel, "cancel"},
    {TargetFault::Kind::HoldCommit, "hold-commit"},
};
}  // namespace

std::optional<TargetFault::Kind> flashFaultKindFromName(const std::string& name) {
    for (const auto& f : kFlashFaults) {
        if (name == f.name) return f.kind;
    }
    return std::nullopt;
}

const char* flashFaultKindName(TargetFault::Kind kind) {
    for (const auto& f : kFlashFaults) {
        if (kind == f.kind) return f.name;
    }
    return "?";
}

}  // namespace brx::phonesim
