#include "vela/dev/mode_change.h"

#include <cstring>

#include "platform/clock.h"
#include "platform/log.h"
#include "platform/notification_center.h"
#include "vela/dev/vela_serial_port.h"

namespace brx {

namespace {
constexpr int kAnswerBuffer = 1024;
}

bool changeDeviceModeUsingAT(const std::string& path, double delayTime, Clock& clock,
                             const std::function<void()>& step) {
    auto stepDone = [&] {
        if (step) step();
    };
    VelaSerialPort port(clock);
    port.setDelayTime(delayTime);
    if (!port.openByPath(path)) return false;
    stepDone();

    bool ready = false;
    std::uint8_t buf[kAnswerBuffer + 1];
    for (int round = 0; round < 3; ++round) {
        if (!port.writeASCII("ATZ\r\n")) break;
        std::memset(buf, 0, sizeof buf);
        int n = port.readUntil(3.0, buf, kAnswerBuffer, 4);
        if (n <= 0 || n >= kAnswerBuffer) break;
        logf("atz response: %d, %s", n, reinterpret_cast<const char*>(buf));
        if (n >= 3 &&
            std::string(reinterpret_cast<const char*>(buf), n).find("OK") != std::string::npos)
            ready = true;
        stepDone();
        // The 2 s pause, in two halves with a step between them.
        clock.sleepFor(1.0);
        stepDone();
        clock.sleepFor(1.0);
        stepDone();
    }
    if (!ready) {
        port.close();
        return false;
    }
    // An answer that came late in the last round (after its read ended) still waits on the port;
    // read after "AT+VELA?", it would look like the phone staying although it switched.
    if (const int stale = port.discardInput(); stale > 0)
        logf("atz late answer dropped: %d bytes", stale);
    // The write's own result does not count: a phone that switches drops its modem port, possibly
    // while the command is still being written, and says nothing. Only an answer means it stayed.
    port.writeASCII("AT+VELA?\r\n");
    std::memset(buf, 0, sizeof buf);
    const int n = port.readUntil(3.0, buf, kAnswerBuffer, 4);
    if (n > 0) logf("atvela response: %d, %s", n, reinterpret_cast<const char*>(buf));
    stepDone();
    port.close();
    return n <= 0;
}

bool changeDeviceModeUsingObex(const std::string& locationId) {
    logf("send KITE_CHANGE_VELA notification");
    NotificationCenter::defaultCenter().post(kKiteChangeVela);
    return true;
}

}  // namespace brx
