/*
 * Turns an MtpStatus into text for logs. The named local codes get fixed phrases. Any other code
 * from 0x2000 to 0x2FFF is shown as the phone's answer in four hex digits, and everything else as
 * a plain hex status.
 */
#include "common/mtp/mtp_status.h"

#include "platform/log.h"

namespace brx::mtp {

std::string mtpStatusText(MtpStatus status) {
    switch (status) {
        case kMtpOk:
            return "ok";
        case kMtpEndOfList:
            return "end of list";
        case kMtpErrIo:
            return "input/output error";
        case kMtpErrDeviceGone:
            return "the phone is gone";
        case kMtpErrCancelled:
            return "cancelled";
        case kMtpErrProtocol:
            return "protocol error";
        case kMtpErrNotOpen:
            return "not open";
        case kMtpErrNotFound:
            return "not found";
        case kMtpErrTooLarge:
            return "too large";
        case kMtpErrBusy:
            return "interface busy";
        case kMtpErrLocalFile:
            return "local file error";
        case kMtpEndOfStorages:
            return "no more storage";
        default:
            break;
    }
    // Example: 0x2005 becomes "phone answered 0x2005", while 0x10000010 falls through to "status
    // 0x10000010".
    if (status >= 0x2000 && status <= 0x2FFF) return format("phone answered 0x%04X", status);
    return format("status 0x%X", status);
}

}  // namespace brx::mtp
