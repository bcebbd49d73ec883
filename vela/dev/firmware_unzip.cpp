#include "vela/dev/firmware_unzip.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/archive.h"
#include "platform/child_process.h"
#include "platform/clock.h"
#include "platform/file_util.h"
#include "platform/log.h"
#include "vela/common/event_tags.h"

namespace brx {

namespace {

// Waits a few real milliseconds for the archiver to end; the rest of a poll interval passes on the
// clock. With the real clock that is the one-second poll; with a virtual clock polls cost little
// real time while the archiver still gets to run.
std::optional<int> waitBriefly(ChildProcess& child) {
    for (int i = 0; i < 10; ++i) {
        if (auto status = child.tryWait()) return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return child.tryWait();
}

}  // namespace

std::string findArchiver(const std::string& bundlePath) {
    if (!bundlePath.empty()) {
        std::string inBundle = joinPath(bundlePath, "Contents/Resources/7za");
        if (::access(inBundle.c_str(), X_OK) == 0) return inBundle;
    }
    return ChildProcess::findProgram("7za");
}

FileList unzipFirmwareFile(const std::string& archivePath, const std::string& outPath,
                           const nlohmann::json& binaryInfo, bool factoryBinary,
                           const UnzipSettings& settings, const EventSink& emit, Clock& clock) {
    FileList list;
    emit(VELADEVICE_UPLOAD_ZIP_PRGS, 0, 100);
    logf("upzip new library");

    ChildProcess child;
    ChildProcess::Options options;
    options.captureOutput = false;
    if (settings.archiver.empty() ||
        !child.start({settings.archiver, "x", archivePath, "-o" + outPath, "-y"}, options)) {
        logf("upzip task failed %d", -1);
        emit(VELADEVICE_UPLOAD_ZIP_FAIL, -1, nullptr);
        return list;
    }
    int steps = 0;
    std::optional<int> status;
    for (int poll = 0; poll < settings.maxPolls; ++poll) {
        status = waitBriefly(child);
        if (status) break;
        clock.sleepFor(settings.pollInterval);
        if (steps < 99) {
            emit(VELADEVICE_UPLOAD_ZIP_PRGS, ++steps, 100);
            logf("unzipping ...%d", steps);
        }
    }
    if (!status) status = child.tryWait();
    logf("unzip done");
    if (!status) {
        // Still running after the last poll: give up on it.
        child.kill(SIGKILL);
        child.wait();
        logf("upzip task failed %d", -1);
        emit(VELADEVICE_UPLOAD_ZIP_FAIL, -1, nullptr);
        return list;
    }
    if (*status != 0) {
        logf("upzip task failed %d", *status);
        emit(VELADEVICE_UPLOAD_ZIP_FAIL, *status, nullptr);
        return list;
    }

    const std::vector<std::string> listing = listRegularFiles(outPath);
    const bool sharing = jsonString(binaryInfo, "SHARING_BINARY") == "1";
    const bool userdata = jsonString(binaryInfo, "USER_DATA_BINARY") == "1";
    logf("[factoryMode:%d][sharingBinary:%d][userdataBinary:%d]", factoryBinary, sharing, userdata);

    if (factoryBinary || sharing) {
        Classified c = classifyFactoryOrSharing(listing, outPath, binaryInfo, factoryBinary,
                                                sharing, userdata);
        if (!c.bootFound && c.found == 0) {
            logf("upzip no file extract");
            emit(VELADEVICE_UPLOAD_ZIP_FAIL, -1, nullptr);
            return list;
        }
        emit(VELADEVICE_UPLOAD_ZIP_PRGS, 100, 100);
        logf("upzip success");
        return c.files;
    }
    if (auto first = firstHomeImage(listing)) {
        list.push_back(joinPath(outPath, *first));
        emit(VELADEVICE_UPLOAD_ZIP_PRGS, 100, 100);
        return list;
    }
    logf("upzip no file extract");
    emit(VELADEVICE_UPLOAD_ZIP_FAIL, -1, nullptr);
    return list;
}

}  // namespace brx
