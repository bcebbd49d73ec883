// Data sets: MTP strings and the device, storage and object information.
#include <gtest/gtest.h>

#include "common/mtp/mtp_dataset.h"

namespace brx::mtp {
namespace {

TEST(MtpDataset, PacksStrings) {
    // The count byte counts UTF-16 units including the terminating zero: "AB" gives 3, then
    // little-endian units; the empty string is the count alone.
    EXPECT_EQ(packString("AB"), (Bytes{3, 'A', 0, 'B', 0, 0, 0}));
    EXPECT_EQ(packString(""), (Bytes{0}));
    // Outside the basic plane: a surrogate pair, two characters of the count.
    EXPECT_EQ(packString("\xF0\x9F\x93\xB1"), (Bytes{3, 0x3D, 0xD8, 0xF1, 0xDC, 0, 0}));
    // The count is capped at 255, so 300 characters give 1 + 2 × 255 bytes.
    const Bytes longest = packString(std::string(300, 'x'));
    EXPECT_EQ(longest[0], 255);
    EXPECT_EQ(longest.size(), 1u + 2 * 255);
}

TEST(MtpDataset, ReadsStringsUpToTheFirstZeroButConsumesTheirSize) {
    // "Ph\0x" in a count of 5, then a u16 that must still be read from the right place.
    Bytes data{5, 'P', 0, 'h', 0, 0, 0, 'x', 0, 0, 0, 0x34, 0x12};
    DataReader r(data);
    std::string s;
    std::uint16_t after = 0;
    ASSERT_TRUE(r.string(s));
    ASSERT_TRUE(r.u16(after));
    EXPECT_EQ(s, "Ph");
    EXPECT_EQ(after, 0x1234);
    // A count that runs past the end fails instead of reading beyond.
    Bytes cut{9, 'A', 0};
    DataReader r2(cut);
    EXPECT_FALSE(r2.string(s));
}

TEST(MtpDataset, DeviceInfoRoundTrip) {
    MtpDeviceInfo info;
    info.vendorExtensionId = 6;
    info.vendorExtensionVersion = 100;
    info.vendorExtensionDesc = "mtp.example: 1.0; halvard.example: 2.0";
    info.operations = {0x1001, 0x1002, 0x9501, 0x9503};
    info.events = {0x4002};
    info.manufacturer = "Brellix";
    info.model = "HALVARD-BRX-A100";
    info.deviceVersion = "1.0";
    info.serialNumber = "R58M\xC3\xBC";  // non-ASCII survives
    auto back = decodeDeviceInfo(encodeDeviceInfo(info));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->vendorExtensionId, 6u);
    EXPECT_EQ(back->vendorExtensionVersion, 100);
    EXPECT_EQ(back->vendorExtensionDesc, info.vendorExtensionDesc);
    EXPECT_EQ(back->operations, info.operations);
    EXPECT_EQ(back->events, info.events);
    EXPECT_EQ(back->model, info.model);
    EXPECT_EQ(back->serialNumber, info.serialNumber);
    Bytes cut = encodeDeviceInfo(info);
    // Cutting 3 bytes off the end must make decoding fail rather than return partial data.
    cut.resize(cut.size() - 3);
    EXPECT_FALSE(decodeDeviceInfo(cut));
}

TEST(MtpDataset, StorageAndObjectInfoRoundTrip) {
    MtpStorageInfo s;
    // 64 GiB does not fit in 32 bits, so this checks that the capacity fields keep all 64.
    s.maxCapacity = 64ull << 30;
    s.freeSpaceBytes = 10ull << 30;
    s.description = "Card";
    s.volumeLabel = "SD";
    auto sb = decodeStorageInfo(encodeStorageInfo(s));
    ASSERT_TRUE(sb);
    EXPECT_EQ(sb->maxCapacity, s.maxCapacity);
    EXPECT_EQ(sb->freeSpaceBytes, s.freeSpaceBytes);
    EXPECT_EQ(sb->description, "Card");

    MtpObjectInfo o;
    o.storageId = 0x10001;
    // A folder is an object of association format with the generic-folder association type.
    o.format = kFormatAssociation;
    o.associationType = kAssociationGenericFolder;
    o.parent = 0x44;
    o.compressedSize = 1234;
    o.filename = "FerrylinkProfile";
    o.dateModified = "20240101T120000";
    auto ob = decodeObjectInfo(encodeObjectInfo(o));
    ASSERT_TRUE(ob);
    EXPECT_TRUE(ob->isFolder());
    EXPECT_EQ(ob->parent, 0x44u);
    EXPECT_EQ(ob->compressedSize, 1234u);
    EXPECT_EQ(ob->filename, "FerrylinkProfile");
    EXPECT_EQ(ob->dateModified, o.dateModified);
    // 0xFFFFFFFF survives as an ordinary element.
    auto handles = decodeU32Array(encodeU32Array({1, 2, 0xFFFFFFFF}));
    ASSERT_TRUE(handles);
    EXPECT_EQ(*handles, (std::vector<std::uint32_t>{1, 2, 0xFFFFFFFF}));
    EXPECT_FALSE(decodeU32Array(Bytes{5, 0, 0, 0, 1, 0, 0, 0}));  // says 5, holds 1
}

}  // namespace
}  // namespace brx::mtp
