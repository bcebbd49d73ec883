#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/mtp/mtp_codes.h"
#include "platform/bytes.h"

namespace brx::mtp {

// The control information of a vendor control request.
struct MTPExtControlInfo {
    std::uint32_t controlType = 0;
    std::uint32_t messageID = 0;
    std::uint32_t messageValue = 0;
    std::string messageString;

    // 12 bytes (the three numbers, little-endian, in this order), then the text as an MTP string.
    Bytes data() const;
    // The reverse (the phone's side); none when the bytes are too short or the string is cut.
    static std::optional<MTPExtControlInfo> fromData(const Bytes& data);
};

// One vendor transaction: up to five operation parameters and the bytes of its data phase.
struct MTPExtRequest {
    std::vector<std::uint32_t> opParams;
    Bytes data;
    MTPExtControlInfo info;
};

struct MTPExtResponse {
    int errorCode = kRespGeneralError;  // the response code; 0x2002 until a response arrives
    std::vector<std::uint32_t> responseParams;
    Bytes data;
};

}  // namespace brx::mtp
