/*
 * Tests the request builders and the XPath value lookup, all through pugixml. Built documents are
 * parsed back and their element order and texts checked, and a fixed answer document is queried
 * case by case. The interface-table test depends on the host's network, so it checks relations
 * between the table's parts rather than fixed values.
 */
#include <gtest/gtest.h>

#include "common/xml/vela_xml_create.h"
#include "common/xml/vela_xml_document.h"
#include "common/xml/vela_xml_parser.h"

namespace brx {
namespace {

// Element names only, in document order; text, comments and other node kinds are skipped.
std::vector<std::string> childNames(const pugi::xml_node& node) {
    std::vector<std::string> names;
    for (auto child : node.children())
        if (child.type() == pugi::node_element) names.push_back(child.name());
    return names;
}

TEST(VelaXmlCreate, VersionQueryHoldsPutWithThreeValuesAndAnEmptyGet) {
    VELAXMLCreate create;
    Bytes xml = create.ZUV_DownloadApplicationInform("KITE", "1.2.3", "2");
    std::string text = toString(xml);
    // rfind from position 0 matches only when the declaration is the very first text.
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u) << text;
    // A newline followed by four blanks before VELAHdr shows one level of indentation.
    EXPECT_NE(text.find("\n    <VELAHdr>"), std::string::npos) << "pretty-printed";

    auto doc = xml::parseXml(xml);
    ASSERT_TRUE(doc);
    auto msg = doc->child("VELAMsg");
    EXPECT_EQ(childNames(msg), (std::vector<std::string>{"VELAHdr", "VELABody"}));
    EXPECT_EQ(childNames(msg.child("VELAHdr")),
              (std::vector<std::string>{"ProtoVer", "SessionID", "MsgID"}));
    EXPECT_EQ(xml::getXmlValue(*doc, "VELAMsg/VELAHdr/ProtoVer"), "1.0");
    EXPECT_EQ(xml::getXmlValue(*doc, "VELAMsg/VELAHdr/SessionID"), "0");
    EXPECT_EQ(xml::getXmlValue(*doc, "VELAMsg/VELAHdr/MsgID"), "1");
    auto body = msg.child("VELABody");
    EXPECT_EQ(childNames(body), (std::vector<std::string>{"Put", "Get"}));
    EXPECT_EQ(childNames(body.child("Put")),
              (std::vector<std::string>{"CmdID", "ZUV_SW_TYPE", "ZUV_SW_VERSION", "ACCESS_MODE"}));
    EXPECT_EQ(xml::getXmlValue(*doc, "VELAMsg/VELABody/Put/CmdID"), "1");
    EXPECT_EQ(xml::getXmlValue(*doc, "VELAMsg/VELABody/Put/ZUV_SW_TYPE/Data"), "KITE");
    EXPECT_EQ(xml::getXmlValue(*doc, "VELAMsg/VELABody/Put/ZUV_SW_VERSION/Data"), "1.2.3");
    EXPECT_EQ(xml::getXmlValue(*doc, "VELAMsg/VELABody/Put/ACCESS_MODE/Data"), "2");
    EXPECT_EQ(childNames(body.child("Get")),
              (std::vector<std::string>{"CmdID", "VELA_APP_LATEST_FW_VERSION"}));
    EXPECT_EQ(xml::getXmlValue(*doc, "VELAMsg/VELABody/Get/CmdID"), "2");
    auto latest = body.child("Get").child("VELA_APP_LATEST_FW_VERSION");
    // The element is written with no child, so when parsed back it has none.
    EXPECT_TRUE(latest.first_child().empty()) << "empty element";
}

TEST(VelaXmlCreate, DownloadStartHasPackageNameAndNoGet) {
    VELAXMLCreate create;
    auto doc = xml::parseXml(create.ZUV_DownloadApplicationInit("WREN", "2.0", "Wren_2.0.zip"));
    ASSERT_TRUE(doc);
    auto body = doc->child("VELAMsg").child("VELABody");
    EXPECT_EQ(childNames(body), (std::vector<std::string>{"Put"}));
    EXPECT_EQ(
        childNames(body.child("Put")),
        (std::vector<std::string>{"CmdID", "ZUV_SW_TYPE", "ZUV_SW_VERSION", "ZUV_SW_PKG_NAME"}));
    EXPECT_EQ(xml::getXmlValue(*doc, "VELAMsg/VELABody/Put/ZUV_SW_PKG_NAME/Data"), "Wren_2.0.zip");
}

TEST(VelaXmlCreate, EmptyValuesGiveEmptyDataAndTextIsEscaped) {
    VELAXMLCreate create;
    // Markup characters in a value must survive escaping and parsing, and the empty version must
    // come back as an empty string rather than as no value.
    Bytes xml = create.ZUV_DownloadApplicationInform("A<&>\"B", "", "1");
    auto doc = xml::parseXml(xml);
    ASSERT_TRUE(doc);
    EXPECT_EQ(xml::getXmlValue(*doc, "VELAMsg/VELABody/Put/ZUV_SW_TYPE/Data"), "A<&>\"B");
    EXPECT_EQ(xml::getXmlValue(*doc, "VELAMsg/VELABody/Put/ZUV_SW_VERSION/Data"), "");
}

TEST(VelaXmlCreate, InterfaceTableHoldsNoLoopbackAndFallsBack) {
    VELAXMLCreate create;
    // The constructor fills the table from the host, so only bounds and consistency are checked:
    // at most kMaxAddresses entries and one address text per interface name.
    EXPECT_LE(create.nextAddr(), VELAXMLCreate::kMaxAddresses);
    EXPECT_EQ(create.ip_names().size(), static_cast<size_t>(create.nextAddr()));
    EXPECT_TRUE(create.hw_addrs().empty());
    // No 127.x address may appear, and the names below must be neither loopback nor carry an alias
    // suffix.
    for (const auto& ip : create.ip_names()) EXPECT_NE(ip.rfind("127.", 0), 0u) << ip;
    for (const auto& name : create.if_names()) {
        EXPECT_NE(name, "lo");
        EXPECT_EQ(name.find(':'), std::string::npos);
    }
    // An empty table falls back to the fixed text; otherwise the first interface's address is
    // given.
    if (create.nextAddr() == 0)
        EXPECT_EQ(create.getIPAddress(), "127.0.0.0");
    else
        EXPECT_EQ(create.getIPAddress(), create.ip_names().front());
}

// Holds both PUT and Put branches, to show that names match case-sensitively, and an element
// mixing text with a child element.
const char* kAnswer = R"(<?xml version="1.0" encoding="UTF-8"?>
<VELAMsg><VELAHdr><ProtoVer>1.0</ProtoVer></VELAHdr>
<VELABody>
  <Results><Status>200</Status><ZUV_APP_LATEST_VERSION><Data>3.1</Data></ZUV_APP_LATEST_VERSION></Results>
  <PUT><ZUV_APP_PKG_NAME>Kite_3.1.zip</ZUV_APP_PKG_NAME></PUT>
  <Put><FEATURE_KSK><SUPPORT><Data>1</Data></SUPPORT><KSK_URL><Data>http://x/y</Data></KSK_URL></FEATURE_KSK>
       <SHARING_BINARY>a<b>c</b>d</SHARING_BINARY></Put>
</VELABody></VELAMsg>)";

TEST(VelaXmlParser, QueriesByPath) {
    struct Case {
        const char* path;
        std::optional<std::string> expected;
    };
    const Bytes answer = toBytes(kAnswer);
    // For SHARING_BINARY, "a", the child's "c" and "d" are joined in document order; the
    // FEATURE_KITE path names no element and so gives no value.
    for (const auto& c : {
             Case{"VELAMsg/VELABody/Results/Status", "200"},
             Case{"VELAMsg/VELABody/Results/ZUV_APP_LATEST_VERSION/Data", "3.1"},
             Case{"VELAMsg/VELABody/PUT/ZUV_APP_PKG_NAME", "Kite_3.1.zip"},
             Case{"VELAMsg/VELABody/Put/ZUV_APP_PKG_NAME", std::nullopt},  // case-sensitive
             Case{"VELAMsg/VELABody/Put/FEATURE_KSK/SUPPORT/Data", "1"},
             Case{"VELAMsg/VELABody/Put/FEATURE_KSK/KSK_URL/Data", "http://x/y"},
             Case{"VELAMsg/VELABody/Put/FEATURE_KITE/SUPPORT/Data", std::nullopt},
             Case{"VELAMsg/VELABody/Put/SHARING_BINARY", "acd"},  // whole text content
             Case{"VELAMsg/VELABody/Put/[", std::nullopt},        // malformed expression
         }) {
        EXPECT_EQ(VELAXMLParser::queryXML(answer, c.path), c.expected) << c.path;
    }
}

TEST(VelaXmlParser, BytesThatAreNotXmlGiveNoValue) {
    // Broken markup, empty input and a document missing its closing tag all fail to parse, so any
    // key gives no value.
    EXPECT_EQ(VELAXMLParser::queryXML(toBytes("not xml <"), "VELAMsg"), std::nullopt);
    EXPECT_EQ(VELAXMLParser::queryXML({}, "VELAMsg"), std::nullopt);
    EXPECT_EQ(VELAXMLParser::queryXML(toBytes("<a><b>1</b>"), "a/b"), std::nullopt);
}

}  // namespace
}  // namespace brx
