/*
 * Maps a packet type byte to the name of its PacketType constant, for log and error text; any
 * other value comes back as hexadecimal.
 */
#include "vela/engine/protocol/download_packets.h"

#include <cstdio>

namespace brx::dl {

std::string packetTypeName(std::uint8_t type) {
    switch (type) {
        case HELLO:
            return "HELLO";
        case HELLO_ACK:
            return "HELLO_ACK";
        case SESSION_BEGIN:
            return "SESSION_BEGIN";
        case SESSION_ACK:
            return "SESSION_ACK";
        case IMAGE_BEGIN:
            return "IMAGE_BEGIN";
        case IMAGE_BEGIN_ACK:
            return "IMAGE_BEGIN_ACK";
        case DATA:
            return "DATA";
        case DATA_ACK:
            return "DATA_ACK";
        case IMAGE_END:
            return "IMAGE_END";
        case IMAGE_END_ACK:
            return "IMAGE_END_ACK";
        case COMMIT:
            return "COMMIT";
        case COMMIT_ACK:
            return "COMMIT_ACK";
        case REBOOT:
            return "REBOOT";
        case REBOOT_ACK:
            return "REBOOT_ACK";
        case ERROR:
            return "ERROR";
        case ABORT:
            return "ABORT";
    }
    // Sixteen bytes hold the longest result with room to spare: an unknown type 0x05 yields
    // "0x05", and even 0xFF needs only four characters and a terminator.
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%02X", type);
    return buf;
}

}  // namespace brx::dl
