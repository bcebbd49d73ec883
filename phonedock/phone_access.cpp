/*
 * Wraps one phone's USB interfaces in two short-lived links. ModemLink sends AT lines either on
 * the serial port or as MTP vendor transactions. MtpLink walks, lists, reads and writes the
 * phone's storages. Both open an MTP session the same way, through openSession. MtpLink routes
 * each status through note(), which latches lost_ once the link itself fails. Callers use lost()
 * to tell "missing" from "unknown".
 */
#include "phonedock/phone_access.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "common/mtp/mtp_codes.h"
#include "common/mtp/mtp_ext_records.h"
#include "platform/file_util.h"
#include "platform/log.h"

namespace brx::dock {

using namespace brx::mtp;

namespace {

// Time the modem's port gets after opening before the first command.
constexpr double kPortSettle = 0.2;
// Folders deeper than this are not followed (a phone that reports a loop can't hold us).

class FileSource final : public DataSource {
  public:
    // Feeds a local file to MtpSession::sendObject. Callers must check isOpen() before any read.
    explicit FileSource(const std::string& path) : file_(std::fopen(path.c_str(), "rb")) {}
    ~FileSource() override {
        if (file_) std::fclose(file_);
    }
    bool isOpen() const { return file_ != nullptr; }
    long read(std::uint8_t* out, size_t size) override {
        const size_t n = std::fread(out, 1, size, file_);
        // fread gives 0 both at end of file and on error; only the error case becomes -1.
        if (n == 0 && std::ferror(file_)) return -1;
        return static_cast<long>(n);
    }

  private:
    std::FILE* file_;
};

// Returns null when the device has no MTP entry, the transport won't open, or the phone refuses
// the session. Each failure except the first is logged with the sysfs name.
std::unique_ptr<MtpSession> openSession(const DockDevice& device, Clock& clock) {
    if (!device.mtp || !device.mtp->open) return nullptr;
    std::string error;
    auto transport = device.mtp->open(error);
    if (!transport) {
        logf("PhoneDock: MTP of %s cannot be opened: %s", device.usb.sysfsName.c_str(),
             error.c_str());
        return nullptr;
    }
    auto session = std::make_unique<MtpSession>(std::move(transport), clock);
    if (MtpStatus s = session->openSession(); s != kMtpOk) {
        logf("PhoneDock: MTP session of %s refused: %s", device.usb.sysfsName.c_str(),
             mtpStatusText(s).c_str());
        return nullptr;
    }
    return session;
}

}  // namespace

ModemLink::ModemLink(const DockDevice& device, Clock& clock, double answerTimeout)
    : device_(device), clock_(clock), answerTimeout_(answerTimeout) {}

// The ATCommand holds a shared_ptr to the port, so it is dropped before the port closes. A session
// is closed only when one was opened.
ModemLink::~ModemLink() {
    at_.reset();
    if (port_) port_->close();
    if (session_) session_->closeSession();
}

// The serial port wins when the phone shows one. MTP is used only when mtpSerial() holds (not
// repair, no port, an MTP entry).
bool ModemLink::open() {
    if (device_.callout) {
        port_ = std::make_shared<SerialPort>();
        if (port_->openByPath(device_.callout->c_str()) != 0) {
            logf("PhoneDock: port %s cannot be opened", device_.callout->c_str());
            port_.reset();
            return false;
        }
        at_ = std::make_unique<ATCommand>(port_, answerTimeout_);
        // Waits kPortSettle seconds after opening the port, before any command is sent.
        clock_.sleepFor(kPortSettle);
        return true;
    }
    if (device_.mtpSerial()) {
        session_ = openSession(device_, clock_);
        return session_ != nullptr;
    }
    return false;
}

bool ModemLink::send(const std::string& command) {
    if (at_) return at_->request(command) == 0;
    if (!session_) return false;
    MTPExtControlInfo info;
    info.messageID = kMsgModemLine;
    info.messageString = command;
    const Bytes data = info.data();
    // The command travels as a vendor extension control record with message id kMsgModemLine.
    // Success means only that the transaction was accepted.
    return session_->transact(kOpVendorExtControl, {2}, &data, nullptr) == kMtpOk;
}

std::optional<std::string> ModemLink::ask(const std::string& command) {
    if (at_) {
        if (at_->request(command) != 0) return std::nullopt;
        std::string answer = at_->copyAnswerString();
        // An empty answer or the literal text "ETIMEDOUT" counts as no answer.
        if (answer.empty() || answer == "ETIMEDOUT") return std::nullopt;
        return answer;
    }
    if (!send(command)) return std::nullopt;
    BytesSink sink;
    // Over MTP the answer is fetched by a separate transaction after send() delivers the line.
    if (session_->transact(kOpVendorModemAnswer, {}, nullptr, &sink) != kMtpOk) return std::nullopt;
    // Shaped as the port would give it: the echo first.
    return command + "\r" + toString(sink.bytes);
}

MtpLink::MtpLink(const DockDevice& device, Clock& clock) : device_(device), clock_(clock) {}

MtpLink::~MtpLink() {
    if (session_) session_->closeSession();
}

bool MtpLink::open() {
    session_ = openSession(device_, clock_);
    return session_ != nullptr;
}

// Latches lost_ and never clears it, so one transport failure marks every later lookup on this
// link as unreliable.
MtpStatus MtpLink::note(MtpStatus status) {
    // Phone answers are 0x2xxx; our own failures of transport and protocol are 0x1000000x.
    if (status >= kMtpErrIo && status != kMtpErrLocalFile) lost_ = true;
    return status;
}

bool MtpLink::storages(std::vector<std::pair<std::uint32_t, MtpStorageInfo>>& list) {
    list.clear();
    std::vector<std::uint32_t> ids;
    if (note(session_->getStorageIds(ids)) != kMtpOk) return false;
    for (auto id : ids) {
        MtpStorageInfo info;
        if (note(session_->getStorageInfo(id, info)) != kMtpOk) return false;
        list.emplace_back(id, info);
    }
    return true;
}

std::optional<std::uint32_t> MtpLink::internalStorage() {
    std::vector<std::uint32_t> ids;
    // No storages and a failed request both give none.
    if (note(session_->getStorageIds(ids)) != kMtpOk || ids.empty()) return std::nullopt;
    return ids.front();
}

std::optional<std::uint32_t> MtpLink::findChild(std::uint32_t storage, std::uint32_t folder,
                                                const std::string& name, bool wantFolder) {
    std::vector<std::uint32_t> handles;
    if (note(session_->getObjectHandles(storage, folder, handles)) != kMtpOk) return std::nullopt;
    for (auto h : handles) {
        MtpObjectInfo info;
        if (note(session_->getObjectInfo(h, info)) != kMtpOk) {
            // An object whose info the phone refuses is skipped. A lost link ends the search,
            // because "not found" would be unfounded.
            if (lost_) return std::nullopt;
            continue;
        }
        if (info.filename == name && info.isFolder() == wantFolder) return h;
    }
    return std::nullopt;
}

std::optional<std::uint32_t> MtpLink::findFolder(std::uint32_t storage, const std::string& path) {
    return walkFolders(storage, path, false);
}

std::optional<std::uint32_t> MtpLink::makeFolder(std::uint32_t storage, const std::string& path) {
    return walkFolders(storage, path, true);
}

// Splits on "/" and skips empty parts. For example, "/a//b/" visits "a" then "b". An empty path
// returns kRootParent itself.
std::optional<std::uint32_t> MtpLink::walkFolders(std::uint32_t storage, const std::string& path,
                                                  bool create) {
    std::uint32_t folder = kRootParent;
    size_t start = 0;
    while (start < path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string name = path.substr(start, end - start);
        start = end + 1;
        if (name.empty()) continue;
        // Any unsafe part ends the walk with none; nothing is created for it.
        if (!isSafeFileName(name)) return std::nullopt;
        auto child = findChild(storage, folder, name, true);
        if (!child && create) {
            MtpObjectInfo info;
            info.format = kFormatAssociation;
            info.associationType = 1;
            info.filename = name;
            std::uint32_t handle = 0;
            // Creates the missing folder as an association object with an empty payload. The phone
            // returns the new handle, and the next part descends into it.
            if (note(session_->sendObject(storage, folder, info, Bytes{}, handle)) != kMtpOk)
                return std::nullopt;
            child = handle;
        }
        if (!child) return std::nullopt;
        folder = *child;
    }
    return folder;
}

bool MtpLink::children(std::uint32_t storage, std::uint32_t folder,
                       std::vector<std::pair<std::uint32_t, MtpObjectInfo>>& out) {
    out.clear();
    std::vector<std::uint32_t> handles;
    if (note(session_->getObjectHandles(storage, folder, handles)) != kMtpOk) return false;
    for (auto h : handles) {
        MtpObjectInfo info;
        // Unlike findChild, one refused object info fails the whole listing.
        if (note(session_->getObjectInfo(h, info)) != kMtpOk) return false;
        out.emplace_back(h, info);
    }
    // Sorts by filename so listFiles visits entries in name order.
    std::sort(out.begin(), out.end(),
              [](const auto& a, const auto& b) { return a.second.filename < b.second.filename; });
    return true;
}

bool MtpLink::listFiles(std::uint32_t storage, std::uint32_t folder,
                        std::vector<PhoneFile>& files) {
    files.clear();
    // Depth first in name order, with a stack of its own: any depth.
    struct Pending {
        std::uint32_t handle;
        std::string prefix;
    };
    // Seeded with the starting folder and an empty prefix, so the top-level files get bare names.
    std::vector<Pending> stack{{folder, ""}};
    std::vector<std::pair<std::uint32_t, MtpObjectInfo>> entries;
    while (!stack.empty()) {
        const Pending p = stack.back();
        stack.pop_back();
        if (!children(storage, p.handle, entries)) return false;
        std::vector<Pending> folders;
        for (const auto& [h, info] : entries) {
            if (!isSafeFileName(info.filename)) {
                logf("unsafe name from the phone: %s", info.filename.c_str());
                continue;
            }
            // For example, "x.jpg" found under prefix "DCIM/Camera" becomes "DCIM/Camera/x.jpg".
            const std::string path = p.prefix.empty() ? info.filename : p.prefix + "/" + info.filename;
            if (info.isFolder())
                folders.push_back({h, path});
            else
                files.push_back({path, h, info.compressedSize});
        }
        // Subfolders are pushed in reverse, so the one first by name is popped and listed first.
        for (auto it = folders.rbegin(); it != folders.rend(); ++it) stack.push_back(*it);
    }
    return true;
}

bool MtpLink::readFile(std::uint32_t handle, const std::string& localPath) {
    // Data lands in "<localPath>.part" first. rename() then puts it under the final name only once
    // the whole object has been received.
    const std::string part = localPath + ".part";
    if (note(session_->getObjectToFile(handle, part)) != kMtpOk) return false;
    if (::rename(part.c_str(), localPath.c_str()) != 0) {
        ::unlink(part.c_str());
        return false;
    }
    return true;
}

bool MtpLink::writeFile(std::uint32_t storage, std::uint32_t folder, const std::string& name,
                        const std::string& localPath) {
    if (!isSafeFileName(name)) return false;
    struct stat st {};
    // Only an existing regular file is sent. The stat size is also the length announced to
    // sendObject.
    if (::stat(localPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    FileSource source(localPath);
    if (!source.isOpen()) return false;
    // A file of the same name is deleted first. If that deletion fails, nothing is sent.
    if (auto old = findChild(storage, folder, name, false)) {
        if (note(session_->deleteObject(*old)) != kMtpOk) return false;
    }
    MtpObjectInfo info;
    info.filename = name;
    std::uint32_t handle = 0;
    return note(session_->sendObject(storage, folder, info, source,
                                     static_cast<std::uint64_t>(st.st_size), handle)) == kMtpOk;
}

}  // namespace brx::dock
