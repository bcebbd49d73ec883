/*
 * Checks how check answers pass between JSON, the answer struct and the bytes a phone sends for a
 * device-check command, and how a phone's download-mode configuration keys are parsed. Malformed
 * answers must be refused with a reason, and good ones must give the same bytes after a JSON round
 * trip. Default answers must be built from the phone's model and sales code. Unknown names and
 * negative numbers in the config must be refused.
 */
#include <gtest/gtest.h>

#include "tools/phonesim/check_answers.h"
#include "tools/phonesim/phone_config.h"

namespace brx::phonesim {
namespace {

using nlohmann::json;

std::uint32_t u32At(const Bytes& b, size_t at) {
    // Reads a little-endian 32-bit value. The top byte is cast to uint32 before its shift by 24,
    // so a high byte such as 0xCC is not shifted into the sign bit of an int.
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

TEST(CheckAnswers, BadAnswersAreRefusedWithAReason) {
    const char* bad[] = {
        R"(42)",
        R"({"layout": 4})",
        R"({"layout": 2, "text": "sixteen-chars-xx"})",
        R"({"layout": 1, "flag": 70000})",
        R"({"layout": 3, "scan": "0xZZ"})",
        R"({"hex": "123"})",
        R"({"hex": "zz"})",
        R"({"text": 5})",
    };
    for (const char* text : bad) {
        std::string error;
        // Every text must both fail and set a reason; the text is streamed into the failure
        // message to show which case broke.
        EXPECT_FALSE(checkAnswerFromJson(json::parse(text), error)) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
}

TEST(CheckAnswers, SurviveTheRoundTripThroughJson) {
    const char* good[] = {
        R"(null)",
        R"("default")",
        R"({"text": "@#MODEL=BRX-A100;SALES=BRX"})",
        R"({"hex": "112233"})",
        R"({"layout": 1, "flag": 1, "state": 3, "text": "BRX-A100_OFFICIAL_LONGER_TEXT"})",
        R"({"layout": 3, "flag": 1, "custom": 1, "text": "BRX-A100_BRX", "scan": "0xCC000000",
            "class": 19})",
    };
    PhoneConfig phone = defaultPhone(0);
    for (const char* text : good) {
        std::string error;
        auto answer = checkAnswerFromJson(json::parse(text), error);
        ASSERT_TRUE(answer) << text << ": " << error;
        auto again = checkAnswerFromJson(checkAnswerToJson(*answer), error);
        ASSERT_TRUE(again) << text << ": " << error;
        // The ROOTING bytes are compared instead of the answers themselves, so the round trip only
        // has to keep what reaches the wire. null and "default" pass through as well as the object
        // forms.
        EXPECT_EQ(checkAnswerBytes(*answer, "ROOTING", phone),
                  checkAnswerBytes(*again, "ROOTING", phone))
            << text;
    }
}

TEST(CheckAnswers, DefaultsCarryTheModelAndSalesCode) {
    PhoneConfig phone = defaultPhone(0);
    phone.salesCode = "BRX";
    auto dvif = checkAnswerBytes(CheckAnswer{}, "DVIF", phone);
    ASSERT_TRUE(dvif);
    // A default-constructed CheckAnswer is built from the config. rfind(prefix, 0) == 0 is a
    // starts-with test.
    EXPECT_EQ(toString(*dvif).rfind("@#MODEL=BRX-A100;SALES=BRX;", 0), 0u) << toString(*dvif);
    auto rooting = checkAnswerBytes(CheckAnswer{}, "ROOTING", phone);
    ASSERT_TRUE(rooting);
    // The default ROOTING answer is 36 bytes: the magic at offset 0, the text from 16, and the
    // scan state at 32.
    ASSERT_EQ(rooting->size(), 36u);
    EXPECT_EQ(u32At(*rooting, 0), kDeviceInfoMagic2);
    EXPECT_EQ(u32At(*rooting, 32), kScanOfficial);
    EXPECT_STREQ(reinterpret_cast<const char*>(rooting->data() + 16), "BRX-A100_BRX");
    // A long model still leaves the scan state where it belongs.
    phone.model = "BRX-A100-EXTENDED-EDITION";
    rooting = checkAnswerBytes(CheckAnswer{}, "ROOTING", phone);
    ASSERT_TRUE(rooting);
    // The 25-character model can't fit the text field from 16 to 31. A zero at byte 31 shows the
    // text was cut to keep a terminator instead of running into the scan state.
    EXPECT_EQ((*rooting)[31], 0);
    EXPECT_EQ(u32At(*rooting, 32), kScanOfficial);
    CheckAnswer none;
    none.kind = CheckAnswer::Kind::None;
    // Kind None yields no bytes at all (an empty optional), not an empty answer.
    EXPECT_FALSE(checkAnswerBytes(none, "DVIF", phone));
}

TEST(PhonesimConfig, ReadsTheDownloadModeKeys) {
    std::string error;
    // "download" mode sets startInDownload, and the product id, given as a hex string, is read as
    // 9.
    auto phones = phonesFromJson(json::parse(R"([{"mode": "download", "downloadProductId": "0x0009",
        "modeChangeDelayMs": 5, "rebootDelayMs": 6, "modeChangeFault": "error",
        "flashFault": {"kind": "corrupt-ack", "afterBytes": 100},
        "rootingAnswer": {"layout": 1, "text": "x"}}])"),
                                 error);
    ASSERT_TRUE(phones) << error;
    const PhoneConfig& p = phones->front();
    EXPECT_TRUE(p.startInDownload);
    EXPECT_EQ(p.downloadProductId, 9);
    EXPECT_EQ(p.modeChangeDelayMs, 5);
    EXPECT_EQ(p.rebootDelayMs, 6);
    EXPECT_EQ(p.modeChangeFault, ModeChangeFault::Error);
    EXPECT_EQ(p.flashFault.kind, TargetFault::Kind::CorruptAck);
    EXPECT_EQ(p.flashFault.afterBytes, 100u);
    EXPECT_EQ(p.rootingAnswer.kind, CheckAnswer::Kind::Layout1);
    for (const char* bad : {R"([{"mode": "repair"}])", R"([{"modeChangeFault": "sulk"}])",
                            R"([{"flashFault": {"kind": "melt"}}])",
                            R"([{"flashFault": {"kind": "vanish", "afterBytes": -1}}])",
                            R"([{"rebootDelayMs": -1}])", R"([{"dvifAnswer": 3}])"}) {
        // Unknown mode, fault or flash-fault names, a negative byte count or delay, and a bare
        // number as an answer each make the whole list fail.
        EXPECT_FALSE(phonesFromJson(json::parse(bad), error)) << bad;
    }
}

}  // namespace
}  // namespace brx::phonesim
