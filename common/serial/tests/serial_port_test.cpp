/*
 * Tests SerialPort against a pseudo-terminal whose master side plays the phone. The tests cover
 * shared opens, exclusive use, discarding of framed chunks, time-outs, keeping of surplus bytes, a
 * reader that ends on hang-up, and the three write styles. The fixture opens the port on the slave
 * path before each test and closes it afterwards. The write-size tests use RecordingPort, which
 * watches each write system call instead of touching a device.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "common/serial/serial_port.h"
#include "common/serial/tests/pty_pair.h"

namespace brx {
namespace {

using namespace std::chrono_literals;
using test::PtyPair;

// A short time-out: three ticks of 1/60 second.
constexpr double kShort = 3.0 / 60.0;

class SerialPortTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(port.openByPath(pty.slavePath().c_str()), 0); }
    void TearDown() override { port.close(); }

    // Reads until `n` bytes came or two seconds passed.
    std::string readAtLeast(size_t n) {
        std::string out;
        // Makes up to 200 reads with the short time-out; each read returns at most one queued
        // block.
        for (int i = 0; i < 200 && out.size() < n; ++i) {
            std::uint8_t buf[256];
            ssize_t got = port.read(buf, sizeof buf, kShort);
            if (got > 0) out.append(reinterpret_cast<char*>(buf), static_cast<size_t>(got));
        }
        return out;
    }

    PtyPair pty;
    SerialPort port;
};

TEST_F(SerialPortTest, OpenIsSharedAndOnlyTheLastCloseCloses) {
    EXPECT_EQ(port.openByPath(pty.slavePath().c_str()), 0);
    EXPECT_EQ(port.openCount(), 2);
    // The first close only lowers the count from 2 to 1, so the reader keeps running.
    port.close();
    EXPECT_TRUE(port.isConnected());
    EXPECT_TRUE(port.isEnableReading());
    port.close();
    EXPECT_FALSE(port.isConnected());
    EXPECT_FALSE(port.isEnableReading());
    port.close();  // nothing left to close
    EXPECT_EQ(port.openCount(), 0);
    // The port can be opened again and works.
    ASSERT_EQ(port.openByPath(pty.slavePath().c_str()), 0);
    pty.send("again");
    EXPECT_EQ(readAtLeast(5), "again");
}

// Opens the terminal in a child running as "nobody"; the child's errno, or 0 when it opened.
int openAsNobody(const std::string& path) {
    pid_t pid = ::fork();
    if (pid == 0) {
        // If the ids can't be dropped, the child exits with 200, which then fails the comparison
        // in the caller.
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
            ::_exit(200);
        int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ::_exit(fd >= 0 ? 0 : errno);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // -1 when the child did not exit normally, for example when it was killed by a signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SerialPortOpen, ExclusiveAndMissingDevice) {
    PtyPair pty;
    SerialPort first, second, missing;
    // A failed open leaves the count at 0, so the port can still be opened later.
    EXPECT_EQ(missing.openByPath("/nonexistent/tty"), ENOENT);
    EXPECT_EQ(missing.lastError(), ENOENT);
    EXPECT_EQ(missing.openCount(), 0);
    ASSERT_EQ(first.openByPath(pty.slavePath().c_str()), 0);
    if (::geteuid() == 0) {
        // The kernel lets a privileged process through an exclusive terminal, so the second open
        // is made by an unprivileged user.
        ASSERT_EQ(::chmod(pty.slavePath().c_str(), 0666), 0);
        EXPECT_EQ(openAsNobody(pty.slavePath()), EBUSY);
        first.close();
        // The last close gave up exclusive use, so an unprivileged open now succeeds.
        EXPECT_EQ(openAsNobody(pty.slavePath()), 0);
        return;
    }
    // second is a separate object, so it makes a real open, which hits the exclusive mark held by
    // first.
    EXPECT_EQ(second.openByPath(pty.slavePath().c_str()), EBUSY);
    EXPECT_EQ(second.lastError(), EBUSY);
    EXPECT_FALSE(second.isConnected());
    first.close();
    EXPECT_EQ(second.openByPath(pty.slavePath().c_str()), 0);
    second.close();
}

TEST_F(SerialPortTest, DiscardsFramedModemChunks) {
    const std::vector<Bytes> framed = {{0x7F, 0x7E}, {0x7F, 'x', 'y', 0x7E}};
    for (const auto& chunk : framed) {
        pty.send(chunk);
        std::this_thread::sleep_for(30ms);  // let the reader take it as a chunk of its own
    }
    pty.send("plain");
    EXPECT_EQ(readAtLeast(5), "plain");
    // A chunk that only starts with 0x7F is ordinary data.
    pty.send(Bytes{0x7F, 'a'});
    EXPECT_EQ(readAtLeast(2), std::string("\x7F"
                                          "a"));
}

TEST_F(SerialPortTest, ReadWithNothingQueuedIsNotAnError) {
    std::uint8_t buf[8];
    // Without a time-out, an empty queue gives 0 bytes and no error.
    EXPECT_EQ(port.read(buf, sizeof buf), 0);
    EXPECT_EQ(port.lastError(), 0);
    // With a time-out, the same empty queue reports ETIMEDOUT.
    EXPECT_EQ(port.read(buf, sizeof buf, kShort), 0);
    EXPECT_EQ(port.lastError(), ETIMEDOUT);
    bool isTimeout = false;
    EXPECT_FALSE(port.copyDataWithTimeout(kShort, isTimeout));
    EXPECT_TRUE(isTimeout);
    // Data that arrives after a time-out stays queued for the next read.
    pty.send("late");
    EXPECT_EQ(readAtLeast(4), "late");
}

TEST_F(SerialPortTest, ReadUntilCompleteKeepsTheSurplus) {
    // 10 bytes are queued before a read that needs 12, so the read must wait for the second send.
    pty.send("0123456789");
    auto result = std::async(std::launch::async, [&] {
        std::uint8_t buf[12];
        int err = port.readUntilComplete(buf, sizeof buf);
        return std::make_pair(err, std::string(reinterpret_cast<char*>(buf), sizeof buf));
    });
    // The pause lets the second send arrive while the read is already waiting.
    std::this_thread::sleep_for(50ms);
    pty.send("abcde");
    auto [err, got] = result.get();
    EXPECT_EQ(err, 0);
    EXPECT_EQ(got, "0123456789ab");
    std::uint8_t rest[8];
    // The remainder holds 3 bytes, so a read without a time-out serves them at once.
    ASSERT_EQ(port.read(rest, 3), 3);  // served from the remainder, no wait
    EXPECT_EQ(std::string(reinterpret_cast<char*>(rest), 3), "cde");
}

TEST_F(SerialPortTest, ShortReadDeliversWhatTheFirstBlockHolds) {
    pty.send("abc");
    std::this_thread::sleep_for(30ms);
    std::uint8_t buf[10];
    // utilLen is false for this read, so the first block is returned at once although 10 bytes
    // were asked for and a whole second was allowed.
    EXPECT_EQ(port.read(buf, sizeof buf, 1.0), 3);
    EXPECT_EQ(port.lastError(), 0);
}

TEST_F(SerialPortTest, WaitOnAnEndedReaderFailsAtOnce) {
    // The hang-up ends the reader. The loop waits up to about 3 seconds for isEnableReading to
    // turn false.
    pty.hangUp();
    for (int i = 0; i < 300 && port.isEnableReading(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_FALSE(port.isEnableReading());
    auto start = std::chrono::steady_clock::now();
    Bytes block;
    EXPECT_EQ(port.receiveWithNewBuffer(block, 5.0), ENXIO);
    EXPECT_TRUE(block.empty());
    std::uint8_t buf[4];
    EXPECT_EQ(port.readUntilComplete(buf, sizeof buf), ENXIO);
    // Both waits, of 5 and 60 seconds, fail at once because the reader has already stopped.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_TRUE(port.isConnected());  // open until closed by its owner
}

TEST_F(SerialPortTest, WritesReachTheDevice) {
    const std::string text = "AT+DEVCONINFO\r\n";
    EXPECT_EQ(port.writeAsync(toBytes(text).data(), text.size()), 0);
    EXPECT_EQ(pty.receive(text.size()), text);
    EXPECT_EQ(port.write(toBytes("xy").data(), 2), 2);
    EXPECT_EQ(pty.receive(2), "xy");
    // Zero length is refused before any write call, and EINVAL is returned.
    EXPECT_EQ(port.write(nullptr, 0), EINVAL);
    EXPECT_EQ(port.lastError(), EINVAL);
}

// Watches every write system call instead of writing, and can refuse with EAGAIN.
class RecordingPort : public SerialPort {
  public:
    std::vector<size_t> writes;
    int eagainLeft = 0;
    // Caps the bytes each write call accepts, to produce partial writes.
    size_t partialLimit = SIZE_MAX;

  protected:
    ssize_t systemWrite(int, const void*, size_t length) override {
        if (eagainLeft > 0) {
            --eagainLeft;
            // errno is set as a real write call would set it, because the callers read it after a
            // -1.
            errno = EAGAIN;
            return -1;
        }
        size_t n = std::min(length, partialLimit);
        writes.push_back(n);
        return static_cast<ssize_t>(n);
    }
    int systemDrain(int) override { return 0; }
};

TEST(SerialPortWrite, SmallPacketsAreAtMost63Bytes) {
    RecordingPort port;
    Bytes data(130, 'x');
    EXPECT_EQ(port.writeSmallPacket(data.data(), data.size()), 0);
    EXPECT_EQ(port.writes, (std::vector<size_t>{63, 63, 4}));
}

TEST(SerialPortWrite, PartialWritesContinueAndEagainIsRetriedTenTimes) {
    struct Case {
        int eagain;
        int expected;
    };
    // 10 EAGAINs fit within the retry limit; the 11th fails the whole call with EAGAIN.
    for (Case c : {Case{10, 0}, Case{11, EAGAIN}}) {
        RecordingPort port;
        port.partialLimit = 40;
        port.eagainLeft = c.eagain;
        Bytes data(100, 'y');
        EXPECT_EQ(port.writeAsync(data.data(), data.size()), c.expected) << c.eagain;
        if (c.expected == 0) {
            EXPECT_EQ(port.writes, (std::vector<size_t>{40, 40, 20}));
        }
        EXPECT_EQ(port.lastError(), c.expected);
    }
}

TEST(SerialPortWrite, PlainWriteRetriesEagainAndReportsFailure) {
    RecordingPort port;
    port.setDelayMilliSecondsAfterWrite(0);
    // 20 EAGAINs still end in success, because the plain write retries without a limit.
    port.eagainLeft = 20;
    Bytes data(5, 'z');
    EXPECT_EQ(port.write(data.data(), data.size()), 5);
    EXPECT_EQ(port.lastError(), 0);

    SerialPort closed;  // no descriptor: the write system call fails
    closed.setDelayMilliSecondsAfterWrite(0);
    // The descriptor is -1, so the write system call fails with EBADF.
    EXPECT_EQ(closed.write(data.data(), data.size()), -1);
    EXPECT_EQ(closed.lastError(), EBADF);
}

TEST(SerialPortLifetime, DestroyingAnOpenPortStopsItsReader) {
    PtyPair pty;
    auto port = std::make_unique<SerialPort>();
    ASSERT_EQ(port->openByPath(pty.slavePath().c_str()), 0);
    ASSERT_EQ(port->openByPath(pty.slavePath().c_str()), 0);
    // Destroying the port with an open count of 2 still stops its reader and closes the
    // descriptor.
    port.reset();
    // The device is free again.
    SerialPort other;
    // The open succeeds only if the destroyed port gave up exclusive use of the terminal.
    EXPECT_EQ(other.openByPath(pty.slavePath().c_str()), 0);
    other.close();
}

}  // namespace
}  // namespace brx
