#pragma once
#include <optional>
#include <string>

#include "vela/engine/target/download_target.h"

namespace brx::phonesim {

// Faults a phone can be told to show on its next answer(s).
enum class FaultKind {
    Silent,   // no answer at all
    Garbage,  // bytes that never form a complete answer
    Stray,    // a 0x7F ... 0x7E chunk of its own before the answer
    Split,    // the answer in three pieces, 150 ms apart
    Slow,     // the answer after `value` milliseconds
    Vanish,   // half of the answer, then the port disappears (the phone is unplugged)
};

struct Fault {
    FaultKind kind = FaultKind::Silent;
    int value = 0;  // Slow: delay in ms
    int count = 1;  // answers it applies to
};

std::optional<FaultKind> faultKindFromName(const std::string& name);

// How a phone in normal mode takes "AT+VELA?". Kept until cleared.
enum class ModeChangeFault {
    None,    // no answer: the modem port drops and the phone comes back in download mode
    Refuse,  // answers "OK" but never switches
    Error,   // answers "ERROR"
};

std::optional<ModeChangeFault> modeChangeFaultFromName(const std::string& name);
const char* modeChangeFaultName(ModeChangeFault fault);

// The download-mode faults of the phone side ("vanish", "silent", "corrupt-ack", "bad-checksum",
// "cancel"); they strike once `afterBytes` image bytes of a flash have arrived.
std::optional<TargetFault::Kind> flashFaultKindFromName(const std::string& name);
const char* flashFaultKindName(TargetFault::Kind kind);

}  // namespace brx::phonesim
