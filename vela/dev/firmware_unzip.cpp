#include "vela/dev/firmware_unzip.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/archive.h"
#include "platform/child_process.h"
#include "platform/clock.h"
#include "platform/file_util.h"
#include "platform/log.h"
#include "vela/common/event_tags.h"
#include "platform/archive_listing.h"

namespace brx {

namespace {

namespace fs = std::filesystem;

// A listing this long was cut short by the output capture and cannot be trusted.
constexpr size_t kMaxListingBytes = 16u << 20;

// Waits a few real milliseconds for the archiver to end; the rest of a poll interval passes on the
// clock. With the real clock that is the one-second poll; with a virtual clock polls cost little
// real time while the archiver still gets to run. Captured output is drained meanwhile, so a
// chatty archiver never blocks on a full pipe.
std::optional<int> waitBriefly(ChildProcess& child) {
    for (int i = 0; i < 10; ++i) {
        if (auto status = child.tryWait()) return status;
        child.output();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return child.tryWait();
}

// With the real clock the poll interval itself is spent waiting for the archiver, so its end is
// seen at once rather than at the next poll (a second later). False when that cannot be done (the
// caller then sleeps the interval on the clock).
bool waitForEnd(ChildProcess& child, bool capturing, double seconds) {
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child.pid(), 0));
    if (pidfd < 0) return false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (auto now = std::chrono::steady_clock::now(); now < until && !child.tryWait();
         now = std::chrono::steady_clock::now()) {
        // A capturing child is drained now and then, so it never blocks on a full pipe.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now);
        struct pollfd p = {pidfd, POLLIN, 0};
        ::poll(&p, 1,
               static_cast<int>(capturing ? std::min<long>(left.count(), 20) : left.count()) + 1);
        if (capturing) child.output();
    }
    ::close(pidfd);
    return true;
}

// Runs the archiver and polls it with event 34 until it ends; the polls and steps are shared by
// the listing and the extraction. The exit status, or none when it could not start or was still
// running after the last poll (then it has been killed).
class PolledArchiver {
  public:
    PolledArchiver(const UnzipSettings& settings, const EventSink& emit, Clock& clock)
        : settings_(settings), emit_(emit), clock_(clock) {}

    std::optional<int> run(const std::vector<std::string>& args, std::string* output) {
        ChildProcess child;
        ChildProcess::Options options;
        options.captureOutput = output != nullptr;
        std::vector<std::string> argv{settings_.archiver};
        argv.insert(argv.end(), args.begin(), args.end());
        if (settings_.archiver.empty() || !child.start(argv, options)) return std::nullopt;
        std::optional<int> status;
        const bool realTime = dynamic_cast<RealClock*>(&clock_) != nullptr;
        while (!(status = waitBriefly(child)) && polls_ < settings_.maxPolls) {
            ++polls_;
            if (!realTime || !waitForEnd(child, output != nullptr, settings_.pollInterval))
                clock_.sleepFor(settings_.pollInterval);
            if (steps_ < 99) {
                emit_(VELADEVICE_UPLOAD_ZIP_PRGS, ++steps_, 100);
                logf("unzipping ...%d", steps_);
            }
        }
        if (!status) {
            // Still running after the last poll: give up on it.
            child.kill(SIGKILL);
            child.wait();
            return std::nullopt;
        }
        if (output) *output = child.output();
        return status;
    }

  private:
    const UnzipSettings& settings_;
    const EventSink& emit_;
    Clock& clock_;
    int polls_ = 0;
    int steps_ = 0;
};

bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// What the archiver left in the fresh folder must be plain files and folders only, whatever its
// listing said.
std::optional<std::string> unsafeEntryIn(const std::string& folder) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code sec;
        const auto type = it->symlink_status(sec).type();
        if (sec) return it->path().string() + " cannot be read";
        if (type != fs::file_type::regular && type != fs::file_type::directory)
            return it->path().string() + " is not a plain file or folder";
    }
    if (ec) return folder + " cannot be walked";
    return std::nullopt;
}

// Moves the freshly unpacked folder to the unpack folder's place. An earlier unpack folder of the
// plugin's own is replaced; anything else found there is left alone and the move fails.
bool moveIntoPlace(const std::string& fresh, const std::string& outPath) {
    if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, outPath.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EEXIST || !isOwnUnpackFolder(outPath)) return false;
    removeTree(outPath);
    return ::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, outPath.c_str(), RENAME_NOREPLACE) == 0;
}

// Extracts into a new folder of the plugin's own beside the unpack folder and moves it into place.
// An empty text when that worked, else why not (the archiver's status in `status` when it failed).
std::string unpackSafely(const std::string& archivePath, const std::string& outPath,
                         PolledArchiver& archiver, int& status) {
    status = -1;
    if (exists(outPath) && !isOwnUnpackFolder(outPath))
        return outPath + " is not an unpack folder of the plugin's own; left as it is";

    std::string listing;
    auto listed = archiver.run({"l", "-slt", archivePath}, &listing);
    if (!listed) return "the archiver could not list the archive";
    if (*listed != 0) {
        status = *listed;
        return "the archiver could not list the archive";
    }
    if (listing.size() >= kMaxListingBytes) return "the archive listing is too long to check";
    if (auto refusal = refusalOfListing(listing)) return "refused: " + *refusal;

    std::string pattern =
        joinPath(parentPath(outPath), "." + lastPathComponent(outPath) + ".unpacking-XXXXXX");
    if (!::mkdtemp(pattern.data())) return "no folder for unpacking beside " + outPath;
    const std::string fresh = pattern;
    std::string why;
    auto extracted = archiver.run({"x", archivePath, "-o" + fresh, "-y"}, nullptr);
    if (!extracted) {
        why = "the archiver did not finish";
    } else if (*extracted != 0) {
        status = *extracted;
        why = "the archiver failed";
    } else if (auto unsafe = unsafeEntryIn(fresh)) {
        why = "refused after unpacking: " + *unsafe;
    } else if (!writeFileAtomically(joinPath(fresh, kUnpackFolderMark), {})) {
        why = "cannot mark " + fresh;
    } else if (!moveIntoPlace(fresh, outPath)) {
        why = "cannot move the unpacked files to " + outPath;
    }
    if (!why.empty()) removeTree(fresh);
    return why;
}

}  // namespace

std::string findArchiver(const std::string& bundlePath) {
    if (!bundlePath.empty()) {
        std::string inBundle = joinPath(bundlePath, "Contents/Resources/7za");
        if (::access(inBundle.c_str(), X_OK) == 0) return inBundle;
    }
    return ChildProcess::findProgram("7za");
}

bool isOwnUnpackFolder(const std::string& folder) {
    struct stat st;
    return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
           ::lstat(joinPath(folder, kUnpackFolderMark).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool removeOwnUnpackFolder(const std::string& folder) {
    return isOwnUnpackFolder(folder) && removeTree(folder);
}

FileList unzipFirmwareFile(const std::string& archivePath, const std::string& outPath,
                           const nlohmann::json& binaryInfo, bool factoryBinary,
                           const UnzipSettings& settings, const EventSink& emit, Clock& clock) {
    FileList list;
    emit(VELADEVICE_UPLOAD_ZIP_PRGS, 0, 100);
    logf("upzip new library");

    PolledArchiver archiver(settings, emit, clock);
    int status = -1;
    const std::string why = unpackSafely(archivePath, outPath, archiver, status);
    logf("unzip done");
    if (!why.empty()) {
        logf("upzip %s", why.c_str());
        logf("upzip task failed %d", status);
        emit(VELADEVICE_UPLOAD_ZIP_FAIL, status, nullptr);
        return list;
    }

    std::vector<std::string> listing = listRegularFiles(outPath);
    std::erase(listing, std::string(kUnpackFolderMark));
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
