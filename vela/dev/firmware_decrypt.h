#pragma once
#include <string>

#include "vela/dev/event_sink.h"

namespace brx {

class Clock;

// Stream sizes of the decryption.
inline constexpr size_t kDecryptBufferSize = 0x40000;  // 262144
inline constexpr size_t kDecryptReadStep = 0x3FFF0;    // 262128

// Decrypts a firmware package (AES-128 ECB, no padding, key = MD5 of `keyText`) from `inPath` to
// `outPath` in fixed buffers, raising event 33 (paced by `clock`, 0.5 s a step, at most 99 steps
// before the final 100) and on failure event 17. Leaves no output file when it fails.
bool decryptFirmwareFile(const std::string& inPath, const std::string& outPath,
                         const std::string& keyText, const EventSink& emit, Clock& clock);

}  // namespace brx
