#pragma once
#include <functional>
#include <memory>

class QSocketNotifier;

namespace brx {

// A desktop program that the session ends (SIGTERM at logout, SIGHUP when its terminal goes,
// SIGINT) leaves its event loop as if it had been quit, so that its own shut-down runs: phone
// ports are released, the phone service stops, temporary files go. Without it the process
// vanishes mid-way and a port it held stays marked for exclusive use.
//
// blockTerminationSignals() comes first in main(), before any thread exists (Qt starts some in
// QApplication's constructor), so that no thread takes the signals' default action; the
// TerminationSignals object, made once the application exists, reads them on the main thread.
void blockTerminationSignals();

class TerminationSignals {
  public:
    // With `onSignal`, the program decides how to end (it is called once, on the main thread)
    // instead of leaving its event loop at once; the same as setHandler().
    explicit TerminationSignals(std::function<void(int signal)> onSignal = {});
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    // The signal that ended the loop, 0 while none came.
    int received() const { return received_; }
    // What the first signal does instead of QCoreApplication::quit(): a program whose window
    // may be inside a modal question ends it first (the question takes its safe answer), since
    // quit() only asks the windows to close, which a question or the window's own quit rules
    // may refuse. The handler must end the event loop itself.
    void setHandler(std::function<void(int signal)> handler) { handler_ = std::move(handler); }

  private:
    int fd_ = -1;
    int received_ = 0;
    std::function<void(int)> handler_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace brx
