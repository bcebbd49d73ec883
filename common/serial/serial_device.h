#pragma once
#include <termios.h>

namespace brx {

// The plain descriptor steps behind SerialPort. The port never changes the line settings: the
// terminal settings record is carried along but not read from or applied to the device.

// Opens `path` read-write, without becoming the controlling terminal, takes exclusive use of the
// terminal and puts the descriptor back into blocking mode. 0 and the descriptor in `fd`, or the
// error number of the failing step (the descriptor is then closed).
int OpenDevice(const char* path, struct termios* options, int* fd);
// Nothing to set up on this platform; returns 0.
int InitDevice(int fd, struct termios* options);
// Applies the saved settings and closes the descriptor (kept for completeness; the port doesn't
// use it).
void CloseDevice(int fd, struct termios* options);

}  // namespace brx
