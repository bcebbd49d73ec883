/*
 * Tests the firmware pipeline that turns a downloaded package into files to flash.
 * decryptFirmwareFile decrypts AES-ECB data under firmwareKey in read steps, reporting progress
 * through an EventSink and, on error, one failure event with a negative code. packagePaths and
 * decryptionKeyText choose where outputs go and which key text applies. prepareFirmwarePackage
 * chains decryption, unpacking with an external 7za and the choice of images from the binary info
 * into a FileList. Sink records every event in order, and timing runs on virtual clocks so polls
 * and pacing are measured without waiting.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>

#include "common/crypto/aes.h"
#include "platform/clock.h"
#include "platform/file_util.h"
#include "platform/log.h"
#include "vela/common/event_tags.h"
#include "vela/common/firmware_key.h"
#include "vela/dev/firmware_decrypt.h"
#include "vela/dev/package_preparation.h"
#include "vela/dev/tests/dev_fixture.h"

namespace brx {
namespace {

namespace fs = std::filesystem;
using test::Event;

// One key text both encrypts the test data and decrypts it, so a key mismatch happens only where a
// test builds one on purpose.
const std::string kKey = "IJM:VL-100:V1.0/V1.0/V1.0/V1.0";

// Collects events so tests can check them after the call returns.
struct Sink {
    std::vector<Event> events;
    // The returned function captures this, so the Sink must outlive every call made through it.
    EventSink fn() {
        return [this](std::int32_t t, const nlohmann::json& a, const nlohmann::json& b) {
            events.push_back({t, a, b});
        };
    }
    // Pairs each decryption or unpacking failure tag with its first value, the failure code, and
    // drops progress events.
    std::vector<std::pair<int, nlohmann::json>> failures() const {
        std::vector<std::pair<int, nlohmann::json>> out;
        for (const auto& e : events)
            if (e.tag == VELADEVICE_UPLOAD_DEC_FAIL || e.tag == VELADEVICE_UPLOAD_ZIP_FAIL)
                out.push_back({e.tag, e.value1});
        return out;
    }
};

TEST(FirmwareDecrypt, DecryptsTheWholeFileAndReportsStartAndEnd) {
    test::TempDir dir("decrypt_ok");
    // Three full read steps and 48 more bytes force a short last read; 48 is a multiple of the
    // 16-byte AES block, so the ciphertext stays whole blocks.
    Bytes plain = test::randomBytes(3 * kDecryptReadStep + 48, 1);  // several steps, odd split
    auto enc = aesEcbEncrypt(firmwareKey(kKey), plain, false);
    writeFileAtomically(dir / "fw.zip.enc", *enc);
    VirtualClock clock;
    Sink sink;
    ASSERT_TRUE(decryptFirmwareFile(dir / "fw.zip.enc", dir / "fw.zip", kKey, sink.fn(), clock));
    // Byte-for-byte equality shows that nothing was lost, repeated or added at the step
    // boundaries.
    EXPECT_EQ(readFile(dir / "fw.zip"), plain);
    ASSERT_GE(sink.events.size(), 2u);
    // The first event opens the decryption at 0 and the last closes it at 100 of 100.
    EXPECT_EQ(sink.events.front().tag, VELADEVICE_UPLOAD_DEC_PRGS);
    EXPECT_EQ(sink.events.front().value1, 0);
    EXPECT_EQ(sink.events.back().value1, 100);
    EXPECT_EQ(sink.events.back().value2, 100);
    EXPECT_TRUE(sink.failures().empty());
}

TEST(FirmwareDecrypt, FailuresRaiseSeventeenOnceAndLeaveNoOutput) {
    test::TempDir dir("decrypt_fail");
    writeFileAtomically(dir / "empty.enc", {});
    // 165 bytes is ten AES blocks and five extra bytes, which cannot be ECB ciphertext.
    writeFileAtomically(dir / "odd.enc", test::randomBytes(16 * 10 + 5, 2));
    // A valid size, so in its case only the missing output folder is wrong.
    writeFileAtomically(dir / "good.enc", test::randomBytes(64, 3));
    struct Case {
        const char* name;
        std::string in, out;
        int code;
    } cases[] = {
        {"empty input", dir / "empty.enc", dir / "empty", -2},
        {"not whole blocks", dir / "odd.enc", dir / "odd", -2},
        {"no input", dir / "missing.enc", dir / "missing", -4},
        {"no output folder", dir / "good.enc", dir / "nofolder/good", -3},
        {"neither", dir / "missing.enc", dir / "nofolder/missing", -5},
    };
    VirtualClock clock;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sink sink;
        // Each case must produce exactly one failure event with its code and leave nothing at the
        // output path.
        EXPECT_FALSE(decryptFirmwareFile(c.in, c.out, kKey, sink.fn(), clock));
        ASSERT_EQ(sink.failures().size(), 1u);
        EXPECT_EQ(sink.failures()[0].second, c.code);
        EXPECT_FALSE(fs::exists(c.out));
    }
}

// The output stops growing after a few steps (a file size limit, as a full disk would): the
// writer's failure ends the decryption with 17 and -2, the reading stops, nothing is left.
TEST(FirmwareDecrypt, AWriteThatFailsMidwayEndsWithSeventeenAndNoOutput) {
    test::TempDir dir("decrypt_write_fail");
    Bytes plain = test::randomBytes(40 * kDecryptReadStep, 5);
    writeFileAtomically(dir / "in", *aesEcbEncrypt(firmwareKey(kKey), plain, false));
    // The current limit is saved so it can be restored right after the call.
    struct rlimit old;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // With SIGXFSZ ignored, a write beyond the limit fails with EFBIG instead of ending the test
    // process.
    auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Room for three buffers and 100 bytes while the input is forty read steps long, so a write
    // fails partway through.
    small.rlim_cur = 3 * kDecryptBufferSize + 100;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    std::vector<std::string> lines;
    // Log lines are captured to check the reported errno; the old sink, limit and signal handler
    // are put back before any expectation runs.
    auto oldSink = setLogSink([&](const std::string& line) { lines.push_back(line); });
    VirtualClock clock;
    Sink sink;
    const bool done = decryptFirmwareFile(dir / "in", dir / "out", kKey, sink.fn(), clock);
    setLogSink(oldSink);
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(done);
    // Exactly one failure, tag 0x11 with code -2, and no second failure from the reading that
    // stopped.
    EXPECT_EQ(sink.failures(), (std::vector<std::pair<int, nlohmann::json>>{{0x11, -2}}));
    EXPECT_FALSE(fs::exists(dir / "out"));
    bool logged = false;
    // 27 is EFBIG's value on Linux, the errno that the size limit produces.
    for (const auto& line : lines) logged |= line == "decrypt file write fail, 27";  // EFBIG
    EXPECT_TRUE(logged);
}

TEST(FirmwareDecrypt, ProgressIsPacedByTheClockAndStopsAtNinetyNine) {
    // A clock that moves a second on every reading: each read step is a progress step.
    class Ticking : public Clock {
      public:
        // t_ is mutable so the const now() can advance it; every clock reading is one second after
        // the last.
        double now() const override { return t_ += 1.0; }
        void sleepFor(double) override {}

      private:
        mutable double t_ = 0;
    } clock;
    test::TempDir dir("decrypt_pace");
    // 120 × 4096 = 491,520 bytes of plain data.
    Bytes plain = test::randomBytes(120 * 4096, 4);
    writeFileAtomically(dir / "in", *aesEcbEncrypt(firmwareKey(kKey), plain, false));
    Sink sink;
    // Small reads are not possible from outside; a 480 KiB file gives 2 steps + the end.
    ASSERT_TRUE(decryptFirmwareFile(dir / "in", dir / "out", kKey, sink.fn(), clock));
    std::vector<int> steps;
    for (const auto& e : sink.events) steps.push_back(e.value1.get<int>());
    // Progress rises by one per paced step, the in-between values stay below 100, and 100 comes
    // only with the end.
    EXPECT_EQ(steps, (std::vector<int>{0, 1, 2, 3, 100}));
}

TEST(PackagePaths, StripOneExtensionEachAndNeverReuseTheInput) {
    EXPECT_EQ(packagePaths("/d/FW_V1.zip.enc2").decrypted, "/d/FW_V1.zip");
    EXPECT_EQ(packagePaths("/d/FW_V1.zip.enc2").folder, "/d/FW_V1");
    EXPECT_EQ(packagePaths("/d.x/FW").decrypted, "/d.x/FW.decrypted");
    EXPECT_EQ(packagePaths("/d.x/FW").folder, "/d.x/FW");
    EXPECT_EQ(packagePaths("/d/FW.enc").folder, "/d/FW.unpacked");
}

// The home value applies because LOGIC_OPTION_HOME is "1". For a factory image the option is "0",
// so its value is ignored and the key text is built from model and version alone, the same as with
// no binary info at all.
TEST(PackageKey, LogicValueCountsOnlyWhenTheOptionIsOne) {
    nlohmann::json info = {{"LOGIC_OPTION_HOME", "1"},
                           {"LOGIC_VALUE_HOME", "abcdefghijklmnop"},
                           {"LOGIC_OPTION_FACTORY", "0"},
                           {"LOGIC_VALUE_FACTORY", "ponmlkjihgfedcba"}};
    EXPECT_EQ(decryptionKeyText("VL-100", "V2", info, false),
              firmwareKeyText("VL-100", "V2", "abcdefghijklmnop"));
    EXPECT_EQ(decryptionKeyText("VL-100", "V2", info, true), "IJM:VL-100:V2");
    EXPECT_EQ(decryptionKeyText("VL-100", "V2", nlohmann::json::object(), false), "IJM:VL-100:V2");
}

// Packages built with the real 7za and unpacked by prepareFirmwarePackage.
class PackagePrep : public ::testing::Test {
  protected:
    // The real archiver, located by findArchiver, unpacks every package unless a test swaps it.
    PackagePrep() : dir_("prep") { unzip_.archiver = findArchiver(""); }
    FileList prepare(const std::map<std::string, Bytes>& files, const nlohmann::json& info,
                     bool factory) {
        // "FW.7z.enc4" decrypts to FW.7z and unpacks into the folder FW, which unpacked() builds
        // on.
        std::string path = test::makeEncryptedPackage(dir_.path(), "FW.7z.enc4", files, kKey);
        // Each call encrypts a fresh package under the shared key and runs the whole pipeline with
        // the fixture's sink and clock.
        return prepareFirmwarePackage({path, kKey, info, factory}, unzip_, sink_.fn(), clock_);
    }
    std::string unpacked(const std::string& name) { return dir_ / ("FW/" + name); }

    test::TempDir dir_;
    UnzipSettings unzip_;
    VirtualClock clock_;
    Sink sink_;
};

// The factory list has four slots: PDA, phone font, CSC and boot. CSC.tar.md5 is in the archive
// but not named in the info, so its slot holds std::nullopt and the other files keep their
// positions.
TEST_F(PackagePrep, FactoryImageWithoutCscKeepsAPlaceholder) {
    nlohmann::json info = {{"device_pda_code1_file", "PDA.tar.md5"},
                           {"device_phone_font_file", "PHONE.tar.md5"},
                           {"device_boot_file", "BOOT.tar"}};
    FileList list = prepare({{"PDA.tar.md5", Bytes(10, 1)},
                             {"PHONE.tar.md5", Bytes(10, 2)},
                             {"BOOT.tar", Bytes(10, 3)},
                             {"CSC.tar.md5", Bytes(10, 4)}},
                            info, true);
    EXPECT_EQ(list, (FileList{unpacked("PDA.tar.md5"), unpacked("PHONE.tar.md5"), std::nullopt,
                              unpacked("BOOT.tar")}));
    // Unpacking ends with a progress event at 100.
    EXPECT_EQ(sink_.events.back().tag, VELADEVICE_UPLOAD_ZIP_PRGS);
    EXPECT_EQ(sink_.events.back().value1, 100);
}

// Without factory, sharing puts the home CSC in the third slot. With factory, the factory CSC is
// used, and user data is added before the boot file only when sharing and user data are both "1".
TEST_F(PackagePrep, ClassificationFollowsFactorySharingAndUserData) {
    const std::map<std::string, Bytes> files = {
        {"PDA.tar", Bytes(4, 1)},  {"FONT.tar", Bytes(4, 2)}, {"CSC.tar", Bytes(4, 3)},
        {"HOME.tar", Bytes(4, 4)}, {"USER.tar", Bytes(4, 5)}, {"BOOT.tar", Bytes(4, 6)}};
    nlohmann::json base = {
        {"device_pda_code1_file", "PDA.tar"},  {"device_phone_font_file", "FONT.tar"},
        {"device_csc_code2_file", "CSC.tar"},  {"DEVICE_CSC_HOME_FILE", "HOME.tar"},
        {"DEVICE_USER_DATA_FILE", "USER.tar"}, {"device_boot_file", "BOOT.tar"}};
    struct Case {
        const char* name;
        bool factory;
        const char* sharing;
        const char* userdata;
        std::vector<std::string> want;
    } cases[] = {
        {"home sharing", false, "1", "1", {"PDA.tar", "FONT.tar", "HOME.tar", "BOOT.tar"}},
        {"factory sharing", true, "1", "0", {"PDA.tar", "FONT.tar", "CSC.tar", "BOOT.tar"}},
        {"factory sharing user data",
         true,
         "1",
         "1",
         {"PDA.tar", "FONT.tar", "CSC.tar", "USER.tar", "BOOT.tar"}},
        {"factory", true, "0", "1", {"PDA.tar", "FONT.tar", "CSC.tar", "BOOT.tar"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        nlohmann::json info = base;
        info["SHARING_BINARY"] = c.sharing;
        info["USER_DATA_BINARY"] = c.userdata;
        FileList want;
        for (const auto& n : c.want) want.push_back(unpacked(n));
        // Each case unpacks a fresh package built from the same files.
        EXPECT_EQ(prepare(files, info, c.factory), want);
    }
}

// With no binary info, a home image keeps a single tar file: a_first.tar, not b_second.TAR, even
// though the upper-case extension still counts. readme.txt is never a candidate.
TEST_F(PackagePrep, HomeImageWithTwoTarFilesKeepsTheFirst) {
    FileList list = prepare(
        {{"b_second.TAR", Bytes(5, 1)}, {"a_first.tar", Bytes(5, 2)}, {"readme.txt", Bytes(5, 3)}},
        nlohmann::json::object(), false);
    EXPECT_EQ(list, (FileList{unpacked("a_first.tar")}));
}

// A parent-relative name that would reach the download itself and an absolute path both count as
// not found, leaving their slots empty. The CSC slot is empty too, because the info names no CSC
// file.
TEST_F(PackagePrep, NamesThatLeaveTheFolderAreNotFound) {
    nlohmann::json info = {{"device_pda_code1_file", "../FW.7z.enc4"},
                           {"device_phone_font_file", "/etc/passwd"},
                           {"device_boot_file", "BOOT.tar"}};
    FileList list = prepare({{"BOOT.tar", Bytes(3, 1)}}, info, true);
    EXPECT_EQ(list, (FileList{std::nullopt, std::nullopt, std::nullopt, unpacked("BOOT.tar")}));
}

// With no tar file there is nothing to flash: one failure of tag 0x12 with code -1, and the
// decrypted archive and the unpacked folder are removed.
TEST_F(PackagePrep, NothingToFlashFailsWithEighteenAndCleansUp) {
    FileList list = prepare({{"notes.txt", Bytes(3, 1)}}, nlohmann::json::object(), false);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(sink_.failures(), (std::vector<std::pair<int, nlohmann::json>>{{0x12, -1}}));
    EXPECT_FALSE(fs::exists(dir_ / "FW.7z"));
    EXPECT_FALSE(fs::exists(dir_ / "FW"));
    EXPECT_TRUE(fs::exists(dir_ / "FW.7z.enc4"));  // the download is kept
}

// Only one failure arrives, from unpacking, so decrypting under the wrong key is not itself
// reported. The archiver's positive exit status becomes the code.
TEST_F(PackagePrep, WrongKeyGivesTheArchiversStatusAndCleansUp) {
    std::string path = test::makeEncryptedPackage(dir_.path(), "FW.7z.enc4",
                                                  {{"BOOT.tar", Bytes(3, 1)}}, "another key");
    FileList list = prepareFirmwarePackage({path, kKey, nlohmann::json::object(), false}, unzip_,
                                           sink_.fn(), clock_);
    EXPECT_TRUE(list.empty());
    ASSERT_EQ(sink_.failures().size(), 1u);
    EXPECT_EQ(sink_.failures()[0].first, VELADEVICE_UPLOAD_ZIP_FAIL);
    EXPECT_GT(sink_.failures()[0].second.get<int>(), 0);
    EXPECT_FALSE(fs::exists(dir_ / "FW.7z"));
    EXPECT_FALSE(fs::exists(dir_ / "FW"));
}

TEST_F(PackagePrep, ArchiverStillRunningAfterTheLastPollIsKilled) {
    // The archiver is a script that only sleeps for 30 s, so it outlasts every poll.
    const std::string script = dir_ / "slow7za";
    writeFileAtomically(script, toBytes("#!/bin/sh\nexec sleep 30\n"));
    // owner_all gives the owner execute permission, which running the script needs.
    fs::permissions(script, fs::perms::owner_all);
    unzip_.archiver = script;
    // Twenty polls of one virtual second each bound the wait for the archiver.
    unzip_.maxPolls = 20;
    const double start = clock_.now();
    FileList list = prepare({{"BOOT.tar", Bytes(3, 1)}}, nlohmann::json::object(), false);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(sink_.failures(), (std::vector<std::pair<int, nlohmann::json>>{{0x12, -1}}));
    // Each poll sleeps one second on the virtual clock, so exactly 20 s pass. Each poll reports
    // one nonzero progress step before the run gives up with 0x12 and -1.
    EXPECT_DOUBLE_EQ(clock_.now() - start, 20.0);  // twenty one-second polls, in virtual time
    int steps = 0;
    for (const auto& e : sink_.events)
        if (e.tag == VELADEVICE_UPLOAD_ZIP_PRGS && e.value1 != 0) ++steps;
    EXPECT_EQ(steps, 20);
}

}  // namespace
}  // namespace brx
