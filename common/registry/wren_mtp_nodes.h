#pragma once
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "common/mtp/mtp_dataset.h"
#include "common/mtp/mtp_session.h"
#include "platform/clock.h"

namespace brx::wren {

// The open phone: its session and the device information read when it was opened.
struct MtpDeviceNode {
    std::uint32_t locationId = 0;
    std::string name;
    std::unique_ptr<mtp::MtpSession> session;
    mtp::MtpDeviceInfo info;
};

// One storage of the open phone.
struct MtpStorageNode {
    std::uint32_t storageId = 0;
    mtp::MtpStorageInfo info;
};

// A folder or file reached from a phone path; a storage's root has handle kRootParent.
struct MtpPathNode {
    std::uint32_t storageId = 0;
    std::uint32_t handle = 0;
    bool isFolder = true;
    mtp::MtpObjectInfo info;
};

// What the device information says about the vendor extension.
struct MtpVendorExtInfo {
    std::uint32_t vendorExtensionId = 0;
    std::uint16_t vendorExtensionVersion = 0;
    std::string description;
};

// Joins a vendor transaction and its watchdog: set under the lock when the transaction is over.
struct TransactionSignal {
    std::mutex mutex;
    std::condition_variable condition;
    bool done = false;
};

// The watchdog's wait: holding `lock` (on the signal's mutex), waits until the transaction is done
// or `clock` reaches `deadline`; true when it is done. A completion that came before the call
// counts. The clock may be virtual: it is read at least every 50 ms of real time.
bool waitForTransaction(TransactionSignal& signal, std::unique_lock<std::mutex>& lock, Clock& clock,
                        double deadline);

}  // namespace brx::wren
