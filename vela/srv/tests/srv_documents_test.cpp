// Request documents, answer reading and the names check of the server plugin.
#include <gtest/gtest.h>

#include "common/xml/vela_xml_document.h"
#include "vela/common/request_security.h"
#include "vela/srv/inform_result.h"
#include "vela/srv/request_documents.h"

namespace brx {
namespace {

// A fixed nonce lets the tests recompute LOGIC_CHECK values with makeLogicCheckWithKey.
const std::string kNonce = "0123456789abcdef";
// Its fields show up as ZUV_SW_VERSION, ACCESS_MODE, SECURITY_IP_ADDRESS and SECURITY_MAC_ADR in
// the checks below.
const ClientInfo kClient{"1.0.0", "2", "192.0.2.7", "02:00:00:00:00:01"};

// Element names under VELAMsg/VELABody/Put in document order, so the tests check the order of the
// fields as well as their set.
std::vector<std::string> putNames(const pugi::xml_document& doc) {
    std::vector<std::string> names;
    for (auto child : doc.child("VELAMsg").child("VELABody").child("Put").children())
        names.push_back(child.name());
    return names;
}

std::string value(const pugi::xml_document& doc, const std::string& field) {
    return xml::getXmlValue(doc, "VELAMsg/VELABody/Put/" + field + "/Data").value_or("<none>");
}

TEST(InformRequest, FourPartVersionFillsThePartFields) {
    auto bytes = createBinaryInformRequest("SM-X100", "A/B/C/D", "BUY", "BRX", "35123", true,
                                           kNonce, kClient);
    ASSERT_TRUE(bytes);
    auto doc = xml::parseXml(*bytes);
    ASSERT_TRUE(doc);
    // The full list, in order: any field added, dropped or moved fails here.
    EXPECT_EQ(
        putNames(*doc),
        (std::vector<std::string>{
            "CmdID", "ZUV_SW_TYPE", "ZUV_SW_VERSION", "DEVICE_FW_VERSION", "DEVICE_MODEL_NAME",
            "ACCESS_MODE", "DEVICE_BUYER_CODE", "DEVICE_LOCAL_CODE", "DEVICE_PDA_CODE1_VERSION",
            "DEVICE_CSC_CODE2_VERSION", "DEVICE_PHONE_FONT_VERSION", "DEVICE_CONTENTS_DATA_VERSION",
            "REPAIR_SUPPORT", "SECURITY_IP_ADDRESS", "BINARY_NATURE", "SECURITY_MAC_ADR",
            "DEVICE_IMEI_PUSH", "LOGIC_CHECK"}));
    EXPECT_EQ(value(*doc, "ZUV_SW_TYPE"), "MAC VSM");
    EXPECT_EQ(value(*doc, "ZUV_SW_VERSION"), "1.0.0");
    EXPECT_EQ(value(*doc, "DEVICE_FW_VERSION"), "A/B/C/D");
    EXPECT_EQ(value(*doc, "ACCESS_MODE"), "2");
    // The four parts of the version, split at '/', fill these four fields in order.
    EXPECT_EQ(value(*doc, "DEVICE_PDA_CODE1_VERSION"), "A");
    EXPECT_EQ(value(*doc, "DEVICE_CSC_CODE2_VERSION"), "B");
    EXPECT_EQ(value(*doc, "DEVICE_PHONE_FONT_VERSION"), "C");
    EXPECT_EQ(value(*doc, "DEVICE_CONTENTS_DATA_VERSION"), "D");
    EXPECT_EQ(value(*doc, "REPAIR_SUPPORT"), "0");
    EXPECT_EQ(value(*doc, "SECURITY_IP_ADDRESS"), "192.0.2.7");
    // factoryBinary true gives BINARY_NATURE 1, and REPAIR_SUPPORT stays 0 because a version was
    // given.
    EXPECT_EQ(value(*doc, "BINARY_NATURE"), "1");
    EXPECT_EQ(value(*doc, "SECURITY_MAC_ADR"), "02:00:00:00:00:01");
    EXPECT_EQ(value(*doc, "DEVICE_IMEI_PUSH"), "35123");
    EXPECT_EQ(value(*doc, "LOGIC_CHECK"), makeLogicCheckWithKey("A/B/C/D", kNonce));
    EXPECT_EQ(xml::getXmlValue(*doc, "VELAMsg/VELABody/Get/CmdID"), "2");
    // The Get section has CmdID 2 and asks for the latest version through an empty element.
    auto latest = doc->select_node("VELAMsg/VELABody/Get/LATEST_FW_VERSION").node();
    ASSERT_TRUE(latest);
    EXPECT_TRUE(latest.first_child().empty());
}

TEST(InformRequest, EmptyVersionAsksForRepairWithARandomVersion) {
    auto bytes = createBinaryInformRequest("SM-X100", "", "", "BRX", "", false, kNonce, kClient);
    ASSERT_TRUE(bytes);
    auto doc = xml::parseXml(*bytes);
    std::string fw = value(*doc, "DEVICE_FW_VERSION");
    // With no version, 16 uppercase hexadecimal digits are sent in its place.
    ASSERT_EQ(fw.size(), 16u);
    EXPECT_EQ(fw.find_first_not_of("0123456789ABCDEF"), std::string::npos) << fw;
    EXPECT_EQ(value(*doc, "REPAIR_SUPPORT"), "1");
    EXPECT_EQ(value(*doc, "BINARY_NATURE"), "0");
    // The part fields stay empty, as there is nothing to split.
    EXPECT_EQ(value(*doc, "DEVICE_PDA_CODE1_VERSION"), "");
    EXPECT_EQ(value(*doc, "DEVICE_IMEI_PUSH"), "") << "an empty IMEI is sent empty";
    // The logic check is computed over the generated version, so the expected value has to use the
    // version read back from the document.
    EXPECT_EQ(value(*doc, "LOGIC_CHECK"), makeLogicCheckWithKey(fw, kNonce));
}

TEST(InformRequest, VersionWithoutFourPartsGivesNoRequest) {
    // Anything other than exactly four parts gives no request at all, whether the parts are too
    // few, too many, or not separated.
    for (const char* version : {"A/B/C", "A/B/C/D/E", "ABCD"})
        EXPECT_FALSE(createBinaryInformRequest("M", version, "", "BRX", "", false, kNonce, kClient))
            << version;
}

TEST(InitRequest, FieldsInOrderWithFileNameLogicCheck) {
    auto doc = xml::parseXml(
        createBinaryInitRequest("TYPE1", "V2/V2/V2/V2", "ABC.zip.enc4", "BRX", kNonce));
    ASSERT_TRUE(doc);
    EXPECT_EQ(putNames(*doc),
              (std::vector<std::string>{"CmdID", "DEVICE_MODEL_TYPE", "DEVICE_LOCAL_CODE",
                                        "BINARY_VERSION", "BINARY_FILE_NAME",
                                        "BINARY_DEVICE_LOCAL_CODE", "LOGIC_CHECK"}));
    EXPECT_EQ(value(*doc, "BINARY_FILE_NAME"), "ABC.zip.enc4");
    EXPECT_EQ(value(*doc, "BINARY_DEVICE_LOCAL_CODE"), "BRX");
    // The init logic check is keyed on the file name up to its first dot: "ABC.zip.enc4" gives
    // "ABC".
    EXPECT_EQ(value(*doc, "LOGIC_CHECK"), makeLogicCheckWithKey("ABC", kNonce));
    // Unlike the inform request, init has no Get section.
    EXPECT_FALSE(doc->select_node("VELAMsg/VELABody/Get"));
}

TEST(DownloadLogRequest, AppVersionListAndImeiPlaceholder) {
    // Only the required fields are set; the others stay empty.
    DownloadLogFields f;
    f.modelName = "SM-X100";
    f.latestVersion = "L";
    f.wrenVersion = "3.0";
    f.kiteVersion = "4.0";
    f.resultCode = "0";
    auto doc = xml::parseXml(createDownloadLogRequest(f, "1.0.0", "20260102030405"));
    ASSERT_TRUE(doc);
    EXPECT_EQ(putNames(*doc).size(), 15u);
    // An empty IMEI is sent here as the fixed text EUTIMEI, while the inform request sends it
    // empty.
    EXPECT_EQ(value(*doc, "LOG_IMEI_NUMBER"), "EUTIMEI");
    EXPECT_EQ(value(*doc, "LOG_UPGRADE_DATE"), "20260102030405");
    std::vector<std::string> appVersion;
    // LOG_APP_VERSION holds alternating Name and Ver children, four pairs in all. The first pair's
    // version is empty and the last one carries the plugin version passed in.
    for (auto child :
         doc->select_node("VELAMsg/VELABody/Put/LOG_APP_VERSION/Data").node().children())
        appVersion.push_back(std::string(child.name()) + "=" + child.text().get());
    EXPECT_EQ(appVersion,
              (std::vector<std::string>{"Name=MAC ZUV", "Ver=", "Name=WREN", "Ver=3.0", "Name=KITE",
                                        "Ver=4.0", "Name=VSM", "Ver=1.0.0"}));
}

TEST(DownloadLogRequest, UpgradeDateIsLocalTime) {
    // With TZ set to UTC, local time equals UTC, so the fixed seconds value formats to a known
    // 14-digit string from year to second.
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(formatUpgradeDate(1767323045.0), "20260102030405");
}

TEST(InformResult, EveryKeyPresentAndWholeTextKeys) {
    auto doc = xml::parseXml(std::string(R"(<VELAMsg><VELABody>
      <Results><Status>200</Status><LATEST_FW_VERSION><Data>L1/L2/L3/L4</Data></LATEST_FW_VERSION></Results>
      <Put><BINARY_NAME><Data>fw.zip.enc4</Data></BINARY_NAME>
           <BINARY_BYTE_SIZE><Data>12345</Data></BINARY_BYTE_SIZE>
           <SHARING_BINARY>1</SHARING_BINARY></Put></VELABody></VELAMsg>)"));
    ASSERT_TRUE(doc);
    auto result = informResultFromAnswer(*doc, "NONCE123");
    // Every key of the result is always present, 27 in all, and fields missing from the answer
    // come out as empty strings.
    EXPECT_EQ(result.size(), 27u);
    EXPECT_EQ(result["latest_fw_version"], "L1/L2/L3/L4");
    EXPECT_EQ(result["binary_name"], "fw.zip.enc4");
    EXPECT_EQ(result["binary_size"], "12345");
    // SHARING_BINARY has no Data child, so it is taken from the element's whole text, and it keeps
    // its upper-case key.
    EXPECT_EQ(result["SHARING_BINARY"], "1");
    EXPECT_EQ(result["model_path"], "");
    EXPECT_EQ(result["device_pit_file"], "");
    // The nonce passed in is stored with the result.
    EXPECT_EQ(result["nonce"], "NONCE123");
}

TEST(InformResult, NamesThatLeaveTheirFolderAreFound) {
    struct Case {
        const char* key;
        std::string value;
        bool safe;
    };
    // From these cases: a file name may hold no '/', no ".." and no control character, and an
    // absolute path is refused. model_path may contain slashes, with or without a leading one, and
    // may be empty, but it may hold no ".." segment and no control character.
    for (const auto& c :
         {Case{"binary_name", "fw.zip.enc4", true}, Case{"binary_name", "../fw.zip", false},
          Case{"binary_name", "a/b", false}, Case{"binary_name", "..", false},
          Case{"binary_name", std::string("a\nb"), false},
          Case{"device_pit_file", "/etc/passwd", false},
          Case{"DEVICE_CSC_HOME_FILE", "HOME.tar.md5", true},
          Case{"model_path", "/MODELS/SM-X100/", true}, Case{"model_path", "MODELS/SM-X100/", true},
          Case{"model_path", "/MODELS/../../x/", false},
          Case{"model_path", std::string("/M\x01/"), false}, Case{"model_path", "", true}}) {
        // The result starts with a safe binary_name, so the only key that can be reported is the
        // one the case sets.
        nlohmann::json result = {{"binary_name", "ok.bin"}};
        result[c.key] = c.value;
        // An empty string means nothing unsafe was found; otherwise the first unsafe key is
        // returned.
        EXPECT_EQ(unsafeNameInInformResult(result), c.safe ? "" : c.key) << c.key << " " << c.value;
    }
}

}  // namespace
}  // namespace brx
