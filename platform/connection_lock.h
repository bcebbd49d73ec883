#pragma once
#include <string>

namespace brx {

// The connection lock shared by the assistant and the agent: whoever holds it talks to the phone.
// An flock on the lock file, so a lock held by a process that died is released by the kernel. The
// file is never deleted: a taker that deleted it could lock a new file while the holder still holds
// the old one, and both would talk to the phone.
class ConnectionLock {
  public:
    explicit ConnectionLock(std::string path) : path_(std::move(path)) {}
    ~ConnectionLock() { unlock(); }
    ConnectionLock(const ConnectionLock&) = delete;
    ConnectionLock& operator=(const ConnectionLock&) = delete;

    // Takes the lock without waiting; false when another process holds it or the file can't be
    // opened.
    bool tryLock();
    void unlock();
    bool held() const { return fd_ >= 0; }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
    int fd_ = -1;
};

}  // namespace brx
