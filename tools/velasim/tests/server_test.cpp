// The simulator as a client meets it: the real binary on loopback.
#include <ctime>
#include <fstream>
#include <functional>

#include "platform/file_util.h"
#include "tools/velasim/tests/sim_test_base.h"
#include "vela/common/request_security.h"

namespace brx::velasim::test {
namespace {

// Prefix of the Put fields in an answer; the field paths below are added to it.
const std::string kPut = "VELAMsg/VELABody/Put/";

// Each test gets a running simulator through SimTest's sim_ and its request helpers.
class Server : public SimTest {};

// Reads up to count bytes from offset first. The result is cut to what was actually read, so a
// read past the end gives a shorter string rather than trailing zeros.
std::string fileBytes(const std::string& path, std::int64_t first, std::int64_t count) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(first);
    std::string out(static_cast<size_t>(count), '\0');
    in.read(out.data(), count);
    out.resize(static_cast<size_t>(in.gcount()));
    return out;
}

// The URLs are checked by prefix only, as the ports are chosen when the simulator starts.
TEST_F(Server, StartLineAndHttps) {
    EXPECT_EQ(sim_->httpUrl().rfind("http://127.0.0.1:", 0), 0u);
    EXPECT_EQ(sim_->httpsUrl().rfind("https://127.0.0.1:", 0), 0u);
    EXPECT_EQ(sim_->controlUrl(), sim_->httpUrl() + "/_control");
    EXPECT_TRUE(fileExists(sim_->caPath()));
    // The certificate verifies for 127.0.0.1 against the simulator's own CA, and only with it.
    HttpRequest r;
    r.method = "POST";
    r.url = sim_->httpsUrl() + "/ZUV_DownloadGenerateNonce.do";
    r.headers = {"Authorization: " + authEmpty()};
    r.caPath = sim_->caPath();
    auto answer = httpCall(r);
    EXPECT_EQ(answer.curlCode, 0);
    EXPECT_EQ(answer.status, 200);
    // A nonce request over HTTPS is answered like one over HTTP, with a 16-character nonce header.
    EXPECT_EQ(answer.header("nonce").size(), 16u);
    // The system bundle does not hold the simulator's CA, so curl refuses the certificate and
    // reports a nonzero code.
    r.caPath = "/etc/ssl/certs/ca-certificates.crt";
    EXPECT_NE(httpCall(r).curlCode, 0);
}

// Two nonce requests give different 16-character nonces. A missing Authorization, or the signed
// form in place of the empty one, gives 401.
TEST_F(Server, NonceRequests) {
    auto a = post(base(), "ZUV_DownloadGenerateNonce.do", authEmpty(), "");
    auto b = post(base(), "ZUV_DownloadGenerateNonce.do", authEmpty(), "");
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.header("nonce").size(), 16u);
    EXPECT_NE(a.header("nonce"), b.header("nonce"));
    EXPECT_EQ(post(base(), "ZUV_DownloadGenerateNonce.do", "", "").status, 401);
    EXPECT_EQ(post(base(), "ZUV_DownloadGenerateNonce.do", authSigned("x"), "").status, 401);
}

TEST_F(Server, InformAnswersEveryField) {
    // The last argument picks the factory image. Here it is false, so the answer names the home
    // package p, while the factory fields still carry the values of package f.
    auto answer = inform("BRX-A100", kA100Old, "BRX", false);
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.header("nonce").size(), 16u);
    auto p = package("BRX-A100", false);
    auto f = package("BRX-A100", true);
    const std::string& xml = answer.body;
    EXPECT_EQ(xmlValue(xml, "VELAMsg/VELABody/Results/Status"), "200");
    EXPECT_EQ(xmlValue(xml, "VELAMsg/VELABody/Results/LATEST_FW_VERSION/Data"), p["version"]);
    struct Field {
        std::string path, want;
    };
    for (const auto& c : std::vector<Field>{
             {"BINARY_NAME/Data", p["binary_name"]},
             {"BINARY_BYTE_SIZE/Data", std::to_string(p["binary_size"].get<std::int64_t>())},
             {"BINARY_CRC/Data", std::to_string(p["binary_crc"].get<std::uint32_t>())},
             {"DEVICE_MODEL_NAME/Data", "BRX-A100"},
             {"DEVICE_MODEL_TYPE/Data", "BRX-A100"},
             {"CURRENT_DISPLAY_VERSION/Data", "A100XXU1AAA1"},
             {"LATEST_DISPLAY_VERSION/Data", "A100XXU2BBB2"},
             {"LATEST_OS_VERSION/Data", "14"},
             {"CDNURL/Data", base()},
             {"FACTORY_SUPPORT/Data", "1"},
             {"MODEL_PATH/Data", "/firmware/BRX-A100/"},
             {"DEVICE_PDA_CODE1_FILE/Data", p["members"]["home"]},
             {"DEVICE_BOOT_FILE/Data", ""},
             {"LOGIC_OPTION_HOME/Data", "0"},
             {"LOGIC_VALUE_HOME/Data", ""},
             {"LOGIC_OPTION_FACTORY/Data", "1"},
             {"LOGIC_VALUE_FACTORY/Data", f["logic_value"]},
             {"SHARING_BINARY", "0"},
             {"USER_DATA_BINARY", "0"},
             {"DEVICE_CSC_HOME_FILE", ""},
         })
        EXPECT_EQ(xmlValue(xml, kPut + c.path), c.want) << c.path;
    // These fields must appear in the answer even though their values are not checked here; the
    // search looks for the opening tag only.
    for (const char* present :
         {"CURRENT_OS_VERSION", "DEVICE_CSC_CODE2_FILE", "DEVICE_PHONE_FONT_FILE",
          "DEVICE_PIT_FILE", "DEVICE_USER_DATA_FILE"})
        EXPECT_NE(xml.find(std::string("<") + present), std::string::npos) << present;
}

TEST_F(Server, InformForRepairAndSharedImages) {
    // A repair: no version, factory image of a sharing model with user data.
    auto answer = inform("BRX-B200", "", "BRX", true);
    ASSERT_EQ(answer.status, 200);
    auto f = package("BRX-B200", true);
    const std::string& xml = answer.body;
    EXPECT_EQ(xmlValue(xml, "VELAMsg/VELABody/Results/Status"), "200");
    EXPECT_EQ(xmlValue(xml, kPut + "BINARY_NAME/Data"), f["binary_name"]);
    EXPECT_EQ(xmlValue(xml, kPut + "CURRENT_DISPLAY_VERSION/Data"), "");
    EXPECT_EQ(xmlValue(xml, kPut + "DEVICE_CSC_CODE2_FILE/Data"), f["members"]["csc"]);
    EXPECT_EQ(xmlValue(xml, kPut + "DEVICE_PIT_FILE/Data"), f["members"]["pit"]);
    EXPECT_EQ(xmlValue(xml, kPut + "SHARING_BINARY"), "1");
    EXPECT_EQ(xmlValue(xml, kPut + "USER_DATA_BINARY"), "1");
    EXPECT_EQ(xmlValue(xml, kPut + "DEVICE_USER_DATA_FILE"), f["members"]["user_data"]);
    EXPECT_EQ(xmlValue(xml, kPut + "LOGIC_OPTION_HOME/Data"), "1");
    // For this sharing model the logic options are swapped compared with BRX-A100: home is 1 and
    // factory is 0.
    EXPECT_EQ(xmlValue(xml, kPut + "LOGIC_OPTION_FACTORY/Data"), "0");

    auto home =
        inform("BRX-B200", "B200XXU1AAA1/B200BRX1AAA1/B200XXU1AAA1/B200XXU1AAA1", "BRX", false);
    auto h = package("BRX-B200", false);
    EXPECT_EQ(xmlValue(home.body, kPut + "DEVICE_CSC_HOME_FILE"), h["members"]["csc_home"]);
    // A home upgrade names the CSC home file and leaves the factory CSC entry empty.
    EXPECT_EQ(xmlValue(home.body, kPut + "DEVICE_CSC_CODE2_FILE/Data"), "");
    EXPECT_EQ(xmlValue(home.body, kPut + "LOGIC_VALUE_HOME/Data"), h["logic_value"]);
}

TEST_F(Server, InformRefusals) {
    // Statuses inside the XML (HTTP 200, with a nonce): 400 for bad values, 404 for no firmware.
    struct Case {
        std::string what, model, version, region;
        std::string status;
    };
    // These refusals come at the XML level: HTTP 200, a fresh nonce, status 404 and no binary
    // name.
    for (const auto& c : std::vector<Case>{
             {"unknown model", "BRX-Z999", kA100Old, "BRX", "404"},
             {"unserved sales code", "BRX-A100", kA100Old, "KOO", "404"},
             {"no upgrade from that version", "BRX-A100",
              "A100XXU0ZZZ0/A100BRX0ZZZ0/A100XXU0ZZZ0/A100XXU0ZZZ0", "BRX", "404"},
         }) {
        auto answer = inform(c.model, c.version, c.region, false);
        EXPECT_EQ(answer.status, 200) << c.what;
        EXPECT_EQ(answer.header("nonce").size(), 16u) << c.what;
        EXPECT_EQ(xmlValue(answer.body, "VELAMsg/VELABody/Results/Status"), c.status) << c.what;
        EXPECT_EQ(xmlValue(answer.body, kPut + "BINARY_NAME/Data"), "") << c.what;
    }

    // Each inform signs a fresh nonce of the nonce request; `change` spoils one thing.
    auto send = [&](const std::function<void(Fields&, std::string & auth, bool& get)>& change) {
        // A fresh nonce for each call, because a nonce signs one inform only. Reusing one would
        // make every case after the first fail with 401.
        std::string nonce = fetchNonce(base());
        auto fields = informFields("BRX-A100", kA100Old, "BRX", false, nonce);
        std::string auth = authSigned(signatureOf(nonce));
        bool withGet = true;
        // The change runs after the valid request is built, so it can alter fields, signature or
        // the Get flag in place.
        change(fields, auth, withGet);
        return post(base(), "ZUV_DownloadBinaryInform.do", auth, requestDocument(fields, withGet));
    };
    auto status = [](const HttpAnswer& a) {
        return xmlValue(a.body, "VELAMsg/VELABody/Results/Status");
    };
    auto answer =
        send([](Fields& f, std::string&, bool&) { f.back().second = "AAAAAAAAAAAAAAAA"; });
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(status(answer), "400");
    EXPECT_NE(answer.header("x-velasim-error").find("LOGIC_CHECK"), std::string::npos);
    // DEVICE_PDA_CODE1_VERSION differing from the first part of the version.
    EXPECT_EQ(status(send([](Fields& f, std::string&, bool&) { f[7].second = "OTHER"; })), "400");
    // With nothing changed, the same helper succeeds, so the refusals around it come from their
    // changes alone.
    EXPECT_EQ(status(send([](Fields&, std::string&, bool&) {})), "200");
    // The client's own version, its buyer code, hardware address and the phone's IMEI.
    struct Value {
        size_t field;
        std::string value, status;
    };
    // Field indices by position in informFields: 1 is the plugin's version, 5 the buyer code, 14
    // the MAC text, 15 the IMEI. An empty MAC or IMEI passes, while a malformed or lower-case one
    // gives 400.
    for (const auto& c : std::vector<Value>{
             {1, "1.0.1", "400"},  // ZUV_SW_VERSION other than the plugin's
             {1, "", "400"},
             {5, "", "400"},  // DEVICE_BUYER_CODE
             {5, "bx", "400"},
             {14, "", "200"},  // SECURITY_MAC_ADR: no interface found
             {14, "02:00:00:00:00:0a", "400"},
             {14, "020000000001", "400"},
             {15, "", "200"},  // DEVICE_IMEI_PUSH: a phone without one
             {15, "35123", "400"},
         }) {
        auto answer = send([&](Fields& f, std::string&, bool&) { f[c.field].second = c.value; });
        EXPECT_EQ(status(answer), c.status) << c.field << " \"" << c.value << "\"";
    }

    // HTTP refusals: a signature of no issued nonce, of the wrong kind, of a used nonce, and
    // malformed documents.
    EXPECT_EQ(send([](Fields&, std::string& a, bool&) {
                  // The signature is of a nonce the server never issued.
                  a = authSigned(signatureOf("0000000000000000"));
              }).status,
              401);
    EXPECT_EQ(send([](Fields&, std::string& a, bool&) { a = authSigned(""); }).status, 401);
    EXPECT_EQ(send([](Fields&, std::string& a, bool&) { a.clear(); }).status, 401);
    // A nonce from an inform answer cannot sign another inform; only nonces from the nonce request
    // can.
    std::string informNonce = inform("BRX-A100", kA100Old, "BRX", false).header("nonce");
    EXPECT_EQ(send([&](Fields& f, std::string& a, bool&) {
                  f = informFields("BRX-A100", kA100Old, "BRX", false, informNonce);
                  a = authSigned(signatureOf(informNonce));
              }).status,
              401);
    std::string once = fetchNonce(base());
    auto reuse = [&](Fields& f, std::string& a, bool&) {
        f = informFields("BRX-A100", kA100Old, "BRX", false, once);
        a = authSigned(signatureOf(once));
    };
    EXPECT_EQ(send(reuse).status, 200);
    // The first use of a nonce succeeds, and the second is refused.
    EXPECT_EQ(send(reuse).status, 401) << "a nonce signs one inform only";
    // Swapping the first two fields gives HTTP 400, so the field order is checked, not just the
    // names.
    EXPECT_EQ(send([](Fields& f, std::string&, bool&) { std::swap(f[0], f[1]); }).status, 400);
    EXPECT_EQ(send([](Fields&, std::string&, bool& g) { g = false; }).status, 400);  // no Get
    std::string nonce = fetchNonce(base());
    // The nonce is valid but the body is cut off, so the request fails on parsing with 400 rather
    // than on signing.
    EXPECT_EQ(
        post(base(), "ZUV_DownloadBinaryInform.do", authSigned(signatureOf(nonce)), "<VELAMsg")
            .status,
        400);
}

TEST_F(Server, InitChecks) {
    auto p = package("BRX-A100", false);
    // Init is signed with the nonce from the inform answer, not one from the nonce request.
    std::string nonce = inform("BRX-A100", kA100Old, "BRX", false).header("nonce");
    auto init = [&](const Fields& f, const std::string& n,
                    const std::string& path = "ZUV_DownloadBinaryInit.do") {
        // Init documents carry no Get block.
        return post(base(), path, authSigned(signatureOf(n)), requestDocument(f, false));
    };
    auto good = initFields("BRX-A100", "BRX", p["version"], p["binary_name"], nonce);
    auto answer = init(good, nonce);
    ASSERT_EQ(answer.status, 200) << answer.header("x-velasim-error");
    EXPECT_EQ(answer.header("nonce").size(), 16u);
    EXPECT_EQ(xmlValue(answer.body, "VELAMsg/VELABody/Results/Status"), "200");
    // The production path takes the same request; the same inform nonce may be used again.
    EXPECT_EQ(init(good, nonce, "ZUV_DownloadBinaryInitForMass.do").status, 200);

    auto f = package("BRX-A100", true);
    struct Case {
        std::string what;
        Fields fields;
        std::string nonce;
        long status;
    };
    std::string generated = fetchNonce(base());
    // In order: a nonce from the nonce request gives 401; fields built around another nonce but
    // signed with the inform nonce give 400, since the logic check depends on the nonce; the
    // factory package when the inform named home gives 403; a wrong version or model gives 400;
    // and an unknown binary gives 404.
    for (const auto& c : std::vector<Case>{
             {"nonce of the nonce request", good, generated, 401},
             {"wrong logic check",
              initFields("BRX-A100", "BRX", p["version"], p["binary_name"], generated), nonce, 400},
             {"another package than the inform named",
              initFields("BRX-A100", "BRX", f["version"], f["binary_name"], nonce), nonce, 403},
             {"wrong version", initFields("BRX-A100", "BRX", kA100Old, p["binary_name"], nonce),
              nonce, 400},
             {"wrong model type",
              initFields("BRX-OTHER", "BRX", p["version"], p["binary_name"], nonce), nonce, 400},
             {"unknown package", initFields("BRX-A100", "BRX", p["version"], "X.7z.enc4", nonce),
              nonce, 404},
         })
        EXPECT_EQ(init(c.fields, c.nonce).status, c.status) << c.what;
}

TEST_F(Server, ProductionDownloadIsSignedWithTheInitNonce) {
    auto p = package("BRX-A100", false);
    // initNonce runs the nonce, inform and init requests and returns the nonce from the init
    // answer.
    std::string nonce = initNonce(p, kA100Old);
    ASSERT_EQ(nonce.size(), 16u);
    const std::string file = p["file"];
    const std::int64_t size = p["binary_size"];
    const std::string query =
        "ZUV_DownloadBinaryForMass.do?file=" + p["model_path"].get<std::string>() +
        p["binary_name"].get<std::string>();
    // The download is signed with the nonce and signature of that init nonce.
    const std::string auth = "Authorization: " + authDownload(nonce, signatureOf(nonce));

    // The production path always answers 206 to a range, even one covering the whole file. For
    // "bytes=0-" the Content-Range runs from 0 to size-1.
    auto whole = get(base(), query, {auth, "Range: bytes=0-"});
    EXPECT_EQ(whole.status, 206);
    EXPECT_EQ(whole.header("content-range"),
              "bytes 0-" + std::to_string(size - 1) + "/" + std::to_string(size));
    EXPECT_EQ(whole.body, fileBytes(file, 0, size));
    // Resuming at 1000 returns the remaining size-1000 bytes of the file.
    auto resumed = get(base(), query, {auth, "Range: bytes=1000-"});
    EXPECT_EQ(resumed.status, 206);
    EXPECT_EQ(resumed.body, fileBytes(file, 1000, size - 1000));

    auto f = package("BRX-A100", true);
    struct Case {
        std::string what;
        std::vector<std::string> headers;
        std::string query;
        long status;
    };
    // A nonce from an inform answer, which the download must refuse.
    std::string informOnly = inform("BRX-A100", kA100Old, "BRX", false).header("nonce");
    // Only the init nonce in the download form signs a download. Adding fields with empty values
    // gives 401, as does the development key. A package other than the one the init named gives
    // 403, and a file path without the model path gives 404.
    for (const auto& c : std::vector<Case>{
             {"no authorization", {}, query, 401},
             {"wrong signature",
              {"Authorization: " + authDownload(nonce, signatureOf("x"))},
              query,
              401},
             {"inform nonce",
              {"Authorization: " + authDownload(informOnly, signatureOf(informOnly))},
              query,
              401},
             {"unsigned with the development key", {"X-SInitial-key: tamber"}, query, 401},
             {"a value where the download has none",
              {"Authorization: " + zuvAuthorization({{"nonce", nonce},
                                                     {"signature", signatureOf(nonce)},
                                                     {"nc", "00000001"},
                                                     {"type", ""},
                                                     {"auth", ""},
                                                     {"realm", ""}})},
              query,
              401},
             {"another package",
              {auth},
              "ZUV_DownloadBinaryForMass.do?file=/firmware/BRX-A100/" +
                  f["binary_name"].get<std::string>(),
              403},
             {"without the model path",
              {auth},
              "ZUV_DownloadBinaryForMass.do?file=" + p["binary_name"].get<std::string>(),
              404},
         })
        EXPECT_EQ(get(base(), c.query, c.headers).status, c.status) << c.what;
}

TEST_F(Server, DevelopmentDownloadRanges) {
    auto p = package("BRX-A100", true);
    const std::string file = p["file"];
    const std::int64_t size = p["binary_size"];
    const std::string query = "ZUV_DownloadBinary.do?file=" + p["binary_name"].get<std::string>();
    const std::string key = "X-SInitial-key: tamber";
    // With the key and no Range, the development path sends the whole file as 200 with no
    // Content-Range.
    auto full = get(base(), query, {key});
    EXPECT_EQ(full.status, 200);
    EXPECT_FALSE(full.has("content-range"));
    EXPECT_EQ(full.body, fileBytes(file, 0, size));

    struct Case {
        std::string range;
        long status;
        std::int64_t first, count;
    };
    // A range ending exactly at size is one past the last byte and is clamped to size-1. A start
    // at size gives 416.
    for (const auto& c : std::vector<Case>{
             {"bytes=0-99", 206, 0, 100},
             {"bytes=100-", 206, 100, size - 100},
             {"bytes=16-" + std::to_string(size), 206, 16, size - 16},  // one past the end
             {"bytes=" + std::to_string(size) + "-", 416, 0, 0},
         }) {
        auto answer = get(base(), query, {key, "Range: " + c.range});
        EXPECT_EQ(answer.status, c.status) << c.range;
        // Only 206 answers carry a Content-Range and body to compare.
        if (c.status != 206) continue;
        EXPECT_EQ(answer.header("content-range"), "bytes " + std::to_string(c.first) + "-" +
                                                      std::to_string(c.first + c.count - 1) + "/" +
                                                      std::to_string(size))
            << c.range;
        EXPECT_EQ(answer.body, fileBytes(file, c.first, c.count)) << c.range;
    }
    // The whole file of a new download comes without any header; ranges need the key.
    EXPECT_EQ(get(base(), query, {}).status, 200);
    EXPECT_EQ(get(base(), query, {"Range: bytes=0-99"}).status, 403);
    EXPECT_EQ(get(base(), query, {"X-SInitial-key: tambour"}).status, 403);
    EXPECT_EQ(get(base(), query, {"X-SInitial-key: tambour", "Range: bytes=0-99"}).status, 403);
    // With the key, an unknown file gives 404.
    EXPECT_EQ(get(base(), "ZUV_DownloadBinary.do?file=none.7z.enc4", {key}).status, 404);
}

TEST_F(Server, LargeSparseFileRanges) {
    auto p = package("BRX-S500", false);
    const std::string query = "ZUV_DownloadBinary.do?file=" + p["binary_name"].get<std::string>();
    const std::string key = "X-SInitial-key: tamber";
    // The development client's first gigabyte request: only the start is read here.
    auto first = get(base(), query, {key, "Range: bytes=0-1073741824"}, 65536);
    EXPECT_EQ(first.status, 206);
    EXPECT_EQ(first.header("content-range"), "bytes 0-1073741824/5368709120");
    // Length is last minus first plus one: 1073741824 - 0 + 1.
    EXPECT_EQ(first.header("content-length"), "1073741825");
    // The end 5368709120 is one past the last byte and is clamped to 5368709119, so 120 bytes come
    // back. They are all zeros, as this package is sparse.
    auto tail = get(base(), query, {key, "Range: bytes=5368709000-5368709120"});
    EXPECT_EQ(tail.status, 206);
    EXPECT_EQ(tail.header("content-range"), "bytes 5368709000-5368709119/5368709120");
    EXPECT_EQ(tail.body, std::string(120, '\0'));

    // The log holds just these two downloads, each with its Range header as sent.
    auto requests = sim_->requests();
    ASSERT_TRUE(requests);
    ASSERT_EQ(requests->size(), 2u);
    EXPECT_EQ((*requests)[0]["range"], "bytes=0-1073741824");
    EXPECT_EQ((*requests)[1]["range"], "bytes=5368709000-5368709120");
}

TEST_F(Server, RequestLogShowsWhatWasAsked) {
    auto p = package("BRX-A100", false);
    std::string nonce = initNonce(p, kA100Old);
    const std::string auth = authDownload(nonce, signatureOf(nonce));
    get(base(),
        "ZUV_DownloadBinaryForMass.do?file=/firmware/BRX-A100/" +
            p["binary_name"].get<std::string>(),
        {"Authorization: " + auth, "Range: bytes=5-"});
    auto requests = sim_->requests();
    ASSERT_TRUE(requests);
    // initNonce made three requests before the download: nonce, inform and init.
    ASSERT_EQ(requests->size(), 4u);  // nonce, inform, init, download
    const auto& last = requests->back();
    EXPECT_EQ(last["method"], "GET");
    EXPECT_EQ(last["path"], "/ZUV_DownloadBinaryForMass.do");
    EXPECT_EQ(last["query"], "file=/firmware/BRX-A100/" + p["binary_name"].get<std::string>());
    EXPECT_EQ(last["range"], "bytes=5-");
    EXPECT_EQ(last["authorization"], auth);
    // A header the request did not send is logged as an empty string.
    EXPECT_EQ(last["x_sinitial_key"], "");
    EXPECT_EQ(last["status"], 206);
    EXPECT_EQ((*requests)[0]["path"], "/ZUV_DownloadGenerateNonce.do");
    // The init entry records the nonce its answer issued, which is the one that signed the
    // download.
    EXPECT_EQ((*requests)[2]["nonce"], nonce);
}

TEST_F(Server, DownloadLogIsCheckedAndKept) {
    const std::string latest = "A100XXU2BBB2/A100BRX2BBB2/A100XXU2BBB2/A100XXU2BBB2";
    Fields before = {{"LOG_DEVICE_MODEL_NAME", "BRX-A100"},
                     {"LOG_DEVICE_BUYER_CODE", "BX"},
                     {"LOG_DEVICE_LOCAL_CODE", "BRX"},
                     {"LOG_CURRENT_VERSION", kA100Old},
                     {"LOG_LATEST_VERSION", latest},
                     {"LOG_UPGRADE_DATE", "20260101120000"},
                     {"LOG_ACCESS_MODE", "2"},
                     {"LOG_UPGRADE_MODE", "1"}};
    Fields after = {{"LOG_RESULT_CODE", "0"},
                    {"LOG_IMEI_NUMBER", "EUTIMEI"},
                    {"LOG_WEB_DOWNLOAD_TIME", "10"},
                    {"LOG_UPDATE_DOWNLOAD_TIME", "20"},
                    {"LOG_TOTAL_DOWNLOAD_TIME", "30"}};
    // The app version list goes into the log document; its fourth entry must match the plugin
    // version, which is why 1.0.1 is refused below.
    const std::string body = logDocument(before, {"", "2.0", "3.0", "1.0.0"}, after);
    const std::string clientNonce = "abcdefghijklmnop";
    // The same digest chain as logDigestSignature, over the latest version named in the log. A
    // digest over any other version gives 401.
    const std::string digest = getMD5Hash(getMD5Hash("auth:" + clientNonce + ":00000001") +
                                          ":ZUV:" + getMD5Hash("interface:" + latest));
    ASSERT_TRUE(sim_->logs());
    // The count is taken first, so later checks compare how many entries were added, not a total.
    const size_t before_count = sim_->logs()->size();

    auto ok = post(base(), "ZUV_DownloadLog.do", authorizationForLog(clientNonce, digest), body);
    EXPECT_EQ(ok.status, 200);
    EXPECT_FALSE(ok.body.empty());
    auto logs = sim_->logs();
    ASSERT_EQ(logs->size(), before_count + 1);
    const auto& kept = logs->back();
    EXPECT_EQ(kept["body"], body);
    EXPECT_EQ(kept["fields"]["LOG_IMEI_NUMBER"], "EUTIMEI");
    // The kept entry stores both the raw body and the parsed fields; entry 3 of LOG_APP_VERSION is
    // the pair ["Ver", "2.0"].
    EXPECT_EQ(kept["fields"]["LOG_APP_VERSION"][3], nlohmann::json({"Ver", "2.0"}));

    struct Case {
        std::string what, auth, body;
        long status;
    };
    // In order: a wrong digest, a digest over another version, six fields with an empty auth
    // value, and the inform form are refused with 401. Invalid XML, missing after-fields and
    // another plugin version give 400.
    for (const auto& c : std::vector<Case>{
             {"wrong digest", authorizationForLog(clientNonce, getMD5Hash("x")), body, 401},
             {"digest of another version",
              authorizationForLog(clientNonce,
                                  getMD5Hash(getMD5Hash("auth:" + clientNonce + ":00000001") +
                                             ":ZUV:" + getMD5Hash("interface:V"))),
              body, 401},
             {"six fields",
              zuvAuthorization({{"nonce", clientNonce},
                                {"signature", digest},
                                {"nc", "00000001"},
                                {"type", "auth"},
                                {"auth", ""},
                                {"realm", "interface"}}),
              body, 401},
             {"inform form", authSigned(digest), body, 401},
             {"not xml", authorizationForLog(clientNonce, digest), "<VELAMsg", 400},
             {"fields missing", authorizationForLog(clientNonce, digest),
              logDocument(before, {"", "2.0", "3.0", "1.0.0"}, {}), 400},
             {"another plugin version", authorizationForLog(clientNonce, digest),
              logDocument(before, {"", "2.0", "3.0", "1.0.1"}, after), 400},
         })
        EXPECT_EQ(post(base(), "ZUV_DownloadLog.do", c.auth, c.body).status, c.status) << c.what;

    // Values: the date of building the log (local time, not days ahead), the buyer code and the
    // IMEI ("EUTIMEI" when the phone has none).
    auto localTime = [](std::time_t t) {
        // Formats a time as YYYYMMDDhhmmss in local time, the form LOG_UPGRADE_DATE uses.
        std::tm tm{};
        localtime_r(&t, &tm);
        char text[32];
        std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &tm);
        return std::string(text);
    };
    struct Value {
        std::string field, value;
        long status;
    };
    // Today's local time passes and three days ahead fails. An empty buyer code is allowed in the
    // log, unlike in an inform. A 15-digit IMEI passes, but an empty IMEI or plain text other than
    // "EUTIMEI" does not.
    for (const auto& c : std::vector<Value>{
             {"LOG_UPGRADE_DATE", localTime(std::time(nullptr)), 200},
             {"LOG_UPGRADE_DATE", localTime(std::time(nullptr) + 3 * 86400), 400},
             {"LOG_UPGRADE_DATE", "20261310120000", 400},
             {"LOG_UPGRADE_DATE", "2026-01-01 12:00", 400},
             {"LOG_DEVICE_BUYER_CODE", "", 200},
             {"LOG_DEVICE_BUYER_CODE", "b x", 400},
             {"LOG_IMEI_NUMBER", "356789012345678", 200},
             {"LOG_IMEI_NUMBER", "", 400},
             {"LOG_IMEI_NUMBER", "IMEI", 400},
         }) {
        // The field is looked up in both lists, so one case table covers fields from either part
        // of the document.
        Fields b = before, a = after;
        for (auto* fields : {&b, &a})
            for (auto& [name, value] : *fields)
                if (name == c.field) value = c.value;
        EXPECT_EQ(post(base(), "ZUV_DownloadLog.do", authorizationForLog(clientNonce, digest),
                       logDocument(b, {"", "2.0", "3.0", "1.0.0"}, a))
                      .status,
                  c.status)
            << c.field << " \"" << c.value << "\"";
    }
    // Four logs were kept: the first accepted post plus the three cases with status 200. Refused
    // posts store nothing.
    EXPECT_EQ(sim_->logs()->size(), before_count + 4);
}

// With --cdn-url the simulator checks every download as before, then sends the client to a
// static server of its package folder; the inform answer names that server as CDNURL. Inform
// and log requests carry the version given with --plugin-version.
TEST(CdnRedirect, CheckedDownloadsAreSentToThePackageFolder) {
    // Port 9 is only written into redirects and answers; the test never connects to it.
    VelasimFixture::Options options;
    options.extraArgs = {"--cdn-url", "http://127.0.0.1:9/cdn/", "--plugin-version", "2.5.0"};
    VelasimFixture sim(options);
    ASSERT_TRUE(sim.ok()) << sim.error();
    const std::string base = sim.httpUrl();
    nlohmann::json p;
    const auto catalog = sim.catalog();
    ASSERT_TRUE(catalog);
    for (const auto& each : (*catalog)["packages"])
        if (each["model"] == "BRX-A100" && each["image"] == "home") p = each;
    auto inform = [&](const std::string& version) {
        std::string nonce = fetchNonce(base);
        auto fields = informFields("BRX-A100", kA100Old, "BRX", false, nonce);
        // Field 1 is the plugin version, which must now be 2.5.0.
        fields[1].second = version;
        return post(base, "ZUV_DownloadBinaryInform.do", authSigned(signatureOf(nonce)),
                    requestDocument(fields, true));
    };
    EXPECT_EQ(xmlValue(inform("1.0.0").body, "VELAMsg/VELABody/Results/Status"), "400");
    auto answer = inform("2.5.0");
    ASSERT_EQ(xmlValue(answer.body, "VELAMsg/VELABody/Results/Status"), "200");
    // CDNURL loses the trailing slash of the --cdn-url value.
    EXPECT_EQ(xmlValue(answer.body, kPut + "CDNURL/Data"), "http://127.0.0.1:9/cdn");
    const std::string informNonce = answer.header("nonce");
    auto init = post(
        base, "ZUV_DownloadBinaryInitForMass.do", authSigned(signatureOf(informNonce)),
        requestDocument(initFields("BRX-A100", "BRX", p["version"], p["binary_name"], informNonce),
                        false));
    ASSERT_EQ(init.status, 200);
    const std::string nonce = init.header("nonce");
    const std::string query =
        "ZUV_DownloadBinaryForMass.do?file=" + p["model_path"].get<std::string>() +
        p["binary_name"].get<std::string>();

    // Without authorization the download is refused with 401 and never redirected.
    EXPECT_EQ(get(base, query, {"Range: bytes=10-"}).status, 401) << "checked before";
    auto redirect =
        get(base, query,
            {"Authorization: " + authDownload(nonce, signatureOf(nonce)), "Range: bytes=10-"});
    EXPECT_EQ(redirect.status, 302);
    const std::string location = redirect.header("location");
    const std::string prefix = "http://127.0.0.1:9/cdn/";
    ASSERT_EQ(location.rfind(prefix, 0), 0u) << location;
    // "<cache key>/<binary name>" below the package folder is the package file.
    const std::string served = location.substr(prefix.size());
    const std::string file = p["file"];
    EXPECT_EQ(file.substr(file.size() - served.size()), served);
    EXPECT_EQ(served.substr(served.find('/') + 1), p["binary_name"]);
    // The log records the redirect, its location and the Range header the client sent.
    auto last = sim.requests()->back();
    EXPECT_EQ(last["status"], 302);
    EXPECT_EQ(last["redirect"], location);
    EXPECT_EQ(last["range"], "bytes=10-");
}

}  // namespace
}  // namespace brx::velasim::test
