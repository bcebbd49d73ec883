#pragma once
#include <functional>
#include <optional>
#include <string>

namespace brx {

// An flock on a lock file, shared by processes: one holder of the exclusive lock, or any number
// of holders of the shared one. The kernel releases the lock of a process that died, so a lock
// left behind is simply taken (it is never "broken" by deleting the file: a taker that deleted
// it could lock a new file while the holder still holds the old one). Locks of one process
// conflict too when taken through two objects, as two processes' would. The folder of the file
// is made when missing.
class FileLock {
  public:
    explicit FileLock(std::string path) : path_(std::move(path)) {}
    ~FileLock() { unlock(); }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Without waiting; false when another holder is in the way or the file can't be opened.
    bool tryExclusive() { return take(true, false, {}); }
    bool tryShared() { return take(false, false, {}); }
    // Waiting until the lock is free, looking every `poll` seconds; false when `stop` answers
    // true first (or the file can't be opened).
    bool exclusive(const std::function<bool()>& stop, double poll = 0.05) {
        return take(true, true, stop, poll);
    }
    bool shared(const std::function<bool()>& stop, double poll = 0.05) {
        return take(false, true, stop, poll);
    }
    void unlock();
    bool held() const { return fd_ >= 0; }
    const std::string& path() const { return path_; }

    // The text the holder wrote into the file (who holds it), for a message to the one refused;
    // empty when none was written.
    std::string holder() const;
    // With the exclusive lock held: replaces the file's text.
    bool setHolder(const std::string& text);

  private:
    bool take(bool exclusive, bool wait, const std::function<bool()>& stop, double poll = 0.05);

    std::string path_;
    int fd_ = -1;
};

}  // namespace brx
