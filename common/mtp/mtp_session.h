#pragma once
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/mtp/mtp_container.h"
#include "common/mtp/mtp_dataset.h"
#include "common/mtp/mtp_status.h"
#include "common/mtp/mtp_transport.h"
#include "platform/clock.h"

namespace brx::mtp {

// Where the bytes of a data-in phase go.
class DataSink {
  public:
    virtual ~DataSink() = default;
    // `size`: the payload's size, or none when the phone doesn't say (more than 4 GiB).
    virtual bool begin(std::optional<std::uint64_t> size) { return true; }
    virtual bool write(const std::uint8_t* data, size_t size) = 0;
};

// Collects the data in memory, up to a limit.
class BytesSink final : public DataSink {
  public:
    explicit BytesSink(size_t limit = 64u << 20) : limit_(limit) {}
    bool begin(std::optional<std::uint64_t> size) override;
    bool write(const std::uint8_t* data, size_t size) override;
    Bytes bytes;

  private:
    size_t limit_;
};

// Streams the data into a file (created or truncated).
class FileSink final : public DataSink {
  public:
    explicit FileSink(const std::string& path);
    ~FileSink() override;
    bool isOpen() const { return file_ != nullptr; }
    bool write(const std::uint8_t* data, size_t size) override;
    // Flushes and closes; false when anything failed on the way.
    bool close();

  private:
    std::FILE* file_ = nullptr;
    bool ok_ = true;
};

// Where the bytes of a data-out phase come from.
class DataSource {
  public:
    virtual ~DataSource() = default;
    // Up to `size` bytes into `out`; 0 at the end; -1 on a failure.
    virtual long read(std::uint8_t* out, size_t size) = 0;
};

struct MtpResponse {
    std::uint16_t code = 0;
    std::uint32_t transactionId = 0;
    std::vector<std::uint32_t> params;
};

// The initiator's side of one phone's MTP session: transactions of a command phase, an optional
// data phase and a response phase, over a transport.
class MtpSession {
  public:
    MtpSession(std::unique_ptr<MtpTransport> transport, Clock& clock);
    ~MtpSession();

    MtpTransport& transport() { return *transport_; }
    bool isOpen() const { return open_; }

    // Phases (the vendor layer drives them one by one).
    MtpStatus sendCommand(std::uint16_t operation, const std::vector<std::uint32_t>& params);
    MtpStatus sendData(const Bytes& data);
    MtpStatus sendData(DataSource& source, std::uint64_t size);
    // Reads the rest of the transaction: a data-in container (into `dataIn` when given,
    // otherwise dropped) and the response. kMtpOk when a response came, whatever its code.
    MtpStatus readResponse(MtpResponse& response, DataSink* dataIn = nullptr);
    // Cancels the transaction in progress (from any thread): the class request, then the
    // device status until the phone is ready again.
    MtpStatus cancel();
    std::uint32_t currentTransaction() const { return transactionId_.load(); }

    // A whole transaction; kMtpOk when the phone answered OK, else its code or the failure.
    MtpStatus transact(std::uint16_t operation, const std::vector<std::uint32_t>& params,
                       const Bytes* dataOut, DataSink* dataIn, MtpResponse* response = nullptr);

    MtpStatus openSession(std::uint32_t sessionId = 1);
    MtpStatus closeSession();
    MtpStatus getDeviceInfo(MtpDeviceInfo& info);
    MtpStatus getStorageIds(std::vector<std::uint32_t>& ids);
    MtpStatus getStorageInfo(std::uint32_t storageId, MtpStorageInfo& info);
    // The objects of a storage below `parent` (kRootParent: its root).
    MtpStatus getObjectHandles(std::uint32_t storageId, std::uint32_t parent,
                               std::vector<std::uint32_t>& handles);
    MtpStatus getObjectInfo(std::uint32_t handle, MtpObjectInfo& info);
    MtpStatus getObject(std::uint32_t handle, DataSink& sink);
    // Streams an object into a local file (removed again when the transfer fails).
    MtpStatus getObjectToFile(std::uint32_t handle, const std::string& path);
    MtpStatus deleteObject(std::uint32_t handle);
    // Object info, then the bytes (a folder has none); `info.compressedSize` is set from `size`.
    // The new handle.
    MtpStatus sendObject(std::uint32_t storageId, std::uint32_t parent, MtpObjectInfo info,
                         DataSource& source, std::uint64_t size, std::uint32_t& handle);
    MtpStatus sendObject(std::uint32_t storageId, std::uint32_t parent, MtpObjectInfo info,
                         const Bytes& data, std::uint32_t& handle);

  private:
    MtpStatus writeContainer(const Bytes& header, DataSource* source, std::uint64_t size);

    std::unique_ptr<MtpTransport> transport_;
    Clock& clock_;
    ContainerReader reader_;
    std::atomic<std::uint32_t> transactionId_{0};
    std::uint32_t nextTransaction_ = 0;
    std::uint16_t operation_ = 0;
    bool open_ = false;
};

}  // namespace brx::mtp
