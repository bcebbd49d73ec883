// The agent's device list and model-information services.
#include <fstream>

#include "common/registry/model_name_xml.h"
#include "platform/file_util.h"
#include "tools/velasim/src/catalog.h"
#include "tools/velasim/src/simulator.h"
#include "tools/velasim/tests/sim_test_base.h"

namespace brx::velasim::test {
namespace {

// This fixture adds nothing to SimTest; the tests use its base() address and its sim_ handle.
class AgentServices : public SimTest {};

TEST_F(AgentServices, DeviceListGivesEachModelItsDisplayName) {
    auto answer = get(base(), "device/list", {});
    ASSERT_EQ(answer.status, 200);
    // The agent stores the text as "ModelName.xml"; the registry reads display names from it.
    const std::string file = ::testing::TempDir() + "/velasim-ModelName.xml";
    ASSERT_TRUE(writeFileAtomically(file, Bytes(answer.body.begin(), answer.body.end())));
    EXPECT_EQ(deviceModelFullName(file, "BRX-A100"), "Brellix BRX-A100 (BRX-A100)");
    EXPECT_EQ(deviceModelFullName(file, "BRX-B200"), "Brellix BRX-B200 (BRX-B200)");
    // A model missing from the list falls back to its bare name.
    EXPECT_EQ(deviceModelFullName(file, "BRX-Z999"), "BRX-Z999");
}

TEST_F(AgentServices, ModelInformationAnswersFeaturesOrStatus404) {
    auto known = get(base(), "device/data?name=BRX-A100", {});
    ASSERT_EQ(known.status, 200);
    const std::string put = "VELAMsg/VELABody/Put/";
    // A known model gets HTTP 200 with document Status 200, and its KSK feature is FALSE with an
    // empty URL.
    EXPECT_EQ(xmlValue(known.body, "VELAMsg/VELABody/Results/Status"), "200");
    EXPECT_EQ(xmlValue(known.body, put + "FEATURE_KITE/SUPPORT/Data"), "TRUE");
    EXPECT_EQ(xmlValue(known.body, put + "FEATURE_WREN/SUPPORT/Data"), "TRUE");
    EXPECT_EQ(xmlValue(known.body, put + "FEATURE_DRIVER/SUPPORT/Data"), "TRUE");
    EXPECT_EQ(xmlValue(known.body, put + "FEATURE_KSK/SUPPORT/Data"), "FALSE");
    EXPECT_EQ(xmlValue(known.body, put + "FEATURE_KSK/KSK_URL/Data"), "");

    auto unknown = get(base(), "device/data?name=BRX-Z999", {});
    // An unknown model still gets HTTP 200; only the document Status says 404, and its feature
    // values are empty.
    ASSERT_EQ(unknown.status, 200);
    EXPECT_EQ(xmlValue(unknown.body, "VELAMsg/VELABody/Results/Status"), "404");
    EXPECT_EQ(xmlValue(unknown.body, put + "FEATURE_KITE/SUPPORT/Data"), "");
}

TEST_F(AgentServices, MalformedRequestsAreRefused) {
    const char* cases[] = {
        "device/list?model=BRX-A100",               // the list takes no query
        "device/data",                              // no name
        "device/data?name=",                        // an empty name
        "device/data?name=BRX-A100&name=BRX-B200",  // two names
        "device/data?name=BRX-A100&os=mac",         // something else as well
    };
    // Each malformed query must be refused with 400 and carry an X-Velasim-Error header.
    for (const char* path : cases) {
        auto answer = get(base(), path, {});
        EXPECT_EQ(answer.status, 400) << path;
        EXPECT_TRUE(answer.has("x-velasim-error")) << path;
    }
    HttpRequest post;
    post.method = "POST";
    post.url = base() + "/device/list";
    // A POST to the list path must not succeed; the exact status is left to the server library.
    EXPECT_NE(httpCall(post).status, 200);
}

TEST_F(AgentServices, FaultsApplyToTheServices) {
    ASSERT_TRUE(sim_->setFault({{"path", "device/list"}, {"fault", "status"}, {"status", 503}}));
    EXPECT_EQ(get(base(), "device/list", {}).status, 503);
    // A status fault applies to one request only, so the second request gets the normal answer.
    EXPECT_EQ(get(base(), "device/list", {}).status, 200);  // once only
    ASSERT_TRUE(sim_->setFault({{"path", "device/data"}, {"fault", "not_xml"}}));
    auto garbled = get(base(), "device/data?name=BRX-A100", {});
    EXPECT_EQ(garbled.status, 200);
    // With not_xml the HTTP status stays 200, but no Status can be read from the body.
    EXPECT_EQ(xmlValue(garbled.body, "VELAMsg/VELABody/Results/Status"), "");
    ASSERT_TRUE(
        sim_->setFault({{"path", "device/data"}, {"fault", "xml_status"}, {"status", "500"}}));
    auto refused = get(base(), "device/data?name=BRX-A100", {});
    // xml_status sets the document's Status to the given text.
    EXPECT_EQ(xmlValue(refused.body, "VELAMsg/VELABody/Results/Status"), "500");
}

TEST(AgentCatalog, ModelEntriesConfigureTheServices) {
    std::string error;
    // BRX-K1 overrides its display name and features, and BRX-K2 is kept out of the device list.
    auto catalog = parseCatalog(nlohmann::json::parse(R"({"models": [
        {"name": "BRX-K1", "display_name": "Kestrel", "features": {"kite": "FALSE",
         "ksk": "TRUE", "ksk_url": "https://ksk.example/get"}},
        {"name": "BRX-K2", "in_device_list": false}], "packages": []})"),
                                &error);
    ASSERT_TRUE(catalog) << error;
    const std::string list = deviceListDocument(*catalog);
    EXPECT_NE(list.find("<DisplayName>Kestrel</DisplayName>"), std::string::npos) << list;
    // A model with in_device_list false does not appear anywhere in the list.
    EXPECT_EQ(list.find("BRX-K2"), std::string::npos) << list;
    const std::string info = modelInfoDocument(catalog->findModel("BRX-K1"));
    EXPECT_EQ(xmlValue(info, "VELAMsg/VELABody/Put/FEATURE_KITE/SUPPORT/Data"), "FALSE");
    EXPECT_EQ(xmlValue(info, "VELAMsg/VELABody/Put/FEATURE_KSK/SUPPORT/Data"), "TRUE");
    EXPECT_EQ(xmlValue(info, "VELAMsg/VELABody/Put/FEATURE_KSK/KSK_URL/Data"),
              "https://ksk.example/get");

    // Each model is invalid for one reason: features is not an object, a feature value is not a
    // string, the feature name is unknown, in_device_list is not a boolean, or display_name is not
    // a string.
    const char* bad[] = {
        R"({"name": "M", "features": "TRUE"})",
        R"({"name": "M", "features": {"kite": true}})",
        R"({"name": "M", "features": {"printer": "TRUE"}})",
        R"({"name": "M", "in_device_list": "no"})",
        R"({"name": "M", "display_name": 3})",
    };
    for (const char* model : bad) {
        auto doc =
            nlohmann::json::parse(std::string(R"({"packages": [], "models": [)") + model + "]}");
        EXPECT_FALSE(parseCatalog(doc, &error)) << model;
    }
}

}  // namespace
}  // namespace brx::velasim::test
