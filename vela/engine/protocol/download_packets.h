#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "platform/bytes.h"

namespace brx::dl {

inline constexpr std::uint16_t kProtocolVersion = 1;

// Packet types. H = host (engine), P = phone (target).
enum PacketType : std::uint8_t {
    HELLO = 0x01,            // H->P  u16 version, u32 max chunk, u16 window
    HELLO_ACK = 0x02,        // P->H  u16 version, u32 chunk, u16 window, text device name
    SESSION_BEGIN = 0x10,    // H->P  u32 image count, u64 total bytes, u8 option bits, text version
    SESSION_ACK = 0x11,      // P->H  (empty)
    IMAGE_BEGIN = 0x20,      // H->P  u32 index, u8 kind, u64 size, u32 crc, text name
    IMAGE_BEGIN_ACK = 0x21,  // P->H  u32 index
    DATA = 0x22,             // H->P  u32 index, u64 offset, data
    DATA_ACK = 0x23,         // P->H  u32 index, u64 bytes received so far
    IMAGE_END = 0x24,        // H->P  u32 index
    IMAGE_END_ACK = 0x25,    // P->H  u32 index, u32 crc of the stored image
    COMMIT = 0x30,           // H->P  (empty)
    COMMIT_ACK = 0x31,       // P->H  u32 images stored
    REBOOT = 0x32,           // H->P  (empty)
    REBOOT_ACK = 0x33,       // P->H  (empty)
    ERROR = 0x7E,            // either  u32 code, text message
    ABORT = 0x7F,            // either  u32 reason
};

// Image kinds in IMAGE_BEGIN.
enum ImageKind : std::uint8_t { KIND_IMAGE = 0, KIND_PIT = 1 };

// Option bits in SESSION_BEGIN (the engine's setOption flags).
enum OptionBits : std::uint8_t {
    OPT_REPARTITION = 1,
    OPT_CLEAR_EFS = 2,
    OPT_UPDATE_BOOT = 4,
    OPT_USE_LOCK = 8,
};

// Codes in ERROR.
enum ErrorCode : std::uint32_t {
    ERR_PROTOCOL = 1,  // unexpected packet or malformed payload
    ERR_CHECKSUM = 2,  // an image's checksum did not match
    ERR_STORAGE = 3,   // the phone could not store an image
    ERR_BAD_NAME = 4,  // an image name that is not a plain file name
    ERR_VERSION = 5,   // unsupported protocol version
    ERR_FRAME = 6,     // a frame failed its own checks
};

// Reasons in ABORT.
enum AbortReason : std::uint32_t { ABORT_HOST_CANCEL = 1, ABORT_USER_CANCEL = 2 };

std::string packetTypeName(std::uint8_t type);

}  // namespace brx::dl
