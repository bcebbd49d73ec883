#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "vela/common/contract.h"
#include "vela/srv/file_checksum.h"
#include "vela/srv/http_client.h"
#include "vela/srv/request_documents.h"

namespace brx {

class VelaSrvCore;

// One short-lived worker per request, owned by the thread that runs it. It raises exactly one
// terminal event per operation, preceded by any progress events, on that thread.
class VelaSrvWorker final : private srv::HttpStreamDelegate,
                            public std::enable_shared_from_this<VelaSrvWorker> {
  public:
    VelaSrvWorker(VelaCallbackRef delegate, std::shared_ptr<VelaSrvCore> manager);
    ~VelaSrvWorker() override;
    VelaSrvWorker(const VelaSrvWorker&) = delete;
    VelaSrvWorker& operator=(const VelaSrvWorker&) = delete;

    // Operations (each runs on the worker's own thread).
    void VelaPluginRequestInfo(const Bytes& param);
    void VelaPluginDownloadBinary(const Bytes& param);
    void VelaPluginSendLog(const Bytes& param);

    // Called from the host's thread: asks the running download to stop and returns once it has
    // stopped (waiting in slices of one second). Always true.
    bool VelaPluginDownloadCancel();

    // Steps, public for the plugin's own tests.
    std::optional<std::string> downloadGenerateNonce();
    bool downloadInit(const std::string& locationId, const std::string& localCode,
                      const std::string& nonceValue, const std::string& modelType,
                      const std::string& latestVersion, const std::string& fileName);
    bool downloadDo(const std::string& locationId, const std::string& modelName, bool factoryBinary,
                    const std::string& binaryName, std::int64_t binarySize,
                    const std::string& modelpath, const std::string& nonceValue);
    bool sendDownloadLog(const DownloadLogFields& fields);

  private:
    void raise(std::int32_t tag, const nlohmann::json& value1, const nlohmann::json& value2);
    // The shared request settings of the synchronous POSTs.
    srv::HttpResponse post(const std::string& url, const std::string& authorization,
                           const Bytes& body);

    // Download transfer: one ranged GET appended to the file.
    bool startTransfer(const std::string& url, const srv::HttpHeaders& headers, double idleTimeout);
    bool didReceiveResponse(long status, const srv::HttpHeaders& headers) override;
    bool didReceiveData(const char* data, size_t length) override;
    bool shouldCancel() override;
    void closeFile();
    void markStopped();
    // 0 when the complete file has the expected CRC-32; otherwise the event 82 code (a wrong
    // file is removed first).
    int verifyDownloadedFile(std::int64_t binarySize, std::uint32_t expectedCrc);

    VelaCallbackRef _delegate;
    std::shared_ptr<VelaSrvCore> _manager;
    std::string _downloadLocationId;
    std::string _downloadPath;
    int _downloadFileHandle = -1;
    std::atomic<std::int64_t> _downloadTotalLength{0};
    std::atomic<std::int64_t> _downloadCurrentLength{0};
    bool _downloadFinish = false;
    bool _downloadSuccess = false;
    bool _downloadRefused = false;  // the last answer was 400..499
    std::atomic<bool> _downloadCancel{false};
    double _downloadProgress = 0;
    std::string _initNonce;
    RunningFileCrc downloadCrc_;  // of the bytes this operation wrote

    // Cancel waits for the download loop to have stopped.
    std::mutex stopMutex_;
    std::condition_variable stopped_;
    bool downloadStopped_ = false;
};

}  // namespace brx
