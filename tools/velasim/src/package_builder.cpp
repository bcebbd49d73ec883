/*
 * Produces the package files in the state folder and fills in their path, size and CRC-32, reusing
 * a file from an earlier run when one with the expected shape is already there. prepare derives a
 * cache folder from packageCacheKey and, on a miss, builds in a temporary work folder. The build
 * is either a sparse zero file, or an archive from buildArchive that may be damaged and is then
 * encrypted by encryptFileEcb. The result is renamed into place. The CRC-32 is read from the file,
 * or for a sparse file computed by zeroCrc32 from the size alone. buildArchive runs the external
 * 7za program.
 */
#include "tools/velasim/src/package_builder.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <fstream>
#include <memory>
#include <vector>

#include "common/crypto/aes.h"
#include "platform/child_process.h"
#include "platform/file_util.h"
#include "platform/log.h"
#include "tools/velasim/src/image_files.h"
#include "vela/common/firmware_key.h"

namespace brx::velasim {

namespace {

// This many archive builds are tried in search of a 16-byte size before settling for an unaligned
// one.
constexpr int kAlignAttempts = 6;
const char* kManifestName = "manifest.txt";

std::int64_t fileSize(const std::string& path) {
    struct stat st {};
    // A missing path and a non-regular file such as a folder both give -1, so prepare treats
    // either as not cached.
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return st.st_size;
}

std::string makeWorkDir(const std::string& parent) {
    std::string pattern = joinPath(parent, ".work-XXXXXX");
    // mkdtemp replaces the XXXXXX inside the string's own buffer, so on success pattern names the
    // created folder.
    if (!mkdtemp(pattern.data())) return {};
    return pattern;
}

bool writeText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // flush returns the stream, whose state reports whether opening and writing succeeded.
    return static_cast<bool>(out.flush());
}

bool makeSparseFile(const std::string& path, std::int64_t size, std::string* error) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // ftruncate extends the empty file to `size` without writing data, so the file reads as zeros
    // while taking little disk space.
    if (fd < 0 || ftruncate(fd, size) != 0) {
        *error = "cannot create the sparse file " + path;
        if (fd >= 0) close(fd);
        return false;
    }
    close(fd);
    return true;
}

// Breaks the checksum of the 7-Zip start header (bytes 8 to 11, after the signature and the
// format version), so `7za x` refuses the archive while its size stays the same.
bool breakStartHeader(const std::string& archivePath, std::string* error) {
    std::fstream f(archivePath, std::ios::binary | std::ios::in | std::ios::out);
    char crc[4] = {};
    // Each of the four bytes is inverted, so the stored checksum can no longer match. An archive
    // shorter than 12 bytes fails the read and sets the error.
    if (f.seekg(8).read(crc, 4)) {
        for (char& c : crc) c = static_cast<char>(~c);
        if (f.seekp(8).write(crc, 4).flush()) return true;
    }
    *error = "cannot damage " + archivePath;
    return false;
}

}  // namespace

std::string packageCacheKey(const CatalogPackage& p) {
    nlohmann::json members = nlohmann::json::array();
    // Members enter in catalog order, so reordering them gives a different key.
    for (const auto& m : p.members) members.push_back({m.role, m.name});
    // Any field that changes the produced file has to be in this object, or a stale cached file
    // with the same key would be reused.
    nlohmann::json shape = {
        {"format", 1},          {"model", p.model},          {"version", p.version},
        {"key", p.keyText()},   {"sparse", p.sparse},        {"corrupt", p.corruptArchive},
        {"size", p.sparseSize}, {"image_size", p.imageSize}, {"seed", p.seed},
        {"members", members},   {"name", p.binaryName}};
    return md5Hex(shape.dump());
}

bool encryptFileEcb(const std::string& in, const std::string& out, const Bytes& key16,
                    std::string* error) {
    std::ifstream src(in, std::ios::binary);
    std::ofstream dst(out, std::ios::binary | std::ios::trunc);
    // AES-128 needs exactly 16 key bytes, and any other length is refused here together with the
    // open failures.
    if (!src || !dst || key16.size() != 16) {
        *error = "cannot open " + in + " or " + out + " for encryption";
        return false;
    }
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        EVP_CIPHER_CTX_free);
    if (!ctx ||
        EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr, key16.data(), nullptr) != 1) {
        *error = "cannot set up AES-128 ECB";
        return false;
    }
    // With padding off, EVP_EncryptUpdate only sees whole blocks, which the zero fill below
    // guarantees. No final call is needed because nothing stays buffered.
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    // The cipher buffer has one block of headroom over the 1 MiB plaintext chunk.
    std::vector<unsigned char> plain(1 << 20), cipher((1 << 20) + 16);
    for (;;) {
        src.read(reinterpret_cast<char*>(plain.data()), static_cast<std::streamsize>(plain.size()));
        size_t n = static_cast<size_t>(src.gcount());
        if (n == 0) break;
        // Chunks are 1 MiB, a multiple of 16, so only the last short read can be partial. A
        // 1,000-byte tail has 1000 % 16 = 8, so 8 zeros are added and 1,008 bytes are encrypted.
        if (n % 16) {  // the last block: zeros up to the block size
            std::fill(plain.begin() + static_cast<std::ptrdiff_t>(n),
                      plain.begin() + static_cast<std::ptrdiff_t>(n + 16 - n % 16), 0);
            n += 16 - n % 16;
        }
        int produced = 0;
        if (EVP_EncryptUpdate(ctx.get(), cipher.data(), &produced, plain.data(),
                              static_cast<int>(n)) != 1) {
            *error = "encryption failed";
            return false;
        }
        dst.write(reinterpret_cast<char*>(cipher.data()), produced);
        // A short read leaves the stream failed, which ends the loop after the final chunk is
        // written. An empty input writes nothing.
        if (!src) break;
    }
    dst.flush();
    if (!dst) {
        *error = "cannot write " + out;
        return false;
    }
    return true;
}

bool fileCrc32(const std::string& path, std::uint32_t* crc) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::vector<char> buf(1 << 20);
    // crc32 with a null buffer returns zlib's initial value, so an empty file yields 0.
    uLong c = crc32(0L, Z_NULL, 0);
    while (in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        auto n = in.gcount();
        // gcount is checked after every read, so the final partial chunk is still counted when the
        // stream has failed.
        if (n > 0) c = crc32(c, reinterpret_cast<const Bytef*>(buf.data()), static_cast<uInt>(n));
    }
    *crc = static_cast<std::uint32_t>(c);
    return true;
}

std::uint32_t zeroCrc32(std::int64_t size) {
    // crc(zeros(a + b)) = combine(crc(zeros(a)), crc(zeros(b)), b): square-and-multiply.
    const Bytef zero = 0;
    // power holds the CRC of powerLen zero bytes; each pass of the loop doubles it with
    // crc32_combine.
    uLong power = crc32(crc32(0L, Z_NULL, 0), &zero, 1);  // one zero byte
    std::int64_t powerLen = 1;
    uLong result = crc32(0L, Z_NULL, 0);
    // Example: size 5 is 101 in binary. Bit 0 combines in 1 zero byte and bit 2 combines in 4,
    // giving the CRC of 5 zeros. Size 0 skips the loop and returns 0.
    for (std::int64_t n = size; n > 0; n >>= 1) {
        if (n & 1) result = crc32_combine(result, power, static_cast<z_off_t>(powerLen));
        power = crc32_combine(power, power, static_cast<z_off_t>(powerLen));
        powerLen *= 2;
    }
    return static_cast<std::uint32_t>(result);
}

bool PackageBuilder::buildArchive(const CatalogPackage& p, const std::string& work,
                                  const std::string& archivePath, std::string* error) const {
    std::string manifest;
    for (const auto& m : p.members) {
        // Each member image is written into the work folder under its own name, and the manifest
        // gets one "role name" line per member.
        if (!writeImageFile(joinPath(work, m.name), m.name, m.role, p.imageSize, p.seed)) {
            *error = "cannot write the image " + m.name;
            return false;
        }
        manifest += m.role + " " + m.name + "\n";
    }
    std::string sevenZip = ChildProcess::findProgram("7za");
    if (sevenZip.empty()) {
        *error = "7za is not installed (p7zip-full)";
        return false;
    }
    // Stored members and plain headers: the archive grows by one byte per manifest byte, so
    // the padding needed for a 16-byte boundary can be put inside the archive.
    std::string padding;
    // Each attempt rebuilds the whole archive with a longer manifest. Example: an archive of 1,000
    // bytes leaves 1000 % 16 = 8, so 8 spaces are added; a 1,008-byte result then returns.
    for (int attempt = 0; attempt < kAlignAttempts; ++attempt) {
        // The previous archive is removed first, because `7za a` adds to an existing archive
        // instead of replacing it.
        unlink(archivePath.c_str());
        if (!writeText(joinPath(work, kManifestName), manifest + padding)) {
            *error = "cannot write the manifest";
            return false;
        }
        // -mx=0 stores the members uncompressed and -mhc=off leaves the headers uncompressed,
        // which keeps the archive size tracking the manifest length; -bd turns off the progress
        // indicator.
        std::vector<std::string> argv = {sevenZip,   "a",   "-t7z",     "-mx=0",
                                         "-mhc=off", "-bd", archivePath};
        for (const auto& m : p.members) argv.push_back(m.name);
        argv.push_back(kManifestName);
        ChildProcess zip;
        if (!zip.start(argv, {true, work})) {
            *error = "cannot run 7za";
            return false;
        }
        int status = zip.wait();
        if (status != 0) {
            *error = "7za failed (" + std::to_string(status) + "): " + zip.output();
            return false;
        }
        std::int64_t size = fileSize(archivePath);
        if (size <= 0) {
            *error = "7za made no archive";
            return false;
        }
        // A size that is a multiple of 16 means the encrypted file will need no zero fill.
        if (size % 16 == 0) return true;
        padding += std::string(static_cast<size_t>(16 - size % 16), ' ');
    }
    // The unaligned archive is still used; encryptFileEcb zero-fills its last block, so the
    // encrypted file still ends on a 16-byte boundary.
    logf("velasim: %s does not end on a block boundary; zeros will follow it",
         p.binaryName.c_str());
    return true;
}

bool PackageBuilder::prepare(CatalogPackage& p, std::string* error) const {
    std::string folder = joinPath(joinPath(stateDir_, "packages"), packageCacheKey(p));
    std::string target = joinPath(folder, p.binaryName);
    std::int64_t size = fileSize(target);
    // A sparse file counts as cached only at exactly the requested size. An encrypted archive
    // counts at any positive multiple of 16, since encryption always writes whole blocks.
    bool cached = p.sparse ? size == p.sparseSize : size > 0 && size % 16 == 0;
    if (!cached) {
        if (!makeDirectories(folder)) {
            *error = "cannot create " + folder;
            return false;
        }
        std::string work = makeWorkDir(folder);
        if (work.empty()) {
            *error = "cannot create a work folder in " + folder;
            return false;
        }
        std::string built = joinPath(work, p.binaryName);
        const std::string archive = joinPath(work, "package.7z");
        // The steps run in order and stop at the first failure. The header is damaged before
        // encryption, so the encrypted file decrypts to an archive 7za refuses.
        bool ok = p.sparse ? makeSparseFile(built, p.sparseSize, error)
                           : buildArchive(p, work, archive, error) &&
                                 (!p.corruptArchive || breakStartHeader(archive, error)) &&
                                 encryptFileEcb(archive, built, firmwareKey(p.keyText()), error);
        // The rename publishes a whole file only: a concurrent or crashed run never leaves half.
        if (ok && rename(built.c_str(), target.c_str()) != 0) {
            *error = "cannot move the package into " + folder;
            ok = false;
        }
        // The work folder is removed whether the build succeeded or not; after a successful rename
        // it holds only the intermediate files.
        removeTree(work);
        if (!ok) return false;
        // The size is read again from the published file so the fields below describe it.
        size = fileSize(target);
    }
    p.filePath = target;
    p.fileSize = size;
    if (p.sparse) {
        // A sparse file reads as zeros, so its CRC comes from the size alone without reading
        // gigabytes.
        p.crc32 = zeroCrc32(size);
    } else if (!fileCrc32(target, &p.crc32)) {
        *error = "cannot read " + target;
        return false;
    }
    return true;
}

}  // namespace brx::velasim
