/*
 * Tests the property-list reader and writer and the binary archive codec. Every value kind parses
 * and survives being written and read again. Malformed or hostile input gives no value instead of
 * throwing or crashing. An archive file written twice holds only the second value. The lenient
 * JSON getters fall back to their defaults when a field is missing or of another type.
 */
#include <gtest/gtest.h>

#include "platform/archive.h"
#include "platform/file_util.h"
#include "platform/plist.h"

using nlohmann::json;

namespace brx {

TEST(Plist, ReadsEveryValueKindAndRoundTrips) {
    const char* xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
  <key>CFBundleShortVersionString</key><string>2.1.0</string>
  <key>Count</key><integer>-42</integer>
  <key>Ratio</key><real>0.5</real>
  <key>On</key><true/><key>Off</key><false/>
  <key>List</key><array><string>a</string><integer>1</integer></array>
  <key>Nested</key><dict><key>k</key><string>v</string></dict>
</dict></plist>)";
    auto v = parsePlist(xml);
    ASSERT_TRUE(v);
    EXPECT_EQ((*v)["CFBundleShortVersionString"], "2.1.0");
    EXPECT_EQ((*v)["Count"], -42);
    EXPECT_DOUBLE_EQ((*v)["Ratio"].get<double>(), 0.5);
    EXPECT_EQ((*v)["On"], true);
    EXPECT_EQ((*v)["Off"], false);
    EXPECT_EQ((*v)["List"], json::array({"a", 1}));
    EXPECT_EQ((*v)["Nested"]["k"], "v");
    // Serialising and parsing again must give back JSON equal to the first parse.
    auto again = parsePlist(serializePlist(*v));
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *v);
}

TEST(Plist, UnreadableInputGivesNoValue) {
    // Each of these is rejected: empty input, text that is not XML, a key with no value, an
    // integer with trailing characters, a root other than plist, a value with no key, and an
    // unknown element.
    for (const char* bad : {"", "not xml", "<plist><dict><key>a</key></dict></plist>",
                            "<plist><integer>12x</integer></plist>", "<other/>",
                            "<plist><dict><string>no key</string></dict></plist>",
                            "<plist><dict><key>a</key><unknown/></dict></plist>"}) {
        EXPECT_FALSE(parsePlist(bad)) << bad;
    }
    // A missing file gives no value, and plistString falls back to the empty string.
    EXPECT_FALSE(readPlistFile("/nonexistent/Info.plist"));
    EXPECT_EQ(plistString("/nonexistent/Info.plist", "x"), "");
}

TEST(Archive, RoundTripsAndRejectsGarbage) {
    json record = {{"modelName", "BX-100"}, {"count", 3}, {"flag", true}, {"list", {1, 2}}};
    auto back = unarchiveValue(archiveValue(record));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, record);

    Bytes truncated = archiveValue(record);
    // Cutting the encoding in half leaves it unreadable, and so does empty input or plain text.
    truncated.resize(truncated.size() / 2);
    EXPECT_FALSE(unarchiveValue(truncated));
    EXPECT_FALSE(unarchiveValue({}));
    EXPECT_FALSE(unarchiveValue(toBytes("plain text is not an archive")));
    // An array header claiming billions of entries.
    EXPECT_FALSE(unarchiveValue({0x9b, 0x51, 0x8a, 0x81, 0x41, 0x80, 0x2f, 0x8a, 0x81}));
    // Containers nested a hundred thousand deep (a damaged file, a hostile blob): refused, not a
    // stack overflow. Open-ended arrays, counted arrays and maps alike.
    for (const std::uint8_t open : {std::uint8_t{0x9f}, std::uint8_t{0x81}, std::uint8_t{0xa1}}) {
        Bytes deep;
        for (int i = 0; i < 100000; ++i) {
            deep.push_back(open);
            if (open == 0xa1) deep.push_back(0x60);  // the map's key: ""
        }
        EXPECT_FALSE(unarchiveValue(deep)) << int(open);
    }
    // What this system stores nests a few levels; far more than that still reads.
    json nested = "leaf";
    // Forty levels, each an object holding the previous value and a one-element list, must still
    // round-trip, so the depth limit lies above this.
    for (int i = 0; i < 40; ++i) nested = json{{"level", nested}, {"list", json::array({i})}};
    back = unarchiveValue(archiveValue(nested));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, nested);
}

TEST(Archive, FileIsReplacedWhole) {
    std::string dir = ::testing::TempDir() + "archive_test";
    makeDirectories(dir);
    std::string path = joinPath(dir, "rec.info");
    ASSERT_TRUE(writeArchiveFile(path, json{{"a", 1}}));
    ASSERT_TRUE(writeArchiveFile(path, json{{"b", 2}}));
    EXPECT_EQ(*readArchiveFile(path), (json{{"b", 2}}));
    EXPECT_FALSE(readArchiveFile(joinPath(dir, "missing")));
    removeTree(dir);
}

TEST(Archive, TolerantGetters) {
    json o = {{"s", "x"}, {"n", 2.5}, {"b", true}, {"bn", 0}};
    EXPECT_EQ(jsonString(o, "s"), "x");
    // A number under the asked key gives the default instead of a string.
    EXPECT_EQ(jsonString(o, "n", "dflt"), "dflt");
    EXPECT_DOUBLE_EQ(jsonNumber(o, "n"), 2.5);
    EXPECT_TRUE(jsonBool(o, "b"));
    // The number 0 reads as false rather than falling back to the default of true.
    EXPECT_FALSE(jsonBool(o, "bn", true));
    // A value that is not an object gives the default.
    EXPECT_TRUE(jsonBool(json("not an object"), "b", true));
}

}  // namespace brx
