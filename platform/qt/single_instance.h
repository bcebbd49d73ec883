#pragma once
#include <QLocalServer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace brx {

// One running copy of an application per user session. The first start takes an exclusive lock on
// "<folder>/<name>.lock" (held until the process ends, so a crash never leaves a stale lock) and
// listens on "<folder>/<name>.socket"; a later start finds the lock taken, hands its arguments to
// the first over that socket and ends. The folder is $XDG_RUNTIME_DIR (private to the user's
// session), else a folder of the user's own under the temporary folder.
class SingleInstance {
  public:
    using Handler = std::function<void(const std::vector<std::string>& arguments)>;

    // `name`: the application's bundle identifier. `folder` empty: sessionFolder().
    explicit SingleInstance(std::string name, std::string folder = {});
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // True when this process is the first: it keeps the lock and listens from now on. False when
    // another copy holds it (or the folder cannot be used, which is logged: the program then runs
    // on its own rather than not at all: see `primary()`).
    bool acquire();
    bool primary() const { return primary_; }
    // A later start: sends the arguments to the first copy; false when it could not be reached
    // within `timeoutMs` (the first copy may still be starting: it is tried until then).
    bool sendToPrimary(const std::vector<std::string>& arguments, int timeoutMs = 5000) const;
    // Where the first copy's arguments from later starts go (on the Qt thread).
    void setHandler(Handler handler) { handler_ = std::move(handler); }

    std::string lockPath() const;
    std::string socketPath() const;
    // $XDG_RUNTIME_DIR, else <temp>/brellix-<uid> (created with mode 0700).
    static std::string sessionFolder();

  private:
    void accept();

    std::string name_, folder_;
    int lockFd_ = -1;
    bool primary_ = false;
    std::unique_ptr<QLocalServer> server_;
    Handler handler_;
};

}  // namespace brx
