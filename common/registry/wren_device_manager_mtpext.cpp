// Wren's registry: the maker's vendor transactions over MTP, each guarded by a watchdog thread
// that cancels it when it hangs.
#include <algorithm>
#include <chrono>
#include <thread>

#include "common/mtp/mtp_codes.h"
#include "common/registry/wren_device_manager.h"
#include "platform/log.h"

namespace brx::wren {

using mtp::MtpStatus;

namespace {

constexpr double kControlTimeout = 10.0;
// The watchdog looks at the clock at least this often (real time) while it waits.
constexpr double kWatchdogSlice = 0.05;

}  // namespace

bool waitForTransaction(TransactionSignal& signal, std::unique_lock<std::mutex>& lock, Clock& clock,
                        double deadline) {
    // The flag first: a completion that came before the wait began is not missed.
    while (!signal.done) {
        const double left = deadline - clock.now();
        if (left <= 0) return false;
        signal.condition.wait_for(lock,
                                  std::chrono::duration<double>(std::min(left, kWatchdogSlice)));
    }
    return true;
}

MTPExtResponse DeviceManager::sendControl(MTPExtRequest& request) {
    request.data = request.info.data();
    return send(request, true, kControlTimeout);
}

MTPExtResponse DeviceManager::send(const MTPExtRequest& request, bool isControl, double timeout) {
    MTPExtResponse response;
    MtpDeviceNode* device = curDeviceNode.get();
    if (!device) {
        logLine("failed to connect");
        return response;
    }
    // The deadline is fixed before anything is sent, so a watchdog thread that starts late still
    // measures the whole transaction.
    const double deadline = main_.clock().now() + timeout;
    auto signal = std::make_shared<TransactionSignal>();
    std::thread watchdog(
        [this, signal, deadline, device] { timeoutCancelThread(signal, deadline, *device); });

    std::vector<std::uint32_t> params(
        request.opParams.begin(),
        request.opParams.begin() +
            static_cast<long>(std::min<size_t>(request.opParams.size(), mtp::kMaxParams)));
    const std::uint16_t operation = isControl ? mtp::kOpVendorExtControl : mtp::kOpVendorExtRequest;
    MtpStatus status = vendorMTPExtSendCommand(*device, operation, params);
    if (status != mtp::kMtpOk) {
        logf("Send Command Fail = %x", status);
    } else if ((status = vendorMTPExtSendData(*device, request.data)) != mtp::kMtpOk) {
        logf("Send Data Fail = %x", status);
    } else {
        std::vector<std::uint32_t> answer;
        std::uint16_t code = 0;
        status = vendorMTPExtSendResponse(*device, answer, code, &response.data);
        if (status != mtp::kMtpOk) {
            logf("Send Response Fail = %x", status);
        } else {
            response.responseParams = answer;
            response.errorCode = code;
        }
    }
    {
        std::lock_guard lock(signal->mutex);
        signal->done = true;
    }
    signal->condition.notify_all();
    watchdog.join();
    return response;
}

void DeviceManager::timeoutCancelThread(const std::shared_ptr<TransactionSignal>& signal,
                                        double deadline, MtpDeviceNode& device) {
    std::unique_lock lock(signal->mutex);
    logLine("Wait Timeout");
    if (waitForTransaction(*signal, lock, main_.clock(), deadline)) {
        logLine("Signal");
        return;
    }
    lock.unlock();
    const MtpStatus status = vendorMTPExtCancel(device);
    logf("Raise timeout vendorMTPExtCancel Status : %x", status);
}

MtpStatus DeviceManager::getMTPDeviceInfoVendorExt(MtpDeviceNode& device, MtpVendorExtInfo& info) {
    mtp::MtpDeviceInfo deviceInfo;
    const MtpStatus status = device.session->getDeviceInfo(deviceInfo);
    if (status != mtp::kMtpOk) return status;
    info.vendorExtensionId = deviceInfo.vendorExtensionId;
    info.vendorExtensionVersion = deviceInfo.vendorExtensionVersion;
    info.description = deviceInfo.vendorExtensionDesc;
    return mtp::kMtpOk;
}

MtpStatus DeviceManager::vendorMTPExtSendCommand(MtpDeviceNode& device, std::uint16_t operationCode,
                                                 const std::vector<std::uint32_t>& parameters) {
    return device.session->sendCommand(operationCode, parameters);
}

MtpStatus DeviceManager::vendorMTPExtSendData(MtpDeviceNode& device, const Bytes& buffer) {
    return device.session->sendData(buffer);
}

MtpStatus DeviceManager::vendorMTPExtSendResponse(MtpDeviceNode& device,
                                                  std::vector<std::uint32_t>& parameters,
                                                  std::uint16_t& responseCode, Bytes* data) {
    mtp::MtpResponse response;
    mtp::BytesSink sink;
    const MtpStatus status = device.session->readResponse(response, data ? &sink : nullptr);
    if (status != mtp::kMtpOk) return status;
    parameters = response.params;
    responseCode = response.code;
    if (data) *data = std::move(sink.bytes);
    return mtp::kMtpOk;
}

MtpStatus DeviceManager::vendorMTPExtCancel(MtpDeviceNode& device) {
    return device.session->cancel();
}

}  // namespace brx::wren
