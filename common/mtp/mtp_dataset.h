#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/mtp/mtp_codes.h"
#include "platform/bytes.h"

namespace brx::mtp {

// The most UTF-16 units a transfer string carries (names longer than this arrive cut).
inline constexpr size_t kMaxNameUnits = 254;

// UTF-8 <-> UTF-16 (code units). Invalid sequences become U+FFFD.
std::u16string utf8ToUtf16(const std::string& text);
std::string utf16ToUtf8(const std::u16string& text);

// Little-endian data-set writer.
class DataWriter {
  public:
    DataWriter& u8(std::uint8_t v);
    DataWriter& u16(std::uint16_t v);
    DataWriter& u32(std::uint32_t v);
    DataWriter& u64(std::uint64_t v);
    // An MTP string: a count byte (characters + 1 for the terminator, 0 for an empty text), the
    // UTF-16LE characters and a 16-bit zero. Texts are cut to 254 UTF-16 characters.
    DataWriter& string(const std::string& utf8);
    DataWriter& u16Array(const std::vector<std::uint16_t>& v);
    DataWriter& u32Array(const std::vector<std::uint32_t>& v);
    DataWriter& bytes(const Bytes& b);
    const Bytes& data() const { return out_; }
    Bytes take() { return std::move(out_); }

  private:
    Bytes out_;
};

// Little-endian data-set reader; every read fails (and stays failed) past the end.
class DataReader {
  public:
    DataReader(const std::uint8_t* data, size_t size) : data_(data), size_(size) {}
    explicit DataReader(const Bytes& b) : DataReader(b.data(), b.size()) {}
    bool u8(std::uint8_t& v);
    bool u16(std::uint16_t& v);
    bool u32(std::uint32_t& v);
    bool u64(std::uint64_t& v);
    // Reads the whole stated size and keeps the text up to its first zero character.
    bool string(std::string& utf8);
    bool u16Array(std::vector<std::uint16_t>& v);
    bool u32Array(std::vector<std::uint32_t>& v);
    bool ok() const { return ok_; }
    size_t remaining() const { return ok_ ? size_ - pos_ : 0; }

  private:
    bool need(size_t n);
    const std::uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
    bool ok_ = true;
};

// The MTP string of a text (the vendor layer's "PackString").
Bytes packString(const std::string& utf8);

struct MtpDeviceInfo {
    std::uint16_t standardVersion = 100;
    std::uint32_t vendorExtensionId = 0;
    std::uint16_t vendorExtensionVersion = 0;
    std::string vendorExtensionDesc;
    std::uint16_t functionalMode = 0;
    std::vector<std::uint16_t> operations, events, deviceProperties, captureFormats,
        playbackFormats;
    std::string manufacturer, model, deviceVersion, serialNumber;
};

struct MtpStorageInfo {
    std::uint16_t storageType = 3;     // fixed RAM
    std::uint16_t filesystemType = 2;  // generic hierarchical
    std::uint16_t accessCapability = 0;
    std::uint64_t maxCapacity = 0;
    std::uint64_t freeSpaceBytes = 0;
    std::uint32_t freeSpaceObjects = 0xFFFFFFFF;
    std::string description;
    std::string volumeLabel;
};

struct MtpObjectInfo {
    std::uint32_t storageId = 0;
    std::uint16_t format = kFormatUndefined;
    std::uint16_t protection = 0;
    std::uint32_t compressedSize = 0;  // 0xFFFFFFFF for 4 GiB and more
    std::uint16_t thumbFormat = 0;
    std::uint32_t thumbCompressedSize = 0, thumbWidth = 0, thumbHeight = 0;
    std::uint32_t imageWidth = 0, imageHeight = 0, imageBitDepth = 0;
    std::uint32_t parent = 0;
    std::uint16_t associationType = 0;
    std::uint32_t associationDesc = 0, sequenceNumber = 0;
    std::string filename, dateCreated, dateModified, keywords;
    bool isFolder() const { return format == kFormatAssociation; }
};

Bytes encodeDeviceInfo(const MtpDeviceInfo& info);
std::optional<MtpDeviceInfo> decodeDeviceInfo(const Bytes& data);
Bytes encodeStorageInfo(const MtpStorageInfo& info);
std::optional<MtpStorageInfo> decodeStorageInfo(const Bytes& data);
Bytes encodeObjectInfo(const MtpObjectInfo& info);
std::optional<MtpObjectInfo> decodeObjectInfo(const Bytes& data);
// A u32 array data set (storage ids, object handles).
Bytes encodeU32Array(const std::vector<std::uint32_t>& values);
std::optional<std::vector<std::uint32_t>> decodeU32Array(const Bytes& data);

}  // namespace brx::mtp
