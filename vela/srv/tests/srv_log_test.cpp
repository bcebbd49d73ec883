// Download log upload through the staged plugin against velasim.
#include <gtest/gtest.h>

#include "vela/common/event_tags.h"
#include "vela/srv/tests/srv_test_support.h"

namespace brx::srvtest {
namespace {

// Thirteen log fields. Version and LatestVersion have four slash-separated parts, and there is no
// IMEI key; the first log test relies on that to see EUTIMEI.
nlohmann::json logParams() {
    return {{"LocationId", "1A"},         {"ModelName", "BRX-A100"}, {"Version", "A/B/C/D"},
            {"LatestVersion", "E/F/G/H"}, {"BuyerCode", "BRX"},      {"LocalCode", "BRX"},
            {"UpgradeMode", "1"},         {"WrenVersion", "3.0"},    {"KiteVersion", "4.0"},
            {"ResultCode", "0"},          {"WebDownloadTime", "12"}, {"UpdateDownloadTime", "34"},
            {"TotalDownloadTime", "46"}};
}

TEST(SrvSendLog, AcceptedByTheServerWhichChecksTheDigest) {
    SrvTest t("log");
    ASSERT_TRUE(t.startServer(Scheme::Https));
    // The true argument writes the binary-test-mode flag file, which is what makes LOG_ACCESS_MODE
    // "1".
    ServerPlugin plugin = t.loadPlugin(ServerSet::Production, true);
    auto e = t.sendLog(plugin, logParams())->waitForTerminal();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->tag, VELASERVER_SENDLOG_SUCCESS);
    EXPECT_EQ(e->value1, "1A");
    // On success value1 echoes LocationId and value2 is an empty string.
    EXPECT_EQ(e->value2, "");
    auto logs = t.sim().logs();
    ASSERT_TRUE(logs);
    ASSERT_EQ(logs->size(), 1u);
    const auto& log = (*logs)[0];
    // rfind with position 0 checks for a prefix: the header must begin with the ZUV nonce scheme.
    EXPECT_EQ(log["authorization"].get<std::string>().rfind("ZUV nonce=\"", 0), 0u);
    EXPECT_NE(log["body"].get<std::string>().find("<LOG_IMEI_NUMBER>"), std::string::npos);
    EXPECT_NE(log["body"].get<std::string>().find("EUTIMEI"), std::string::npos)
        << "a missing IMEI is sent as EUTIMEI";
    EXPECT_EQ(log["fields"]["LOG_ACCESS_MODE"], "1") << "binary test mode";
    EXPECT_EQ(log["fields"]["LOG_IMEI_NUMBER"], "EUTIMEI");
    EXPECT_EQ(log["fields"]["LOG_RESULT_CODE"], "0");
}

// All three sends share one plugin, so the fault set for the second send is still active for the
// third until it is replaced.
TEST(SrvSendLog, MissingValuesAndServerFailures) {
    SrvTest t("logfail");
    ASSERT_TRUE(t.startServer());
    ServerPlugin plugin = t.loadPlugin(ServerSet::Staging);
    auto noResult = logParams();
    noResult.erase("ResultCode");
    // Without ResultCode the plugin fails with -3 before any traffic, as the empty request list
    // confirms.
    auto e = t.sendLog(plugin, noResult)->waitForTerminal();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->tag, VELASERVER_SENDLOG_FAIL);
    EXPECT_EQ(e->value2, -3);
    EXPECT_TRUE(t.requestsTo("ZUV_DownloadLog.do").empty()) << "no traffic";

    ASSERT_TRUE(
        t.sim().setFault({{"path", "ZUV_DownloadLog.do"}, {"fault", "status"}, {"status", 500}}));
    e = t.sendLog(plugin, logParams())->waitForTerminal();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->tag, VELASERVER_SENDLOG_FAIL);
    // An HTTP 500 status gives -1.
    EXPECT_EQ(e->value2, -1);

    // Any 200 answer counts, whatever its body says.
    ASSERT_TRUE(t.sim().setFault(
        {{"path", "ZUV_DownloadLog.do"}, {"fault", "xml_status"}, {"status", "500"}}));
    e = t.sendLog(plugin, logParams())->waitForTerminal();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->tag, VELASERVER_SENDLOG_SUCCESS);
}

}  // namespace
}  // namespace brx::srvtest
