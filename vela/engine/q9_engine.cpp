/*
 * Drives a flash from the host side. The setters store the port, partition table name, option
 * bits, version and clock under the mutex. updateFirmware validates the image list, opens and
 * prepares the port and starts flashThread. That thread computes each image's size and checksum,
 * runs one FlashSession over the descriptor, closes it and posts the final notification. The
 * atomic cancel_ is handed to the checksum pass and the session; finalizePlugin sets it and then
 * waits for the thread.
 */
#include "vela/engine/q9_engine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/file_util.h"
#include "platform/log.h"
#include "platform/notification_center.h"
#include "vela/engine/protocol/download_packets.h"

namespace brx {

namespace {

bool regularFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

Q9Engine::Q9Engine() : clock_(&RealClock::shared()) {}

Q9Engine::~Q9Engine() {
    finalizePlugin();
}

bool Q9Engine::initializePlugin() {
    std::lock_guard lock(mutex_);
    initialized_ = true;
    return true;
}

void Q9Engine::setupDevice(const std::string& portPath) {
    std::lock_guard lock(mutex_);
    port_ = portPath;
}

void Q9Engine::setPitPath(const std::string& pitPath) {
    std::lock_guard lock(mutex_);
    pit_ = pitPath;
}

// Packs the flags into the SESSION_BEGIN option byte; for example, repartition and updateBoot
// alone give 1 | 4 = 5.
void Q9Engine::setOption(bool repartition, bool clearEFS, bool updateBoot, bool useLock) {
    std::lock_guard lock(mutex_);
    options_ = static_cast<std::uint8_t>(
        (repartition ? dl::OPT_REPARTITION : 0) | (clearEFS ? dl::OPT_CLEAR_EFS : 0) |
        (updateBoot ? dl::OPT_UPDATE_BOOT : 0) | (useLock ? dl::OPT_USE_LOCK : 0));
}

void Q9Engine::setFirmwareVersion(const std::string& version) {
    std::lock_guard lock(mutex_);
    version_ = version;
}

void Q9Engine::setClock(Clock* clock) {
    std::lock_guard lock(mutex_);
    // A null clock restores the real one, so clock_ is never null when flashThread dereferences
    // it.
    clock_ = clock ? clock : &RealClock::shared();
}

void Q9Engine::post(const char* name, const nlohmann::json& userInfo) const {
    NotificationCenter::defaultCenter().post(name, port_, userInfo);
}

bool Q9Engine::updateFirmware(const LumoFileList& files) {
    std::lock_guard lock(mutex_);
    // thread_ stays joinable after a flash ends until finalizePlugin takes it, and finalizePlugin
    // also clears initialized_, so a further flash needs initializePlugin again.
    if (!initialized_ || thread_.joinable() || port_.empty()) {
        logf("Q9Engine: not ready to flash");
        return false;
    }
    std::vector<FlashImage> images;
    std::string folder;
    for (const auto& entry : files) {
        if (!entry) continue;
        const std::string name = lastPathComponent(*entry);
        // Each image must be a regular file with a plain name; one bad entry fails the whole call
        // before any thread starts.
        if (!isSafeFileName(name) || !regularFile(*entry)) {
            logf("Q9Engine: image %s is missing", entry->c_str());
            return false;
        }
        // The partition table is looked for in the folder of the first usable entry.
        if (folder.empty()) folder = parentPath(*entry);
        images.push_back({*entry, name, dl::KIND_IMAGE, 0, 0});
    }
    if (images.empty()) {
        logf("Q9Engine: no image to flash");
        return false;
    }
    if (!pit_.empty()) {
        const std::string pitPath = joinPath(folder, pit_);
        if (!isSafeFileName(pit_) || !regularFile(pitPath)) {
            logf("Q9Engine: partition table %s not found beside the images", pit_.c_str());
            return false;
        }
        // Put first in the list, the partition table is sent before the images; size and checksum
        // of every entry are filled in on the flash thread.
        images.insert(images.begin(), {pitPath, pit_, dl::KIND_PIT, 0, 0});
    }
    int fd = ::open(port_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        logf("Q9Engine: cannot open %s", port_.c_str());
        return false;
    }
    if (!dl::DownloadLink::makeRaw(fd)) logf("Q9Engine: %s is not a terminal", port_.c_str());
    ::tcflush(fd, TCIOFLUSH);
    cancel_ = false;
    thread_ = std::thread(&Q9Engine::flashThread, this, fd, std::move(images));
    return true;
}

void Q9Engine::flashThread(int fd, std::vector<FlashImage> images) {
    post(LUMO_NOTI_MESSAGE, {{LUMO_KEY_MESSAGE, "checking images"}});
    bool readable = true;
    for (auto& image : images)
        if (!fileSizeAndCrc(image.path, image.size, image.crc, cancel_)) {
            readable = false;
            break;
        }
    FlashSession::Outcome outcome = FlashSession::Outcome::Failed;
    std::string error = "an image could not be read";
    // Cancellation wins over a read failure; without a readable list no session runs and the
    // default error text is reported.
    if (cancel_) {
        outcome = FlashSession::Outcome::Cancelled;
    } else if (readable) {
        FlashSession session(fd, cancel_, timeouts_, *clock_);
        FlashSession::Callbacks callbacks;
        callbacks.started = [this](std::uint64_t total) {
            post(LUMO_NOTI_UPDATE_START, {{LUMO_KEY_MAXVALUE, static_cast<double>(total)}});
        };
        callbacks.progress = [this](std::uint64_t delta) {
            post(LUMO_NOTI_PROGRESS, {{LUMO_KEY_PROGRESS, static_cast<double>(delta)}});
        };
        callbacks.message = [this](const std::string& text) {
            post(LUMO_NOTI_MESSAGE, {{LUMO_KEY_MESSAGE, text}});
        };
        outcome = session.run(std::move(images), options_, version_, callbacks);
        error = session.error();
    }
    ::close(fd);
    switch (outcome) {
        case FlashSession::Outcome::Completed:
            post(LUMO_NOTI_UPDATE_COMPLETED);
            break;
        case FlashSession::Outcome::Cancelled:
            post(LUMO_NOTI_UPDATE_CANCELED);
            break;
        case FlashSession::Outcome::Failed:
            logf("Q9Engine: %s", error.c_str());
            post(LUMO_NOTI_MESSAGE_ERROR, {{LUMO_KEY_MESSAGE, error}});
            break;
    }
}

void Q9Engine::cancelUpdate() {
    cancel_ = true;
}

void Q9Engine::finalizePlugin() {
    std::thread thread;
    {
        std::lock_guard lock(mutex_);
        cancel_ = true;
        // The thread is moved out under the lock and joined outside it, so the mutex is never held
        // while waiting for the flash thread.
        thread = std::move(thread_);
        initialized_ = false;
    }
    if (!thread.joinable()) return;
    // Called on the flash thread itself, a join would throw because a thread cannot join itself,
    // so it is detached instead.
    if (thread.get_id() == std::this_thread::get_id())
        thread.detach();
    else
        thread.join();
}

}  // namespace brx
