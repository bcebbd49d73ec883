#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace brx {

// CRC-32 as zip, gzip and the firmware server compute it (reflected polynomial 0xEDB88320, start
// and final value inverted): the value the inform answer's "binary_crc" gives in decimal.
std::uint32_t crc32Update(std::uint32_t crc, const void* data, std::size_t size);
// The CRC of A followed by B from the CRCs of both and the length of B.
std::uint32_t crc32Combine(std::uint32_t crcA, std::uint32_t crcB, std::int64_t lengthB);

// "binary_crc" as sent: a decimal number of at most 32 bits. No value for an empty or any other
// text.
std::optional<std::uint32_t> parseBinaryCrc(const std::string& text);

// The CRC of the bytes a download appends to a file, kept as they arrive, so that checking the
// complete file reads from disk only what was there before (once, at the end).
class RunningFileCrc {
  public:
    // The bytes that follow start at `offset` in the file. When that is not where the bytes seen
    // so far end, they are forgotten and the running value starts again there.
    void continueAt(std::int64_t offset);
    void add(const void* data, std::size_t size);
    bool started() const { return start_ >= 0; }
    std::int64_t start() const { return start_; }
    std::int64_t end() const { return start_ + length_; }
    std::uint32_t value() const { return crc_; }

  private:
    std::int64_t start_ = -1;
    std::int64_t length_ = 0;
    std::uint32_t crc_ = 0;
};

enum class FileCrcCheck { Matches, DiffersFromExpected, Unreadable, Cancelled };

// Whether the file of `size` bytes has the CRC `expected`: its first bytes up to where `running`
// starts are read from disk (all of them when nothing was seen arriving) and combined with the
// running value. `cancelled` is asked between reads; `actual` receives the file's CRC.
FileCrcCheck checkFileCrc(const std::string& path, std::int64_t size, const RunningFileCrc& running,
                          std::uint32_t expected, const std::function<bool()>& cancelled,
                          std::uint32_t* actual);

}  // namespace brx
