/*
 * Runs SCSI commands through an ScsiTransport: SgIoTransport hands a command block to the kernel's
 * SG_IO ioctl, and the free functions build the vendor version query and the reserve/release pair
 * on top of it. Transport failures come back as errno values and are logged. A device status other
 * than good fails the command, and a check condition also logs its sense bytes as hex.
 */
#include "common/usb/scsi_version.h"

#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/log.h"

namespace brx {

namespace {

constexpr std::uint8_t kVersionCommand[6] = {0xFA, 0x00, 0x00, 0x00, 0x64, 0x00};
constexpr size_t kVersionLength = 100;
constexpr unsigned kTimeoutMs = 2000;
constexpr int kCheckCondition = 0x02;

// Six-byte block with only the opcode set and no data phase; true only when the transport worked
// and the device answered status 0.
bool simpleCommand(ScsiTransport& transport, std::uint8_t opcode) {
    const std::uint8_t cdb[6] = {opcode, 0, 0, 0, 0, 0};
    ScsiResult result;
    int err = transport.execute(cdb, sizeof cdb, nullptr, 0, kTimeoutMs, result);
    if (err != 0) {
        logf("Error executing task 3 (0x%08x)", err);
        return false;
    }
    return result.status == 0;
}

}  // namespace

SgIoTransport::SgIoTransport(const std::string& devicePath) {
    fd_ = ::open(devicePath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // The errno is kept so every later execute can report why the device is unusable.
    if (fd_ < 0) openError_ = errno;
}

SgIoTransport::~SgIoTransport() {
    if (fd_ >= 0) ::close(fd_);
}

int SgIoTransport::execute(const std::uint8_t* cdb, size_t cdbLength, std::uint8_t* data,
                           size_t dataLength, unsigned timeoutMs, ScsiResult& result) {
    // Falls back to EBADF when no open error was recorded.
    if (fd_ < 0) return openError_ ? openError_ : EBADF;
    sg_io_hdr_t io;
    std::memset(&io, 0, sizeof io);
    io.interface_id = 'S';
    io.cmdp = const_cast<unsigned char*>(cdb);
    io.cmd_len = static_cast<unsigned char>(cdbLength);
    // No buffer length means no data phase; otherwise bytes flow from the device into data.
    io.dxfer_direction = dataLength ? SG_DXFER_FROM_DEV : SG_DXFER_NONE;
    io.dxferp = data;
    io.dxfer_len = static_cast<unsigned>(dataLength);
    io.sbp = result.sense;
    io.mx_sb_len = sizeof result.sense;
    io.timeout = timeoutMs;
    if (::ioctl(fd_, SG_IO, &io) != 0) return errno;
    result.status = io.status;
    // resid is what the device did not send: asking 100 bytes with resid 40 gives 60; a negative
    // resid counts as zero.
    result.transferred = dataLength - static_cast<size_t>(io.resid < 0 ? 0 : io.resid);
    result.senseLength = io.sb_len_wr;
    return 0;
}

std::optional<std::string> readCdromVersion(ScsiTransport& transport) {
    std::uint8_t buffer[kVersionLength] = {};
    ScsiResult result;
    int err = transport.execute(kVersionCommand, sizeof kVersionCommand, buffer, sizeof buffer,
                                kTimeoutMs, result);
    if (err != 0) {
        logf("Error executing task 3 (0x%08x)", err);
        return std::nullopt;
    }
    if (result.status == kCheckCondition) {
        std::string sense;
        // Both bounds keep the hex dump inside the sense array even if the reported length were
        // larger.
        for (size_t i = 0; i < result.senseLength && i < sizeof result.sense; ++i)
            sense += format("%02x", result.sense[i]);
        logf("taskStatus 3 = 0x%08x sense %s", result.status, sense.c_str());
        return std::nullopt;
    }
    if (result.status != 0) {
        logf("taskStatus 3 = 0x%08x", result.status);
        return std::nullopt;
    }
    // An answer with no data bytes counts as no version.
    if (result.transferred == 0) return std::nullopt;
    size_t length = std::min(result.transferred, sizeof buffer);
    size_t end = 0;
    while (end < length && buffer[end] != 0) ++end;
    return std::string(reinterpret_cast<char*>(buffer), end);
}

bool scsiReserve(ScsiTransport& transport) {
    return simpleCommand(transport, 0x16);
}

bool scsiRelease(ScsiTransport& transport) {
    return simpleCommand(transport, 0x17);
}

}  // namespace brx
