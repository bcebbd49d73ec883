#pragma once
#include <cstdint>
#include <string>

#include "platform/bytes.h"
#include "tools/velasim/src/catalog.h"

namespace brx::velasim {

// Makes the files of catalog packages in the state folder, or finds them there from an earlier
// run: "<state>/packages/<cache key>/<binary name>".
//
// An archive package is a 7-Zip archive made by `7za` of the generated member images (plus a
// small "manifest.txt" whose length is chosen so that the archive ends on a 16-byte boundary),
// encrypted with AES-128 ECB without padding under the package's key. A sparse package is a
// zero-filled sparse file of the given size, for download tests only.
class PackageBuilder {
  public:
    explicit PackageBuilder(std::string stateDir) : stateDir_(std::move(stateDir)) {}
    // Fills the package's filePath, fileSize and crc32; false with `error` set on failure.
    bool prepare(CatalogPackage& package, std::string* error) const;

  private:
    bool buildArchive(const CatalogPackage& package, const std::string& workDir,
                      const std::string& archivePath, std::string* error) const;
    std::string stateDir_;
};

// The name of the cache folder: a digest of everything that shapes the file.
std::string packageCacheKey(const CatalogPackage& package);

// Encrypts `in` to `out` with AES-128 ECB, no padding: a last partial block is filled with
// zeros. Streams; never holds the file.
bool encryptFileEcb(const std::string& in, const std::string& out, const Bytes& key16,
                    std::string* error);

// CRC-32 of a file, streamed.
bool fileCrc32(const std::string& path, std::uint32_t* crc);
// CRC-32 of `size` zero bytes, without reading them.
std::uint32_t zeroCrc32(std::int64_t size);

}  // namespace brx::velasim
