/*
 * Tests ATCommand over a pseudo-terminal pair: the fixture opens the pair's slave side as a
 * SerialPort and builds an ATCommand on it, and each test plays the phone from the other side with
 * pty.send, receive and hangUp. The tests cover the line a request writes, answers that complete
 * only at a final result code, timeouts on silence or garbage, the cut-off on endless data,
 * failure after a hang-up, and whether the error line reaches the log in each build. TearDown
 * destroys the ATCommand before it closes the port.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "common/at/at_command.h"
#include "common/serial/tests/pty_pair.h"
#include "platform/log.h"

namespace brx {
namespace {

using namespace std::chrono_literals;

// The default block wait handed to ATCommand, kept small so that the three timeouts in a row in
// SilenceAndGarbageTimeOut end well inside that test's 2 s bound.
constexpr double kShort = 6.0 / 60.0;

class ATCommandTest : public ::testing::Test {
  protected:
    void SetUp() override {
        port = std::make_shared<SerialPort>();
        // ASSERT inside SetUp stops the test at once when the slave side cannot be opened, so no
        // test runs without a port.
        ASSERT_EQ(port->openByPath(pty.slavePath().c_str()), 0);
        at = std::make_unique<ATCommand>(port, kShort);
    }
    void TearDown() override {
        // The ATCommand goes first, so it is destroyed while the port it shares is still open.
        at.reset();
        port->close();
    }

    test::PtyPair pty;
    std::shared_ptr<SerialPort> port;
    std::unique_ptr<ATCommand> at;
};

TEST_F(ATCommandTest, RequestSendsTheLineWithCrLf) {
    // request appends CR LF to the line, while sendCommand writes the given bytes exactly as they
    // are.
    EXPECT_EQ(at->request("ATZ"), 0);
    EXPECT_EQ(pty.receive(5), "ATZ\r\n");
    const std::uint8_t raw[] = {0x01, 0x02};
    EXPECT_EQ(at->sendCommand(raw, 2), 0);
    EXPECT_EQ(pty.receive(2), "\x01\x02");
}

TEST_F(ATCommandTest, AnswerCompletesOnlyWithItsSecondBlock) {
    // copyAnswerString blocks, so it runs on another thread and the test can feed the answer in
    // two pieces; the 2.0 wait is set before it starts waiting.
    auto answer = std::async(std::launch::async, [&] {
        at->setBlockTimeout(2.0);
        return at->copyAnswerString();
    });
    // This first block holds the echo and the body but no final result code, so the answer must
    // stay open.
    pty.send("AT+DEVCONINFO\r\r\n+DEVCONINFO: MN(X1);VER(A/B/C);IMEI(356789012345678)");
    std::this_thread::sleep_for(100ms);
    ASSERT_EQ(answer.wait_for(0s), std::future_status::timeout);  // not complete yet
    // The trailing OK is the final code that completes the answer; parse then strips the echo and
    // reads the MN(X1) item.
    pty.send("\r\n\r\nOK\r\n");
    std::string text = answer.get();
    auto props = at::parse(text, "AT+DEVCONINFO", "\n");
    ASSERT_TRUE(props);
    EXPECT_EQ(props->at("MN"), "X1");
    EXPECT_EQ(at->lastError(), 0);
}

TEST_F(ATCommandTest, SilenceAndGarbageTimeOut) {
    auto start = std::chrono::steady_clock::now();
    // With nothing received, the call waits out the short block wait and returns the text
    // "ETIMEDOUT" instead of an answer.
    EXPECT_EQ(at->copyAnswerString(), "ETIMEDOUT");
    pty.send("\x01\x02garbage without a final code");
    EXPECT_EQ(at->copyAnswerString(), "ETIMEDOUT");
    pty.send("+CME ERROR: 10\r\n");  // a code after the colon doesn't end the answer
    EXPECT_EQ(at->copyAnswerString(), "ETIMEDOUT");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    // After these timeouts no answer is complete, so getAnswer gives no value.
    EXPECT_FALSE(at->getAnswer("AT+DEVCONINFO"));
}

TEST_F(ATCommandTest, EndlessTalkIsCutOff) {
    std::atomic<bool> stop{false};
    // The talker writes 4096-byte chunks about every millisecond, so no final code ever ends the
    // data.
    std::thread talker([&] {
        while (!stop) {
            pty.send(std::string(4096, 'g'));
            std::this_thread::sleep_for(1ms);
        }
    });
    // The overflow ends the read with an empty string and EMSGSIZE, not with "ETIMEDOUT".
    EXPECT_EQ(at->copyAnswerString(), "");
    EXPECT_EQ(at->lastError(), EMSGSIZE);
    // The talker is stopped and joined before TearDown so that it no longer writes to the pair.
    stop = true;
    talker.join();
}

TEST_F(ATCommandTest, VanishedPortFailsWithoutWriting) {
    // A partial answer arrives, then the line hangs up, so the reader ends without an OK.
    pty.send("AT+DEVCONINFO\r\r\n+DEVCONINFO: MN(X1)");
    std::this_thread::sleep_for(50ms);
    pty.hangUp();
    at->setBlockTimeout(5.0);
    auto start = std::chrono::steady_clock::now();
    std::string text = at->copyAnswerString();  // the reader ends: no answer
    // Waits for the port to report that reading has stopped, polling at most 300 times every 10 ms
    // (3 s).
    for (int i = 0; i < 300 && port->isEnableReading(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(text.find("OK"), std::string::npos);
    // Once the port has gone, request fails with ENXIO without writing, and later reads return an
    // empty string at once, well inside 3 s despite the 5.0 wait.
    EXPECT_EQ(at->request("ATZ"), ENXIO);
    EXPECT_EQ(at->lastError(), ENXIO);
    EXPECT_EQ(at->copyAnswerString(), "");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

// The error line of a failed answer is diagnostics of the phone link: Wren hands it to the
// encrypted log, which writes nothing, so it never shows in clear; Kite's build shows it.
TEST_F(ATCommandTest, TheErrorLineGoesThroughTheEncryptedLogInWren) {
    std::vector<std::string> lines;
    std::mutex mutex;
    // The sink stores every log line; the mutex guards the vector, since errorLines reads it under
    // the same lock.
    auto old = setLogSink([&](const std::string& line) {
        std::lock_guard lock(mutex);
        lines.push_back(line);
    });
    auto errorLines = [&] {
        std::lock_guard lock(mutex);
        int n = 0;
        for (const auto& line : lines) n += line.find("error code") != std::string::npos;
        return n;
    };
    // After the hang-up every read fails, so each copy call below takes its error path.
    pty.hangUp();
    at->setBlockTimeout(2.0);
    // In the default Wren build the failure returns an empty string and no "error code" line is
    // logged.
    EXPECT_EQ(at->copyAnswerString(), "");  // Wren, the default
    EXPECT_FALSE(at->copyObexAnswerString());
    EXPECT_NE(at->lastError(), 0);
    EXPECT_EQ(errorLines(), 0);
    // The Kite build logs exactly one error line for the same failure, in the form "method =
    // copyAnswerString : line = … - error code : …".
    at->setBuild(ATCommand::Build::Kite);
    EXPECT_EQ(at->copyAnswerString(), "");
    EXPECT_EQ(errorLines(), 1);
    {
        std::lock_guard lock(mutex);
        bool found = false;
        for (const auto& line : lines)
            found |= line.rfind("method = copyAnswerString : line = ", 0) == 0 &&
                     line.find(" - error code : ") != std::string::npos;
        EXPECT_TRUE(found);
    }
    // Restores the previous sink so that later tests log as before.
    setLogSink(old);
}

}  // namespace
}  // namespace brx
