#pragma once
#include <optional>
#include <string>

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

}  // namespace brx::phonesim
