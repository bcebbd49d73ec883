/*
 * Decrypts a firmware file with a streaming AES decryptor while a writer thread writes the
 * finished buffers. The main loop takes a free buffer, puts any leftover partial block at its
 * front and reads after it. It then decrypts the whole 16-byte blocks in place, submits them and
 * carries the remainder on to the next buffer. Progress and failure go out through the EventSink,
 * and every failure after the files are opened removes the output.
 */
#include "vela/dev/firmware_decrypt.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "common/crypto/aes.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "vela/common/event_tags.h"
#include "vela/common/firmware_key.h"

namespace brx {

namespace {

// Plain descriptor that closes itself.
struct Fd {
    // Setting fd to -1 after an explicit close keeps the destructor from closing it again.
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// Retries only on EINTR. It returns 0 at end of file, a negative value with errno on error, and
// possibly fewer bytes than asked for.
ssize_t readSome(int fd, std::uint8_t* buf, size_t size) {
    for (;;) {
        ssize_t n = ::read(fd, buf, size);
        if (n < 0 && errno == EINTR) continue;
        return n;
    }
}

// Writes everything; the result of the last write call (less than 1 when it failed).
ssize_t writeAll(int fd, const std::uint8_t* data, size_t size) {
    // Starting at 1 makes a zero-length call succeed. A write that returns 0 is treated as a
    // failure, so the loop cannot spin.
    ssize_t last = 1;
    while (size > 0) {
        last = ::write(fd, data, size);
        if (last < 0 && errno == EINTR) continue;
        if (last < 1) return last;
        data += last;
        size -= static_cast<size_t>(last);
    }
    return last;
}

using Buffer = std::unique_ptr<std::uint8_t, decltype(&std::free)>;

// Writes decrypted blocks on a thread of its own while the caller reads and decrypts the next
// ones, so copying into the output file overlaps the reading and the cipher. A few page-aligned
// buffers go round between the two; each is decrypted in place.
class BlockWriter {
  public:
    static constexpr int kBuffers = 3;

    explicit BlockWriter(int fd) : fd_(fd) {
        for (int i = 0; i < kBuffers; ++i) {
            // The size 0x40000 is a multiple of the 4096 alignment, as aligned_alloc requires. A
            // failed allocation returns before the thread starts, so ok() is false.
            Buffer b(static_cast<std::uint8_t*>(std::aligned_alloc(4096, kDecryptBufferSize)),
                     &std::free);
            if (!b) return;
            free_.push_back(b.get());
            buffers_.push_back(std::move(b));
        }
        try {
            // If the thread cannot be created, thread_ stays unjoinable and ok() reports false.
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            free_.clear();
        }
    }
    ~BlockWriter() { finish(); }
    BlockWriter(const BlockWriter&) = delete;
    BlockWriter& operator=(const BlockWriter&) = delete;

    bool ok() const { return thread_.joinable(); }
    // A buffer to fill, once one is free; none after a write failed.
    std::uint8_t* acquire() {
        std::unique_lock lock(mutex_);
        // A lastWrite_ below 1 marks a failed write, and from then on every call returns null.
        cv_.wait(lock, [this] { return !free_.empty() || lastWrite_ < 1; });
        if (lastWrite_ < 1) return nullptr;
        std::uint8_t* b = free_.front();
        free_.pop_front();
        return b;
    }
    // A size of 0 only hands the buffer back through the writer thread without writing anything.
    void submit(std::uint8_t* buffer, size_t size) {
        {
            std::lock_guard lock(mutex_);
            full_.push_back({buffer, size});
        }
        cv_.notify_all();
    }
    // Waits until everything submitted is written (or a write failed); the result of the last
    // write call and its error number.
    ssize_t finish(int* error = nullptr) {
        {
            // The writer sees done_ and drains what is queued before it exits. A second call, such
            // as the one from the destructor, finds the thread already joined.
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        cv_.notify_all();
        if (thread_.joinable()) thread_.join();
        if (error) *error = error_;
        return lastWrite_;
    }

  private:
    void run() {
        for (;;) {
            std::pair<std::uint8_t*, size_t> item;
            {
                std::unique_lock lock(mutex_);
                cv_.wait(lock, [this] { return !full_.empty() || done_; });
                // The thread exits only with an empty queue, so everything submitted before finish
                // gets written.
                if (full_.empty()) return;
                item = full_.front();
                full_.pop_front();
            }
            const ssize_t result = item.second > 0 ? writeAll(fd_, item.first, item.second) : 1;
            // errno is saved at once, before taking the lock, which could change it.
            const int error = errno;
            {
                std::lock_guard lock(mutex_);
                free_.push_back(item.first);
                if (result < 1) {
                    lastWrite_ = result;
                    error_ = error;
                    // After a failure the queued buffers are dropped unwritten, and the thread
                    // stops.
                    full_.clear();
                }
            }
            cv_.notify_all();
            if (result < 1) return;
        }
    }

    const int fd_;
    std::vector<Buffer> buffers_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::uint8_t*> free_;
    std::deque<std::pair<std::uint8_t*, size_t>> full_;
    bool done_ = false;
    ssize_t lastWrite_ = 1;
    int error_ = 0;
    std::thread thread_;
};

}  // namespace

bool decryptFirmwareFile(const std::string& inPath, const std::string& outPath,
                         const std::string& keyText, const EventSink& emit, Clock& clock) {
    // Any old output is removed first, so a failed open leaves no stale file behind.
    emit(VELADEVICE_UPLOAD_DEC_PRGS, 0, 100);
    ::unlink(outPath.c_str());
    const double start = clock.now();

    Fd out{::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)};
    Fd in{::open(inPath.c_str(), O_RDONLY | O_CLOEXEC)};
    // The code is -3 when only the target failed, -4 when only the source failed and -5 when both
    // did. A target that was created is removed.
    if (out.fd < 0 || in.fd < 0) {
        int code = -5;
        if (out.fd < 0 && in.fd >= 0) {
            logf("decrypt target file open fail");
            code = -3;
        } else if (in.fd < 0 && out.fd >= 0) {
            logf("decrypt source file open fail");
            code = -4;
        } else {
            logf("decrypt file open fail");
        }
        if (out.fd >= 0) ::unlink(outPath.c_str());
        emit(VELADEVICE_UPLOAD_DEC_FAIL, code, nullptr);
        return false;
    }
    ::posix_fadvise(in.fd, 0, 0, POSIX_FADV_SEQUENTIAL);

    bool ok = true;
    AesEcbStreamDecryptor cipher(firmwareKey(keyText));
    // writer is declared after out, so its thread is joined before out closes the descriptor.
    BlockWriter writer(out.fd);
    if (!cipher.ok()) {
        logf("decrypt create fail, %d", -1);
        ok = false;
    } else if (!writer.ok()) {
        logf("decrypt buffer alloc fail");
        ok = false;
    }

    // A step goes out when more than 0.5 s on the clock have passed since the last one, at most
    // one per pass, and steps stop at 99 so that 100 comes only on success.
    double lastTick = start;
    int steps = 0;
    std::uint8_t carried[16];
    size_t carry = 0;  // bytes of an incomplete block, put in front of the next read
    std::uint64_t total = 0;
    while (ok) {
        const double now = clock.now();
        if (now - lastTick > 0.5) {
            if (steps < 99) emit(VELADEVICE_UPLOAD_DEC_PRGS, ++steps, 100);
            lastTick = now;
        }
        std::uint8_t* buffer = writer.acquire();
        if (!buffer) break;  // a write failed
        // A read of kDecryptReadStep after a carry of at most 15 bytes fills at most 262143 of the
        // 262144 bytes.
        std::copy(carried, carried + carry, buffer);
        ssize_t n = readSome(in.fd, buffer + carry, kDecryptReadStep);
        if (n == 0) {
            // At end of file the empty submit only returns the buffer.
            writer.submit(buffer, 0);
            break;
        }
        if (n < 0) {
            logf("decrypt file read fail, %d", errno);
            writer.submit(buffer, 0);
            ok = false;
            break;
        }
        total += static_cast<std::uint64_t>(n);
        const size_t have = carry + static_cast<size_t>(n);
        // With a carry of 5 and 100 bytes read, have is 105, whole is 96 and 9 bytes carry over.
        const size_t whole = have - have % 16;
        if (!cipher.update(buffer, whole, buffer)) {
            logf("decrypt update fail, %d", -1);
            writer.submit(buffer, 0);
            ok = false;
            break;
        }
        carry = have - whole;
        // The tail is copied out before submit, because after that the buffer belongs to the
        // writer.
        std::copy(buffer + whole, buffer + have, carried);
        writer.submit(buffer, whole);
    }
    int writeError = 0;
    const ssize_t lastWrite = writer.finish(&writeError);
    // A write failure is logged only when nothing failed before, so the first cause is the one
    // reported.
    if (ok && lastWrite < 1) {
        logf("decrypt file write fail, %d", writeError);
        ok = false;
    }
    if (ok && (carry != 0 || total == 0)) {
        // Finishing: the input must have been whole blocks, and there must have been some.
        logf("decrypt final fail, %d", -1);
        ok = false;
    }
    if (ok) {
        // The close is checked because a write error can first show up there. Clearing fd keeps Fd
        // from closing it again.
        int rc = ::close(out.fd);
        out.fd = -1;
        if (rc != 0) {
            logf("decrypt final file write fail, %d", errno);
            ok = false;
        }
    }
    if (!ok) {
        if (out.fd >= 0) ::close(out.fd);
        out.fd = -1;
        ::unlink(outPath.c_str());
        // Every failure after both files opened reports code -2.
        emit(VELADEVICE_UPLOAD_DEC_FAIL, -2, nullptr);
        return false;
    }
    emit(VELADEVICE_UPLOAD_DEC_PRGS, 100, 100);
    return true;
}

}  // namespace brx
