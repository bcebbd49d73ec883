/*
 * Reads a phone's identity over AT. readDeviceIdentity sends "ATZ" until an answer contains "OK",
 * then sends "AT+DEVCONINFO" and parses that answer into properties. The IMEI is normalised when
 * present.
 */
#include "common/registry/device_identity.h"

#include "common/registry/imei.h"
#include "platform/log.h"

namespace brx {

namespace {

constexpr int kAtzRounds = 10;
constexpr double kAtzRetryWait = 1.0;

}  // namespace

std::optional<at::DeviceProperties> readDeviceIdentity(ATCommand& at, Clock& clock) {
    bool ready = false;
    for (int round = 0; round < kAtzRounds && !ready; ++round) {
        // Only the answer text decides readiness; the request's result is not checked. "OK"
        // anywhere in the answer counts, and the wait also follows the tenth failed round.
        at.request("ATZ");
        std::string answer = at.copyAnswerString();
        logf("ATZ : %s", answer.c_str());
        ready = answer.find("OK") != std::string::npos;
        if (!ready) clock.sleepFor(kAtzRetryWait);
    }
    if (!ready) return std::nullopt;
    if (at.request("AT+DEVCONINFO") != 0) {
        logLine("request error");
        return std::nullopt;
    }
    std::string answer = at.copyAnswerString();
    logf("AT+DEVCONINFO : %s", answer.c_str());
    auto properties = at::parseDeviceInfo(answer);
    if (properties && properties->count("IMEI"))
        (*properties)["IMEI"] = imeiNormalized((*properties)["IMEI"]);
    return properties;
}

}  // namespace brx
