#pragma once
#include <cstdint>
#include <string>

namespace brx::mtp {

// The result of every call of the MTP layer: 0 on success; the phone's response code when it
// answered something other than OK (0x2xxx); 0x1000000x when the transport or the protocol
// failed; 2 and kMtpEndOfStorages where a list walk ends.
using MtpStatus = std::uint32_t;

inline constexpr MtpStatus kMtpOk = 0;
inline constexpr MtpStatus kMtpEndOfList = 2;
inline constexpr MtpStatus kMtpErrIo = 0x10000001;
inline constexpr MtpStatus kMtpErrDeviceGone = 0x10000002;
inline constexpr MtpStatus kMtpErrCancelled = 0x10000003;
inline constexpr MtpStatus kMtpErrProtocol = 0x10000004;
inline constexpr MtpStatus kMtpErrNotOpen = 0x10000005;
inline constexpr MtpStatus kMtpErrNotFound = 0x10000006;
inline constexpr MtpStatus kMtpErrTooLarge = 0x10000007;
inline constexpr MtpStatus kMtpErrBusy = 0x10000008;
inline constexpr MtpStatus kMtpErrLocalFile = 0x10000009;
inline constexpr MtpStatus kMtpEndOfStorages = 0x10000014;

std::string mtpStatusText(MtpStatus status);

}  // namespace brx::mtp
