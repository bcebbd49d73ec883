/*
 * Computes CRC-32 values for downloaded files and checks a finished file against the checksum the
 * server sends in decimal. The downloader feeds a RunningFileCrc as bytes are appended.
 * checkFileCrc then reads from disk only the bytes before that running range and joins the two
 * CRCs with crc32Combine. A resumed download therefore needs no full reread as long as the running
 * range reaches the file's end.
 */
#include "vela/srv/file_checksum.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <vector>

namespace brx {

std::uint32_t crc32Update(std::uint32_t crc, const void* data, std::size_t size) {
    // libdeflate's folding implementation runs at several GB/s, well ahead of the network.
    return libdeflate_crc32(crc, data, size);
}

std::uint32_t crc32Combine(std::uint32_t crcA, std::uint32_t crcB, std::int64_t lengthB) {
    return static_cast<std::uint32_t>(crc32_combine64(crcA, crcB, static_cast<z_off64_t>(lengthB)));
}

std::optional<std::uint32_t> parseBinaryCrc(const std::string& text) {
    if (text.empty() || text.size() > 10) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

void RunningFileCrc::continueAt(std::int64_t offset) {
    // A call at the exact end keeps the bytes seen so far. Any other offset resets the range. For
    // example, after 500 bytes seen from 1000, continueAt(0) sets start_ to 0 and the value to 0,
    // the CRC of no bytes.
    if (started() && offset == end()) return;
    start_ = offset;
    length_ = 0;
    crc_ = 0;
}

void RunningFileCrc::add(const void* data, std::size_t size) {
    crc_ = crc32Update(crc_, data, size);
    length_ += static_cast<std::int64_t>(size);
}

FileCrcCheck checkFileCrc(const std::string& path, std::int64_t size, const RunningFileCrc& running,
                          std::uint32_t expected, const std::function<bool()>& cancelled,
                          std::uint32_t* actual) {
    // Bytes seen arriving count only when they end exactly at the end of the file.
    const bool useRunning = running.started() && running.end() == size;
    // Example: a 10 MB file whose running range began at 4 MB has only its first 4 MB read from
    // disk. A running range that stops short of `size` is ignored, and then the whole file is
    // read.
    const std::int64_t prefix = useRunning ? running.start() : size;
    std::uint32_t crc = 0;
    if (prefix > 0) {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return FileCrcCheck::Unreadable;
        ::posix_fadvise(fd, 0, prefix, POSIX_FADV_SEQUENTIAL);
        std::vector<unsigned char> buffer(1 << 20);
        std::int64_t done = 0;
        while (done < prefix) {
            if (cancelled && cancelled()) {
                ::close(fd);
                return FileCrcCheck::Cancelled;
            }
            const auto want =
                static_cast<std::size_t>(std::min<std::int64_t>(prefix - done, buffer.size()));
            ssize_t n = ::read(fd, buffer.data(), want);
            // An interrupted read is retried. A read of zero bytes before `prefix` is reached
            // means the file is shorter than `size`, and it is reported as Unreadable.
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ::close(fd);
                return FileCrcCheck::Unreadable;
            }
            crc = crc32Update(crc, buffer.data(), static_cast<std::size_t>(n));
            done += n;
        }
        ::close(fd);
    }
    // crc32Combine needs the length of the second part, which is the running range's length.
    if (useRunning) crc = crc32Combine(crc, running.value(), running.end() - running.start());
    if (actual) *actual = crc;
    return crc == expected ? FileCrcCheck::Matches : FileCrcCheck::DiffersFromExpected;
}

}  // namespace brx
