/*
 * Converts text between UTF-8 and UTF-16 and reads and writes MTP data sets: little-endian
 * integers, count-prefixed arrays and count-prefixed UTF-16 strings. DataWriter appends fields to
 * a buffer that take() hands over. DataReader walks a borrowed buffer and stays failed after the
 * first read past its end, so the decoders read every field in order and check ok() once at the
 * end. Each encode function writes its fields in the order its decoder reads them.
 */
#include "common/mtp/mtp_dataset.h"

namespace brx::mtp {

namespace {
constexpr char16_t kReplacement = 0xFFFD;
}  // namespace

std::u16string utf8ToUtf16(const std::string& text) {
    std::u16string out;
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    // Each lead byte sets the sequence length and keeps its own payload bits, and each
    // continuation byte then adds six more bits.
    for (size_t i = 0; i < n;) {
        std::uint32_t cp = s[i];
        size_t len = 1;
        if (cp >= 0xF0 && cp <= 0xF4) {
            len = 4;
            cp &= 0x07;
        } else if (cp >= 0xE0) {
            len = 3;
            cp &= 0x0F;
        } else if (cp >= 0xC2 && cp <= 0xDF) {
            len = 2;
            cp &= 0x1F;
        } else if (cp >= 0x80) {
            out.push_back(kReplacement);
            ++i;
            continue;
        }
        bool good = i + len <= n;
        for (size_t k = 1; good && k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80)
                good = false;
            else
                cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        // Overlong three- and four-byte forms, UTF-16 surrogate values and anything above U+10FFFF
        // are refused.
        if (good && ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
                     (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))))
            good = false;
        // A bad sequence costs only its first byte, so the bytes after it are examined again: E2
        // 41 gives U+FFFD and then 'A'.
        if (!good) {
            out.push_back(kReplacement);
            ++i;
            continue;
        }
        // Above the BMP a surrogate pair is written. For U+1F600 the subtraction leaves 0xF600,
        // which gives 0xD83D and then 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += len;
    }
    return out;
}

std::string utf16ToUtf8(const std::u16string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        std::uint32_t cp = text[i];
        // A high surrogate followed by a low one joins into one code point, so 0xD83D 0xDE00 gives
        // U+1F600. Any other surrogate becomes U+FFFD and is written as three bytes.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = kReplacement;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

DataWriter& DataWriter::u8(std::uint8_t v) {
    out_.push_back(v);
    return *this;
}
DataWriter& DataWriter::u16(std::uint16_t v) {
    out_.push_back(static_cast<std::uint8_t>(v));
    out_.push_back(static_cast<std::uint8_t>(v >> 8));
    return *this;
}
DataWriter& DataWriter::u32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
}
DataWriter& DataWriter::u64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
}
// After the cut to kMaxNameUnits the count byte (units + 1) is at most 255. An empty text is a
// single zero byte with no terminator.
DataWriter& DataWriter::string(const std::string& utf8) {
    std::u16string units = utf8ToUtf16(utf8);
    if (units.size() > kMaxNameUnits) units.resize(kMaxNameUnits);
    if (units.empty()) return u8(0);
    u8(static_cast<std::uint8_t>(units.size() + 1));
    for (char16_t c : units) u16(static_cast<std::uint16_t>(c));
    return u16(0);
}
DataWriter& DataWriter::u16Array(const std::vector<std::uint16_t>& v) {
    // Arrays are a 32-bit element count followed by the elements.
    u32(static_cast<std::uint32_t>(v.size()));
    for (auto x : v) u16(x);
    return *this;
}
DataWriter& DataWriter::u32Array(const std::vector<std::uint32_t>& v) {
    u32(static_cast<std::uint32_t>(v.size()));
    for (auto x : v) u32(x);
    return *this;
}
DataWriter& DataWriter::bytes(const Bytes& b) {
    out_.insert(out_.end(), b.begin(), b.end());
    return *this;
}

bool DataReader::need(size_t n) {
    // Comparing against size_ - pos_ can't overflow because pos_ never passes size_. Once ok_ is
    // false, every later read fails, even one of zero bytes.
    if (!ok_ || size_ - pos_ < n) ok_ = false;
    return ok_;
}
bool DataReader::u8(std::uint8_t& v) {
    if (!need(1)) return false;
    v = data_[pos_++];
    return true;
}
bool DataReader::u16(std::uint16_t& v) {
    if (!need(2)) return false;
    v = static_cast<std::uint16_t>(data_[pos_] | (data_[pos_ + 1] << 8));
    pos_ += 2;
    return true;
}
bool DataReader::u32(std::uint32_t& v) {
    if (!need(4)) return false;
    v = 0;
    // Bytes are combined from the last one down, so the first byte ends up lowest (little-endian).
    for (int i = 3; i >= 0; --i) v = (v << 8) | data_[pos_ + i];
    pos_ += 4;
    return true;
}
bool DataReader::u64(std::uint64_t& v) {
    if (!need(8)) return false;
    v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | data_[pos_ + i];
    pos_ += 8;
    return true;
}
bool DataReader::string(std::string& utf8) {
    std::uint8_t count = 0;
    if (!u8(count)) return false;
    // The whole stated size must be present before any unit is read; a count of 0 reads nothing
    // more.
    if (!need(2 * static_cast<size_t>(count))) return false;
    std::u16string units;
    bool stopped = false;
    // All count units are consumed, terminator included, but only those before the first zero are
    // kept. Characters after an early zero are therefore dropped.
    for (size_t i = 0; i < count; ++i) {
        const char16_t c = static_cast<char16_t>(data_[pos_] | (data_[pos_ + 1] << 8));
        pos_ += 2;
        if (c == 0) stopped = true;
        if (!stopped) units.push_back(c);
    }
    utf8 = utf16ToUtf8(units);
    return true;
}
bool DataReader::u16Array(std::vector<std::uint16_t>& v) {
    std::uint32_t n = 0;
    // The size check comes before resize, so a huge count in a short buffer fails without
    // allocating. After the check, the element reads can't fail.
    if (!u32(n) || !need(2 * static_cast<size_t>(n))) return false;
    v.resize(n);
    for (auto& x : v) u16(x);
    return ok_;
}
bool DataReader::u32Array(std::vector<std::uint32_t>& v) {
    std::uint32_t n = 0;
    if (!u32(n) || !need(4 * static_cast<size_t>(n))) return false;
    v.resize(n);
    for (auto& x : v) u32(x);
    return ok_;
}

Bytes packString(const std::string& utf8) {
    return DataWriter().string(utf8).take();
}

Bytes encodeDeviceInfo(const MtpDeviceInfo& i) {
    DataWriter w;
    w.u16(i.standardVersion).u32(i.vendorExtensionId).u16(i.vendorExtensionVersion);
    w.string(i.vendorExtensionDesc).u16(i.functionalMode);
    w.u16Array(i.operations).u16Array(i.events).u16Array(i.deviceProperties);
    w.u16Array(i.captureFormats).u16Array(i.playbackFormats);
    w.string(i.manufacturer).string(i.model).string(i.deviceVersion).string(i.serialNumber);
    return w.take();
}

std::optional<MtpDeviceInfo> decodeDeviceInfo(const Bytes& data) {
    DataReader r(data);
    MtpDeviceInfo i;
    // Field reads aren't checked one by one: after a failure the later reads fail too, and the
    // single ok() check below catches it. Bytes left after the last field are ignored.
    r.u16(i.standardVersion);
    r.u32(i.vendorExtensionId);
    r.u16(i.vendorExtensionVersion);
    r.string(i.vendorExtensionDesc);
    r.u16(i.functionalMode);
    r.u16Array(i.operations);
    r.u16Array(i.events);
    r.u16Array(i.deviceProperties);
    r.u16Array(i.captureFormats);
    r.u16Array(i.playbackFormats);
    r.string(i.manufacturer);
    r.string(i.model);
    r.string(i.deviceVersion);
    r.string(i.serialNumber);
    if (!r.ok()) return std::nullopt;
    return i;
}

Bytes encodeStorageInfo(const MtpStorageInfo& i) {
    DataWriter w;
    w.u16(i.storageType).u16(i.filesystemType).u16(i.accessCapability);
    w.u64(i.maxCapacity).u64(i.freeSpaceBytes).u32(i.freeSpaceObjects);
    w.string(i.description).string(i.volumeLabel);
    return w.take();
}

std::optional<MtpStorageInfo> decodeStorageInfo(const Bytes& data) {
    DataReader r(data);
    MtpStorageInfo i;
    r.u16(i.storageType);
    r.u16(i.filesystemType);
    r.u16(i.accessCapability);
    r.u64(i.maxCapacity);
    r.u64(i.freeSpaceBytes);
    r.u32(i.freeSpaceObjects);
    r.string(i.description);
    r.string(i.volumeLabel);
    if (!r.ok()) return std::nullopt;
    return i;
}

Bytes encodeObjectInfo(const MtpObjectInfo& i) {
    DataWriter w;
    w.u32(i.storageId).u16(i.format).u16(i.protection).u32(i.compressedSize);
    w.u16(i.thumbFormat).u32(i.thumbCompressedSize).u32(i.thumbWidth).u32(i.thumbHeight);
    w.u32(i.imageWidth).u32(i.imageHeight).u32(i.imageBitDepth);
    w.u32(i.parent).u16(i.associationType).u32(i.associationDesc).u32(i.sequenceNumber);
    w.string(i.filename).string(i.dateCreated).string(i.dateModified).string(i.keywords);
    return w.take();
}

std::optional<MtpObjectInfo> decodeObjectInfo(const Bytes& data) {
    DataReader r(data);
    MtpObjectInfo i;
    r.u32(i.storageId);
    r.u16(i.format);
    r.u16(i.protection);
    r.u32(i.compressedSize);
    r.u16(i.thumbFormat);
    r.u32(i.thumbCompressedSize);
    r.u32(i.thumbWidth);
    r.u32(i.thumbHeight);
    r.u32(i.imageWidth);
    r.u32(i.imageHeight);
    r.u32(i.imageBitDepth);
    r.u32(i.parent);
    r.u16(i.associationType);
    r.u32(i.associationDesc);
    r.u32(i.sequenceNumber);
    r.string(i.filename);
    r.string(i.dateCreated);
    r.string(i.dateModified);
    // Keywords are the last field; some phones leave them out.
    if (r.ok() && r.remaining() > 0) r.string(i.keywords);
    if (!r.ok()) return std::nullopt;
    return i;
}

Bytes encodeU32Array(const std::vector<std::uint32_t>& values) {
    return DataWriter().u32Array(values).take();
}

std::optional<std::vector<std::uint32_t>> decodeU32Array(const Bytes& data) {
    DataReader r(data);
    std::vector<std::uint32_t> v;
    // Bytes after the array are ignored.
    if (!r.u32Array(v)) return std::nullopt;
    return v;
}

}  // namespace brx::mtp
