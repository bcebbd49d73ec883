/*
 * Checks that safeText turns invalid UTF-8 and control bytes into visible escapes. It also checks
 * that jsonLine always yields one valid UTF-8 line that parses back to a string, whatever bytes
 * the input holds.
 */
#include "platform/safe_text.h"

#include <gtest/gtest.h>

#include <string>

namespace brx {
namespace {

TEST(SafeText, OutsideTextCannotBreakALineOrTheJson) {
    struct Row {
        std::string in;
        bool utf8;
        std::string text;  // safeText(in)
    };
    const Row rows[] = {
        {"photo", true, "photo"},
        {"Grüße 電話 😀", true, "Grüße 電話 😀"},
        {"\xff\xfe", false, "\\xFF\\xFE"},
        {"ab\xc3", false, "ab\\xC3"},               // cut short
        {"\xc0\xaf", false, "\\xC0\\xAF"},           // overlong '/'
        {"\xed\xa0\x80", false, "\\xED\\xA0\\x80"},  // a surrogate
        {"\xf4\x90\x80\x80", false, "\\xF4\\x90\\x80\\x80"},  // above U+10FFFF
        {"a\x1b[2Jb", true, "a\\x1B[2Jb"},           // a terminal escape
        {"one\rtwo\x7f", true, "one\\x0Dtwo\\x7F"},
        {"tab\there\nnext", true, "tab\there\nnext"},
        {"\xc2\x9b" "31m", true, "\\u009B31m"},       // C1 control sequence introducer
        {std::string("nul\0end", 7), true, "nul\\x00end"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        // isUtf8 rejects cut-short, overlong, surrogate and above-range sequences; control
        // characters are still valid UTF-8.
        EXPECT_EQ(isUtf8(row.in), row.utf8);
        EXPECT_EQ(safeText(row.in), row.text);
        // Whatever the input, the escaped text is itself valid UTF-8.
        EXPECT_TRUE(isUtf8(safeText(row.in)));
        // Never throws; the bad bytes become U+FFFD.
        const auto line = jsonLine(nlohmann::json{{"text", row.in}});
        EXPECT_TRUE(isUtf8(line)) << line;
        EXPECT_EQ(nlohmann::json::parse(line)["text"].is_string(), true);
        // The output has no raw newline, even for the row whose input holds one, so each value
        // stays one log line.
        EXPECT_EQ(line.find('\n'), std::string::npos);
    }
    // Passing false makes safeText escape the newline as \x0A, which the table row above keeps as
    // it is.
    EXPECT_EQ(safeText("a\nb", false), "a\\x0Ab");
    // In jsonLine the lone 0xFF byte becomes the three UTF-8 bytes of the replacement character,
    // not a \x escape as in safeText.
    EXPECT_EQ(jsonLine(nlohmann::json{{"l", "\xff"}}), "{\"l\":\"\xef\xbf\xbd\"}");
}

}  // namespace
}  // namespace brx
