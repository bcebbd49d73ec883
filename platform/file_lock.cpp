/*
 * Implements FileLock with flock on a descriptor opened by each take, so two objects on one path
 * conflict even inside one process. take creates the folder and file, tries a non-blocking flock
 * and, when waiting, sleeps and retries; the descriptor is kept only on success.
 */
#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/file_util.h"

namespace brx {

bool FileLock::take(bool exclusive, bool wait, const std::function<bool()>& stop, double poll) {
    // Already held: true without changing the mode, even when the other kind was asked for.
    if (fd_ >= 0) return true;
    const auto folder = parentPath(path_);
    if (!folder.empty() && !isDirectory(folder)) makeDirectories(folder);
    const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const int how = (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
    // EINTR retries at once; EWOULDBLOCK checks stop and then sleeps `poll` seconds of real time,
    // so 0.05 retries about 20 times a second.
    while (::flock(fd, how) != 0) {
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK || !wait || (stop && stop())) {
            ::close(fd);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::duration<double>(poll));
    }
    fd_ = fd;
    return true;
}

void FileLock::unlock() {
    if (fd_ < 0) return;
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
    fd_ = -1;
}

std::string FileLock::holder() const {
    auto bytes = readFile(path_);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

bool FileLock::setHolder(const std::string& text) {
    if (fd_ < 0) return false;
    // Truncating first means a shorter text leaves no tail of the old one; a reader between the
    // two steps sees an empty file.
    if (::ftruncate(fd_, 0) != 0) return false;
    return ::pwrite(fd_, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
}

}  // namespace brx
