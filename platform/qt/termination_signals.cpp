/*
 * Blocks SIGTERM, SIGHUP and SIGINT and reads them from a non-blocking signalfd watched by a
 * QSocketNotifier, so they arrive as events on the constructing thread instead of through an
 * asynchronous handler. Only the first one received runs the handler, or QCoreApplication::quit()
 * when none is set.
 */
#include "platform/qt/termination_signals.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>

#include "platform/log.h"

namespace brx {

namespace {
sigset_t terminationSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    sigaddset(&set, SIGINT);
    return set;
}
}  // namespace

void blockTerminationSignals() {
    const sigset_t set = terminationSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

TerminationSignals::TerminationSignals(std::function<void(int)> onSignal)
    : handler_(std::move(onSignal)) {
    const sigset_t set = terminationSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    fd_ = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    // Without a signalfd nothing would ever read the blocked signals, so they are unblocked again
    // and keep their default action.
    if (fd_ < 0) {
        logf("termination signals: no signalfd; the session's end stops the program at once");
        const sigset_t unblock = terminationSet();
        pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
        return;
    }
    notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] {
        signalfd_siginfo info{};
        // Draining in a loop handles several queued signals per wake-up; it stops once the
        // non-blocking read returns less than a whole record.
        while (::read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            if (received_) continue;  // quitting already
            received_ = static_cast<int>(info.ssi_signo);
            logf("signal %d: quitting", received_);
            if (handler_)
                handler_(received_);
            else
                QCoreApplication::quit();
        }
    });
}

TerminationSignals::~TerminationSignals() {
    notifier_.reset();
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace brx
