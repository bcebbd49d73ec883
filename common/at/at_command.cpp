/*
 * Drives AT exchanges over a shared SerialPort. request and sendCommand write to it, and both
 * answer readers go through collect, which appends received blocks until at::isCompleteAnswer sees
 * a final result code. request, sendCommand and collect reset lastError_ first and leave an errno
 * value there on failure. Plain answers are decoded from ISO Latin-1, OBEX answers go through
 * toString, and getAnswer hands a plain answer to at::parse.
 */
#include "common/at/at_command.h"

#include <cerrno>
#include <chrono>

#include "common/at/at_answer.h"
#include "common/crypto/log_encryption.h"
#include "platform/log.h"

namespace brx {

namespace {

// ISO Latin-1 to UTF-8: every byte is one character.
std::string latin1ToUtf8(const Bytes& bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::uint8_t b : bytes) {
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
        } else {
            // Bytes of 0x80 and up take two UTF-8 bytes: 0xE9 becomes 0xC0|3 = 0xC3, then
            // 0x80|0x29 = 0xA9.
            out.push_back(static_cast<char>(0xC0 | (b >> 6)));
            out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
        }
    }
    return out;
}

}  // namespace

ATCommand::ATCommand(std::shared_ptr<SerialPort> port, double blockTimeout)
    : _port(std::move(port)), blockTimeout_(blockTimeout) {}

int ATCommand::request(const std::string& command) {
    lastError_ = 0;
    // Without a port nothing is sent, and 0 comes back, the same as success.
    if (!_port) return 0;
    if (!_port->isEnableReading()) {
        lastError_ = ENXIO;
        return ENXIO;
    }
    int err =
        _port->writeAsync(reinterpret_cast<const std::uint8_t*>(command.data()), command.size());
    // The CR LF goes out only after the command bytes were accepted, so a failed write never sends
    // a bare line end.
    if (err == 0) {
        static const std::uint8_t crlf[] = {'\r', '\n'};
        err = _port->writeAsync(crlf, sizeof crlf);
    }
    lastError_ = err;
    return err;
}

int ATCommand::sendCommand(const std::uint8_t* bytes, size_t length) {
    lastError_ = 0;
    if (!_port) return 0;
    if (!_port->isEnableReading()) {
        lastError_ = ENXIO;
        return ENXIO;
    }
    lastError_ = _port->writeAsync(bytes, length);
    return lastError_;
}

bool ATCommand::parseResponse(const std::uint8_t* bytes, size_t length) {
    std::string text(reinterpret_cast<const char*>(bytes), length);
    if (at::isCompleteAnswer(text)) return true;
    lastError_ = EINVAL;
    return false;
}

void ATCommand::logError(const char* method, int line, int error) {
    const std::string text =
        format("method = %s : line = %d - error code : %d", method, line, error);
    if (build_ == Build::Kite)
        logLine(text);
    else
        LogEncryption::logEncryption(text);
}

std::optional<std::string> ATCommand::collect(double blockTimeout, bool obex) {
    lastError_ = 0;
    if (!_port) return obex ? std::nullopt : std::optional<std::string>(std::string());
    Bytes answer;
    const auto start = std::chrono::steady_clock::now();
    // This caps the whole answer: with the 5-second Wren block timeout, 12 blocks give 60 seconds.
    const auto limit = std::chrono::duration<double>(blockTimeout * kMaxAnswerBlockTimes);
    for (;;) {
        Bytes block;
        int err = _port->receiveWithNewBuffer(block, blockTimeout);
        // A time-out comes back as the text "ETIMEDOUT" for both kinds of answer, and only an OBEX
        // read records ETIMEDOUT in lastError_.
        if (err == ETIMEDOUT) {
            if (obex) lastError_ = ETIMEDOUT;
            return std::string("ETIMEDOUT");
        }
        if (err != 0) {
            logError(obex ? "copyObexAnswerString" : "copyAnswerString", __LINE__, err);
            if (obex) {
                lastError_ = err;
                return std::nullopt;
            }
            return std::string();
        }
        if (block.empty()) continue;
        answer.insert(answer.end(), block.begin(), block.end());
        // parseResponse sets EINVAL while the answer is still incomplete, so success resets
        // lastError_ to 0.
        if (parseResponse(answer.data(), answer.size())) {
            lastError_ = 0;
            if (obex) return toString(answer);
            return latin1ToUtf8(answer);
        }
        // A phone that keeps talking without ever finishing its answer.
        if (answer.size() > kMaxAnswerBytes || std::chrono::steady_clock::now() - start > limit) {
            logError(obex ? "copyObexAnswerString" : "copyAnswerString", __LINE__, EMSGSIZE);
            lastError_ = EMSGSIZE;
            if (obex) return std::nullopt;
            return std::string();
        }
    }
}

std::string ATCommand::copyAnswerString() {
    // Every non-OBEX path of collect returns a string, so this dereference always has a value.
    return *collect(blockTimeout_, false);
}

std::optional<std::string> ATCommand::copyObexAnswerString() {
    return collect(kObexBlockTimeout, true);
}

std::optional<at::DeviceProperties> ATCommand::getAnswer(const std::string& command) {
    std::string answer = copyAnswerString();
    // The text "ETIMEDOUT" from a time-out is not empty, so it reaches at::parse, where a single
    // line fails the three-line echo, body, status shape and gives none.
    if (answer.empty()) {
        lastError_ = EINVAL;
        return std::nullopt;
    }
    return at::parse(answer, command, "\n");
}

}  // namespace brx
