#pragma once

namespace brx::vela {

// The plugins' encrypted log: "[<image name>] <hex of the enciphered message>", where the image
// name is the file name (without extension) of the program or library that holds the caller.
void HVDLOG(const char* format, ...) __attribute__((format(printf, 1, 2), noinline));

}  // namespace brx::vela
