// Binary download: init, then ranged GETs appended to the partial file until it is complete.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstring>

#include "platform/archive.h"
#include "platform/file_util.h"
#include "platform/log.h"
#include "platform/package_lock.h"
#include "vela/common/auth_module.h"
#include "vela/common/event_tags.h"
#include "vela/common/request_security.h"
#include "vela/common/vela_cipher.h"
#include "vela/common/vela_log.h"
#include "vela/srv/download_folder.h"
#include "vela/srv/file_checksum.h"
#include "vela/srv/inform_result.h"
#include "vela/srv/range_check.h"
#include "vela/srv/vela_srv_impl.h"
#include "vela/srv/vela_srv_worker.h"

namespace brx {
namespace {

constexpr std::int64_t kLargeFileThreshold = 2147483648LL;  // 2 GiB, compared strictly
constexpr std::int64_t kChunkLength = 1073741824LL;         // 1 GiB
// Progress is a fraction of the total, so this means a new progress event only after a gain of
// more than 0.1 percentage points.
constexpr double kProgressThreshold = 0.001;
// Event 82 codes of the download operation.
constexpr int kNotSuccessful = -1;
// Returned by verifyDownloadedFile when the finished file's CRC-32 differs from binary_crc.
constexpr int kChecksumMismatch = -6;
// The server refused the transfer (an answer 400..499): another attempt gets the same answer.
constexpr int kRefused = -7;

// A missing file and a failed stat both count as 0 bytes, so an absent file is handled like an
// empty one.
std::int64_t fileSizeAt(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : 0;
}

// Only a full decimal number is accepted. "123" gives 123, while "12a", "" and a value out of the
// long long range give 0. "-5" passes through and is then rejected by the binarySize < 1 check.
std::int64_t parseSize(const std::string& text) {
    if (text.empty()) return 0;
    char* end = nullptr;
    errno = 0;
    long long value = std::strtoll(text.c_str(), &end, 10);
    if (errno || !end || *end) return 0;
    return value;
}

}  // namespace

// Runs one whole download: parameter checks, init, the write lock, repeated transfer steps, then
// the optional CRC check. Every exit goes through finish with an event code: -5 for bad
// parameters, -4 for missing download info, -3 for a failed init, -2 for a bad size or names, and
// the codes defined above otherwise.
void VelaSrvWorker::VelaPluginDownloadBinary(const Bytes& param) {
    vela::HVDLOG(">> VelaPluginDownloadBinary %p, %p", (void*)this, (void*)_delegate.get());
    // A parameter that cannot be decrypted becomes an empty object, so it ends in the -5 parameter
    // failure.
    const auto dict = velaDecryptDictionary(param).value_or(nlohmann::json::object());
    const std::string locationId = jsonString(dict, param::LocationId);
    const std::string modelName = jsonString(dict, param::ModelName);
    const std::string localCode = jsonString(dict, param::LocalCode);
    const bool factoryBinary = jsonBool(dict, param::FactoryBinary);
    // The download is over before the host hears of it: a cancel from the event handler or
    // after it finds nothing running.
    auto finish = [&](std::int32_t tag, const nlohmann::json& value2) {
        markStopped();
        _manager->endDownload(locationId, this);
        raise(tag, locationId, value2);
        vela::HVDLOG("<< VelaPluginDownloadBinary %p, %p", (void*)this, (void*)_delegate.get());
    };

    // The model name becomes a folder name, so it must be one.
    if (locationId.empty() || modelName.empty() || localCode.empty() ||
        !isSafeFileName(modelName)) {
        vela::HVDLOG("%p invalid parameter %s, %s, %s", (void*)this, locationId.c_str(),
                     modelName.c_str(), localCode.c_str());
        return finish(VELASERVER_DOWNLOAD_FAIL, -5);
    }
    // Any of the four values read below being empty ends the download with -4.
    const auto info = _manager->downloadInfoForRequest(locationId).value_or(nlohmann::json());
    const std::string nonce = jsonString(info, "nonce");
    const std::string modelType = jsonString(info, "device_model_type");
    const std::string latestVersion = jsonString(info, "latest_fw_version");
    const std::string fileName = jsonString(info, "binary_name");
    vela::HVDLOG("[DownloadInfo][modelType:%s][latestVersion:%s][fileName:%s]", modelType.c_str(),
                 latestVersion.c_str(), fileName.c_str());
    if (nonce.empty() || modelType.empty() || latestVersion.empty() || fileName.empty()) {
        vela::HVDLOG("%p invalid download info1 %s, %s, %s, %s", (void*)this, nonce.c_str(),
                     modelType.c_str(), latestVersion.c_str(), fileName.c_str());
        return finish(VELASERVER_DOWNLOAD_FAIL, -4);
    }
    // The transfer steps below sign with _initNonce, not with the nonce read above.
    if (!downloadInit(locationId, localCode, nonce, modelType, latestVersion, fileName))
        return finish(VELASERVER_DOWNLOAD_FAIL, -3);

    const std::string binaryName = jsonString(info, "binary_name");
    const std::int64_t binarySize = parseSize(jsonString(info, "binary_size"));
    const std::string modelPath = jsonString(info, "model_path");
    // A missing, non-numeric or out-of-range binary_size parses to 0, so it fails here together
    // with zero and negative sizes.
    if (binarySize < 1 || binaryName.empty()) {
        vela::HVDLOG("%p invalid download info2 %s, %lld", (void*)this, binaryName.c_str(),
                     static_cast<long long>(binarySize));
        return finish(VELASERVER_DOWNLOAD_FAIL, -2);
    }
    if (!isSafeFileName(binaryName) || !isSafeModelPath(modelPath)) {
        logf("%p refusing unsafe download names %s, %s", (void*)this, binaryName.c_str(),
             modelPath.c_str());
        return finish(VELASERVER_DOWNLOAD_FAIL, -2);
    }

    // Without a usable "binary_crc" the complete file is taken as it is.
    const std::string crcText = jsonString(info, "binary_crc");
    const std::optional<std::uint32_t> expectedCrc = parseBinaryCrc(crcText);
    if (!expectedCrc && !crcText.empty())
        logf("%p unusable binary_crc \"%s\": %s is not verified", (void*)this, crcText.c_str(),
             binaryName.c_str());

    // shared_from_this requires the worker to be owned by a std::shared_ptr. The manager is told
    // of the download before the lock wait, and finish ends it on every path after this.
    _manager->beginDownload(locationId, shared_from_this());
    // One process writes a package at a time (two Kites, kitectl, the agent's pre-download may
    // want the same one at once); another waits here, cancellable, and then finds the file whole
    // (checked below like any complete file) instead of appending to it at the same time.
    FileLock writing(package_lock::writeLockPath(
        joinPath(downloadDirectoryByModelName(modelName, factoryBinary), binaryName)));
    // Only when the quick attempt fails does the worker block, with the cancel flag polled as the
    // way out of the wait.
    if (!writing.tryExclusive()) {
        logf("%p %s is being written by another process: waiting", (void*)this, binaryName.c_str());
        if (!writing.exclusive([this] { return _downloadCancel.load(); })) {
            logf("%p stopped while waiting for %s", (void*)this, binaryName.c_str());
            return finish(VELASERVER_DOWNLOAD_FAIL, kNotSuccessful);
        }
    }
    bool complete = false;
    std::int64_t before = -1;
    // Each downloadDo call is one HTTP request. Production and fresh small files ask for the rest
    // in one go; large files on the other servers come in chunks of about 1 GiB, so a 3 GiB file
    // takes two steps.
    while (!_downloadCancel && downloadDo(locationId, modelName, factoryBinary, binaryName,
                                          binarySize, modelPath, _initNonce)) {
        const std::int64_t current = _downloadCurrentLength;
        const std::int64_t total = _downloadTotalLength;
        // Also true at once when downloadDo found the file already complete on disk.
        if (current == total) {
            complete = true;
            break;
        }
        // A step that added nothing would repeat forever.
        if (current > total || current <= before) break;
        before = current;
    }
    if (!complete) {
        vela::HVDLOG("%p not successful %lld, %lld, ", (void*)this,
                     static_cast<long long>(_downloadCurrentLength.load()),
                     static_cast<long long>(_downloadTotalLength.load()));
        // _downloadRefused reflects only the last response, set when its status was 400 to 499.
        return finish(VELASERVER_DOWNLOAD_FAIL, _downloadRefused ? kRefused : kNotSuccessful);
    }
    if (expectedCrc) {
        const int code = verifyDownloadedFile(binarySize, *expectedCrc);
        if (code != 0) return finish(VELASERVER_DOWNLOAD_FAIL, code);
    }
    // On success the second event value is the path of the complete file.
    finish(VELASERVER_DOWNLOAD_SUCCESS, _downloadPath);
}

// Returns 0 for a match or an event code. downloadCrc_ has been fed every appended byte during the
// transfer and is handed to checkFileCrc with the path and the expected size.
int VelaSrvWorker::verifyDownloadedFile(std::int64_t binarySize, std::uint32_t expectedCrc) {
    std::uint32_t actual = 0;
    switch (checkFileCrc(
        _downloadPath, binarySize, downloadCrc_, expectedCrc,
        [this] { return _downloadCancel.load(); }, &actual)) {
        case FileCrcCheck::Matches:
            return 0;
        // A cancelled or unreadable check keeps the file, so a later attempt can check it again
        // without downloading it.
        case FileCrcCheck::Cancelled:
            logf("%p cancelled while checking %s", (void*)this, _downloadPath.c_str());
            return kNotSuccessful;
        case FileCrcCheck::Unreadable:
            logf("%p cannot read %s back to check it", (void*)this, _downloadPath.c_str());
            return kNotSuccessful;
        case FileCrcCheck::DiffersFromExpected:
            break;
    }
    // A wrong file is never resumed: the next attempt starts from nothing.
    logf("%p %s has CRC-32 %u, binary_crc is %u: file removed", (void*)this, _downloadPath.c_str(),
         actual, expectedCrc);
    // ENOENT is tolerated: a file that is already gone counts as removed.
    if (::unlink(_downloadPath.c_str()) != 0 && errno != ENOENT)
        logf("%p cannot remove %s: %s", (void*)this, _downloadPath.c_str(), std::strerror(errno));
    return kChecksumMismatch;
}

// One transfer step. It resets the per-step state, decides the request from what is already on
// disk, and returns whether the step's transfer succeeded. The caller compares the resulting
// current and total lengths.
bool VelaSrvWorker::downloadDo(const std::string& locationId, const std::string& modelName,
                               bool factoryBinary, const std::string& binaryName,
                               std::int64_t binarySize, const std::string& modelpath,
                               const std::string& nonceValue) {
    vela::HVDLOG("%p downloadDo %s, %s, %d, %s, %lld", (void*)this, locationId.c_str(),
                 modelName.c_str(), factoryBinary ? 1 : 0, binaryName.c_str(),
                 static_cast<long long>(binarySize));
    _downloadFinish = false;
    _downloadSuccess = false;
    _downloadRefused = false;
    _downloadLocationId = locationId;
    _downloadCurrentLength = 0;
    _downloadTotalLength = 0;
    if (binaryName.empty() || binarySize <= 0) {
        vela::HVDLOG("%p downloadDo unabled to start", (void*)this);
        return false;
    }
    _downloadTotalLength = binarySize;
    const bool production = _manager->isRunningServer();
    const std::string base = _manager->zuv_downloadbinary_url();
    // In production modelpath and binaryName are joined with no separator added between them.
    const std::string url =
        production ? base + "?file=" + modelpath + binaryName : base + "?file=" + binaryName;
    const std::string folder = downloadDirectoryByModelName(modelName, factoryBinary);
    _downloadPath = joinPath(folder, binaryName);

    std::int64_t existing = fileSizeAt(_downloadPath);
    vela::HVDLOG("Binary existingSize : %lld", static_cast<long long>(existing));
    if (existing > binarySize) {
        // Not a partial copy of this file: it would fail every attempt. Start from nothing.
        logf("%p %s holds %lld bytes, more than the expected %lld: starting again", (void*)this,
             _downloadPath.c_str(), static_cast<long long>(existing),
             static_cast<long long>(binarySize));
        if (::unlink(_downloadPath.c_str()) != 0 && errno != ENOENT) {
            logf("%p cannot remove %s: %s", (void*)this, _downloadPath.c_str(),
                 std::strerror(errno));
            return false;
        }
        existing = 0;
    }
    // No request is made. The lengths are set so that the caller's current == total test ends the
    // loop.
    if (existing == binarySize) {
        _downloadFinish = true;
        _downloadSuccess = true;
        _downloadCurrentLength = existing;
        _downloadTotalLength = binarySize;
        vela::HVDLOG("%p downloadDo already complete", (void*)this);
        return true;
    }
    // The empty file is created here because the append open in didReceiveResponse has no O_CREAT.
    if (existing < 1) {
        if (!isDirectory(folder)) makeDirectories(folder);
        int fd = ::open(_downloadPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) {
            logf("%p failed to open download file %s", (void*)this, _downloadPath.c_str());
            return false;
        }
        ::close(fd);
    }

    srv::HttpHeaders headers;
    double timeout = 60;
    std::int64_t last = -1;  // open-ended unless set
    // With no file yet, the request starts at byte 0. Otherwise it resumes at the current length,
    // e.g. 500 bytes on disk gives "bytes=500-".
    std::int64_t first = existing < 1 ? 0 : existing;
    bool ranged = true;
    // Production requests are always signed and always ranged, open-ended from first, with a
    // 100-second idle timeout.
    if (production) {
        auto signature = generateServerAuthenticationValue(nonceValue).value_or("");
        std::string authorization = authorizationForDownload(nonceValue, signature);
        vela::HVDLOG("%p httpHeaderString = %s", (void*)this, authorization.c_str());
        headers.emplace_back("Authorization", authorization);
        timeout = 100;
    } else if (existing < 1 && binarySize <= kLargeFileThreshold) {
        // The whole file in one unsigned request; development and staging servers want their
        // key on every download.
        headers.emplace_back("X-SInitial-key", "tamber");
        // A single unranged request is expected to answer 200, which useOfAnswer turns into
        // StartOver.
        ranged = false;
    } else {
        headers.emplace_back("X-SInitial-key", "tamber");
        // Example with a 3 GiB file: from first 0 the 3 GiB remaining exceed 2 GiB, so last is
        // 1073741824. From first 2147483648 the remaining 1 GiB does not, so last is binarySize.
        last = binarySize - first > kLargeFileThreshold ? first + kChunkLength : binarySize;
        timeout = 15;
    }
    if (ranged) {
        headers.emplace_back("Range", last < 0
                                          ? format("bytes=%lld-", static_cast<long long>(first))
                                          : format("bytes=%lld-%lld", static_cast<long long>(first),
                                                   static_cast<long long>(last)));
    }
    // The label only names the request in the log line below.
    const char* starter = !ranged                    ? "fullDownloadBinary"
                          : production && first == 0 ? "fullDownloadBinary"
                          : production               ? "partialDownloadBinary1"
                                                     : "partialDownloadBinary2";
    vela::HVDLOG("%p %s [%lld - %lld] %s\n%s", (void*)this, starter, static_cast<long long>(first),
                 static_cast<long long>(last), url.c_str(), srv::describeHeaders(headers).c_str());
    return startTransfer(srv::percentEscapeUrl(url), headers, timeout);
}

// Streams one request with this worker as the receiver of the response, data and cancel callbacks.
// The step succeeds only if the stream finished and no callback had already set _downloadFinish.
bool VelaSrvWorker::startTransfer(const std::string& url, const srv::HttpHeaders& headers,
                                  double idleTimeout) {
    srv::HttpRequest request;
    request.url = url;
    request.headers = headers;
    request.idleTimeoutSeconds = idleTimeout;
    auto outcome = srv::httpStream(request, *this);
    // The file is closed before the outcome is judged, so no handle outlives a step.
    closeFile();
    if (outcome.end == srv::StreamEnd::Finished) {
        // A refusal or write error sets _downloadFinish during the stream, so a stream that still
        // ends Finished does not count as success here.
        if (!_downloadFinish) {
            vela::HVDLOG("%p connection[%p] didFinishLoading", (void*)this, (void*)this);
            _downloadSuccess = true;
        }
    } else if (outcome.end == srv::StreamEnd::Failed) {
        vela::HVDLOG("%p connection[%p] didFailWithError: %s", (void*)this, (void*)this,
                     outcome.error.c_str());
    }
    // Any other stream end, such as a cancel, leaves _downloadSuccess false.
    _downloadFinish = true;
    return _downloadSuccess;
}

bool VelaSrvWorker::didReceiveResponse(long status, const srv::HttpHeaders& headers) {
    vela::HVDLOG("%p connection[%p] response status code = %i", (void*)this, (void*)this,
                 static_cast<int>(status));
    if (status != 200 && status != 206) {
        vela::HVDLOG("%p unexpected response %ld", (void*)this, status);
        // Only 4xx answers are marked refused; the caller reports them as kRefused instead of the
        // general failure.
        _downloadRefused = status >= 400 && status < 500;
        _downloadFinish = true;
        return false;
    }
    // Measured again here rather than taken from downloadDo, so the decision uses the file as it
    // is when the answer arrives.
    std::int64_t onDisk = fileSizeAt(_downloadPath);
    std::string why;
    const AnswerUse use =
        useOfAnswer(status, srv::findHeader(headers, "Content-Range"),
                    srv::findHeader(headers, "Content-Length"), onDisk, _downloadTotalLength, why);
    if (use == AnswerUse::Refuse) {
        logf("%p unexpected response for %s: %s", (void*)this, _downloadPath.c_str(), why.c_str());
        _downloadFinish = true;
        return false;
    }
    // The append open has no O_CREAT, so it relies on the file downloadDo created or found.
    int flags = O_WRONLY | O_APPEND | O_CLOEXEC;
    if (use == AnswerUse::StartOver) {
        // The whole file: into a fresh file from byte 0, whatever the partial one held.
        if (onDisk > 0)
            logf("%p whole file (200) for a request from byte %lld: %s starts again", (void*)this,
                 static_cast<long long>(onDisk), _downloadPath.c_str());
        ::unlink(_downloadPath.c_str());
        // O_EXCL makes the open fail if a file reappears at the path between the unlink and the
        // open.
        flags |= O_CREAT | O_EXCL;
        onDisk = 0;
    }
    _downloadFileHandle = ::open(_downloadPath.c_str(), flags, 0644);
    if (_downloadFileHandle < 0) {
        vela::HVDLOG("%p failed to open download file %s", (void*)this, _downloadPath.c_str());
        _downloadFinish = true;
        return false;
    }
    // downloadCrc_ is told the offset where the new bytes begin. The first progress event reports
    // what is already on disk, e.g. 500 of 2000 bytes gives 0.25.
    _downloadCurrentLength = onDisk;
    downloadCrc_.continueAt(onDisk);
    _downloadProgress =
        static_cast<double>(onDisk) / static_cast<double>(_downloadTotalLength.load());
    raise(VELASERVER_DOWNLOAD_PRGS, _downloadLocationId, _downloadProgress);
    return true;
}

bool VelaSrvWorker::didReceiveData(const char* data, size_t length) {
    // Once a step is marked finished, any further data stops the stream.
    if (_downloadFinish) return false;
    const std::int64_t total = _downloadTotalLength;
    const std::int64_t current = _downloadCurrentLength;
    // The file never grows past its expected size through us.
    if (current + static_cast<std::int64_t>(length) > total) {
        logf("%p answer runs past the expected size %lld of %s", (void*)this,
             static_cast<long long>(total), _downloadPath.c_str());
        _downloadFinish = true;
        return false;
    }
    size_t written = 0;
    // Short writes are retried from where they stopped, and EINTR is retried. A result of 0 counts
    // as failure like an error.
    while (written < length) {
        ssize_t n = ::write(_downloadFileHandle, data + written, length - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            vela::HVDLOG("%p connection[%p] file appending fail: %s", (void*)this, (void*)this,
                         std::strerror(errno));
            _downloadFinish = true;
            // On failure the length records only the bytes actually written, so it matches the
            // file.
            _downloadCurrentLength = current + static_cast<std::int64_t>(written);
            return false;
        }
        written += static_cast<size_t>(n);
    }
    // The CRC is fed only after the whole block is on disk.
    downloadCrc_.add(data, length);
    _downloadCurrentLength = current + static_cast<std::int64_t>(length);
    const double progress =
        static_cast<double>(_downloadCurrentLength.load()) / static_cast<double>(total);
    // For example, going from 0.2500 to 0.2505 raises nothing, while reaching 0.2511 raises an
    // event and becomes the new base.
    if (progress - _downloadProgress > kProgressThreshold) {
        _downloadProgress = progress;
        raise(VELASERVER_DOWNLOAD_PRGS, _downloadLocationId, progress);
    }
    return true;
}

// Polled by the stream, so setting _downloadCancel ends a running transfer.
bool VelaSrvWorker::shouldCancel() {
    return _downloadCancel.load();
}

// The flag is set under the mutex, so a waiting cancel cannot miss it between its check and its
// wait.
void VelaSrvWorker::markStopped() {
    std::lock_guard lock(stopMutex_);
    downloadStopped_ = true;
    stopped_.notify_all();
}

// Sets the cancel flag, then blocks until markStopped has run. The one-second wait_for only makes
// the loop re-check downloadStopped_ periodically.
bool VelaSrvWorker::VelaPluginDownloadCancel() {
    _downloadCancel = true;
    std::unique_lock lock(stopMutex_);
    while (!downloadStopped_) stopped_.wait_for(lock, std::chrono::seconds(1));
    return true;
}

}  // namespace brx
