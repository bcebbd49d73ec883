// Inform through the staged plugin against velasim.
#include <gtest/gtest.h>

#include "platform/file_util.h"
#include "vela/common/event_tags.h"
#include "vela/srv/tests/srv_test_support.h"

namespace brx::srvtest {
namespace {

// Each scheme gets a fresh SrvTest, so the simulator's request log and the temporary home start
// empty; the counts of exactly one nonce request and one inform request depend on that.
TEST(SrvInform, HomeImageOverHttpAndHttps) {
    for (Scheme scheme : {Scheme::Http, Scheme::Https}) {
        SrvTest t("inform");
        ASSERT_TRUE(t.startServer(scheme));
        ServerPlugin plugin = t.loadPlugin(ServerSet::Production);
        // The model chooses the catalog package the answer is compared with, and the location id
        // comes back as value1.
        auto r = t.requestInfo(plugin, SrvTest::phone("14200000", "BRX-A100"));
        auto e = r->waitForTerminal();
        ASSERT_TRUE(e);
        ASSERT_EQ(e->tag, VELASERVER_INFO_SUCCESS) << e->value2.dump();
        EXPECT_EQ(e->value1, "14200000");
        ASSERT_TRUE(e->value2.is_object()) << e->value2.dump();
        auto expected = t.package("BRX-A100");
        EXPECT_EQ(e->value2["binary_name"], expected["binary_name"]);
        // The catalog holds the size as a number but the event carries a string, so the expected
        // value is converted: 1048576 becomes "1048576".
        EXPECT_EQ(e->value2["binary_size"],
                  std::to_string(expected["binary_size"].get<long long>()));
        EXPECT_EQ(e->value2["model_path"], expected["model_path"]);
        EXPECT_EQ(e->value2["latest_fw_version"], expected["version"]);
        EXPECT_EQ(e->value2["nonce"].get<std::string>().size(), 16u);
        // The nonce request must come first and happen only once.
        EXPECT_EQ(t.requestsTo("ZUV_DownloadGenerateNonce.do").size(), 1u);
        auto informs = t.requestsTo("ZUV_DownloadBinaryInform.do");
        ASSERT_EQ(informs.size(), 1u);
        EXPECT_EQ(informs[0]["status"], 200);
    }
}

TEST(SrvInform, RefusalByTheServerIsReportedAsItsStatusAndNotStored) {
    SrvTest t("refusal");
    ASSERT_TRUE(t.startServer());
    ServerPlugin plugin = t.loadPlugin(ServerSet::Production);
    // The xml_status fault puts status 400 inside the XML body of the inform answer. The plugin
    // still reports INFO_SUCCESS, but value2 is the status string "400" instead of the package
    // object.
    ASSERT_TRUE(t.sim().setFault(
        {{"path", "ZUV_DownloadBinaryInform.do"}, {"fault", "xml_status"}, {"status", "400"}}));
    auto e = t.requestInfo(plugin, SrvTest::phone("1A", "BRX-A100"))->waitForTerminal();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->tag, VELASERVER_INFO_SUCCESS);
    EXPECT_EQ(e->value2, "400");
    // Nothing was stored for the phone, so a download has no information to work from.
    auto d = t.download(plugin, SrvTest::phone("1A", "BRX-A100"))->waitForTerminal();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->tag, VELASERVER_DOWNLOAD_FAIL);
    // -4 is the download failure code the plugin uses when it has no stored information for the
    // phone.
    EXPECT_EQ(d->value2, -4);
}

// A single server and plugin serve every case. Parameter-only cases carry a null fault, so
// validation is tested without any simulator fault.
TEST(SrvInform, FailureCodes) {
    SrvTest t("codes");
    ASSERT_TRUE(t.startServer(Scheme::Https));
    ServerPlugin plugin = t.loadPlugin(ServerSet::Staging);
    struct Case {
        const char* what;
        nlohmann::json fault;  // null: none
        nlohmann::json params;
        int code;
    };
    auto phone = SrvTest::phone("2B", "BRX-B200");
    // phone() builds a Version of four slash-separated parts; a Version of three parts must give
    // -7.
    auto threeParts = phone;
    threeParts["Version"] = "A/B/C";
    auto noModel = phone;
    // A dictionary without ModelName must give -8, the same code the invalid-blob test expects.
    noModel.erase("ModelName");
    // Faults on the inform endpoint give -2 for an answer that is not XML, -3 for a missing nonce,
    // -5 for a dropped connection and -4 for an HTTP error status. A nonce of 15 characters and a
    // 503 from the nonce endpoint both give -6.
    for (const auto& c : {
             Case{"answer not XML",
                  {{"path", "ZUV_DownloadBinaryInform.do"}, {"fault", "not_xml"}},
                  phone,
                  -2},
             Case{"no nonce in the answer",
                  {{"path", "ZUV_DownloadBinaryInform.do"}, {"fault", "no_nonce"}},
                  phone,
                  -3},
             Case{"connection closed before the answer (after a good nonce)",
                  {{"path", "ZUV_DownloadBinaryInform.do"}, {"fault", "drop_after"}, {"bytes", 0}},
                  phone,
                  -5},
             Case{"HTTP status",
                  {{"path", "ZUV_DownloadBinaryInform.do"}, {"fault", "status"}, {"status", 500}},
                  phone,
                  -4},
             Case{"nonce of 15 characters",
                  {{"path", "ZUV_DownloadGenerateNonce.do"},
                   {"fault", "bad_nonce_length"},
                   {"length", 15}},
                  phone,
                  -6},
             Case{"no nonce at all",
                  {{"path", "ZUV_DownloadGenerateNonce.do"}, {"fault", "status"}, {"status", 503}},
                  phone,
                  -6},
             Case{"version of three parts", nullptr, threeParts, -7},
             Case{"no model name", nullptr, noModel, -8},
         }) {
        // Clearing first keeps one case's fault from carrying into the next case.
        ASSERT_TRUE(t.sim().clearFaults());
        if (!c.fault.is_null()) {
            ASSERT_TRUE(t.sim().setFault(c.fault)) << c.what;
        }
        auto e = t.requestInfo(plugin, c.params)->waitForTerminal();
        ASSERT_TRUE(e) << c.what;
        EXPECT_EQ(e->tag, VELASERVER_INFO_FAIL) << c.what;
        // The location id is reported even when the request fails.
        EXPECT_EQ(e->value1, "2B") << c.what;
        EXPECT_EQ(e->value2, c.code) << c.what;
    }
}

// Neither empty bytes nor plain text decrypts to a parameter dictionary. Each entry point reports
// its own code for this: -8 for info, -5 for download and -3 for send log.
TEST(SrvInform, InvalidParameterBlobsGiveTheInvalidParameterEvents) {
    SrvTest t("blobs");
    ServerPlugin plugin = t.loadPlugin(ServerSet::Production);  // no server: none is reached
    for (const Bytes& junk : {Bytes{}, toBytes("not a parameter blob at all")}) {
        // A new recorder is needed for every call, because waitForTerminal returns the first
        // non-progress event already stored and would hand back the previous call's event.
        auto r = std::make_shared<Recorder>();
        plugin.VelaPluginRequestInfo(r, junk);
        auto e = r->waitForTerminal();
        ASSERT_TRUE(e);
        EXPECT_EQ(e->tag, VELASERVER_INFO_FAIL);
        // No location id could be read, so value1 is either empty or null.
        EXPECT_TRUE(e->value1 == "" || e->value1.is_null());
        EXPECT_EQ(e->value2, -8);

        r = std::make_shared<Recorder>();
        plugin.VelaPluginDownloadBinary(r, junk);
        e = r->waitForTerminal();
        ASSERT_TRUE(e);
        EXPECT_EQ(e->tag, VELASERVER_DOWNLOAD_FAIL);
        EXPECT_EQ(e->value2, -5);

        r = std::make_shared<Recorder>();
        plugin.VelaPluginSendLog(r, junk);
        e = r->waitForTerminal();
        ASSERT_TRUE(e);
        EXPECT_EQ(e->tag, VELASERVER_SENDLOG_FAIL);
        EXPECT_EQ(e->value2, -3);
    }
}

// Both requests start before either wait begins, so they run concurrently on one plugin. Each
// recorder must hold only its own phone's answer.
TEST(SrvInform, TwoPhonesInParallelEachGetTheirOwnAnswer) {
    SrvTest t("parallel");
    ASSERT_TRUE(t.startServer(Scheme::Https));
    ServerPlugin plugin = t.loadPlugin(ServerSet::Development);
    auto a = std::make_shared<Recorder>();
    auto b = std::make_shared<Recorder>();
    plugin.VelaPluginRequestInfo(a, SrvTest::blob(SrvTest::phone("100000", "BRX-A100")));
    plugin.VelaPluginRequestInfo(b, SrvTest::blob(SrvTest::phone("200000", "BRX-B200")));
    auto ea = a->waitForTerminal();
    auto eb = b->waitForTerminal();
    ASSERT_TRUE(ea && eb);
    ASSERT_EQ(ea->tag, VELASERVER_INFO_SUCCESS);
    ASSERT_EQ(eb->tag, VELASERVER_INFO_SUCCESS);
    EXPECT_EQ(ea->value1, "100000");
    EXPECT_EQ(eb->value1, "200000");
    EXPECT_EQ(ea->value2["binary_name"], t.package("BRX-A100")["binary_name"]);
    EXPECT_EQ(eb->value2["binary_name"], t.package("BRX-B200")["binary_name"]);
    // Exactly one event per recorder shows that no answer was delivered twice or to the wrong
    // recorder.
    EXPECT_EQ(a->events().size(), 1u);
    EXPECT_EQ(b->events().size(), 1u);
}

// The catalog cannot serve names that leave their folder, so a small stand-in server answers the
// nonce and inform requests with one.
TEST(SrvInform, UnsafeNamesFromTheServerAreRefused) {
    for (const auto& [field, value] :
         std::vector<std::pair<std::string, std::string>>{{"BINARY_NAME", "../../.bashrc"},
                                                          {"BINARY_NAME", "a/b.bin"},
                                                          {"MODEL_PATH", "/firmware/../../x/"},
                                                          {"DEVICE_PIT_FILE", "/etc/passwd"}}) {
        SrvTest t("unsafe");
        // The override replaces only the named field; the other Put fields keep the server's
        // defaults.
        FakeFirmwareServer server(std::map<std::string, std::string>{{field, value}});
        setenv("BRX_SERVER_BASE_URL", server.url().c_str(), 1);
        ServerPlugin plugin = t.loadPlugin(ServerSet::Production);
        auto e = t.requestInfo(plugin, SrvTest::phone("3C", "BRX-A100"))->waitForTerminal();
        ASSERT_TRUE(e);
        EXPECT_EQ(e->tag, VELASERVER_INFO_FAIL) << field << "=" << value;
        // A refused name gives -2, the same code as an answer that is not XML.
        EXPECT_EQ(e->value2, -2) << field << "=" << value;
    }
}

}  // namespace
}  // namespace brx::srvtest
