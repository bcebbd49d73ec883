// Each injected fault does what it says, for as many requests as it says.
#include <curl/curl.h>
#include <pugixml.hpp>

#include <signal.h>

#include <fstream>

#include "platform/file_util.h"
#include "tools/velasim/tests/sim_test_base.h"

namespace brx::velasim::test {
namespace {

// Faults are set on the simulator shared through SimTest. Each test sets its own faults and relies
// on them being used up or cleared before the next request that should succeed.
class Faults : public SimTest {
  protected:
    // The file name is taken from the package description returned by package("BRX-A100", true)
    // rather than written out here.
    static std::string downloadQuery() {
        return "ZUV_DownloadBinary.do?file=" +
               package("BRX-A100", true)["binary_name"].get<std::string>();
    }
    // Every download sends the X-SInitial-key header. A Range header is added only for a non-empty
    // range, so download() with no argument asks for the whole file.
    static HttpAnswer download(const std::string& range = "") {
        std::vector<std::string> headers = {"X-SInitial-key: tamber"};
        if (!range.empty()) headers.push_back("Range: " + range);
        return get(base(), downloadQuery(), headers);
    }
    // Returns whether the simulator accepted the fault. Below, an unknown fault name and
    // drop_after without "bytes" both make it return false.
    bool set(const nlohmann::json& fault) { return sim_->setFault(fault); }
};

TEST_F(Faults, DropAfterClosesTheConnectionMidBody) {
    // With 1000 bytes the connection is closed after 1000 body bytes. libcurl receives less than
    // the response announced and reports CURLE_PARTIAL_FILE.
    ASSERT_TRUE(set({{"path", "ZUV_DownloadBinary.do"}, {"fault", "drop_after"}, {"bytes", 1000}}));
    auto dropped = download("bytes=16-");
    EXPECT_EQ(dropped.status, 206);
    EXPECT_EQ(dropped.curlCode, CURLE_PARTIAL_FILE);
    EXPECT_EQ(dropped.body.size(), 1000u);
    auto next = download("bytes=16-");  // "times" defaulted to 1
    EXPECT_EQ(next.curlCode, CURLE_OK);
    // The full range after skipping 16 bytes: for a 20000-byte binary, 19984 body bytes plus 16
    // equals 20000.
    EXPECT_EQ(next.body.size() + 16, package("BRX-A100", true)["binary_size"].get<size_t>());
    // Over HTTPS as well.
    ASSERT_TRUE(set({{"path", "ZUV_DownloadBinary.do"}, {"fault", "drop_after"}, {"bytes", 0}}));
    // With 0 bytes the connection is closed before any body arrives. The request must trust the
    // simulator's CA through caPath, or the TLS handshake itself would fail for another reason.
    HttpRequest r;
    r.url = sim_->httpsUrl() + "/" + downloadQuery();
    r.headers = {"X-SInitial-key: tamber"};
    r.caPath = sim_->caPath();
    auto tls = httpCall(r);
    EXPECT_NE(tls.curlCode, CURLE_OK);
    EXPECT_TRUE(tls.body.empty());
    // XML answers are cut the same way: the client sees a broken transfer, not an answer.
    ASSERT_TRUE(
        set({{"path", "ZUV_DownloadBinaryInform.do"}, {"fault", "drop_after"}, {"bytes", 10}}));
    // The cut is applied to the XML body as well: after 10 bytes the client has a broken transfer,
    // not a parsable answer.
    auto cut = inform("BRX-A100", kA100Old, "BRX", false);
    EXPECT_EQ(cut.curlCode, CURLE_PARTIAL_FILE);
    EXPECT_EQ(cut.body.size(), 10u);
    EXPECT_EQ(inform("BRX-A100", kA100Old, "BRX", false).curlCode, CURLE_OK);
}

TEST_F(Faults, InjectedHttpStatuses) {
    ASSERT_TRUE(set({{"path", "ZUV_DownloadBinary.do"}, {"fault", "status"}, {"status", 404}}));
    // The path is written here with a leading slash and above without one; the inform check below
    // shows that both forms match.
    ASSERT_TRUE(
        set({{"path", "/ZUV_DownloadBinaryInform.do"}, {"fault", "status"}, {"status", 500}}));
    EXPECT_EQ(download().status, 404);
    // Each status fault was used up by one request, so the second download succeeds.
    EXPECT_EQ(download().status, 200);
    auto answer = inform("BRX-A100", kA100Old, "BRX", false);
    EXPECT_EQ(answer.status, 500);
    // The injected 500 answer carries no nonce header.
    EXPECT_FALSE(answer.has("nonce"));
    EXPECT_EQ(inform("BRX-A100", kA100Old, "BRX", false).status, 200);
}

TEST_F(Faults, IgnoreRangeSendsTheWholeFile) {
    ASSERT_TRUE(set({{"path", "ZUV_DownloadBinary.do"}, {"fault", "ignore_range"}}));
    auto answer = download("bytes=1000-");
    EXPECT_EQ(answer.status, 200);
    EXPECT_FALSE(answer.has("content-range"));
    EXPECT_EQ(answer.body.size(), package("BRX-A100", true)["binary_size"].get<size_t>());
}

TEST_F(Faults, ThrottleLimitsTheRate) {
    // 12000 bytes at 40000 bytes/s cannot take less than about 0.3 s; only the lower bound is
    // asserted, so a slow machine cannot fail it.
    ASSERT_TRUE(set(
        {{"path", "ZUV_DownloadBinary.do"}, {"fault", "throttle"}, {"bytes_per_second", 40000}}));
    auto slow = download("bytes=0-11999");
    EXPECT_EQ(slow.body.size(), 12000u);
    // Only the lower bound is checked, at 0.25 s, just under the 0.3 s that 12000 / 40000 gives.
    EXPECT_GE(slow.seconds, 0.25);
}

TEST_F(Faults, NonceFaults) {
    ASSERT_TRUE(set({{"path", "ZUV_DownloadGenerateNonce.do"}, {"fault", "no_nonce"}}));
    auto none = post(base(), "ZUV_DownloadGenerateNonce.do", authEmpty(), "");
    EXPECT_EQ(none.status, 200);
    EXPECT_FALSE(none.has("nonce"));

    // 15 and 17 lie one on either side of the 16-character nonce that the not_xml test below shows
    // for a normal inform answer.
    for (int length : {15, 17}) {
        ASSERT_TRUE(set({{"path", "ZUV_DownloadBinaryInform.do"},
                         {"fault", "bad_nonce_length"},
                         {"length", length}}));
        auto answer = inform("BRX-A100", kA100Old, "BRX", false);
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.header("nonce").size(), static_cast<size_t>(length));
    }
    ASSERT_TRUE(set({{"path", "ZUV_DownloadBinaryInit.do"}, {"fault", "no_nonce"}}));
    auto p = package("BRX-A100", false);
    // With no nonce sent, initNonce returns an empty string.
    EXPECT_EQ(initNonce(p, kA100Old), "");  // answered 200 but without a nonce
    // The last entry of the request log records the status sent and the list of faults applied to
    // that request.
    auto requests = sim_->requests();
    EXPECT_EQ(requests->back()["status"], 200);
    EXPECT_EQ(requests->back()["faults"], nlohmann::json::array({"no_nonce"}));
}

TEST_F(Faults, BodiesThatAreNotXmlAndOtherStatuses) {
    ASSERT_TRUE(set({{"path", "ZUV_DownloadBinaryInform.do"}, {"fault", "not_xml"}}));
    auto broken = inform("BRX-A100", kA100Old, "BRX", false);
    EXPECT_EQ(broken.status, 200);
    EXPECT_EQ(broken.header("nonce").size(), 16u);
    pugi::xml_document doc;
    // load_string fails on the body. Meanwhile the status and the 16-character nonce header stay
    // as in a normal answer.
    EXPECT_FALSE(doc.load_string(broken.body.c_str()));

    ASSERT_TRUE(
        set({{"path", "ZUV_DownloadBinaryInform.do"}, {"fault", "xml_status"}, {"status", "260"}}));
    auto refused = inform("BRX-A100", kA100Old, "BRX", false);
    EXPECT_EQ(refused.status, 200);
    EXPECT_EQ(xmlValue(refused.body, "VELAMsg/VELABody/Results/Status"), "260");
    EXPECT_EQ(xmlValue(refused.body, "VELAMsg/VELABody/Put/BINARY_NAME/Data"), "");
}

TEST_F(Faults, EndlessFaultsAndControlErrors) {
    // With no path the fault applies to every request. "times" -1 keeps it in place until cleared,
    // so all three downloads get 500.
    ASSERT_TRUE(set({{"fault", "status"}, {"status", 500}, {"times", -1}}));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(download().status, 500);
    ASSERT_TRUE(sim_->clearFaults());
    EXPECT_EQ(download().status, 200);
    EXPECT_FALSE(set({{"fault", "explode"}}));
    EXPECT_FALSE(set({{"fault", "drop_after"}}));
    // Control calls need no body, not even a Content-Length (as `curl -X POST` sends them).
    ASSERT_TRUE(set({{"fault", "status"}, {"status", 500}, {"times", -1}}));
    // Each control call is sent as a bare POST. The three clear calls answer 200, while "fault"
    // without a body answers 400.
    for (const auto& [what, status] : std::vector<std::pair<std::string, long>>{
             {"faults/clear", 200}, {"requests/clear", 200}, {"logs/clear", 200}, {"fault", 400}}) {
        HttpRequest r;
        r.method = "POST";
        r.bodyLength = false;
        r.url = sim_->controlUrl() + "/" + what;
        auto answer = httpCall(r);
        EXPECT_EQ(answer.curlCode, CURLE_OK) << what;
        EXPECT_EQ(answer.status, status) << what;
    }
    EXPECT_EQ(download().status, 200) << "the faults were cleared";
}

// Faults written into a catalog file apply to their package only.
TEST(CatalogFaults, ScopedToTheirPackage) {
    // mkdtemp replaces the XXXXXX in place with a unique directory name, so the buffer must be
    // writable.
    char dir[] = "/tmp/velasim-catalog-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    const std::string path = std::string(dir) + "/catalog.json";
    // One model with two packages. Only the first carries a fault: a 500 on every download, with
    // no limit on the count.
    std::ofstream(path) << R"({
      "models": [{"name": "BRX-T1", "regions": ["BRX"]}],
      "packages": [
        {"model": "BRX-T1", "version": "T1A/T1B/T1C/T1D", "image_size": 2048, "seed": 5,
         "faults": [{"path": "ZUV_DownloadBinary.do", "fault": "status", "status": 500,
                     "times": -1}]},
        {"model": "BRX-T1", "image": "factory", "version": "T1A/T1B/T1C/T1D",
         "content": "sparse", "size": 4096}
      ]})";
    {
        VelasimFixture sim({path, "", {}});
        ASSERT_TRUE(sim.ok()) << sim.error();
        auto key = "X-SInitial-key: tamber";
        // The home package's binary name is built from the model, the image kind and the first
        // part of the version.
        EXPECT_EQ(
            get(sim.httpUrl(), "ZUV_DownloadBinary.do?file=BRX-T1_HOME_T1A.7z.enc4", {key}).status,
            500);
        auto sparse =
            get(sim.httpUrl(), "ZUV_DownloadBinary.do?file=BRX-T1_FACTORY_T1A.7z.enc4", {key});
        // The factory package of the same model is not affected by the other package's fault. Its
        // sparse content is 4096 zero bytes, the catalog's "size".
        EXPECT_EQ(sparse.status, 200);
        EXPECT_EQ(sparse.body, std::string(4096, '\0'));
        // stop() returns the simulator's exit status, 0 after a clean shutdown.
        EXPECT_EQ(sim.stop(), 0);
    }
    removeTree(dir);
}

TEST(Startup, StopsOnSigtermAndReusesItsState) {
    char dir[] = "/tmp/velasim-state-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    std::string caPath;
    for (int run = 0; run < 2; ++run) {
        // Both runs use the same state directory, so the second start finds what the first one
        // left there.
        VelasimFixture sim({"", dir, {}});
        ASSERT_TRUE(sim.ok()) << sim.error();
        auto ca = readFile(sim.caPath());
        ASSERT_TRUE(ca);
        if (run == 0) caPath = toString(*ca);
        EXPECT_EQ(toString(*ca), caPath) << "the CA made at the first start is reused";
        // The simulator is sent SIGTERM first, and stop() must then still report exit status 0.
        ASSERT_EQ(kill(sim.pid(), SIGTERM), 0);
        EXPECT_EQ(sim.stop(), 0);
    }
    removeTree(dir);
}

TEST(Startup, BadCatalogIsRefusedWithAMessage) {
    // The catalog path does not exist, so the start fails, ok() is false and the exit status is
    // non-zero.
    VelasimFixture sim({"/nonexistent/catalog.json", "", {}});
    EXPECT_FALSE(sim.ok());
    EXPECT_NE(sim.stop(), 0);
}

}  // namespace
}  // namespace brx::velasim::test
