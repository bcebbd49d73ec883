/*
 * Checks readCdromVersion, scsiReserve and scsiRelease against a fake transport that records each
 * command block, buffer length and timeout, and returns a set answer, status and transfer count.
 * The tests cover the exact command sent, how the reply text is cut, and each failure that must
 * give no version.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/usb/scsi_version.h"

namespace brx {
namespace {

// Answers like a phone's CD-ROM would, and remembers what it was asked.
class FakeScsi : public ScsiTransport {
  public:
    std::vector<std::uint8_t> lastCdb;
    size_t lastLength = 0;
    unsigned lastTimeout = 0;
    int transportError = 0;
    int status = 0;
    std::string answer;
    // SIZE_MAX means "report the whole buffer as transferred"; any other value is reported as it
    // stands, so a test can claim fewer bytes than were copied.
    size_t transferred = SIZE_MAX;

    int execute(const std::uint8_t* cdb, size_t cdbLength, std::uint8_t* data, size_t dataLength,
                unsigned timeoutMs, ScsiResult& result) override {
        lastCdb.assign(cdb, cdb + cdbLength);
        lastLength = dataLength;
        lastTimeout = timeoutMs;
        if (transportError) return transportError;
        result.status = status;
        // Only status 2 also fills sense data, so a failing command looks complete rather than
        // bare.
        if (status == 2) {
            result.sense[0] = 0x70;
            result.senseLength = 18;
        }
        if (data) std::memcpy(data, answer.data(), std::min(answer.size(), dataLength));
        // The reported count is independent of what was copied: in the empty case "V" lands in the
        // buffer while 0 bytes are reported.
        result.transferred = transferred == SIZE_MAX ? dataLength : transferred;
        return 0;
    }
};

TEST(ScsiVersion, SendsTheVendorCommandAndReadsTheText) {
    FakeScsi scsi;
    // The zero byte at index 10 must end the version, so the trailing bytes never appear in the
    // result.
    scsi.answer = std::string("X1XXU1AQA1\0garbage", 18);
    EXPECT_EQ(readCdromVersion(scsi), "X1XXU1AQA1");
    // The fifth byte, 0x64, equals the 100-byte buffer length checked below.
    EXPECT_EQ(scsi.lastCdb, (std::vector<std::uint8_t>{0xFA, 0, 0, 0, 0x64, 0}));
    EXPECT_EQ(scsi.lastLength, 100u);
    EXPECT_EQ(scsi.lastTimeout, 2000u);
}

TEST(ScsiVersion, FailuresGiveNoVersion) {
    FakeScsi error, check, empty, full;
    error.transportError = 5;
    check.status = 2;
    empty.answer = "V";
    // A reply with zero bytes transferred fails even though the buffer holds "V".
    empty.transferred = 0;
    EXPECT_FALSE(readCdromVersion(error));
    EXPECT_FALSE(readCdromVersion(check));
    EXPECT_FALSE(readCdromVersion(empty));
    full.answer = std::string(100, 'A');  // no terminating zero: the text stops at the buffer end
    EXPECT_EQ(readCdromVersion(full), std::string(100, 'A'));
}

TEST(ScsiVersion, ReserveAndRelease) {
    FakeScsi scsi;
    EXPECT_TRUE(scsiReserve(scsi));
    EXPECT_EQ(scsi.lastCdb[0], 0x16);
    EXPECT_TRUE(scsiRelease(scsi));
    EXPECT_EQ(scsi.lastCdb[0], 0x17);
    scsi.status = 2;
    EXPECT_FALSE(scsiRelease(scsi));
    // A transport on a path that cannot be opened reports not open and gives no version.
    SgIoTransport missing("/nonexistent/sg");
    EXPECT_FALSE(missing.isOpen());
    EXPECT_FALSE(readCdromVersion(missing));
}

}  // namespace
}  // namespace brx
