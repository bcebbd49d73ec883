#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/at/at_device_info.h"
#include "common/serial/serial_port.h"

namespace brx {

// Speaks the modem's AT command language over an open SerialPort: sends command lines and
// collects answers up to their final result code. Errors are errno values kept in lastError().
class ATCommand {
  public:
    static constexpr double kWrenBlockTimeout = 5.0;
    static constexpr double kKiteBlockTimeout = 15.0;
    static constexpr double kObexBlockTimeout = 30.0;
    // An answer never grows beyond this, whatever the phone sends.
    static constexpr size_t kMaxAnswerBytes = 64 * 1024;
    // Whole-answer limit, in block time-outs, for a phone that trickles bytes and never finishes.
    static constexpr int kMaxAnswerBlockTimes = 12;

    // Where the error line of a failed answer goes: Wren hands it to the encrypted log (which
    // writes nothing in Wren), Kite's build writes it to the console.
    enum class Build { Wren, Kite };

    explicit ATCommand(std::shared_ptr<SerialPort> port, double blockTimeout = kWrenBlockTimeout);

    // Sends the command followed by CR LF. 0 or an error number (ENXIO when the reader ended).
    int request(const std::string& command);
    int sendCommand(const std::uint8_t* bytes, size_t length);
    // The answer decoded as ISO Latin-1; "ETIMEDOUT" when a block didn't come in time, empty on
    // another error.
    std::string copyAnswerString();
    // The same for OBEX answers (UTF-8); none on an error other than a time-out.
    std::optional<std::string> copyObexAnswerString();
    // Whether the bytes so far form a complete answer (EINVAL in lastError when not).
    bool parseResponse(const std::uint8_t* bytes, size_t length);
    // copyAnswerString, then the body's device properties.
    std::optional<at::DeviceProperties> getAnswer(const std::string& command);

    int lastError() const { return lastError_; }
    void setBlockTimeout(double seconds) { blockTimeout_ = seconds; }
    void setBuild(Build build) { build_ = build; }

  private:
    std::optional<std::string> collect(double blockTimeout, bool obex);
    void logError(const char* method, int line, int error);

    std::shared_ptr<SerialPort> _port;
    double blockTimeout_;
    int lastError_ = 0;
    Build build_ = Build::Wren;
};

}  // namespace brx
