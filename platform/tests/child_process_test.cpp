/*
 * Runs real programs through ChildProcess to check exit codes, captured output, how a signal death
 * is reported, waiting for a marker in the output, and lookup on PATH.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include "platform/child_process.h"

namespace brx {

TEST(ChildProcess, ExitStatusAndOutput) {
    std::string out;
    // Standard error lands in the same captured text, after standard output.
    EXPECT_EQ(ChildProcess::run({"sh", "-c", "echo hello; echo err >&2; exit 3"}, &out), 3);
    EXPECT_EQ(out, "hello\nerr\n");
    // A program that cannot start gives -1.
    EXPECT_EQ(ChildProcess::run({"/nonexistent/program"}), -1);
}

TEST(ChildProcess, LargeOutputDoesNotBlockTheChild) {
    std::string out;
    // 300000 bytes are more than a pipe holds unread, so the output must be drained while the
    // child runs, not only after it exits.
    EXPECT_EQ(ChildProcess::run({"sh", "-c", "head -c 300000 /dev/zero"}, &out), 0);
    EXPECT_EQ(out.size(), 300000u);
}

TEST(ChildProcess, KillReportsSignal) {
    ChildProcess c;
    ASSERT_TRUE(c.start({"sleep", "30"}));
    EXPECT_FALSE(c.tryWait());
    c.kill(SIGTERM);
    // Death by a signal is reported as 128 plus the signal number.
    EXPECT_EQ(c.wait(), 128 + SIGTERM);
}

// The marker is seen while the child still runs; a child that ends without it gives false and
// its last words are kept.
TEST(ChildProcess, WaitsForOutputWhileTheChildRuns) {
    ChildProcess running;
    // The marker arrives in two writes 50 ms apart, so it is found only by joining them.
    ASSERT_TRUE(running.start({"sh", "-c", "printf 'rea'; sleep 0.05; echo dy; exec sleep 30"}));
    EXPECT_TRUE(running.waitForOutput("ready"));
    EXPECT_FALSE(running.tryWait());
    running.kill(SIGTERM);
    EXPECT_EQ(running.wait(), 128 + SIGTERM);

    ChildProcess silent;
    ASSERT_TRUE(silent.start({"sh", "-c", "echo other; exit 4"}));
    EXPECT_FALSE(silent.waitForOutput("ready"));
    EXPECT_EQ(silent.wait(), 4);
    EXPECT_EQ(silent.output(), "other\n");
}

TEST(ChildProcess, FindsProgramsOnPath) {
    EXPECT_NE(ChildProcess::findProgram("sh"), "");
    EXPECT_EQ(ChildProcess::findProgram("no-such-program-brx"), "");
}

}  // namespace brx
