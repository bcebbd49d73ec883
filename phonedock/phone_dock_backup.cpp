// Backup and restore of the phone's data, the backup list and the category offers.
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <ctime>
#include <map>
#include <set>

#include "common/mtp/mtp_codes.h"
#include "common/mtp/mtp_dataset.h"
#include "common/usb/location_id.h"
#include "phonedock/phone_dock.h"
#include "platform/file_util.h"
#include "platform/log.h"

namespace brx::dock {

using nlohmann::json;
using mtp::kMtpOk;
using mtp::MtpObjectInfo;
using mtp::MtpStatus;

namespace {

// Progress is posted after this many bytes or this many seconds, whichever comes first.
constexpr std::uint64_t kProgressBytes = 1u << 20;
// Whichever limit is reached first triggers the post, so a slow trickle of bytes still updates the
// progress bar twice a second, and a fast transfer posts about once per MiB rather than once per
// chunk.
constexpr double kProgressSeconds = 0.5;
// A file being copied is written under this name in its folder, then renamed.
constexpr const char* kTempName = ".~brx.part";
// The journal file in the data folder that lists backups which have started and not yet ended.
// journalBackup adds an entry before the first byte is copied and removes it when the job ends, so
// an entry that survives a kill marks an unfinished folder.
constexpr const char* kPartialListName = "PartialBackups.json";
// The file in the data folder that lists files a restore sent to the phone but could neither
// confirm nor take off again. cleanLeftovers works through it before the next restore of that
// phone, and cleanLeftoversOf does the same for a phone that has just arrived.
constexpr const char* kLeftoversName = "RestoreLeftovers.json";
// The value of MTP's 32-bit size field when a file's real size does not fit. Checks must not read
// it as an exact byte count.
constexpr std::uint32_t kUnknownSize = 0xFFFFFFFF;

// Fractions of a second are dropped with floor before formatting, so a clock reading of 12.9 s and
// one of 12.1 s give the same text. gmtime_r makes the result UTC, and the Z suffix says so.
std::string isoNow(Clock& clock) {
    const std::time_t t = static_cast<std::time_t>(std::floor(clock.now()));
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

// Uses bytes when the item's byte total is known, else files done out of files, else 0. For
// example, 3 MiB of 4 MiB gives 75, and 2 of 5 files with no byte total gives 40. A finished 4 MiB
// of 4 MiB gives 100, which is capped to 99 here; only post(100.0) sends 100.
double percent(std::uint64_t done, std::uint64_t total, size_t filesDone, size_t files) {
    // Below 100 until the item is over: a notice of exactly 100 means "item finished".
    double p = total ? 100.0 * static_cast<double>(done) / static_cast<double>(total)
                     : files ? 100.0 * static_cast<double>(filesDone) / static_cast<double>(files)
                             : 0.0;
    return std::min(p, 99.0);
}

// Runs its function when it leaves scope, so endJob is called on every return path of a job once
// beginJob has succeeded, and the next job for that phone can start.
struct JobEnd {
    std::function<void()> end;
    ~JobEnd() { end(); }
};

// Wraps an OpenSSL digest context that it owns. hex() finalizes the digest, so each object gives
// one result; update must not be called after it. Copying is disabled because two copies would
// free the same context.
class Sha256 {
  public:
    Sha256() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }
    ~Sha256() { EVP_MD_CTX_free(ctx_); }
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void update(const std::uint8_t* data, size_t size) { EVP_DigestUpdate(ctx_, data, size); }
    std::string hex() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        EVP_DigestFinal_ex(ctx_, digest, &n);
        // Turns each digest byte into two lowercase hex digits, high nibble first, so a 32-byte
        // SHA-256 digest becomes 64 characters.
        static const char* digits = "0123456789abcdef";
        std::string out;
        for (unsigned i = 0; i < n; ++i) {
            out += digits[digest[i] >> 4];
            out += digits[digest[i] & 15];
        }
        return out;
    }

  private:
    EVP_MD_CTX* ctx_;
};

// Used only to derive replacement local names, so the same phone name always maps to the same base
// name.
std::string sha256Text(const std::string& text) {
    Sha256 h;
    h.update(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    return h.hex();
}

// The SHA-256 and size of a local file; none when it can't be read.
std::optional<std::string> hashFile(const std::string& path, std::uint64_t& size,
                                    const std::function<void()>& tick) {
    // Reads 1 MiB at a time and retries reads that a signal interrupted. Any other read error
    // gives none, and the partial size is then meaningless. tick runs after each chunk, so the
    // job's stall watch sees movement while large files are read back.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    Sha256 h;
    size = 0;
    std::vector<std::uint8_t> buf(1u << 20);
    for (;;) {
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        h.update(buf.data(), static_cast<size_t>(n));
        size += static_cast<std::uint64_t>(n);
        tick();
    }
    ::close(fd);
    return h.hex();
}

// An existing folder is accepted, but lstat does not follow links, so a symlink at the path fails
// the S_ISDIR check and is not used. chmod also runs on a folder that already existed, which
// brings its mode back to 0700.
bool makePrivateFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && ::chmod(path.c_str(), 0700) == 0;
}

// Whether the local file system refused the name itself (rather than failing).
bool nameRefused(int error) {
    // Only these codes mean the file system objected to the name itself. Other errors, such as a
    // full disk or an I/O error, are real failures and are not retried under another name.
    return error == ENAMETOOLONG || error == EINVAL || error == EILSEQ;
}

// A name this computer's file system holds for a phone name it can't: a digest of the phone's
// name, with its extension when that is short and plain; "-2", "-3", ... against clashes.
std::string safeLocalName(const std::string& phoneName, const std::set<std::string>& used) {
    // Keeps an extension only when its dot is not the first character and it has 1 to 9 ASCII
    // letters or digits. For example, "a.jpeg" keeps ".jpeg", while ".profile" and "x.tar gz" keep
    // none. The base is "~" plus the first 20 hex digits of the name's digest. If base.jpeg is
    // already in used, base-2.jpeg is tried, then base-3.jpeg.
    std::string ext;
    if (auto dot = phoneName.rfind('.'); dot != std::string::npos && dot > 0) {
        ext = phoneName.substr(dot);
        const bool plain = ext.size() <= 10 && std::all_of(ext.begin() + 1, ext.end(), [](char c) {
                               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                      (c >= '0' && c <= '9');
                           });
        if (!plain || ext.size() < 2) ext.clear();
    }
    const std::string base = "~" + sha256Text(phoneName).substr(0, 20);
    std::string name = base + ext;
    for (int n = 2; used.count(name); ++n) name = base + "-" + std::to_string(n) + ext;
    return name;
}

// The bytes of a phone file into a local file, hashed and counted as they are written.
class HashingFileSink final : public mtp::DataSink {
  public:
    // Writes to an fd the caller opened and closes. onBytes feeds the job's byte progress and
    // stall timer.
    HashingFileSink(int fd, std::function<void(size_t)> onBytes)
        : fd_(fd), onBytes_(std::move(onBytes)) {}
    // Only records the size the phone announced. backupStart compares it with the bytes that
    // actually arrived.
    bool begin(std::optional<std::uint64_t> size) override {
        announced = size;
        return true;
    }
    // Loops because write may accept only part of a buffer. A zero or negative result other than
    // EINTR stops the transfer and keeps errno in error. The hash and counters are updated only
    // after the whole buffer is on disk, so written never counts bytes that were not stored.
    bool write(const std::uint8_t* data, size_t size) override {
        size_t done = 0;
        while (done < size) {
            const ssize_t n = ::write(fd_, data + done, size - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                error = errno;
                return false;
            }
            done += static_cast<size_t>(n);
        }
        hash.update(data, size);
        written += size;
        onBytes_(size);
        return true;
    }
    // Digest of exactly the bytes written. It becomes the file's sha256 in the manifest.
    Sha256 hash;
    std::uint64_t written = 0;
    // Unset when the phone did not say a size at the start of the transfer; the announced-size
    // check is then skipped.
    std::optional<std::uint64_t> announced;
    int error = 0;

  private:
    int fd_;
    std::function<void(size_t)> onBytes_;
};

// A phone file's bytes, hashed and dropped: what the phone holds, compared with a backup.
class HashingSink final : public mtp::DataSink {
  public:
    // Used when the phone's copy is compared with a backup: nothing is stored, and onBytes only
    // tells the job that the phone is still answering.
    explicit HashingSink(std::function<void()> onBytes) : onBytes_(std::move(onBytes)) {}
    bool begin(std::optional<std::uint64_t>) override { return true; }
    bool write(const std::uint8_t* data, size_t size) override {
        hash.update(data, size);
        read += size;
        onBytes_();
        return true;
    }
    Sha256 hash;
    std::uint64_t read = 0;

  private:
    std::function<void()> onBytes_;
};

// A local file's bytes to the phone, hashed and counted as they go.
class HashingFileSource final : public mtp::DataSource {
  public:
    // Feeds sendObject from an fd the caller owns. The hash covers exactly the bytes handed to the
    // phone, so restoreStart can check them against the manifest's digest.
    HashingFileSource(int fd, std::function<void(size_t)> onBytes)
        : fd_(fd), onBytes_(std::move(onBytes)) {}
    // Returns -1 on a read error and 0 at end of file. onBytes runs only for chunks that carry
    // bytes, so the end of the file adds no progress.
    long read(std::uint8_t* out, size_t size) override {
        for (;;) {
            const ssize_t n = ::read(fd_, out, size);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return -1;
            hash.update(out, static_cast<size_t>(n));
            read_ += static_cast<std::uint64_t>(n);
            if (n > 0) onBytes_(static_cast<size_t>(n));
            return static_cast<long>(n);
        }
    }
    Sha256 hash;
    std::uint64_t read_ = 0;

  private:
    int fd_;
    std::function<void(size_t)> onBytes_;
};

}  // namespace

// What a running backup or restore shares with the watch that ends it when the phone goes or
// stops answering, and its byte progress.
class TransferJob {
  public:
    // Starts its watch thread at once. The link and dock are held by reference, so the job must be
    // destroyed before them; backupStart and restoreStart declare it after the link and the phone
    // lock for this reason.
    TransferJob(PhoneDock& dock, Clock& clock, std::shared_ptr<std::atomic<bool>> cancel,
                MtpLink& link, std::function<bool()> present, double stallTimeout,
                double interval)
        : dock_(dock),
          clock_(clock),
          cancel_(std::move(cancel)),
          link_(link),
          present_(std::move(present)),
          stallTimeout_(stallTimeout),
          interval_(interval) {
        // The stall clock starts at construction, so a phone that never answers is treated as
        // stalled once stallTimeout has passed since the job began.
        lastMove_ = clock_.now();
        thread_ = std::thread([this] { watch(); });
    }
    // stop_ is set under the mutex before the notify, so the watch thread cannot miss the wake-up
    // between its check and its wait. join then waits for any session cancel still in progress.
    ~TransferJob() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    // Something moved: bytes, an answer of the phone.
    void moved() { lastMove_ = clock_.now(); }
    // The job thread checks this between files and folders. The watch thread sets the same flags,
    // and the user's cancel sets cancel_.
    bool ended() const { return *cancel_ || gone_ || stalled_; }
    // The state of an item the job ended: failed when the phone went or hung, else cancelled.
    int endState() const { return gone_ || stalled_ ? kItemFailed : kItemCancelled; }
    // The phone stopped speaking MTP on the way (seen by the job itself).
    void lost() { gone_ = true; }
    // True when the phone can no longer be trusted to answer. restoreStart then skips deleting a
    // half-sent file and records it as a leftover instead.
    bool phoneLost() const { return gone_ || stalled_; }

    // Progress by bytes over the whole job.
    void setTotal(int items, std::uint64_t total) {
        items_ = items;
        total_ = total;
    }
    // Adds to both the job and the item counters and resets the stall clock. For example, with 256
    // KiB chunks, the fourth chunk brings done_ minus postedAt_ to 1 MiB and posts, unless half a
    // second has already passed.
    void bytes(size_t n) {
        done_ += n;
        itemDone_ += n;
        moved();
        const double now = clock_.now();
        if (done_ - postedAt_ >= kProgressBytes || now - postedTime_ >= kProgressSeconds) post();
    }
    // Only the item counters restart; done_ keeps growing across items, so BytesDone covers the
    // whole job.
    void startItem(std::uint64_t itemTotal, size_t files) {
        itemTotal_ = itemTotal;
        itemDone_ = 0;
        itemFiles_ = files;
        filesDone_ = 0;
    }
    // Posts only on time, not on bytes, so a run of empty or skipped files still shows movement
    // without a post per file.
    void fileDone() {
        ++filesDone_;
        moved();
        if (clock_.now() - postedTime_ >= kProgressSeconds) post();
    }
    // An explicit value such as 0 at the start or 100 at the end of an item is sent as given. The
    // default -1 derives the percentage, which percent keeps at 99 or below.
    void post(double current = -1) {
        postedAt_ = done_;
        postedTime_ = clock_.now();
        if (current < 0) current = percent(itemDone_, itemTotal_, filesDone_, itemFiles_);
        dock_.progress(items_, current, done_, total_);
    }
    std::uint64_t done() const { return done_; }

  private:
    // Wakes every interval. The mutex is released while present_ scans the bus, so the destructor
    // can set stop_ without waiting for the scan. Cancel is checked first, so a user's cancel ends
    // the item as cancelled even if the phone is also gone. After the first ending, the local flag
    // stops further checks until the destructor stops the loop.
    void watch() {
        std::unique_lock lock(mutex_);
        bool cancelled = false;
        while (!stop_) {
            cv_.wait_for(lock, std::chrono::duration<double>(interval_));
            if (stop_ || cancelled) continue;
            lock.unlock();
            const char* why = nullptr;
            if (*cancel_) {
                why = "cancelled";
            } else if (!present_()) {
                gone_ = true;
                why = "the phone went away";
            } else if (clock_.now() - lastMove_ > stallTimeout_) {
                stalled_ = true;
                why = "the phone stopped answering";
            }
            if (why) {
                // Ends the transaction in progress; the job sees why and stops.
                logf("PhoneDock: ending the transfer: %s", why);
                // Called from this thread, it makes the job thread's blocking MTP call return. The
                // job thread then sees ended() and stops at its next check.
                link_.session().cancel();
                cancelled = true;
            }
            lock.lock();
        }
    }

    PhoneDock& dock_;
    Clock& clock_;
    std::shared_ptr<std::atomic<bool>> cancel_;
    MtpLink& link_;
    std::function<bool()> present_;
    double stallTimeout_, interval_;
    // Atomic because the job thread writes it through moved() while the watch thread reads it.
    std::atomic<double> lastMove_{0};
    std::atomic<bool> gone_{false}, stalled_{false};
    // The progress fields below are used only by the job's own thread, which is why they are not
    // atomic.
    int items_ = 0;
    std::uint64_t total_ = 0, done_ = 0, postedAt_ = 0;
    double postedTime_ = 0;
    std::uint64_t itemTotal_ = 0, itemDone_ = 0;
    size_t itemFiles_ = 0, filesDone_ = 0;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool stop_ = false;
    std::thread thread_;
};

// operator[] creates an empty entry that is filled at once. A second backup or restore of the same
// location while one runs gets null and returns false without any result notices.
std::shared_ptr<std::atomic<bool>> PhoneDock::beginJob(std::uint32_t locationId) {
    std::lock_guard lock(mutex_);
    auto& job = jobs_[locationId];
    if (job) return nullptr;  // one backup or restore per phone at a time
    job = std::make_shared<std::atomic<bool>>(false);
    return job;
}

// Removing the entry both frees the location for a new job and drops the cancel flag, so a cancel
// that arrives later finds nothing to set.
void PhoneDock::endJob(std::uint32_t locationId) {
    std::lock_guard lock(mutex_);
    jobs_.erase(locationId);
}

// Only sets the flag. The job's watch notices it within jobWatchInterval and cancels the session.
// Unparseable ids and locations with no running job are ignored.
void PhoneDock::cancelBackupRestore(const std::string& locationId) {
    auto loc = parseLocationId(locationId);
    if (!loc) return;
    std::lock_guard lock(mutex_);
    if (auto it = jobs_.find(*loc); it != jobs_.end() && it->second) {
        *it->second = true;
        logf("PhoneDock: cancelling the backup or restore of %s", locationId.c_str());
    }
}

// Max is always 100, so Current reads as a percentage. A Current of 100 marks the end of an item,
// and BytesDone/BytesTotal cover the whole job.
void PhoneDock::progress(int itemsCount, double current, std::uint64_t bytesDone,
                         std::uint64_t bytesTotal) {
    center_.post(kNotiProgress, nullptr,
                 json{{"ItemsCount", itemsCount},
                      {"Current", current},
                      {"Max", 100.0},
                      {"BytesDone", bytesDone},
                      {"BytesTotal", bytesTotal}});
}

// One notice per item. The states used here are kItemCompleted, kItemCompletedEmpty, kItemFailed
// and kItemCancelled.
void PhoneDock::result(int state, const std::string& item) {
    center_.post(kNotiResult, nullptr, json{{"ProcessState", state}, {"Item", item}});
}

namespace {

// A phone category as found before copying: its folders (parents first) and files, with the
// local names they get.
struct PlannedFile {
    // Paths relative to the category folder: phone is the path on the phone, and local is the path
    // under the item's backup folder, which may differ when a name had to be replaced.
    std::string phone, local;
    std::uint32_t handle = 0;
    std::uint32_t size = 0;  // as the phone announced it (kUnknownSize: 4 GiB or more)
};
// Built for every category before anything is copied, so the whole job's byte total and the disk
// space check are known up front.
struct CategoryPlan {
    std::vector<BackupItem::Folder> folders;
    std::vector<PlannedFile> files;
    bool readFailed = false;  // a listing failed or a name can't be kept: the item can't be whole
    std::uint64_t bytes = 0;
    std::vector<std::string> namesAtLimit;  // phone paths whose names the phone may have cut
};

// The length of a name in a transfer's UTF-16 units.
size_t utf16Units(const std::string& name) {
    size_t units = 0;
    for (const unsigned char c : name) {
        if ((c & 0xC0) == 0x80) continue;  // continuation byte
        units += c >= 0xF0 ? 2 : 1;
    }
    return units;
}

// Walks the category depth-first with its own stack. Each folder is appended to plan.folders when
// its parent is listed, before its own children, so parents always come first. Folders are pushed
// in reverse so they are visited in listing order. A failed listing marks the plan; it stops the
// walk only when the link is lost, and otherwise skips that subtree.
CategoryPlan planCategory(MtpLink& link, std::uint32_t storage, std::uint32_t folder,
                          TransferJob& job, size_t nameMax) {
    CategoryPlan plan;
    struct Pending {
        std::uint32_t handle;
        std::string phone, local;
    };
    std::vector<Pending> stack{{folder, "", ""}};
    std::vector<std::pair<std::uint32_t, MtpObjectInfo>> entries;
    auto join = [](const std::string& a, const std::string& b) { return a.empty() ? b : a + "/" + b; };
    while (!stack.empty() && !job.ended()) {
        const Pending p = stack.back();
        stack.pop_back();
        if (!link.children(storage, p.handle, entries)) {
            plan.readFailed = true;
            if (link.lost()) {
                job.lost();
                break;
            }
            logf("PhoneDock: the phone did not list %s", p.phone.c_str());
            continue;
        }
        job.moved();
        // Names this file system holds are kept; the others get a safe name here.
        std::set<std::string> used;
        std::vector<std::string> local(entries.size());
        for (size_t i = 0; i < entries.size(); ++i) {
            const std::string& name = entries[i].second.filename;
            if (isSafeFileName(name) && name.size() <= nameMax && name != kTempName &&
                !used.count(name)) {
                local[i] = name;
                used.insert(name);
            }
        }
        std::vector<Pending> folders;
        for (size_t i = 0; i < entries.size(); ++i) {
            const auto& [handle, info] = entries[i];
            const std::string phonePath = join(p.phone, info.filename);
            // An entry whose path fails this check is left out, and the item can then not be
            // reported as whole.
            if (!isPhoneRelativePath(phonePath)) {
                logf("PhoneDock: a name on the phone can't be kept: %s", phonePath.c_str());
                plan.readFailed = true;
                continue;
            }
            if (local[i].empty()) {
                local[i] = safeLocalName(info.filename, used);
                used.insert(local[i]);
            }
            const std::string localPath = join(p.local, local[i]);
            // Names at or above the transfer's limit may already have been cut by the phone, so
            // they are collected for lastBackupNamesAtLimit.
            if (utf16Units(info.filename) >= mtp::kMaxNameUnits) plan.namesAtLimit.push_back(phonePath);
            if (info.isFolder()) {
                plan.folders.push_back({phonePath, localPath});
                folders.push_back({handle, phonePath, localPath});
            } else {
                plan.files.push_back({phonePath, localPath, handle, info.compressedSize});
                plan.bytes += info.compressedSize;
            }
        }
        for (auto it = folders.rbegin(); it != folders.rend(); ++it) stack.push_back(*it);
    }
    return plan;
}

// Gives a folder or file a safe local name when the file system refused the phone's, and moves
// the paths below it along.
std::string renameRefused(CategoryPlan& plan, const std::string& oldLocal, const std::string& dir) {
    std::set<std::string> used;
    for (const auto& e : sortedFolderEntries(dir)) used.insert(e);
    const std::string parent = oldLocal.find('/') == std::string::npos
                                   ? std::string()
                                   : oldLocal.substr(0, oldLocal.rfind('/'));
    const std::string name = safeLocalName(lastPathComponent(oldLocal), used);
    const std::string newLocal = parent.empty() ? name : parent + "/" + name;
    auto move = [&](std::string& path) {
        if (path == oldLocal)
            path = newLocal;
        else if (path.compare(0, oldLocal.size() + 1, oldLocal + "/") == 0)
            path = newLocal + path.substr(oldLocal.size());
    };
    for (auto& f : plan.folders) move(f.local);
    for (auto& f : plan.files) move(f.local);
    return newLocal;
}

}  // namespace

bool PhoneDock::backupStart(const std::string& locationId, const json& contents,
                            const std::string& targetPath, bool encrypt) {
    auto loc = parseLocationId(locationId);
    const auto categories = categoriesOfRequest(contents);
    // These checks run before any notice is sent, so a request with no known category or no folder
    // gets only false.
    if (!loc || categories.empty() || targetPath.empty()) {
        logf("PhoneDock: backup of %s: nothing to do", locationId.c_str());
        return false;
    }
    if (encrypt)
        logLine("PhoneDock: encrypted backups are not made; the files are copied as they are");
    // An earlier backup is never overwritten: the folder must be new or empty.
    if (fileExists(targetPath) &&
        (!isDirectory(targetPath) || !sortedFolderEntries(targetPath).empty())) {
        logf("PhoneDock: backup folder %s is not empty; it is left alone", targetPath.c_str());
        result(kItemFailed, "");
        return false;
    }
    {
        // Cleared before the job can fail, so what lastBackupShortfall and lastBackupNamesAtLimit
        // report always comes from the latest attempt.
        std::lock_guard guard(mutex_);
        backupShortfalls_.erase(*loc);
        backupNamesAtLimit_.erase(*loc);
    }
    // Null means another backup or restore of this phone is running; that job keeps its own state.
    auto cancel = beginJob(*loc);
    if (!cancel) return false;
    JobEnd end{[this, loc] { endJob(*loc); }};
    const int count = static_cast<int>(categories.size());
    // Every item gets its result, also when the job can't start.
    auto failAll = [&](int state) {
        for (const BackupCategory* c : categories) result(state, c->name);
        return false;
    };
    if (!makeDirectories(parentPath(targetPath)) || !makePrivateFolder(targetPath)) {
        logf("PhoneDock: backup folder %s cannot be made", targetPath.c_str());
        return failAll(kItemFailed);
    }
    // The first notice carries the item count with zero bytes; the byte total follows once the
    // plans are made.
    progress(count, 0.0, 0, 0);

    BackupManifest manifest;
    manifest.state = kBackupInProgress;
    manifest.created = isoNow(clock_);
    manifest.locationId = formatLocationId(*loc);
    // Read before the phone lock is taken. When the phone cannot answer, the manifest keeps empty
    // model, IMEI and version.
    if (json info = getDeviceInfo(locationId); info.is_object()) {
        manifest.model = info.value("MN", "");
        manifest.imei = info.value("IMEI", "");
        manifest.version = info.value("VER", "");
    }
    // Marked before the first byte: a folder left by a kill is known as unfinished.
    if (!writeManifest(targetPath, manifest)) {
        logf("PhoneDock: backup folder %s cannot be written", targetPath.c_str());
        return failAll(kItemFailed);
    }
    // From here on, a kill leaves both an in-progress manifest and a journal entry, which
    // partialBackupList needs to offer the folder for removal.
    journalBackup(targetPath, json{{"BackupPath", targetPath},
                                   {"LocationId", manifest.locationId},
                                   {"IMEI", manifest.imei},
                                   {"MN", manifest.model},
                                   {"Started", manifest.created}});
    auto d = deviceAt(locationId);
    // On each failure before copying, the manifest is marked incomplete and the journal entry
    // removed. The folder stays but is no longer listed as unfinished.
    if (!d || !d->mtp || d->repair) {
        logf("PhoneDock: backup of %s: no MTP phone there", locationId.c_str());
        manifest.state = kBackupIncomplete;
        writeManifest(targetPath, manifest);
        journalBackup(targetPath, nullptr);
        return failAll(kItemFailed);
    }
    // The per-phone lock is held until the function returns. This keeps other MTP work on this
    // phone (offers, cleanup, folder listing) off the link while the backup runs.
    auto lock = phoneLock(*loc);
    std::lock_guard guard(*lock);
    MtpLink link(*d, clock_);
    auto storage = link.open() ? link.internalStorage() : std::nullopt;
    if (!storage) {
        logf("PhoneDock: backup of %s: the phone's storage can't be read", locationId.c_str());
        manifest.state = kBackupIncomplete;
        writeManifest(targetPath, manifest);
        journalBackup(targetPath, nullptr);
        return failAll(kItemFailed);
    }
    const std::string mtpPath = d->mtp->name;
    // The phone counts as present only while its location still shows an MTP interface under the
    // same name. A different name means it went away, and the job ends as failed.
    TransferJob job(
        *this, clock_, cancel, link,
        [this, locationId, mtpPath] {
            auto now = deviceAt(locationId);
            return now && now->mtp && now->mtp->name == mtpPath;
        },
        options_.transferStallTimeout, options_.jobWatchInterval);
    // The longest file name the target's file system takes, read from pathconf. 255 is used when
    // it gives no answer.
    long nameMax = ::pathconf(targetPath.c_str(), _PC_NAME_MAX);
    if (nameMax <= 0) nameMax = 255;

    // What is there, first: the total is known before copying starts.
    std::vector<CategoryPlan> plans;
    std::vector<bool> missing;
    std::vector<std::string> namesAtLimit;
    std::uint64_t total = 0;
    // Every category gets a plan and a missing flag, even after the job ended, so both vectors
    // stay index-aligned with categories.
    for (const BackupCategory* c : categories) {
        CategoryPlan plan;
        bool absent = false;
        if (!job.ended()) {
            auto folder = link.findFolder(*storage, c->folder);
            if (folder) {
                plan = planCategory(link, *storage, *folder, job, static_cast<size_t>(nameMax));
            } else if (link.lost()) {
                job.lost();
                plan.readFailed = true;
            } else {
                // An absent folder is not a failure: the item later reports as completed with no
                // files.
                absent = true;  // the phone has no such folder: an empty item
            }
        }
        total += plan.bytes;
        // Stored with the category folder in front, so the paths are full paths on the phone's
        // storage.
        for (const auto& path : plan.namesAtLimit) namesAtLimit.push_back(std::string(c->folder) + "/" + path);
        plans.push_back(std::move(plan));
        missing.push_back(absent);
    }
    job.setTotal(count, total);
    job.post(0.0);
    if (!namesAtLimit.empty()) {
        logf("PhoneDock: %zu names of %s are as long as a transfer carries; they may be cut",
             namesAtLimit.size(), locationId.c_str());
        std::lock_guard guard(mutex_);
        backupNamesAtLimit_[*loc] = namesAtLimit;
    }
    // The disk must take the whole backup before the first byte is copied: a backup that stops
    // half way for want of space only costs the user time.
    if (const auto free = freeSpaceAt(targetPath); free && *free < total && !job.ended()) {
        logf("PhoneDock: backup of %s needs %llu bytes; the disk holding %s has %llu free",
             locationId.c_str(), static_cast<unsigned long long>(total), targetPath.c_str(),
             static_cast<unsigned long long>(*free));
        {
            std::lock_guard guard(mutex_);
            backupShortfalls_[*loc] = {total, *free};
        }
        manifest.state = kBackupIncomplete;
        writeManifest(targetPath, manifest);
        journalBackup(targetPath, nullptr);
        return failAll(kItemFailed);
    }

    bool complete = true;
    for (size_t ci = 0; ci < categories.size(); ++ci) {
        const BackupCategory* c = categories[ci];
        CategoryPlan& plan = plans[ci];
        BackupItem item;
        item.num = c->num;
        item.name = c->name;
        std::uint64_t itemBytes = plan.bytes;
        job.startItem(itemBytes, plan.files.size());
        // An item whose listing failed still copies what it can, but it cannot end as completed.
        bool failed = plan.readFailed;
        const std::string itemDir = joinPath(targetPath, c->name);
        // No folder is made for a category the phone lacks, so an empty item leaves no empty
        // directory in the backup.
        if (!job.ended() && !missing[ci] && !makePrivateFolder(itemDir)) failed = true;
        // The folders, parents first, empty ones too.
        for (size_t i = 0; i < plan.folders.size() && !job.ended() && !failed; ++i) {
            std::string path = joinPath(itemDir, plan.folders[i].local);
            if (::mkdir(path.c_str(), 0700) != 0 && nameRefused(errno)) {
                renameRefused(plan, plan.folders[i].local, parentPath(path));
                path = joinPath(itemDir, plan.folders[i].local);
                ::mkdir(path.c_str(), 0700);
            }
            if (!makePrivateFolder(path)) {
                logf("PhoneDock: backup folder %s cannot be made", path.c_str());
                failed = true;
            }
        }
        // Copied after the folder renames, so the manifest records the local names actually used
        // on disk.
        item.folders = plan.folders;
        // Files are still tried after a failure in this item, so as much as possible is kept. Only
        // the job ending stops the loop.
        for (size_t i = 0; i < plan.files.size() && !job.ended(); ++i) {
            PlannedFile& f = plan.files[i];
            std::string path = joinPath(itemDir, f.local);
            // The temp file lives in the target's own folder, so the rename stays on one file
            // system, and a half-copied file never carries the real name.
            const std::string temp = joinPath(parentPath(path), kTempName);
            const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (fd < 0) {
                logf("PhoneDock: %s cannot be written", temp.c_str());
                failed = true;
                continue;
            }
            HashingFileSink sink(fd, [&job](size_t n) { job.bytes(n); });
            const MtpStatus status = link.note(link.session().getObject(f.handle, sink));
            const bool closed = ::close(fd) == 0;
            bool ok = status == kMtpOk && closed && !sink.error;
            // The bytes must be the ones the phone announced.
            if (ok && ((sink.announced && *sink.announced != sink.written) ||
                       (f.size != kUnknownSize && sink.written != f.size))) {
                logf("PhoneDock: %s: the phone announced %u bytes and sent %llu", f.phone.c_str(),
                     f.size, static_cast<unsigned long long>(sink.written));
                ok = false;
            }
            // A rename refused because of the name itself gets a replacement name and one more
            // try. Any other rename error fails the file.
            if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
                if (nameRefused(errno)) {
                    renameRefused(plan, f.local, parentPath(path));
                    path = joinPath(itemDir, f.local);
                    ok = ::rename(temp.c_str(), path.c_str()) == 0;
                } else {
                    ok = false;
                }
            }
            // The temp file is removed in every case. No log line is written when the job already
            // ended, since the watch has already logged why.
            if (!ok) {
                ::unlink(temp.c_str());
                if (link.lost()) job.lost();
                if (!job.ended())
                    logf("PhoneDock: backup of %s: %s was not copied (0x%08x)", locationId.c_str(),
                         f.phone.c_str(), status);
                failed = true;
                continue;
            }
            // Records the phone path, the local path, the size and the digest of the bytes
            // written. The read-back check and any later restore rely on these.
            item.files.push_back({f.phone, f.local, sink.written, sink.hash.hex()});
            job.fileDone();
        }
        // Read back: every file must be on the disk as it came from the phone.
        if (!job.ended()) {
            for (const auto& f : item.files) {
                std::uint64_t size = 0;
                auto hash = hashFile(joinPath(itemDir, f.local), size, [&job] { job.moved(); });
                if (!hash || *hash != f.sha256 || size != f.size) {
                    logf("PhoneDock: backup of %s: %s did not read back intact", locationId.c_str(),
                         f.local.c_str());
                    failed = true;
                }
                job.moved();
            }
        }
        int state;
        if (job.ended())
            state = job.endState();
        else if (failed)
            state = kItemFailed;
        else
            state = item.files.empty() ? kItemCompletedEmpty : kItemCompleted;
        // A file the phone lost part-way through an item, ended early, makes it fail; a stop
        // between items leaves the items after it cancelled.
        item.state = state;
        item.complete = state == kItemCompleted || state == kItemCompletedEmpty;
        manifest.items.push_back(item);
        // The manifest is written after each item, so a kill keeps the items already done. If this
        // write fails, the item is recorded as failed.
        if (!writeManifest(targetPath, manifest)) {
            item.state = state = kItemFailed;
            manifest.items.back().state = kItemFailed;
            manifest.items.back().complete = false;
        }
        complete = complete && manifest.items.back().complete;
        // Sent before the item's result; a Current of exactly 100 means the item is over.
        job.post(100.0);
        result(state, c->name);
    }
    // On the disk before the backup is called complete.
    if (const int fd = ::open(targetPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0) {
        if (::syncfs(fd) != 0) complete = false;
        ::close(fd);
    }
    // Written last, so only a backup whose items and flush all succeeded is marked complete on
    // disk.
    manifest.state = complete ? kBackupComplete : kBackupIncomplete;
    if (!writeManifest(targetPath, manifest)) complete = false;
    journalBackup(targetPath, nullptr);
    logf("PhoneDock: backup of %s into %s %s", locationId.c_str(), targetPath.c_str(),
         complete ? "completed" : "ended early");
    return complete;
}

// Reads only the manifest and the folder, not the phone. Files that isRestorableFile rejects are
// not counted, and items left with no such file are omitted. A folder with no readable manifest
// gives an empty array.
json PhoneDock::availableRestoreTypeList(const std::string& locationId,
                                         const std::string& backupPath) {
    json list = json::array();
    auto manifest = readManifest(backupPath);
    if (!manifest) {
        logf("PhoneDock: %s is not a backup folder", backupPath.c_str());
        return list;
    }
    for (const auto& item : manifest->items) {
        std::uint64_t size = 0;
        size_t count = 0;
        for (const auto& f : item.files)
            if (isRestorableFile(backupPath, item.name + "/" + f.local)) {
                ++count;
                size += f.size;
            }
        if (count == 0) continue;
        list.push_back({{"num", item.num}, {"name", item.name}, {"count", count}, {"size", size}});
    }
    return list;
}

namespace {

// The phone's folders met during a restore, listed once each.
class PhoneTree {
  public:
    // Caches each folder's listing by its storage path, so a restore lists each phone folder once
    // and can track the files it adds or deletes.
    PhoneTree(MtpLink& link, std::uint32_t storage) : link_(link), storage_(storage) {}
    struct Child {
        std::uint32_t handle;
        bool folder;
    };
    struct Folder {
        std::uint32_t handle;
        std::map<std::string, Child> children;
    };
    // The folder at the storage path, made where missing.
    Folder* folder(const std::string& path) {
        // The empty path is the storage root, whose handle is kRootParent.
        if (auto it = folders_.find(path); it != folders_.end()) return &it->second;
        std::uint32_t handle = mtp::kRootParent;
        if (!path.empty()) {
            const std::string above =
                path.find('/') == std::string::npos ? std::string() : path.substr(0, path.rfind('/'));
            const std::string name = lastPathComponent(path);
            // Recursion resolves and creates the parents first. Any step that fails gives null for
            // the whole path.
            Folder* parent = folder(above);
            if (!parent) return nullptr;
            auto child = parent->children.find(name);
            // A file that has this folder's name blocks it, and the path cannot be made.
            if (child != parent->children.end() && !child->second.folder) return nullptr;
            if (child == parent->children.end()) {
                // A folder is made by sending an association object with no data. The phone's new
                // handle is cached in the parent's listing.
                MtpObjectInfo info;
                info.format = mtp::kFormatAssociation;
                info.associationType = 1;
                info.filename = name;
                std::uint32_t made = 0;
                if (link_.note(link_.session().sendObject(storage_, parent->handle, info, Bytes{},
                                                          made)) != kMtpOk)
                    return nullptr;
                parent->children[name] = {made, true};
                handle = made;
            } else {
                handle = child->second.handle;
            }
        }
        // A new folder is also listed, which normally gives an empty map. When listed names
        // repeat, the map keeps the last handle seen for each.
        Folder f{handle, {}};
        std::vector<std::pair<std::uint32_t, MtpObjectInfo>> entries;
        if (!link_.children(storage_, handle, entries)) return nullptr;
        for (const auto& [h, info] : entries) f.children[info.filename] = {h, info.isFolder()};
        return &folders_.emplace(path, std::move(f)).first->second;
    }

  private:
    MtpLink& link_;
    std::uint32_t storage_;
    std::map<std::string, Folder> folders_;
};

}  // namespace

namespace {

// Whether the phone's file holds exactly the backup's bytes; none when the phone could not be
// read. A file of another size differs without being read.
// What the phone holds under a backed-up file's name.
enum class PhoneCopy {
    Same,     // the backup's bytes: already back
    Cut,      // the first part of the backup's bytes: a copy an interrupted restore left
    Changed,  // other bytes: changed or added on the phone since the backup
};

// The SHA-256 of the first `length` bytes of a local file; none when it can't be read.
std::optional<std::string> hashPrefix(const std::string& path, std::uint64_t length) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    Sha256 h;
    std::vector<std::uint8_t> buf(1u << 20);
    while (length > 0) {
        const ssize_t n = ::read(fd, buf.data(), std::min<std::uint64_t>(buf.size(), length));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            return std::nullopt;
        }
        h.update(buf.data(), static_cast<size_t>(n));
        length -= static_cast<std::uint64_t>(n);
    }
    ::close(fd);
    return h.hex();
}

// Compares the phone's file with the backup's (`local`, `size`, `sha256`); none when the phone
// could not be read. A file the phone holds longer than the backup's differs without being read.
// A shorter one whose bytes begin the backup's is a cut-off copy of an earlier restore (killed
// while it wrote, so nothing recorded it as a leftover), never the user's.
std::optional<PhoneCopy> comparePhoneFile(MtpLink& link, std::uint32_t handle,
                                          const std::string& local, std::uint64_t size,
                                          const std::string& sha256,
                                          const std::function<void()>& moved) {
    MtpObjectInfo info;
    if (link.note(link.session().getObjectInfo(handle, info)) != kMtpOk) return std::nullopt;
    // An empty digest can match nothing, so such a file is replaced only when ReplaceChanged is
    // set.
    if (sha256.empty()) return PhoneCopy::Changed;  // an old backup without digests: never the same
    if (info.compressedSize != kUnknownSize && info.compressedSize > size) return PhoneCopy::Changed;
    HashingSink sink(moved);
    if (link.note(link.session().getObject(handle, sink)) != kMtpOk) return std::nullopt;
    if (sink.read == size) return sink.hash.hex() == sha256 ? PhoneCopy::Same : PhoneCopy::Changed;
    if (sink.read < size && hashPrefix(local, sink.read) == sink.hash.hex()) return PhoneCopy::Cut;
    return PhoneCopy::Changed;
}

}  // namespace

// The injected function, when given, is used in place of statvfs. f_bavail times f_frsize is the
// space an unprivileged process may fill; for example, 1000 blocks of 4096 bytes gives 4,096,000.
std::optional<std::uint64_t> PhoneDock::freeSpaceAt(const std::string& path) const {
    if (options_.freeSpace) return options_.freeSpace(path);
    struct statvfs fs {};
    if (::statvfs(path.c_str(), &fs) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(fs.f_bavail) * static_cast<std::uint64_t>(fs.f_frsize);
}

// Set only when a backup stopped at the space check. Each new backupStart for the location clears
// it.
std::optional<PhoneDock::Shortfall> PhoneDock::lastBackupShortfall(
    const std::string& locationId) const {
    const auto loc = parseLocationId(locationId);
    std::lock_guard guard(mutex_);
    if (!loc) return std::nullopt;
    const auto it = backupShortfalls_.find(*loc);
    if (it == backupShortfalls_.end()) return std::nullopt;
    return it->second;
}

std::vector<std::string> PhoneDock::lastBackupNamesAtLimit(const std::string& locationId) const {
    const auto loc = parseLocationId(locationId);
    std::lock_guard guard(mutex_);
    if (!loc) return {};
    const auto it = backupNamesAtLimit_.find(*loc);
    return it == backupNamesAtLimit_.end() ? std::vector<std::string>{} : it->second;
}

// A location with no restore yet, or an unparseable id, gives an empty report.
PhoneDock::RestoreReport PhoneDock::lastRestoreReport(const std::string& locationId) const {
    const auto loc = parseLocationId(locationId);
    std::lock_guard guard(mutex_);
    if (!loc) return {};
    const auto it = restoreReports_.find(*loc);
    return it == restoreReports_.end() ? RestoreReport{} : it->second;
}

bool PhoneDock::restoreStart(const std::string& locationId, const std::string& sourcePath,
                             const json& data) {
    auto loc = parseLocationId(locationId);
    std::vector<int> wanted;
    // Entries that are not integers are ignored. A missing or malformed list leaves nothing
    // wanted, and the call returns false.
    if (data.is_object() && data.contains("InternalItemsInfo") &&
        data["InternalItemsInfo"].is_array())
        for (const auto& n : data["InternalItemsInfo"])
            if (n.is_number_integer()) wanted.push_back(n.get<int>());
    auto manifest = readManifest(sourcePath);
    if (!loc || !manifest || wanted.empty()) {
        logf("PhoneDock: restore of %s from %s: nothing to do", locationId.c_str(),
             sourcePath.c_str());
        return false;
    }
    std::vector<const BackupItem*> items;
    // Items follow the manifest's order, not the request's, and a number asked for twice still
    // restores its item once.
    for (const auto& item : manifest->items)
        if (std::count(wanted.begin(), wanted.end(), item.num)) items.push_back(&item);
    if (items.empty()) return false;
    const bool replaceChanged = data.value("ReplaceChanged", false);
    RestoreReport report;
    // Declared before the job and the phone lock, so it is destroyed last and stores whatever the
    // restore met on each return after this point.
    struct ReportOnEnd {
        PhoneDock& dock;
        std::uint32_t location;
        RestoreReport& report;
        ~ReportOnEnd() {
            std::lock_guard guard(dock.mutex_);
            dock.restoreReports_[location] = report;
        }
    } reportOnEnd{*this, *loc, report};
    auto cancel = beginJob(*loc);
    if (!cancel) return false;
    JobEnd end{[this, loc] { endJob(*loc); }};
    const int count = static_cast<int>(items.size());
    auto failAll = [&](int state) {
        for (const BackupItem* item : items) result(state, item->name);
        return false;
    };
    progress(count, 0.0, 0, 0);
    auto d = deviceAt(locationId);
    // Each wanted item gets a failed notice when no MTP phone in normal mode is at the location.
    if (!d || !d->mtp || d->repair) return failAll(kItemFailed);
    auto lock = phoneLock(*loc);
    std::lock_guard guard(*lock);
    MtpLink link(*d, clock_);
    auto storage = link.open() ? link.internalStorage() : std::nullopt;
    if (!storage) {
        logf("PhoneDock: restore of %s: the phone's storage can't be written", locationId.c_str());
        return failAll(kItemFailed);
    }
    // What an earlier restore left half-written goes first.
    cleanLeftovers(link, *storage, formatLocationId(*loc));
    const std::string mtpPath = d->mtp->name;
    TransferJob job(
        *this, clock_, cancel, link,
        [this, locationId, mtpPath] {
            auto now = deviceAt(locationId);
            return now && now->mtp && now->mtp->name == mtpPath;
        },
        options_.transferStallTimeout, options_.jobWatchInterval);
    // The byte total comes from the manifest's sizes, not from the files on disk.
    std::uint64_t total = 0;
    for (const BackupItem* item : items)
        for (const auto& f : item->files) total += f.size;
    job.setTotal(count, total);
    job.post(0.0);
    PhoneTree tree(link, *storage);

    bool complete = true;
    for (const BackupItem* item : items) {
        const BackupCategory* c = categoryByNum(item->num);
        std::uint64_t itemBytes = 0;
        for (const auto& f : item->files) itemBytes += f.size;
        job.startItem(itemBytes, item->files.size());
        bool failed = false;
        // A backup item that did not finish can't give back everything.
        if (manifest->format >= 2 && item->state != kItemCompleted &&
            item->state != kItemCompletedEmpty)
            failed = true;
        for (size_t i = 0; i < item->folders.size() && !job.ended(); ++i) {
            // Every recorded folder is made, so empty folders come back too.
            if (!tree.folder(std::string(c->folder) + "/" + item->folders[i].path)) {
                if (link.lost()) job.lost();
                failed = true;
            }
        }
        for (size_t i = 0; i < item->files.size() && !job.ended(); ++i) {
            const auto& f = item->files[i];
            const std::string relative = item->name + "/" + f.local;
            // Only what lies inside the given folder is read.
            if (!isRestorableFile(sourcePath, relative)) {
                logf("PhoneDock: restore: %s is missing from the backup folder", relative.c_str());
                failed = true;
                continue;
            }
            // The category's folder on the phone plus the file's path as recorded at backup time,
            // which may differ from its local name.
            const std::string phonePath = std::string(c->folder) + "/" + f.path;
            const std::string name = lastPathComponent(phonePath);
            PhoneTree::Folder* folder = tree.folder(parentPath(phonePath));
            if (!folder) {
                if (link.lost()) job.lost();
                failed = true;
                continue;
            }
            // A file of that name that holds the backup's bytes is already back; one that holds
            // others was changed or added on the phone since the backup and is kept, unless the
            // user chose to replace such files.
            if (auto old = folder->children.find(name);
                old != folder->children.end() && !old->second.folder) {
                const auto copy =
                    comparePhoneFile(link, old->second.handle, joinPath(sourcePath, relative),
                                     f.size, f.sha256, [&job] { job.moved(); });
                if (!copy) {
                    if (link.lost()) job.lost();
                    failed = true;
                    continue;
                }
                if (*copy == PhoneCopy::Same) {
                    ++report.identical;
                    job.bytes(static_cast<size_t>(f.size));
                    job.fileDone();
                    continue;
                }
                if (*copy == PhoneCopy::Changed && !replaceChanged) {
                    logf("PhoneDock: restore: %s differs from the backup on the phone; kept",
                         phonePath.c_str());
                    report.kept.push_back(phonePath);
                    job.bytes(static_cast<size_t>(f.size));
                    job.fileDone();
                    continue;
                }
            }
            // A file of that name is replaced whole (also one an interrupted restore left).
            if (auto old = folder->children.find(name); old != folder->children.end()) {
                if (old->second.folder ||
                    link.note(link.session().deleteObject(old->second.handle)) != kMtpOk) {
                    if (link.lost()) job.lost();
                    logf("PhoneDock: restore: %s on the phone can't be replaced",
                         phonePath.c_str());
                    failed = true;
                    continue;
                }
                folder->children.erase(old);
            }
            // The size sent to the phone is taken from the open file rather than the manifest.
            const int fd = ::open(joinPath(sourcePath, relative).c_str(), O_RDONLY | O_CLOEXEC);
            struct stat st {};
            if (fd < 0 || ::fstat(fd, &st) != 0) {
                if (fd >= 0) ::close(fd);
                failed = true;
                continue;
            }
            const auto size = static_cast<std::uint64_t>(st.st_size);
            HashingFileSource source(fd, [&job](size_t n) { job.bytes(n); });
            MtpObjectInfo info;
            info.filename = name;
            std::uint32_t handle = 0;
            const MtpStatus status = link.note(
                link.session().sendObject(*storage, folder->handle, info, source, size, handle));
            ::close(fd);
            // The phone must have accepted every byte, and those bytes must hash to the digest
            // recorded at backup time.
            bool ok = status == kMtpOk && source.read_ == size;
            if (ok && !f.sha256.empty() && source.hash.hex() != f.sha256) {
                logf("PhoneDock: restore: %s in the backup is not what was copied", relative.c_str());
                ok = false;
            }
            // The phone's own account of what it now holds.
            if (ok) {
                MtpObjectInfo back;
                ok = link.note(link.session().getObjectInfo(handle, back)) == kMtpOk &&
                     back.filename == name && back.parent == folder->handle &&
                     (back.compressedSize == kUnknownSize ? size >= kUnknownSize
                                                          : back.compressedSize == size);
                if (!ok) logf("PhoneDock: restore: the phone does not confirm %s", phonePath.c_str());
            }
            if (!ok) {
                if (link.lost()) job.lost();
                // What arrived is taken off the phone again, or left for the next run to replace.
                bool removed = false;
                // No delete is tried when the phone is lost or hung. A handle that stays on the
                // phone is recorded with the intended size, so cleanLeftovers later removes it
                // only if it is shorter.
                if (handle && !job.phoneLost())
                    removed = link.note(link.session().deleteObject(handle)) == kMtpOk;
                if (!removed && handle) addLeftover(formatLocationId(*loc), phonePath, size);
                if (!job.ended())
                    logf("PhoneDock: restore of %s: %s was not written (0x%08x)",
                         locationId.c_str(), phonePath.c_str(), status);
                failed = true;
                continue;
            }
            // Updating the cache means a later file of the same name in this job is compared
            // against what was just sent.
            folder->children[name] = {handle, false};
            job.fileDone();
        }
        int state;
        if (job.ended())
            state = job.endState();
        else if (failed)
            state = kItemFailed;
        else
            state = item->files.empty() ? kItemCompletedEmpty : kItemCompleted;
        complete = complete && (state == kItemCompleted || state == kItemCompletedEmpty);
        job.post(100.0);
        result(state, item->name);
    }
    logf("PhoneDock: restore of %s from %s %s", locationId.c_str(), sourcePath.c_str(),
         complete ? "completed" : "ended early");
    return complete;
}

// ---- what an interrupted job leaves ----

void PhoneDock::journalBackup(const std::string& path, const json& entry) {
    const std::string folder = dataFolder();
    if (folder.empty()) return;
    std::lock_guard lock(journalMutex_);
    BackupListFile file(joinPath(folder, kPartialListName));
    json list = json::array();
    for (const auto& e : file.read())
        if (e.value("BackupPath", "") != path) list.push_back(e);
    if (entry.is_object()) list.push_back(entry);
    file.write(list);
}

// Entries whose manifest is missing or no longer in progress are skipped. So are phones that are
// still running a job, so a backup in progress is never offered for removal. Location ids are
// parsed before comparing, so different spellings of the same id match.
json PhoneDock::partialBackupList(const json& locationId) {
    json out = json::array();
    const std::string folder = dataFolder();
    if (folder.empty()) return out;
    json list;
    {
        std::lock_guard lock(journalMutex_);
        list = BackupListFile(joinPath(folder, kPartialListName)).read();
    }
    std::set<std::string> running;
    {
        std::lock_guard lock(mutex_);
        for (const auto& entry : jobs_) running.insert(formatLocationId(entry.first));
    }
    for (const auto& e : list) {
        const std::string path = e.value("BackupPath", "");
        auto manifest = readManifest(path);
        // Only a folder still marked unfinished; a job still running is not one.
        if (!manifest || !manifest->inProgress()) continue;
        if (running.count(e.value("LocationId", ""))) continue;
        if (locationId.is_string() &&
            parseLocationId(e.value("LocationId", "")) != parseLocationId(locationId.get<std::string>()))
            continue;
        out.push_back(e);
    }
    return out;
}

// Only a path that partialBackupList currently offers is removed. The journal entry goes only
// after the folder itself is gone.
bool PhoneDock::removePartialBackup(const std::string& backupPath) {
    bool listed = false;
    for (const auto& e : partialBackupList(nullptr))
        if (e.value("BackupPath", "") == backupPath) listed = true;
    if (!listed) {
        logf("PhoneDock: %s is not an unfinished backup; it is left alone", backupPath.c_str());
        return false;
    }
    if (!removeTree(backupPath)) return false;
    journalBackup(backupPath, nullptr);
    logf("PhoneDock: unfinished backup %s removed", backupPath.c_str());
    return true;
}

// Appends even when the same path is already listed. A leftover file that cannot be parsed is
// replaced by a new list.
void PhoneDock::addLeftover(const std::string& locationId, const std::string& phonePath,
                            std::uint64_t size) {
    const std::string folder = dataFolder();
    if (folder.empty()) return;
    std::lock_guard lock(journalMutex_);
    const std::string path = joinPath(folder, kLeftoversName);
    json list = json::array();
    if (auto bytes = readFile(path)) {
        json j = json::parse(toString(*bytes), nullptr, false);
        if (j.is_array()) list = j;
    }
    list.push_back({{"LocationId", locationId}, {"path", phonePath}, {"size", size}});
    makeDirectories(folder);
    writeFileAtomically(path, toBytes(list.dump(2)));
}

// Entries of other phones are kept as they are. An entry whose path fails isPhoneRelativePath is
// dropped, and one whose lookup lost the link is kept for later. The phone's file is deleted only
// when it is shorter than the recorded size: with 10 MB recorded, a 4 MB file goes, while a 10 MB
// file stays and its entry is dropped. An empty remainder removes the leftover file.
void PhoneDock::cleanLeftovers(MtpLink& link, std::uint32_t storage,
                               const std::string& locationId) {
    const std::string folder = dataFolder();
    if (folder.empty()) return;
    std::lock_guard lock(journalMutex_);
    const std::string path = joinPath(folder, kLeftoversName);
    auto bytes = readFile(path);
    if (!bytes) return;
    json list = json::parse(toString(*bytes), nullptr, false);
    if (!list.is_array()) return;
    json keep = json::array();
    for (const auto& e : list) {
        if (!e.is_object() || e.value("LocationId", "") != locationId) {
            keep.push_back(e);
            continue;
        }
        const std::string phonePath = e.value("path", "");
        if (!isPhoneRelativePath(phonePath)) continue;
        auto parent = link.findFolder(storage, parentPath(phonePath));
        std::uint32_t file = 0;
        if (parent) file = link.findChild(storage, *parent, lastPathComponent(phonePath), false)
                               .value_or(0);
        if (link.lost()) {
            keep.push_back(e);
            continue;
        }
        MtpObjectInfo info;
        // Only a file shorter than the one that was being written is taken away.
        if (file && link.note(link.session().getObjectInfo(file, info)) == kMtpOk &&
            info.compressedSize != kUnknownSize &&
            info.compressedSize < e.value("size", std::uint64_t{0})) {
            if (link.note(link.session().deleteObject(file)) != kMtpOk) {
                keep.push_back(e);
                continue;
            }
            logf("PhoneDock: removed %s, left half-written on the phone", phonePath.c_str());
        }
    }
    if (keep.empty())
        ::unlink(path.c_str());
    else
        writeFileAtomically(path, toBytes(keep.dump(2)));
}

// Returns before opening the phone when no leftover file exists, so an arriving phone is touched
// only when there may be something to remove.
void PhoneDock::cleanLeftoversOf(const DockDevice& d) {
    const std::string folder = dataFolder();
    if (folder.empty() || !d.mtp || !fileExists(joinPath(folder, kLeftoversName))) return;
    auto lock = phoneLock(d.usb.locationId);
    std::lock_guard guard(*lock);
    MtpLink link(d, clock_);
    auto storage = link.open() ? link.internalStorage() : std::nullopt;
    if (storage) cleanLeftovers(link, *storage, formatLocationId(d.usb.locationId));
}

// Walks from the storage root. An entry is covered when it is a chosen folder or lies under one,
// and on the way when a chosen folder lies under it. For example, with "DCIM/Camera" chosen,
// "DCIM" is entered, "DCIM/Camera" is skipped, and "DCIM/Screenshots" and "Music" are reported.
// With no categories, every root entry is reported. Any failed listing gives null.
json PhoneDock::uncoveredFolders(const std::string& locationId, const json& contents) {
    const auto categories = categoriesOfRequest(contents);
    auto d = deviceAt(locationId);
    if (!d || !d->mtp || d->repair) return nullptr;
    auto lock = phoneLock(d->usb.locationId);
    std::lock_guard guard(*lock);
    MtpLink link(*d, clock_);
    auto storage = link.open() ? link.internalStorage() : std::nullopt;
    if (!storage) return nullptr;
    json out = json::array();
    // Below each folder on the way to a chosen category, whatever is not on such a way.
    struct Pending {
        std::uint32_t handle;
        std::string path;
    };
    std::vector<Pending> stack{{mtp::kRootParent, ""}};
    std::vector<std::pair<std::uint32_t, MtpObjectInfo>> entries;
    while (!stack.empty()) {
        const Pending p = stack.back();
        stack.pop_back();
        if (!link.children(*storage, p.handle, entries)) return nullptr;
        for (const auto& [h, info] : entries) {
            const std::string path = p.path.empty() ? info.filename : p.path + "/" + info.filename;
            bool covered = false, onTheWay = false;
            for (const BackupCategory* c : categories) {
                const std::string folder = c->folder;
                // A file whose path is on the way is reported, because only folders are walked
                // into.
                if (folder == path || path.compare(0, folder.size() + 1, folder + "/") == 0)
                    covered = true;
                else if (folder.compare(0, path.size() + 1, path + "/") == 0)
                    onTheWay = true;
            }
            if (covered) continue;
            if (onTheWay && info.isFolder())
                stack.push_back({h, path});
            else
                out.push_back({{"path", path}, {"folder", info.isFolder()}});
        }
    }
    return out;
}

// ---- the backup list ----

bool PhoneDock::saveBackupFileList(const std::string& locationId, int backupType,
                                   const std::string& backupSourcePath) {
    // An empty path means no data folder, so there is nowhere to keep the list.
    BackupListFile file = listFile();
    if (file.path().empty()) {
        logLine("PhoneDock: no data folder for the backup list");
        return false;
    }
    // An unfinished folder is never offered as a backup.
    if (auto manifest = readManifest(backupSourcePath); manifest && manifest->inProgress()) {
        logf("PhoneDock: %s is an unfinished backup; not listed", backupSourcePath.c_str());
        return false;
    }
    json entry = {{"BackupPath", backupSourcePath},
                  {"BackupDate", isoNow(clock_)},
                  {"BackupType", backupType},
                  {"LocationId", locationId}};
    if (auto manifest = readManifest(backupSourcePath)) {
        entry["MN"] = manifest->model;
        entry["IMEI"] = manifest->imei;
    }
    json list = json::array();
    // An existing entry for the same folder is replaced, so saving a folder twice keeps one entry
    // with the newer date.
    for (const auto& e : file.read())
        if (e.value("BackupPath", "") != backupSourcePath) list.push_back(e);
    list.push_back(entry);
    return file.write(list);
}

// Backups whose manifest is still in progress are dropped before any filter. A location that is
// not a string returns all the rest.
json PhoneDock::backupFileList(const json& locationId) {
    json all = json::array();
    for (const auto& e : listFile().read()) {
        auto manifest = readManifest(e.value("BackupPath", ""));
        if (manifest && manifest->inProgress()) continue;
        all.push_back(e);
    }
    if (!locationId.is_string()) return all;
    const std::string loc = locationId.get<std::string>();
    // The phone at the location is known by its identity when it tells it (a phone keeps its
    // IMEI through a repair), else by the location. The identity it told on arrival serves
    // without a round trip to the phone; only a phone the watch has none of is asked.
    std::string imei;
    if (const auto parsed = parseLocationId(loc)) {
        std::lock_guard lock(mutex_);
        if (auto it = arrivedImei_.find(*parsed); it != arrivedImei_.end()) imei = it->second;
    }
    if (imei.empty()) {
        json info = getDeviceInfo(loc);
        imei = info.is_object() ? info.value("IMEI", "") : std::string();
    }
    json out = json::array();
    // When both the phone's IMEI and the entry's are known, they decide the match, so a backup
    // follows the phone to another port. Otherwise the location text must match exactly.
    for (const auto& e : all) {
        const std::string entryImei = e.value("IMEI", "");
        const bool match = !imei.empty() && !entryImei.empty() ? entryImei == imei
                                                               : e.value("LocationId", "") == loc;
        if (match) out.push_back(e);
    }
    return out;
}

// Writes the list exactly as given, without checking the entries.
bool PhoneDock::saveBackupList(const json& list) {
    BackupListFile file = listFile();
    if (file.path().empty()) return false;
    return file.write(list);
}

// ---- category offers ----

json PhoneDock::availableBackupTypeList(const std::string& locationId) {
    bool read = false;
    return categoryOffers(locationId, read);
}

// A category whose folder is missing, or whose listing fails, is left out. read is false only when
// the phone could not be opened or the link was lost; a single failed listing without loss still
// counts as read.
json PhoneDock::categoryOffers(const std::string& locationId, bool& read) {
    json list = json::array();
    read = false;
    auto d = deviceAt(locationId);
    if (!d || !d->mtp || d->repair) return list;
    auto lock = phoneLock(d->usb.locationId);
    std::lock_guard guard(*lock);
    MtpLink link(*d, clock_);
    auto storage = link.open() ? link.internalStorage() : std::nullopt;
    if (!storage) return list;
    for (const auto& c : backupCategories()) {
        auto folder = link.findFolder(*storage, c.folder);
        if (!folder) continue;
        std::vector<PhoneFile> files;
        if (!link.listFiles(*storage, *folder, files)) continue;
        std::uint64_t size = 0;
        for (const auto& f : files) size += f.size;
        list.push_back({{"num", c.num},
                        {"name", c.name},
                        {"type", c.group},
                        {"count", files.size()},
                        {"size", size}});
    }
    read = !link.lost();
    return list;
}

// The count check goes through the offers, so a phone whose categories hold only empty folders
// counts as empty.
bool PhoneDock::isZeroDevice(const std::string& locationId) {
    // A phone that can't be read is not called empty.
    bool read = false;
    json offers = categoryOffers(locationId, read);
    if (!read) return false;
    for (const auto& entry : offers)
        if (entry.value("count", 0) > 0) return false;
    return true;
}

// Matches the offer whose category name is "memo"; that category appears only when the phone has
// its folder and the folder could be listed.
bool PhoneDock::checkSupportJotter3(const std::string& locationId) {
    for (const auto& entry : availableBackupTypeList(locationId))
        if (entry.value("name", "") == "memo") return true;
    return false;
}

}  // namespace brx::dock
