/*
 * Table-driven tests of the AT answer helpers, each of which takes the raw answer text. They cover
 * when an answer counts as complete and how result codes are classified, removing the echo and
 * extracting the body, reading DEVCONINFO items of the form NAME(value) joined by ';', and the
 * vendor answers for SUPPORTVELA, battery level and PFS storage.
 */
#include <gtest/gtest.h>

#include "common/at/at_answer.h"
#include "common/at/at_body.h"
#include "common/at/at_device_info.h"
#include "common/at/at_vendor_info.h"

namespace brx::at {
namespace {

// Per the table, a trailing OK, HSP_INIT_OK, ERROR, FAIL, +CME ERROR or ERROR: completes an
// answer; an unfinished word or body, text after ERROR, a number after "+CME ERROR:", OKAY and
// binary garbage do not.
TEST(AtAnswer, CompletesOnlyWithAFinalCodeAtTheEnd) {
    struct Case {
        const char* answer;
        bool complete;
    } cases[] = {
        {"ATZ\r\r\nOK\r\n", true},
        {"OK", true},
        {"\r\nOK\r\nA", true},
        {"HSP_INIT_OK\r\n", true},
        {"AT+X\r\nERROR\r\n", true},
        {"FAIL", true},
        {"+CME ERROR", true},
        {"ERROR:", true},
        {"", false},
        {"O", false},
        {"AT+DEVCONINFO\r\r\n+DEVCONINFO: MN(X1);IMEI(1)", false},
        {"ERROR\r\nmore text", false},
        {"+CME ERROR: 10", false},
        {"OKAY", false},
        {"garbage\x01\xff", false},
    };
    // The answer text is streamed on failure so the failing case can be found.
    for (const auto& c : cases) EXPECT_EQ(isCompleteAnswer(c.answer), c.complete) << c.answer;
}

TEST(AtAnswer, ClassifiesTrimmedResultCodes) {
    // The classifiers trim spaces and CR LF first; "OK OK" is not OK, and "+CME ERROR" counts only
    // for isCMError, not for isError.
    EXPECT_TRUE(isOK(" OK\r\n"));
    EXPECT_TRUE(isOK("HSP_INIT_OK"));
    EXPECT_FALSE(isOK("OK OK"));
    EXPECT_TRUE(isError("\r\nFAIL"));
    EXPECT_FALSE(isError("+CME ERROR"));
    EXPECT_TRUE(isCMError("+CME ERROR"));
    EXPECT_TRUE(isCMError("ERROR:"));
    EXPECT_EQ(shortAnswer("\r\n abc \t\r\n"), "abc");
    EXPECT_EQ(removeCRLF("\r\n\r\n"), "");
}

// getBodyString needs the echo to match the command and an OK at the end, and it trims the body; a
// body may follow the echo with no line break, and "#OK#" is accepted. Another echo, an ERROR
// ending, an empty body or an empty answer each give false.
TEST(AtBody, EchoBodyOk) {
    struct Case {
        const char* answer;
        const char* command;
        bool ok;
        const char* body;
    } cases[] = {
        {"AT+BATGETLEVEL?\r\nBATGETLEVEL=80 VOLT=4100\r\nOK\r\n", "AT+BATGETLEVEL?", true,
         "BATGETLEVEL=80 VOLT=4100"},
        {"AT+BATGETLEVEL?\r\r\n BODY \r\n\r\nOK\r\n", "AT+BATGETLEVEL?", true, "BODY"},
        {"AT+SUPPORTVELA?+SUPPORTVELA:TRUE\r\n\r\nOK", "AT+SUPPORTVELA?", true,
         "+SUPPORTVELA:TRUE"},
        {"AT+X\r\nbody\r\n#OK#", "AT+X", true, "body"},
        {"AT+OTHER\r\nbody\r\nOK", "AT+X", false, ""},
        {"AT+X\r\nbody\r\nERROR", "AT+X", false, ""},
        {"AT+X\r\nOK", "AT+X", false, ""},
        {"", "AT+X", false, ""},
    };
    for (const auto& c : cases) {
        std::string body;
        EXPECT_EQ(getBodyString(c.answer, c.command, "\n", body), c.ok) << c.answer;
        // The body is compared only for passing cases, since the table gives no body for failures.
        if (c.ok) {
            EXPECT_EQ(body, c.body);
        }
    }
}

TEST(AtBody, EchoHelpers) {
    // removeEcho drops the echoed command and trims, and on text without an echo it only trims;
    // removeOBEXAnswerCRLF leaves text shorter than the command unchanged, and CheckingAnswerATE0
    // picks the second of three lines and gives no value for a single line.
    EXPECT_EQ(removeEcho("ATZ", "ATZ\r\r\nOK\r\n"), "OK");
    EXPECT_EQ(removeEcho("ATZ", " OK "), "OK");
    EXPECT_EQ(removeATCommand("AT+X\r\nbody", "AT+X"), "body");
    EXPECT_EQ(removeOBEXAnswerCRLF("AT+Xdata\r\n", "AT+X"), "data");
    EXPECT_EQ(removeOBEXAnswerCRLF("AT", "AT+X"), "AT");
    EXPECT_EQ(CheckingAnswerATE0("A\r\nB\r\nC"), "B");
    EXPECT_FALSE(CheckingAnswerATE0("only one line"));
}

TEST(AtDeviceInfo, ParsesTheDevconinfoAnswer) {
    // Items are NAME(value) pairs separated by ';' after the colon.
    auto props = parseDeviceInfo("+DEVCONINFO: MN(X1);VER(A/B/C);IMEI(356789012345678)\r\n\r\nOK");
    ASSERT_TRUE(props);
    EXPECT_EQ(props->at("MN"), "X1");
    EXPECT_EQ(props->at("VER"), "A/B/C");
    // The last item keeps the line ends and OK; the registry's normalisation cuts them off.
    EXPECT_EQ(props->at("IMEI"), "356789012345678)\r\n\r\nOK");
}

TEST(AtDeviceInfo, ItemRulesAndMalformedInput) {
    // A later duplicate replaces an earlier one, empty parentheses give an empty value, and an
    // item without a parenthesis is skipped.
    auto props = parseDeviceInfo("+DEVCONINFO:A(1);B();noparen;A(2);C((x));D(v:w)");
    ASSERT_TRUE(props);
    EXPECT_EQ(props->at("A"), "2");  // a later item wins
    EXPECT_EQ(props->at("B"), "");
    EXPECT_EQ(props->at("C"), "");   // split at "(": the second piece is empty
    EXPECT_EQ(props->at("D"), "v");  // the text ends at the value's colon
    EXPECT_FALSE(props->count("noparen"));
    // Input with no colon, or only blanks after it, gives no value.
    for (const char* bad : {"", "no colon at all", "+DEVCONINFO:", "+DEVCONINFO:  \r\n"})
        EXPECT_FALSE(parseDeviceInfo(bad)) << bad;
}

TEST(AtDeviceInfo, BodiesByKind) {
    // The prefix is matched without regard to case, and the +PROF, +SyncML and other prefixes are
    // refused.
    EXPECT_TRUE(parseDEVCONINFOResponse("+devconinfo: MN(X1)"));
    EXPECT_FALSE(parseDEVCONINFOResponse("+PROF: something(1)"));
    EXPECT_FALSE(parseDEVCONINFOResponse("+SyncML: x(1)"));
    EXPECT_FALSE(parseDEVCONINFOResponse("+OTHER: x(1)"));
    // parse strips the echo and the OK before reading the items.
    auto props = parse("AT+DEVCONINFO\r\r\n+DEVCONINFO: MN(X1);HIDVER(V1)\r\n\r\nOK\r\n",
                       "AT+DEVCONINFO", "\n");
    ASSERT_TRUE(props);
    EXPECT_EQ(props->at("HIDVER"), "V1");
    auto viaBody = getDevConInfo("AT+DEVCONINFO\r\n+DEVCONINFO:MN(X2);PRD(P)\r\nOK\r\n");
    ASSERT_TRUE(viaBody);
    EXPECT_EQ(viaBody->at("MN"), "X2");
    EXPECT_EQ(viaBody->at("PRD"), "P");
    // getDevConInfo takes the whole answer and gives no value when it ends in ERROR.
    EXPECT_FALSE(getDevConInfo("AT+DEVCONINFO\r\nERROR\r\n"));
    EXPECT_FALSE(parseProfileInfo("+PROF: a(b)"));
}

// True only when a +SUPPORTVELA: line holds TRUE after trimming; FALSE, another prefix, a bare
// TRUE or ERROR give false.
TEST(AtVendorInfo, SupportVela) {
    struct Case {
        const char* answer;
        bool supported;
    } cases[] = {
        {"AT+SUPPORTVELA?\r\n+SUPPORTVELA:TRUE\r\nOK", true},
        {"AT+SUPPORTVELA?\r\n+SUPPORTVELA: TRUE \r\nOK", true},
        {"AT+SUPPORTVELA?\r\n+SUPPORTVELA:FALSE\r\nOK", false},
        {"AT+SUPPORTVELA?\r\n+OTHER:TRUE\r\nOK", false},
        {"AT+SUPPORTVELA?\r\nTRUE\r\nOK", false},
        {"ERROR", false},
    };
    for (const auto& c : cases) EXPECT_EQ(supportVela(c.answer), c.supported) << c.answer;
}

// Both BATGETLEVEL and VOLT are needed, in either order; a missing VOLT, an extra unknown key or a
// piece with two '=' signs each fail.
TEST(AtVendorInfo, BatteryNeedsLevelAndVoltage) {
    struct Case {
        const char* body;
        bool ok;
        int level, voltage;
    } cases[] = {
        {"BATGETLEVEL=80 VOLT=4100", true, 80, 4100},
        {"VOLT=3900 BATGETLEVEL=5", true, 5, 3900},
        {"BATGETLEVEL=80", false, 0, 0},
        {"BATGETLEVEL=80 X=1", false, 0, 0},
        {"BATGETLEVEL=80=1 VOLT=2", false, 0, 0},
    };
    for (const auto& c : cases) {
        int level = 0, voltage = 0;
        // Each body is wrapped in the echo and OK, as a real answer would be.
        std::string answer = std::string("AT+BATGETLEVEL?\r\n") + c.body + "\r\nOK\r\n";
        EXPECT_EQ(batteryInfo(answer, level, voltage), c.ok) << c.body;
        if (c.ok) {
            EXPECT_EQ(level, c.level);
            EXPECT_EQ(voltage, c.voltage);
        }
    }
}

TEST(AtVendorInfo, StorageAnswers) {
    // pfsInfo splits the +PFS: value at each ';'.
    EXPECT_EQ(pfsInfo("AT+PFS?\r\n+PFS:1;2;3\r\n\r\nOK"),
              (std::vector<std::string>{"1", "2", "3"}));
    std::int64_t file = -1, sms = -1, my = -1, down = -1;
    int count = -1;
    // wavespace reads the four numbers after the first piece into file, sms, my and down, and here
    // sets count to 1.
    wavespace("AT+PFS?\r\n+PFS:1111111111;100;200;300;400\r\n\r\nOK", file, sms, my, down, count);
    EXPECT_EQ(file, 100);
    EXPECT_EQ(sms, 200);
    EXPECT_EQ(my, 300);
    EXPECT_EQ(down, 400);
    EXPECT_EQ(count, 1);
    // Outputs are reset to -1 so that the malformed answers below can be shown to leave them
    // untouched.
    file = sms = my = down = -1;
    count = -1;
    wavespace("AT+PFS?\r\nNOTHING\r\nOK", file, sms, my, down, count);
    wavespace("no question mark", file, sms, my, down, count);
    wavespace("AT+PFS?\r\n+PFS:7", file, sms, my, down, count);  // too few pieces
    EXPECT_EQ(file, -1);
    EXPECT_EQ(count, -1);
}

}  // namespace
}  // namespace brx::at
