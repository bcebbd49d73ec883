/*
 * Wraps the plain descriptor calls behind SerialPort: an open that takes exclusive use of the
 * terminal and then clears non-blocking mode, a setup step that does nothing, and a close that
 * reapplies saved settings when it is given them.
 */
#include "common/serial/serial_device.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <cerrno>

namespace brx {

int OpenDevice(const char* path, struct termios* options, int* fd) {
    *fd = -1;
    // O_NONBLOCK applies only to the open call itself; the fcntl below clears every file status
    // flag, so later reads and writes on the descriptor block.
    int d = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (d < 0) return errno;
    if (::ioctl(d, TIOCEXCL) == -1 || ::fcntl(d, F_SETFL, 0) == -1) {
        int err = errno;
        ::close(d);
        return err;
    }
    *fd = d;
    return 0;
}

int InitDevice(int, struct termios*) {
    return 0;
}

void CloseDevice(int fd, struct termios* options) {
    if (fd < 0) return;
    if (options) ::tcsetattr(fd, TCSANOW, options);
    ::close(fd);
}

}  // namespace brx
