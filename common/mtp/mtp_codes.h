#pragma once
#include <cstdint>

namespace brx::mtp {

// Container types of the bulk and interrupt pipes.
enum class ContainerType : std::uint16_t {
    Undefined = 0,
    Command = 1,
    Data = 2,
    Response = 3,
    Event = 4,
};

// Operations.
inline constexpr std::uint16_t kOpGetDeviceInfo = 0x1001;
inline constexpr std::uint16_t kOpOpenSession = 0x1002;
inline constexpr std::uint16_t kOpCloseSession = 0x1003;
inline constexpr std::uint16_t kOpGetStorageIds = 0x1004;
inline constexpr std::uint16_t kOpGetStorageInfo = 0x1005;
inline constexpr std::uint16_t kOpGetNumObjects = 0x1006;
inline constexpr std::uint16_t kOpGetObjectHandles = 0x1007;
inline constexpr std::uint16_t kOpGetObjectInfo = 0x1008;
inline constexpr std::uint16_t kOpGetObject = 0x1009;
inline constexpr std::uint16_t kOpDeleteObject = 0x100B;
inline constexpr std::uint16_t kOpSendObjectInfo = 0x100C;
inline constexpr std::uint16_t kOpSendObject = 0x100D;
// The maker's vendor extension: a request with a data phase, and its control form.
inline constexpr std::uint16_t kOpVendorExtRequest = 0x9501;
inline constexpr std::uint16_t kOpVendorExtControl = 0x9503;
// The modem over MTP (a phone in MTP serial mode): a control request with message id
// kMsgModemLine carries one AT command line; this operation then reads the modem's answer.
inline constexpr std::uint16_t kOpVendorModemAnswer = 0x9502;
// Message ids of vendor control requests.
inline constexpr std::uint32_t kMsgProfile = 1;
inline constexpr std::uint32_t kMsgModemLine = 2;

// Responses.
inline constexpr std::uint16_t kRespOk = 0x2001;
inline constexpr std::uint16_t kRespGeneralError = 0x2002;
inline constexpr std::uint16_t kRespSessionNotOpen = 0x2003;
inline constexpr std::uint16_t kRespInvalidTransactionId = 0x2004;
inline constexpr std::uint16_t kRespOperationNotSupported = 0x2005;
inline constexpr std::uint16_t kRespParameterNotSupported = 0x2006;
inline constexpr std::uint16_t kRespIncompleteTransfer = 0x2007;
inline constexpr std::uint16_t kRespInvalidStorageId = 0x2008;
inline constexpr std::uint16_t kRespInvalidObjectHandle = 0x2009;
inline constexpr std::uint16_t kRespStoreFull = 0x200C;
inline constexpr std::uint16_t kRespAccessDenied = 0x200F;
inline constexpr std::uint16_t kRespDeviceBusy = 0x2019;
inline constexpr std::uint16_t kRespInvalidParentObject = 0x201A;
inline constexpr std::uint16_t kRespInvalidParameter = 0x201D;
inline constexpr std::uint16_t kRespSessionAlreadyOpen = 0x201E;
inline constexpr std::uint16_t kRespTransactionCancelled = 0x201F;

// Events.
inline constexpr std::uint16_t kEventCancelTransaction = 0x4001;
inline constexpr std::uint16_t kEventObjectAdded = 0x4002;
inline constexpr std::uint16_t kEventObjectRemoved = 0x4003;
inline constexpr std::uint16_t kEventStoreAdded = 0x4004;
inline constexpr std::uint16_t kEventStoreRemoved = 0x4005;

// Object formats.
inline constexpr std::uint16_t kFormatUndefined = 0x3000;
inline constexpr std::uint16_t kFormatAssociation = 0x3001;  // a folder
inline constexpr std::uint16_t kAssociationGenericFolder = 0x0001;

// Handles and ids with a meaning of their own.
inline constexpr std::uint32_t kRootParent = 0xFFFFFFFF;  // GetObjectHandles: the storage's root
inline constexpr std::uint32_t kAllStorages = 0xFFFFFFFF;

// Class requests of the still-image USB class (control pipe).
inline constexpr std::uint8_t kRequestCancel = 0x64;
inline constexpr std::uint8_t kRequestDeviceReset = 0x66;
inline constexpr std::uint8_t kRequestGetDeviceStatus = 0x67;

inline constexpr std::uint32_t kContainerHeaderSize = 12;
inline constexpr int kMaxParams = 5;

}  // namespace brx::mtp
