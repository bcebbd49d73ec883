/*
 * Tests the parsing of download-mode rooting answers and the plugin's device check. AnswerBytes
 * builds raw answers that parseRootingResponse turns into "+ROOTING/..." text or an error message.
 * The DeviceCheck fixture points the plugin's USB layer at a FakeUsbTree through two environment
 * variables, loads the staged plugin on a virtual clock, and sends one encrypted parameter
 * dictionary per check. Each check waits for the worker to end and expects exactly one event. That
 * event's tag tells success from failure, and its second value carries the answer text or the
 * reason.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/archive.h"
#include "platform/clock.h"
#include "vela/common/event_tags.h"
#include "vela/common/plugin_host.h"
#include "vela/common/vela_cipher.h"
#include "vela/dev/rooting_response.h"
#include "vela/dev/tests/dev_fixture.h"
#include "vela/engine/tests/target_harness.h"

namespace brx {
namespace {

// A download-mode answer: little-endian fields at the given offsets of a zeroed buffer.
class AnswerBytes {
  public:
    // The buffer starts zeroed, so every field a case leaves unset reads as zero; 48 bytes covers
    // the largest offset used, a 32-bit field at 36.
    explicit AnswerBytes(size_t size = 48) : bytes_(size, 0) {}
    // Little-endian, low byte first: u16(4, 0x0102) stores 0x02 at 4 and 0x01 at 5. Returning
    // *this lets cases chain their fields; at + 2 must not exceed the size.
    AnswerBytes& u16(size_t at, std::uint16_t v) {
        bytes_[at] = v & 0xFF;
        bytes_[at + 1] = v >> 8;
        return *this;
    }
    AnswerBytes& u32(size_t at, std::uint32_t v) {
        // Byte i holds bits 8*i to 8*i+7, so 0x12340013 is stored as 13 00 34 12.
        for (int i = 0; i < 4; ++i) bytes_[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
        return *this;
    }
    AnswerBytes& text(size_t at, const std::string& s) {
        // Copies the characters with no terminator; the zeros after them end the text unless it
        // fills its whole field, as in the 16-character case below.
        std::copy(s.begin(), s.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(at));
        return *this;
    }
    const Bytes& bytes() const { return bytes_; }
    // The parser gets the whole buffer, zero tail included, with its real size.
    std::string parse() const { return parseRootingResponse(bytes_.data(), bytes_.size()); }

  private:
    Bytes bytes_;
};

TEST(RootingResponse, TheThreeLayoutsAndAnUnknownMagic) {
    struct Case {
        AnswerBytes answer;
        const char* text;
    } cases[] = {
        {AnswerBytes().u32(0, 0x12340011).u16(4, 1).u16(8, 2).text(10, "SM-X1"),
         "+ROOTING/SM-X1/YES/1/RECOVERY_CUSTOM"},
        {AnswerBytes().u32(0, 0x12340011).u16(8, 9).text(10, "SM-X1"),
         "+ROOTING/SM-X1/NO/0/UNKNOWN"},
        {AnswerBytes().u32(0, 0x12340012).u32(4, 0).u32(12, 0).text(16, "REV2").u32(32, 0xFF000000),
         "+ROOTING/REV2/NO/0/Halvard official/official"},
        {AnswerBytes().u32(0, 0x12340012).u32(4, 3).u32(12, 1).text(16, "REV2").u32(32, 0xCC000000),
         "+ROOTING/REV2/YES/3/Custom/Scanning"},
        {AnswerBytes().u32(0, 0x12340013).u32(4, 1).text(16, "R3").u32(32, 7).u32(36, 18),
         "+ROOTING/R3/YES/1/Halvard official/Custom/A"},
        {AnswerBytes().u32(0, 0x12340013).u32(36, 99), "+ROOTING//NO/0/Halvard official/Custom/F"},
        // A text that fills its field does not run into the scan state.
        {AnswerBytes().u32(0, 0x12340012).text(16, "0123456789ABCDEF").u32(32, 0x41414141),
         "+ROOTING/0123456789ABCDEF/NO/0/Halvard official/Custom"},
        {AnswerBytes().u32(0, 0x12340014), "Error: magic number error"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.answer.parse(), c.text);
    // An answer shorter than its layout reads the missing fields as zero.
    AnswerBytes shortOne(12);
    // Only bytes 0 to 11 exist, so the text at 16 and the fields at 32 and 36 are absent and must
    // come out as zero: an empty name, the count 5 from offset 4 and a trailing F.
    shortOne.u32(0, 0x12340013).u32(4, 5);
    EXPECT_EQ(shortOne.parse(), "+ROOTING//YES/5/Halvard official/Custom/F");
}

class DeviceCheck : public ::testing::Test {
  protected:
    // dir_ is declared before usb_, so the folder exists when the fake tree is built under it. The
    // variables are set before the plugin is loaded, so its USB layer reads the fake tree.
    DeviceCheck() : dir_("check"), usb_(dir_.path()) {
        setenv("BRX_SYSFS_ROOT", usb_.sysfsRoot().c_str(), 1);
        setenv("BRX_DEV_ROOT", usb_.devRoot().c_str(), 1);
        plugin_ = DevicePlugin::load(std::string(BRX_STAGE_DIR) + "/VELADEV.bundle");
        // On the virtual clock the plugin's retries and pauses cost no real time, and a test can
        // read how long they took.
        plugin_.get()->setClock(&clock_);
    }
    // Unset so that a later test does not inherit a tree root from a removed folder.
    ~DeviceCheck() override {
        unsetenv("BRX_SYSFS_ROOT");
        unsetenv("BRX_DEV_ROOT");
    }
    // Sends one encrypted dictionary of location, command and a 0.05 s delay, then waits for the
    // worker's end. When nothing arrived, a placeholder event with tag 0 is returned, so the
    // caller's checks fail instead of reading an empty vector.
    test::Event check(const std::string& command, const std::string& locationId = "1200000") {
        auto recorder = std::make_shared<test::EventRecorder>();
        plugin_.VelaPluginDeviceCheck(
            recorder,
            *velaEncryptDictionary(
                {{"LocationId", locationId}, {"EmergencyCommand", command}, {"DelayTime", 0.05}}));
        EXPECT_TRUE(recorder->waitDone());
        auto events = recorder->events();
        EXPECT_EQ(events.size(), 1u);
        return events.empty() ? test::Event{0, nullptr, nullptr} : events[0];
    }

    test::TempDir dir_;
    test::FakeUsbTree usb_;
    VirtualClock clock_;
    DevicePlugin plugin_;
};

TEST_F(DeviceCheck, AnswersOfAPhoneInDownloadMode) {
    DownloadTarget::Options options;
    options.storeFolder = dir_ / "store";
    // Each command maps to the raw bytes the simulated download-mode phone answers with.
    options.checkAnswers = {
        {"DVIF",
         AnswerBytes().u32(0, 0x12340012).u32(4, 1).text(16, "REV2").u32(32, 0xFF000000).bytes()},
        {"ROOTING",
         AnswerBytes().u32(0, 0x12340013).text(16, "R3").u32(32, 0xCC000000).u32(36, 3).bytes()},
        {"MAGIC1", AnswerBytes().u32(0, 0x12340011).u16(4, 1).text(10, "X").bytes()},
        {"TEXT", toBytes("+VERSION:ABC")},
        {"SHORT", toBytes("OK\n")},
    };
    test::TargetHarness phone(options);
    // The tests use product id 0x0008 for a phone in download mode, whose data-interface tty links
    // to the harness's pseudo-terminal.
    usb_.setPhone(0x0008, phone.slavePath());
    ASSERT_TRUE(plugin_.present());

    struct Case {
        const char* command;
        int tag;
        std::string value;
    } cases[] = {
        {"DVIF", VELADEVICE_CHECK_SUCCESS, "+ROOTING/REV2/YES/1/Halvard official/official"},
        {"ROOTING", VELADEVICE_CHECK_SUCCESS, "+ROOTING/R3/NO/0/Halvard official/Scanning/P"},
        // The first layout's magic starts with 0x11: not parsed, handed over as text.
        {"MAGIC1", VELADEVICE_CHECK_SUCCESS, "\x11"},
        {"TEXT", VELADEVICE_CHECK_SUCCESS, "+VERSION:ABC"},
        {"SHORT", VELADEVICE_CHECK_FAIL, "read fail"},
    };
    // The first value of every answer must be the location the check asked about.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        test::Event e = check(c.command);
        EXPECT_EQ(e.tag, c.tag);
        EXPECT_EQ(e.value1, "1200000");
        EXPECT_EQ(e.value2, c.value);
    }
}

TEST_F(DeviceCheck, NoDownloadModePortIsAnInvalidParameter) {
    test::TargetHarness phone({});
    usb_.setPhone(0x0007, phone.slavePath());  // the phone is in normal mode
    // The right location, an empty one and a location with no phone all fail the same way while
    // the only phone is in normal mode.
    for (const char* location : {"1200000", "", "1300000"}) {
        test::Event e = check("DVIF", location);
        EXPECT_EQ(e.tag, VELADEVICE_CHECK_FAIL);
        EXPECT_EQ(e.value2, "invalid parameter");
    }
    // A blob that does not decrypt.
    auto recorder = std::make_shared<test::EventRecorder>();
    // Raw bytes that were never encrypted.
    plugin_.VelaPluginDeviceCheck(recorder, toBytes("not a parameter blob"));
    ASSERT_TRUE(recorder->waitDone());
    ASSERT_EQ(recorder->events().size(), 1u);
    EXPECT_EQ(recorder->events()[0].value2, "invalid parameter");
}

// Blobs that are not a parameter dictionary (or carry its values in the wrong types) end with 2
// "invalid parameter" while a phone in download mode waits at the location; the right shape gets
// its answer.
TEST_F(DeviceCheck, BlobsThatAreNoParameterDictionaryAreInvalidParameters) {
    DownloadTarget::Options options;
    options.storeFolder = dir_ / "store";
    options.checkAnswers = {{"TEXT", toBytes("+VERSION:ABC")}};
    test::TargetHarness phone(options);
    usb_.setPhone(0x0008, phone.slavePath());
    // The one well-formed dictionary; the location row below changes only its type.
    const nlohmann::json good = {
        {"LocationId", "1200000"}, {"EmergencyCommand", "TEXT"}, {"DelayTime", 0.05}};
    nlohmann::json numbers = good;
    // The location as a number instead of a string.
    numbers["LocationId"] = 1200000;
    struct Row {
        const char* name;
        Bytes blob;
    } rows[] = {
        {"not encrypted", toBytes("not a parameter blob")},
        {"empty", Bytes{}},
        {"encrypted text", *velaEncrypt(toBytes("plain words, no archive"))},
        {"encrypted array", *velaEncrypt(archiveValue(nlohmann::json::array({good})))},
        {"location of the wrong type", *velaEncryptDictionary(numbers)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto recorder = std::make_shared<test::EventRecorder>();
        plugin_.VelaPluginDeviceCheck(recorder, row.blob);
        ASSERT_TRUE(recorder->waitDone());
        auto events = recorder->events();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].tag, VELADEVICE_CHECK_FAIL);
        EXPECT_EQ(events[0].value2, "invalid parameter");
    }
    // After every malformed blob the plugin still answers a well-formed check, so none of them
    // left it unusable.
    test::Event e = check("TEXT");
    EXPECT_EQ(e.tag, VELADEVICE_CHECK_SUCCESS);
    EXPECT_EQ(e.value2, "+VERSION:ABC");
}

TEST_F(DeviceCheck, APortThatCannotBeOpenedIsAnOpenFailure) {
    // The tty link points at a path that does not exist, so every open attempt fails.
    usb_.setPhone(0x0008, dir_ / "gone-pty");
    test::Event e = check("DVIF");
    EXPECT_EQ(e.tag, VELADEVICE_CHECK_FAIL);
    EXPECT_EQ(e.value2, "open fail");
    // The check assumes the virtual clock starts at 1,000,000 s. Fifty tries 0.2 s apart add at
    // least 10 s, and 1e-6 is subtracted to allow for floating-point rounding.
    EXPECT_GE(clock_.now(), 1'000'000.0 + 50 * 0.2 - 1e-6);  // fifty tries, 0.2 s apart
}

}  // namespace
}  // namespace brx
