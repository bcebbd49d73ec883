#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/mtp/mtp_status.h"
#include "platform/bytes.h"

namespace brx::mtp {

// The pipes of a phone's MTP interface. One thread runs transactions (write, readTransfer);
// cancelRequest and deviceStatus may come from another thread while a read blocks.
class MtpTransport {
  public:
    virtual ~MtpTransport() = default;
    // "usb 1-2.1 interface 0", "socket /tmp/.../1-2.1.sock".
    virtual std::string describe() const = 0;
    // Bulk out. A container may be written in several pieces; the last has `endOfTransfer`, and
    // the transport ends the transfer as the bus needs it (a zero-length packet after a container
    // whose size is a multiple of the packet size).
    virtual MtpStatus write(const std::uint8_t* data, size_t size, bool endOfTransfer) = 0;
    // Bulk in: the next transfer's bytes (`ended`: it finished with a short packet or its end
    // flag). Blocks until bytes come, the phone goes, or transaction `transactionId` is
    // cancelled (kMtpErrCancelled; a cancel of an earlier transaction doesn't count).
    virtual MtpStatus readTransfer(Bytes& into, bool& ended, std::uint32_t transactionId) = 0;
    // Interrupt in without waiting: true with an event container when one has arrived.
    virtual bool pollEvent(Bytes& container) = 0;
    // The class request "cancel" for a transaction; a read for that transaction returns
    // kMtpErrCancelled unless bytes are already there.
    virtual MtpStatus cancelRequest(std::uint32_t transactionId) = 0;
    // The class request "get device status": the phone's code (0x2001 when ready).
    virtual MtpStatus deviceStatus(std::uint16_t& code) = 0;
};

}  // namespace brx::mtp
