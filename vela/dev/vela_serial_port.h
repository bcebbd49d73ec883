#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace brx {

class Clock;

// The device plugin's own small serial port: blocking descriptor, a delay slept (on the clock)
// before every read and write, reads in one-second select rounds. Line settings are left as the
// driver has them.
class VelaSerialPort {
  public:
    explicit VelaSerialPort(Clock& clock);
    ~VelaSerialPort();
    VelaSerialPort(const VelaSerialPort&) = delete;
    VelaSerialPort& operator=(const VelaSerialPort&) = delete;

    // Up to 50 attempts, 0.2 s apart.
    bool openByPath(const std::string& path);
    void close();
    bool isOpen() const { return m_fd >= 0; }
    void setDelayTime(double seconds) { m_delayTime = seconds; }
    double delayTime() const { return m_delayTime; }
    bool writeASCII(const std::string& text);
    int write(const std::uint8_t* bytes, int length);
    // Reads until more than `minLen` bytes of buffer space are left after a round, the buffer is
    // full, or `timeout` seconds pass; the count read.
    int readUntil(double timeout, std::uint8_t* buffer, int bufLen, int minLen);
    int read(std::uint8_t* buffer, int length);
    std::optional<std::string> readASCII();
    bool waitForRead(double seconds);
    // Reads and drops what already waits on the port, without waiting; the count dropped.
    int discardInput();
    void setNonBlock(bool flag) { m_nonblock = flag; }
    int lastError() const { return m_lastError; }

  private:
    void delay();

    Clock& clock_;
    int m_fd = -1;
    int m_lastError = 0;
    int m_timeoutSec = 300;
    bool m_nonblock = false;
    double m_delayTime = 0.25;
};

}  // namespace brx
