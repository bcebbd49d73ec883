#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace brx {

// Result of one SCSI command.
struct ScsiResult {
    int status = -1;         // SCSI status byte (0 = good, 2 = check condition)
    size_t transferred = 0;  // bytes of the data phase that arrived
    std::uint8_t sense[32] = {};
    size_t senseLength = 0;
};

// Sends one command block with a data phase from the device. 0 or an error number of the
// transport itself.
class ScsiTransport {
  public:
    virtual ~ScsiTransport() = default;
    virtual int execute(const std::uint8_t* cdb, size_t cdbLength, std::uint8_t* data,
                        size_t dataLength, unsigned timeoutMs, ScsiResult& result) = 0;
};

// SG_IO on a block or generic SCSI device node.
class SgIoTransport final : public ScsiTransport {
  public:
    explicit SgIoTransport(const std::string& devicePath);
    ~SgIoTransport() override;
    bool isOpen() const { return fd_ >= 0; }
    int openError() const { return openError_; }
    int execute(const std::uint8_t* cdb, size_t cdbLength, std::uint8_t* data, size_t dataLength,
                unsigned timeoutMs, ScsiResult& result) override;

  private:
    int fd_ = -1;
    int openError_ = 0;
};

// The phone's version text through the vendor command FA 00 00 00 64 00 (100 bytes back, 2 s).
std::optional<std::string> readCdromVersion(ScsiTransport& transport);
// The reserve (0x16) and release (0x17) pair, 2 s each; true when the device accepted.
bool scsiReserve(ScsiTransport& transport);
bool scsiRelease(ScsiTransport& transport);

}  // namespace brx
