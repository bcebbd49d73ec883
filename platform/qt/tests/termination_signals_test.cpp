// SIGTERM (logout), SIGHUP and SIGINT end a desktop program's event loop instead of the process,
// and the programs it starts can still be ended by them.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>

#include "platform/child_process.h"
#include "platform/qt/termination_signals.h"

namespace brx {
namespace {

class TerminationSignalsTest : public ::testing::TestWithParam<int> {};

TEST_P(TerminationSignalsTest, EndsTheEventLoopAndTheShutDownRuns) {
    blockTerminationSignals();
    int argc = 1;
    char name[] = "termination_signals_test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    TerminationSignals termination;
    bool shutDown = false;
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [&] { shutDown = true; });
    QTimer::singleShot(0, [] { ::kill(::getpid(), GetParam()); });
    // Not reached when the loop ignores the signal: the test fails instead of hanging.
    QTimer::singleShot(20000, [] { QCoreApplication::exit(99); });
    EXPECT_EQ(app.exec(), 0);
    EXPECT_EQ(termination.received(), GetParam());
    EXPECT_TRUE(shutDown);

    // A child started now has the signal at its default: it ends by it.
    ChildProcess child;
    ASSERT_TRUE(child.start({"sleep", "30"}));
    child.kill(GetParam());
    EXPECT_EQ(child.wait(), 128 + GetParam());
}

// A program's own handler takes the signal instead of the plain quit (Kite's window first ends
// an open question); the handler ends the loop.
TEST(TerminationSignalsHandler, TheProgramsHandlerGetsTheSignal) {
    blockTerminationSignals();
    int argc = 1;
    char name[] = "termination_signals_test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    TerminationSignals termination;
    int handled = 0;
    termination.setHandler([&](int signal) {
        handled = signal;
        QCoreApplication::exit(7);
    });
    QTimer::singleShot(0, [] { ::kill(::getpid(), SIGHUP); });
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    guard.start(20000);
    EXPECT_EQ(app.exec(), 7);
    EXPECT_EQ(handled, SIGHUP);
    EXPECT_EQ(termination.received(), SIGHUP);
}

INSTANTIATE_TEST_SUITE_P(Signals, TerminationSignalsTest, ::testing::Values(SIGTERM, SIGHUP, SIGINT),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(sigabbrev_np(info.param));
                         });

}  // namespace
}  // namespace brx
