// AT answers come from the phone: every parser must take any bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/at/at_answer.h"
#include "common/at/at_body.h"
#include "common/at/at_device_info.h"
#include "common/at/at_vendor_info.h"

// Hands the same input to the AT parsers in turn, held in a std::string so that NUL bytes stay in
// it. The results are thrown away, so only a crash or a sanitizer report shows a failure.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    using namespace brx::at;
    std::string answer(reinterpret_cast<const char*>(data), size);
    isCompleteAnswer(answer);
    shortAnswer(answer);
    isOK(answer);
    isError(answer);
    isCMError(answer);
    std::string body;
    // The commands are fixed, so the echo-matching branches run only for inputs that begin with
    // these command texts.
    getBodyString(answer, "AT+DEVCONINFO", "\r\n", body);
    removeEcho("AT+DEVCONINFO", answer);
    removeATCommand(answer, "AT+DEVCONINFO");
    removeOBEXAnswerCRLF(answer, "AT+PFS?");
    CheckingAnswerATE0(answer);
    parseDeviceInfo(answer);
    parseDEVCONINFOResponse(answer);
    parseProfileInfo(answer);
    getDevConInfo(answer);
    supportVela(answer);
    int level = 0, voltage = 0;
    batteryInfo(answer, level, voltage);
    pfsInfo(answer);
    std::int64_t a = 0, b = 0, c = 0, d = 0;
    int partitions = 0;
    wavespace(answer, a, b, c, d, partitions);
    return 0;
}
