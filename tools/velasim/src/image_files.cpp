/*
 * Writes deterministic image files, with every content byte drawn from a splitmix64 stream seeded
 * by the caller's seed mixed with an FNV-1a hash of the member name. A name ending in ".tar.md5"
 * gets a one-entry ustar archive, and every archive byte passes through an MD5 writer. A checksum
 * line then follows, written outside the digest. Any other name gets the raw stream. A 64 KiB
 * buffer bounds memory for any size.
 */
#include "tools/velasim/src/image_files.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

namespace brx::velasim {

namespace {

// splitmix64: a small, well-mixed generator, seeded per member.
struct Generator {
    std::uint64_t state;
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Copies whole 64-bit outputs and only the leading bytes of the last one, so n need not be a
    // multiple of 8: n = 10 uses two outputs, 8 bytes and then 2.
    void fill(char* out, size_t n) {
        for (size_t i = 0; i < n; i += 8) {
            std::uint64_t v = next();
            std::memcpy(out + i, &v, std::min<size_t>(8, n - i));
        }
    }
};

std::uint64_t nameHash(const std::string& s) {
    std::uint64_t h = 1469598103934665603ull;  // FNV-1a
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
    return h;
}

bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// A POSIX ustar header for one regular file.
std::vector<char> tarHeader(const std::string& name, std::int64_t size) {
    std::vector<char> h(512, 0);
    // With size 100, snprintf keeps at most 99 name bytes plus a terminating zero; every field not
    // set here stays zero from the vector.
    std::snprintf(h.data(), 100, "%s", name.c_str());
    std::snprintf(h.data() + 100, 8, "%07o", 0644);
    std::snprintf(h.data() + 108, 8, "%07o", 0);
    std::snprintf(h.data() + 116, 8, "%07o", 0);
    // The size field takes 11 octal digits plus a terminator, which holds sizes below 8^11 bytes.
    std::snprintf(h.data() + 124, 12, "%011llo", static_cast<unsigned long long>(size));
    std::snprintf(h.data() + 136, 12, "%011o", 0);
    h[156] = '0';
    std::memcpy(h.data() + 257, "ustar", 6);
    std::memcpy(h.data() + 263, "00", 2);
    // The checksum is summed with its own field read as eight spaces. It is then stored as six
    // octal digits, a zero byte and a space.
    std::memset(h.data() + 148, ' ', 8);
    unsigned sum = 0;
    for (char c : h) sum += static_cast<unsigned char>(c);
    std::snprintf(h.data() + 148, 8, "%06o", sum);
    h[155] = ' ';
    return h;
}

class Md5Writer {
  public:
    explicit Md5Writer(std::ofstream& out) : out_(out), ctx_(EVP_MD_CTX_new()) {
        EVP_DigestInit_ex(ctx_, EVP_md5(), nullptr);
    }
    ~Md5Writer() { EVP_MD_CTX_free(ctx_); }
    void write(const char* data, size_t n) {
        EVP_DigestUpdate(ctx_, data, n);
        out_.write(data, static_cast<std::streamsize>(n));
    }
    std::string hex() {
        unsigned char d[EVP_MAX_MD_SIZE];
        unsigned len = 0;
        EVP_DigestFinal_ex(ctx_, d, &len);
        std::string out;
        char two[3];
        for (unsigned i = 0; i < len; ++i) {
            std::snprintf(two, sizeof two, "%02x", d[i]);
            out += two;
        }
        return out;
    }

  private:
    std::ofstream& out_;
    EVP_MD_CTX* ctx_;
};

}  // namespace

bool writeImageFile(const std::string& path, const std::string& memberName, const std::string& role,
                    std::int64_t size, std::uint64_t seed) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    // Mixing in the member name gives each image of a package its own bytes under one seed; the
    // tar entry name does not enter the seed.
    Generator gen{seed ^ nameHash(memberName)};
    std::vector<char> buffer(1 << 16);
    if (!endsWith(memberName, ".tar.md5")) {
        for (std::int64_t left = size; left > 0;) {
            size_t n = static_cast<size_t>(std::min<std::int64_t>(left, buffer.size()));
            gen.fill(buffer.data(), n);
            out.write(buffer.data(), static_cast<std::streamsize>(n));
            left -= static_cast<std::int64_t>(n);
        }
        return static_cast<bool>(out.flush());
    }
    // Everything written through tar, from the header to the closing zero blocks, enters the MD5;
    // the checksum line below goes to the stream directly.
    Md5Writer tar(out);
    auto header = tarHeader(role + ".img", size);
    tar.write(header.data(), header.size());
    for (std::int64_t left = size; left > 0;) {
        size_t n = static_cast<size_t>(std::min<std::int64_t>(left, buffer.size()));
        gen.fill(buffer.data(), n);
        tar.write(buffer.data(), n);
        left -= static_cast<std::int64_t>(n);
    }
    std::vector<char> zeros(512, 0);
    // Pads the data to a 512-byte boundary: size 1000 leaves 488 bytes in the last block, so 24
    // zero bytes follow.
    if (size % 512) tar.write(zeros.data(), 512 - static_cast<size_t>(size % 512));
    tar.write(zeros.data(), 512);  // two zero blocks end the archive
    tar.write(zeros.data(), 512);
    // Drops the trailing ".md5", so "x.tar.md5" names the archive "x.tar" in the checksum line.
    std::string tarName = memberName.substr(0, memberName.size() - 4);
    std::string line = tar.hex() + "  " + tarName + "\n";
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
    return static_cast<bool>(out.flush());
}

}  // namespace brx::velasim
