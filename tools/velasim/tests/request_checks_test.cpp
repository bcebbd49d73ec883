// The pieces the server checks requests with, on their own.
#include <gtest/gtest.h>

#include "tools/velasim/src/authorization.h"
#include "tools/velasim/src/byte_range.h"
#include "tools/velasim/src/catalog.h"
#include "tools/velasim/src/faults.h"
#include "tools/velasim/src/field_checks.h"
#include "tools/velasim/src/messages.h"
#include "tools/velasim/tests/sim_client.h"
#include "vela/common/request_security.h"

namespace brx::velasim {
namespace {

// Each bad string lacks one thing the parser needs: a header at all, the ZUV scheme, any pair
// after the scheme, a pair after a trailing comma, quotes around the value, a comma between pairs,
// a name before the equals sign, or a closing quote. The two good forms are checked by their whole
// list of names, so an extra or missing field fails too.
TEST(Authorization, ParsesTheClientForms) {
    auto nonceForm = parseZuvAuthorization(authorizationForNonceRequest());
    ASSERT_TRUE(nonceForm);
    EXPECT_EQ(nonceForm->names(), signedFieldNames());
    auto log = parseZuvAuthorization(authorizationForLog("cn", "dg"));
    ASSERT_TRUE(log);
    EXPECT_EQ(log->names(), logFieldNames());
    // The log form carries the client's nonce as given and a fixed realm of "interface", and it
    // has no "auth" field.
    EXPECT_EQ(log->get("nonce"), "cn");
    EXPECT_EQ(log->get("realm"), "interface");
    EXPECT_FALSE(log->has("auth"));
    for (const char* bad : {"", "Basic abc", "ZUV ", "ZUV nonce=\"a\",", "ZUV nonce=a",
                            "ZUV nonce=\"a\" signature=\"b\"", "ZUV =\"a\"", "ZUV nonce=\"a"})
        EXPECT_FALSE(parseZuvAuthorization(bad)) << bad;
}

// The log signature is a chain of MD5 digests: MD5 of "auth:<nonce>:00000001", then MD5 of
// "interface:<version>", and the two joined with ":ZUV:" and hashed again.
TEST(Authorization, LogDigestIsTheChainOfDigests) {
    const std::string ha1 = getMD5Hash("auth:abcdefghijklmnop:00000001");
    const std::string ha2 = getMD5Hash("interface:V1/V2/V3/V4");
    EXPECT_EQ(logDigestSignature("abcdefghijklmnop", "V1/V2/V3/V4"),
              getMD5Hash(ha1 + ":ZUV:" + ha2));
    // Changing only the last part of the version changes the signature, so the whole version
    // string takes part in the digest.
    EXPECT_NE(logDigestSignature("abcdefghijklmnop", "V1/V2/V3/V5"),
              logDigestSignature("abcdefghijklmnop", "V1/V2/V3/V4"));
}

TEST(ByteRanges, Table) {
    using K = ByteRange::Kind;
    // One row per Range header: the file size it is parsed against, the expected kind, and the
    // expected first and last byte, both inclusive.
    struct Case {
        std::string header;
        std::int64_t size;
        K kind;
        std::int64_t first, last;
    };
    // Five GiB, so the last two rows need offsets above the 32-bit range.
    const std::int64_t fiveGiB = 5368709120LL;
    // For a size of 1000: an empty header gives Whole 0-999; an open end runs to 999; "-10" takes
    // the last ten bytes, 990-999; a start of 1000 is past the end and unsatisfiable. A reversed
    // range, two ranges, or a unit other than bytes is ignored and served Whole.
    for (const auto& c : std::vector<Case>{
             {"", 1000, K::Whole, 0, 999},
             {"bytes=0-99", 1000, K::Partial, 0, 99},
             {"bytes=100-", 1000, K::Partial, 100, 999},
             {"bytes=999-", 1000, K::Partial, 999, 999},
             {"bytes=500-5000", 1000, K::Partial, 500, 999},  // clamped to the end
             {"bytes=-10", 1000, K::Partial, 990, 999},
             {"bytes=1000-", 1000, K::Unsatisfiable, 1000, 999},
             {"bytes=5-1", 1000, K::Whole, 0, 999},
             {"bytes=0-1,5-6", 1000, K::Whole, 0, 999},
             {"items=0-1", 1000, K::Whole, 0, 999},
             // The development server's first chunk of a large file, and the last one.
             {"bytes=0-1073741824", fiveGiB, K::Partial, 0, 1073741824},
             {"bytes=4294967300-5368709120", fiveGiB, K::Partial, 4294967300LL, fiveGiB - 1},
         }) {
        // The end of 5368709120 in the last row is one past the final byte, so it is clamped to
        // 5368709119, as for 500-5000 against 1000.
        auto r = parseByteRange(c.header, c.size);
        EXPECT_EQ(r.kind, c.kind) << c.header;
        // Unsatisfiable rows compare only the kind; their first and last values are not checked.
        if (r.kind != K::Unsatisfiable) {
            EXPECT_EQ(r.first, c.first) << c.header;
            EXPECT_EQ(r.last, c.last) << c.header;
        }
    }
    // The Content-Range text is "bytes first-last/size", with 64-bit numbers written in full.
    EXPECT_EQ(parseByteRange("bytes=0-1073741824", fiveGiB).contentRange(fiveGiB),
              "bytes 0-1073741824/5368709120");
}

TEST(FieldChecks, IdentityFieldsOfTheClient) {
    struct Case {
        bool (*check)(const std::string&);
        std::string text;
        bool ok;
    };
    // By these cases, a buyer code is two or three upper-case letters; MAC text may be empty, uses
    // upper-case hex split by colons and has at most 17 characters, yet a single pair such as "0A"
    // passes; an IMEI is 14 or 15 digits only.
    for (const auto& c : std::vector<Case>{
             {isBuyerCode, "BX", true},
             {isBuyerCode, "BRX", true},
             {isBuyerCode, "", false},
             {isBuyerCode, "bx", false},
             {isBuyerCode, "BRXX", false},
             {isMacAddressText, "", true},
             {isMacAddressText, "02:00:5E:10:AB:FF", true},
             {isMacAddressText, "0A", true},
             {isMacAddressText, "02:00:5e:10:ab:ff", false},  // lower case
             {isMacAddressText, "02-00-5E-10-AB-FF", false},
             {isMacAddressText, "02:00:5E:10:AB:FF:01", false},  // past 17 characters
             {isMacAddressText, "2:0:5E:10:AB:FF", false},
             {isImei, "35678901234567", true},
             {isImei, "356789012345678", true},
             {isImei, "", false},
             {isImei, "3567890123456789", false},
             {isImei, "35678901234567X", false},
         })
        EXPECT_EQ(c.check(c.text), c.ok) << "\"" << c.text << "\"";
}

TEST(FieldChecks, UpgradeDateIsALocalTimeNotInTheFuture) {
    // A fixed "now" of local noon keeps the result the same whatever the clock of the test
    // machine.
    std::tm noon{};
    noon.tm_year = 2026 - 1900;
    noon.tm_mon = 2;
    noon.tm_mday = 10;
    noon.tm_hour = 12;
    // A value of -1 lets mktime decide on daylight saving time itself, so the local noon stays
    // exact in any zone.
    noon.tm_isdst = -1;
    const std::time_t now = std::mktime(&noon);  // 2026-03-10 12:00:00, local
    // Dates are 14 digits, YYYYMMDDhhmmss, checked as real calendar times. One second short of a
    // day ahead still passes, which covers a client in another zone; two days and a second ahead
    // fails. 2026 is not a leap year, so 29 February is refused.
    for (const auto& [text, ok] : std::vector<std::pair<std::string, bool>>{
             {"20260310120000", true},
             {"19700112000000", true},   // an old date is a date
             {"20260311115959", true},   // within a day ahead: another time zone
             {"20260312120001", false},  // further ahead
             {"20260229120000", false},  // no such day
             {"20261310120000", false},
             {"20260310240000", false},
             {"20260310126000", false},
             {"2026031012000", false},
             {"2026-03-10 12:00", false},
             {"", false},
         })
        EXPECT_EQ(isUpgradeDate(text, now), ok) << text;
}

TEST(FaultTable, ParsingAndUse) {
    std::string error;
    // Refused in turn: an unknown kind, drop_after without bytes, status 42, zero bytes per
    // second, a nonce length of 16, times of 0, and a delay that is missing, zero, or over 600000
    // ms. Each refusal goes through the error pointer.
    EXPECT_FALSE(parseFault({{"fault", "explode"}}, &error));
    EXPECT_FALSE(parseFault({{"fault", "drop_after"}}, &error));  // no byte count
    EXPECT_FALSE(parseFault({{"fault", "status"}, {"status", 42}}, &error));
    EXPECT_FALSE(parseFault({{"fault", "throttle"}, {"bytes_per_second", 0}}, &error));
    EXPECT_FALSE(parseFault({{"fault", "bad_nonce_length"}, {"length", 16}}, &error));
    EXPECT_FALSE(parseFault({{"fault", "no_nonce"}, {"times", 0}}, &error));
    EXPECT_FALSE(parseFault({{"fault", "delay"}}, &error));  // no time
    EXPECT_FALSE(parseFault({{"fault", "delay"}, {"ms", 0}}, &error));
    EXPECT_FALSE(parseFault({{"fault", "delay"}, {"ms", 600001}}, &error));
    const auto delay = parseFault({{"fault", "delay"}, {"ms", 250}}, &error);
    ASSERT_TRUE(delay) << error;
    // An accepted fault keeps its parameter, as its JSON form shows.
    EXPECT_EQ(delay->toJson()["ms"], 250);

    FaultTable table;
    // Scoped to one path and good for two uses.
    table.add(*parseFault(
        {{"path", "/ZUV_DownloadBinary.do"}, {"fault", "ignore_range"}, {"times", 2}}, &error));
    // No path makes this fault apply to every path (listed as "*"), and times of -1 never runs
    // out.
    table.add(*parseFault({{"fault", "status"}, {"status", 500}, {"times", -1}}, &error));
    // The path here has no leading slash, yet it still matches "/ZUV_DownloadBinary.do" below. The
    // fault is also scoped to one binary.
    table.add(*parseFault({{"path", "ZUV_DownloadBinary.do"},
                           {"fault", "drop_after"},
                           {"bytes", 10},
                           {"binary", "P.7z.enc4"}},
                          &error));
    // take both returns the matching faults and uses one run of each. The inform path gets only
    // the endless status fault.
    EXPECT_EQ(table.take("/ZUV_DownloadBinaryInform.do", "").size(), 1u);  // only "*"
    // With no binary named: ignore_range (two runs left, now one) and the endless status fault,
    // but not the fault bound to P.7z.enc4.
    EXPECT_EQ(table.take("/ZUV_DownloadBinary.do", "").size(), 2u);
    // With that binary named, only drop_after comes back. ignore_range is not used up here, as the
    // next two calls show.
    auto scoped = table.take("/ZUV_DownloadBinary.do", "P.7z.enc4");
    ASSERT_EQ(scoped.size(), 1u);
    EXPECT_EQ(scoped[0].kind, "drop_after");
    EXPECT_EQ(table.take("/ZUV_DownloadBinary.do", "").size(), 2u);  // second and last time
    // ignore_range has used its two runs and is gone.
    EXPECT_EQ(table.take("/ZUV_DownloadBinary.do", "").size(), 1u);  // the endless one only
    // drop_after, given no times, is gone after a single use, so only the endless fault is left.
    EXPECT_EQ(table.list().size(), 1u);
}

TEST(Catalog, RefusesBrokenDocuments) {
    auto base = nlohmann::json::parse(R"({
      "models": [{"name": "M1"}],
      "packages": [{"model": "M1", "version": "A/B/C/D"}]})");
    std::string error;
    auto ok = parseCatalog(base, &error);
    ASSERT_TRUE(ok) << error;
    // The binary name is derived from the model and the first part of the version: M1 with A/B/C/D
    // gives M1_HOME_A.7z.enc4. The model path is "/firmware/<model>/".
    EXPECT_EQ(ok->packages[0].binaryName, "M1_HOME_A.7z.enc4");
    EXPECT_EQ(ok->models[0].modelPath, "/firmware/M1/");

    struct Case {
        const char* what;
        std::function<void(nlohmann::json&)> change;
    };
    // Each case breaks the valid base document in a single way, so a refusal can only come from
    // that change.
    for (const auto& c : std::vector<Case>{
             {"three-part version", [](auto& j) { j["packages"][0]["version"] = "A/B/C"; }},
             {"unknown model", [](auto& j) { j["packages"][0]["model"] = "M2"; }},
             {"short logic value",
              [](auto& j) {
                  // A logic option of 1 needs a longer logic value than "short".
                  j["packages"][0]["logic_option"] = "1";
                  j["packages"][0]["logic_value"] = "short";
              }},
             {"sparse without size", [](auto& j) { j["packages"][0]["content"] = "sparse"; }},
             {"bad image kind", [](auto& j) { j["packages"][0]["image"] = "both"; }},
             {"unsafe binary name", [](auto& j) { j["packages"][0]["binary_name"] = "../x"; }},
             {"unknown role",
              [](auto& j) {
                  j["packages"][0]["images"] = {{"kernel", "k"}};
              }},
             {"duplicate binary", [](auto& j) { j["packages"].push_back(j["packages"][0]); }},
             {"no models", [](auto& j) { j.erase("models"); }},
         }) {
        // Each case changes its own copy of the base, so the changes never stack up.
        auto doc = base;
        c.change(doc);
        EXPECT_FALSE(parseCatalog(doc, &error)) << c.what;
    }
}

TEST(Messages, RequestDocumentsAreCheckedElementByElement) {
    std::string error;
    // The true flag adds a Get block; the parser reports it as CmdID "2" asking for
    // LATEST_FW_VERSION. The Put fields keep their order, including the empty one.
    auto doc = parseRequestDocument(test::requestDocument({{"A", "1"}, {"B", ""}}, true), &error);
    ASSERT_TRUE(doc) << error;
    EXPECT_EQ(doc->fieldNames(), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(doc->value("A"), "1");
    EXPECT_TRUE(doc->hasGet);
    EXPECT_EQ(doc->getCmdId, "2");
    EXPECT_EQ(doc->getFields, std::vector<std::string>{"LATEST_FW_VERSION"});

    // Refused in turn: text that is not XML, another root element, the header after the body,
    // protocol version 2.0, a Put without CmdID, and a field value outside a Data element.
    for (const char* bad : {
             "not xml <",
             "<Other/>",
             "<VELAMsg><VELABody/><VELAHdr/></VELAMsg>",
             "<VELAMsg><VELAHdr><ProtoVer>2.0</ProtoVer><SessionID>0</SessionID><MsgID>1</MsgID>"
             "</VELAHdr><VELABody><Put><CmdID>1</CmdID></Put></VELABody></VELAMsg>",
             "<VELAMsg><VELAHdr><ProtoVer>1.0</ProtoVer><SessionID>0</SessionID><MsgID>1</MsgID>"
             "</VELAHdr><VELABody><Put><A><Data>1</Data></A></Put></VELABody></VELAMsg>",
             "<VELAMsg><VELAHdr><ProtoVer>1.0</ProtoVer><SessionID>0</SessionID><MsgID>1</MsgID>"
             "</VELAHdr><VELABody><Put><CmdID>1</CmdID><A>1</A></Put></VELABody></VELAMsg>",
         })
        EXPECT_FALSE(parseRequestDocument(bad, &error)) << bad;
}

TEST(Messages, AnswerPathsAsTheClientReadsThem) {
    // The third Put entry carries a true flag and is written without a Data child. Its value sits
    // directly under SHARING_BINARY, while BINARY_NAME has it under Data.
    std::string xml = answerDocument("200", {{"LATEST_FW_VERSION", "V"}},
                                     {{"BINARY_NAME", "N"}, {"SHARING_BINARY", "1", true}});
    EXPECT_EQ(test::xmlValue(xml, "VELAMsg/VELABody/Results/Status"), "200");
    EXPECT_EQ(test::xmlValue(xml, "VELAMsg/VELABody/Results/LATEST_FW_VERSION/Data"), "V");
    EXPECT_EQ(test::xmlValue(xml, "VELAMsg/VELABody/Put/BINARY_NAME/Data"), "N");
    EXPECT_EQ(test::xmlValue(xml, "VELAMsg/VELABody/Put/SHARING_BINARY"), "1");
    // rfind with position 0 only matches at the start, so the XML declaration must come first.
    EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u);
}

}  // namespace
}  // namespace brx::velasim
