#include "vela/dev/firmware_decrypt.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "common/crypto/aes.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "vela/common/event_tags.h"
#include "vela/common/firmware_key.h"

namespace brx {

namespace {

// Plain descriptor that closes itself.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

ssize_t readSome(int fd, std::uint8_t* buf, size_t size) {
    for (;;) {
        ssize_t n = ::read(fd, buf, size);
        if (n < 0 && errno == EINTR) continue;
        return n;
    }
}

// Writes everything; the result of the last write call (less than 1 when it failed).
ssize_t writeAll(int fd, const std::uint8_t* data, size_t size) {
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

}  // namespace

bool decryptFirmwareFile(const std::string& inPath, const std::string& outPath,
                         const std::string& keyText, const EventSink& emit, Clock& clock) {
    emit(VELADEVICE_UPLOAD_DEC_PRGS, 0, 100);
    ::unlink(outPath.c_str());
    const double start = clock.now();

    Fd out{::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)};
    Fd in{::open(inPath.c_str(), O_RDONLY | O_CLOEXEC)};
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
    // One page-aligned buffer, decrypted in place: the bytes read are still in the cache when
    // they are decrypted and written, and the kernel copies between aligned pages.
    std::unique_ptr<std::uint8_t, decltype(&std::free)> buffer(
        static_cast<std::uint8_t*>(std::aligned_alloc(4096, kDecryptBufferSize)), &std::free);
    if (!cipher.ok()) {
        logf("decrypt create fail, %d", -1);
        ok = false;
    } else if (!buffer) {
        logf("decrypt buffer alloc fail");
        ok = false;
    }

    double lastTick = start;
    int steps = 0;
    size_t carry = 0;  // bytes of an incomplete block kept at the front of the buffer
    std::uint64_t total = 0;
    ssize_t lastWrite = 1;
    while (ok) {
        const double now = clock.now();
        if (now - lastTick > 0.5) {
            if (steps < 99) emit(VELADEVICE_UPLOAD_DEC_PRGS, ++steps, 100);
            lastTick = now;
        }
        ssize_t n = readSome(in.fd, buffer.get() + carry, kDecryptReadStep);
        if (n == 0) break;
        if (n < 0) {
            logf("decrypt file read fail, %d", errno);
            ok = false;
            break;
        }
        total += static_cast<std::uint64_t>(n);
        const size_t have = carry + static_cast<size_t>(n);
        const size_t whole = have - have % 16;
        if (!cipher.update(buffer.get(), whole, buffer.get())) {
            logf("decrypt update fail, %d", -1);
            ok = false;
            break;
        }
        lastWrite = writeAll(out.fd, buffer.get(), whole);
        if (lastWrite < 1 && whole > 0) break;
        carry = have - whole;
        if (carry) std::copy(buffer.get() + whole, buffer.get() + have, buffer.get());
    }
    if (ok && lastWrite < 1) {
        logf("decrypt file write fail, %d", errno);
        ok = false;
    }
    if (ok && (carry != 0 || total == 0)) {
        // Finishing: the input must have been whole blocks, and there must have been some.
        logf("decrypt final fail, %d", -1);
        ok = false;
    }
    if (ok) {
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
        emit(VELADEVICE_UPLOAD_DEC_FAIL, -2, nullptr);
        return false;
    }
    emit(VELADEVICE_UPLOAD_DEC_PRGS, 100, 100);
    return true;
}

}  // namespace brx
