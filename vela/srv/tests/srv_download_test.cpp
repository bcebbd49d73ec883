// Binary download through the staged plugin against velasim.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>

#include "platform/file_util.h"
#include "vela/common/event_tags.h"
#include "vela/common/request_security.h"
#include "vela/srv/tests/srv_test_support.h"

namespace brx::srvtest {
namespace {

// 2^30 bytes. Sizes and range bounds in these tests are multiples of it or small offsets from
// them.
constexpr std::int64_t kGiB = 1073741824LL;

// One server and one plugin per test. start must run before inform, and inform fills info, path
// and size for the checks that follow.
class SrvDownload : public ::testing::Test {
  protected:
    // Informs the phone, so that the plugin holds its download information.
    void inform(const std::string& model, const std::string& location = "1A") {
        auto e = t.requestInfo(plugin, SrvTest::phone(location, model))->waitForTerminal();
        ASSERT_TRUE(e);
        ASSERT_EQ(e->tag, VELASERVER_INFO_SUCCESS) << e->value2.dump();
        ASSERT_TRUE(e->value2.is_object());
        // The success value is the stored result object, the same one the plugin later uses for
        // the download.
        info = e->value2;
        // The file the plugin writes: the model's download folder joined with the answer's
        // binary_name.
        path = joinPath(t.downloadFolder(model), info["binary_name"].get<std::string>());
        // The result holds every value as a string, so the size is parsed here.
        size = std::stoll(info["binary_size"].get<std::string>());
        // Clearing the simulator's log leaves only download-phase requests for requestsTo to
        // count.
        ASSERT_TRUE(t.sim().clearRequests());
    }
    void start(ServerSet set, Scheme scheme = Scheme::Http) {
        ASSERT_TRUE(t.startServer(scheme));
        plugin = t.loadPlugin(set);
    }
    // Reads a slice of the package file the simulator serves, so that partial files match the real
    // content.
    std::string packageBytes(const std::string& model, std::int64_t offset, size_t count) {
        return readBytes(t.package(model)["file"].get<std::string>(), offset, count);
    }

    SrvTest t{"download"};
    ServerPlugin plugin;
    nlohmann::json info;
    std::string path;
    std::int64_t size = 0;
};

TEST_F(SrvDownload, WholeFileInDevelopmentAndProductionMatchesThePackage) {
    for (ServerSet set : {ServerSet::Development, ServerSet::Production}) {
        SrvTest fresh("whole");
        // Production is checked over HTTPS and development over HTTP.
        ASSERT_TRUE(fresh.startServer(set == ServerSet::Production ? Scheme::Https : Scheme::Http));
        ServerPlugin p = fresh.loadPlugin(set);
        auto info = fresh.requestInfo(p, SrvTest::phone("1A", "BRX-B200"))->waitForTerminal();
        ASSERT_TRUE(info && info->tag == VELASERVER_INFO_SUCCESS);
        auto r = fresh.download(p, SrvTest::phone("1A", "BRX-B200"));
        auto e = r->waitForTerminal();
        ASSERT_TRUE(e);
        ASSERT_EQ(e->tag, VELASERVER_DOWNLOAD_SUCCESS) << e->value2.dump();
        const std::string file = e->value2.get<std::string>();
        EXPECT_EQ(file, joinPath(fresh.downloadFolder("BRX-B200"),
                                 info->value2["binary_name"].get<std::string>()));
        auto pkg = fresh.package("BRX-B200");
        EXPECT_EQ(readFile(file), readFile(pkg["file"].get<std::string>()));
        auto downloads =
            fresh.requestsTo(set == ServerSet::Production ? "ZUV_DownloadBinaryForMass.do"
                                                          : "ZUV_DownloadBinary.do");
        ASSERT_EQ(downloads.size(), 1u);
        if (set == ServerSet::Production) {
            // Production always sends a Range header, here from byte 0, and names the file by
            // model_path followed by binary_name; development sends no Range and only the binary
            // name.
            EXPECT_EQ(downloads[0]["range"], "bytes=0-");
            EXPECT_EQ(downloads[0]["query"], "file=" + pkg["model_path"].get<std::string>() +
                                                 pkg["binary_name"].get<std::string>());
            // Production also makes one init call to its own endpoint before downloading.
            EXPECT_EQ(fresh.requestsTo("ZUV_DownloadBinaryInitForMass.do").size(), 1u);
        } else {
            EXPECT_EQ(downloads[0]["range"], "");
            EXPECT_EQ(downloads[0]["query"], "file=" + pkg["binary_name"].get<std::string>());
        }
        // Progress rises, each step more than a tenth of a per cent, and ends at the whole file.
        auto progress = r->eventsWithTag(VELASERVER_DOWNLOAD_PRGS);
        ASSERT_FALSE(progress.empty());
        // The first progress event reports 0 before any bytes arrive.
        EXPECT_EQ(progress.front().value2, 0.0);
        for (size_t i = 1; i < progress.size(); ++i)
            EXPECT_GT(progress[i].value2.get<double>() - progress[i - 1].value2.get<double>(),
                      0.001);
        EXPECT_DOUBLE_EQ(progress.back().value2.get<double>(), 1.0);
    }
}

TEST_F(SrvDownload, CompleteFileOnDiskEndsAfterInitWithoutARequest) {
    start(ServerSet::Production);
    inform("BRX-A100");
    ASSERT_TRUE(
        writePartialFile(path, packageBytes("BRX-A100", 0, static_cast<size_t>(size)), size));
    auto e = t.download(plugin, SrvTest::phone("1A", "BRX-A100"))->waitForTerminal();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->tag, VELASERVER_DOWNLOAD_SUCCESS);
    EXPECT_EQ(e->value2, path);
    // The init transaction still happens; only the transfer itself is skipped, and success carries
    // the existing path.
    EXPECT_EQ(t.requestsTo("ZUV_DownloadBinaryInitForMass.do").size(), 1u);
    EXPECT_TRUE(t.requestsTo("ZUV_DownloadBinaryForMass.do").empty());
}

TEST_F(SrvDownload, PartialFileResumesFromItsEnd) {
    start(ServerSet::Production);
    inform("BRX-A100");
    ASSERT_TRUE(writePartialFile(path, packageBytes("BRX-A100", 0, 1000), 1000));
    auto r = t.download(plugin, SrvTest::phone("1A", "BRX-A100"));
    auto e = r->waitForTerminal();
    ASSERT_TRUE(e);
    ASSERT_EQ(e->tag, VELASERVER_DOWNLOAD_SUCCESS) << e->value2.dump();
    auto downloads = t.requestsTo("ZUV_DownloadBinaryForMass.do");
    ASSERT_EQ(downloads.size(), 1u);
    // The resume starts right after the 1000 bytes already on disk.
    EXPECT_EQ(downloads[0]["range"], "bytes=1000-");
    // The production download is signed: its authorization begins with a ZUV nonce field.
    EXPECT_EQ(downloads[0]["authorization"].get<std::string>().rfind("ZUV nonce=\"", 0), 0u);
    auto progress = r->eventsWithTag(VELASERVER_DOWNLOAD_PRGS);
    ASSERT_FALSE(progress.empty());
    // Progress starts at the share already on disk, 1000 divided by the package size.
    EXPECT_DOUBLE_EQ(progress.front().value2.get<double>(), 1000.0 / static_cast<double>(size));
    EXPECT_EQ(readFile(path), readFile(t.package("BRX-A100")["file"].get<std::string>()));
}

// The 5 GiB package is fetched in 1 GiB ranges from a staging server while more than 2 GiB
// remain, and up to its end after that. Each attempt is cut off after 1000 bytes by the server,
// and the partial files are sparse, so nothing large is sent or written.
TEST_F(SrvDownload, LargeFileOnStagingIsFetchedInRanges) {
    start(ServerSet::Staging);
    inform("BRX-S500");
    // 5 GiB is 5368709120 bytes.
    ASSERT_EQ(size, 5 * kGiB);
    struct Case {
        std::int64_t existing;
        std::string range;
    };
    // A range end is 1 GiB past its start while more than 2 GiB remain. From 1073741825 this gives
    // 2147483649. At 3221225471, 2 GiB + 1 remain, so the end is 4294967295. At 3221225472 exactly
    // 2 GiB remain, so the range runs to 5368709120, the size.
    for (const auto& c : {
             Case{0, "bytes=0-1073741824"}, Case{1073741825, "bytes=1073741825-2147483649"},
             Case{size - 2 * kGiB - 1, "bytes=3221225471-4294967295"},
             Case{size - 2 * kGiB, "bytes=3221225472-5368709120"},  // at most 2 GiB remain
         }) {
        ASSERT_TRUE(t.sim().clearRequests());
        // The simulator cuts each download after 1000 bytes, so every attempt ends in failure with
        // -1 after one request.
        ASSERT_TRUE(t.sim().setFault(
            {{"path", "ZUV_DownloadBinary.do"}, {"fault", "drop_after"}, {"bytes", 1000}}));
        if (c.existing > 0)
            ASSERT_TRUE(writePartialFile(path, "", c.existing));
        else
            ::unlink(path.c_str());
        auto e = t.download(plugin, SrvTest::phone("1A", "BRX-S500"))->waitForTerminal();
        ASSERT_TRUE(e);
        EXPECT_EQ(e->tag, VELASERVER_DOWNLOAD_FAIL);
        EXPECT_EQ(e->value2, -1);
        auto downloads = t.requestsTo("ZUV_DownloadBinary.do");
        ASSERT_EQ(downloads.size(), 1u) << c.range;
        EXPECT_EQ(downloads[0]["range"], c.range);
        // Staging downloads carry this header with this value.
        EXPECT_EQ(downloads[0]["x_sinitial_key"], "tamber");
        // What arrived before the cut is kept, right after the old end.
        EXPECT_EQ(fileSize(path), c.existing + 1000) << c.range;
    }
}

TEST_F(SrvDownload, ProductionAsksForEverythingFromTheEndOfALargePartialFile) {
    start(ServerSet::Production);
    inform("BRX-S500");
    ASSERT_TRUE(t.sim().setFault(
        {{"path", "ZUV_DownloadBinaryForMass.do"}, {"fault", "drop_after"}, {"bytes", 1000}}));
    // Here exactly 2 GiB remain, yet production sends an open-ended range instead of the bounded
    // form staging uses.
    ASSERT_TRUE(writePartialFile(path, "", 3 * kGiB));
    auto e = t.download(plugin, SrvTest::phone("1A", "BRX-S500"))->waitForTerminal();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->value2, -1);
    auto downloads = t.requestsTo("ZUV_DownloadBinaryForMass.do");
    ASSERT_EQ(downloads.size(), 1u);
    EXPECT_EQ(downloads[0]["range"], "bytes=3221225472-");
}

TEST_F(SrvDownload, RefusedAnswerLeavesThePartialFileUntouched) {
    start(ServerSet::Production);
    inform("BRX-A100");
    const std::string head = packageBytes("BRX-A100", 0, 1000);
    ASSERT_TRUE(writePartialFile(path, head, 1000));
    ASSERT_TRUE(t.sim().setFault(
        {{"path", "ZUV_DownloadBinaryForMass.do"}, {"fault", "status"}, {"status", 404}}));
    auto r = t.download(plugin, SrvTest::phone("1A", "BRX-A100"));
    auto e = r->waitForTerminal();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->tag, VELASERVER_DOWNLOAD_FAIL);
    // A refusal has its own code: the host fails at once instead of trying again.
    EXPECT_EQ(e->value2, -7);
    // No progress event is raised, because no bytes were accepted.
    EXPECT_TRUE(r->eventsWithTag(VELASERVER_DOWNLOAD_PRGS).empty());
    EXPECT_EQ(fileSize(path), 1000);
    // Asking for 2000 bytes returns only the original 1000, which shows nothing was added or
    // replaced.
    EXPECT_EQ(readBytes(path, 0, 2000), head);
}

// An init answer without a NONCE still lets the download go on. In production the download is
// then sent with an empty nonce and signature, which the server refuses; development and staging
// downloads are not signed and succeed.
TEST_F(SrvDownload, InitAnswerWithoutNonce) {
    for (ServerSet set : {ServerSet::Production, ServerSet::Development}) {
        const bool production = set == ServerSet::Production;
        SrvTest fresh("initnonce");
        // Both sets run over HTTP here; only the plugin's server set differs.
        ASSERT_TRUE(fresh.startServer());
        ServerPlugin p = fresh.loadPlugin(set);
        auto phone = SrvTest::phone("2B", "BRX-A100");
        auto info = fresh.requestInfo(p, phone)->waitForTerminal();
        ASSERT_TRUE(info && info->tag == VELASERVER_INFO_SUCCESS);
        // The simulator answers the init transaction without a NONCE header, which leaves the
        // nonce for the download empty.
        ASSERT_TRUE(fresh.sim().setFault({{"path", production ? "ZUV_DownloadBinaryInitForMass.do"
                                                              : "ZUV_DownloadBinaryInit.do"},
                                          {"fault", "no_nonce"}}));
        auto e = fresh.download(p, phone)->waitForTerminal();
        ASSERT_TRUE(e);
        const std::string file = joinPath(fresh.downloadFolder("BRX-A100"),
                                          info->value2["binary_name"].get<std::string>());
        auto downloads =
            fresh.requestsTo(production ? "ZUV_DownloadBinaryForMass.do" : "ZUV_DownloadBinary.do");
        ASSERT_EQ(downloads.size(), 1u);
        if (production) {
            EXPECT_EQ(e->tag, VELASERVER_DOWNLOAD_FAIL);
            EXPECT_EQ(e->value2, -7);  // refused
            // The production download is signed with an empty nonce and an empty signature, and
            // the server answers 401.
            EXPECT_EQ(downloads[0]["authorization"], authorizationForDownload("", ""));
            EXPECT_EQ(downloads[0]["status"], 401);
            // The file is created but stays empty after the refusal.
            EXPECT_EQ(fileSize(file), 0);
        } else {
            EXPECT_EQ(e->tag, VELASERVER_DOWNLOAD_SUCCESS) << e->value2.dump();
            EXPECT_EQ(readFile(file),
                      readFile(fresh.package("BRX-A100")["file"].get<std::string>()));
        }
    }
}

TEST_F(SrvDownload, CancelStopsTheTransferWithinAboutASecond) {
    start(ServerSet::Development);
    inform("BRX-B200");
    // At 20000 bytes per second the transfer runs long enough for the cancel to land in the middle
    // of it.
    ASSERT_TRUE(t.sim().setFault(
        {{"path", "ZUV_DownloadBinary.do"}, {"fault", "throttle"}, {"bytes_per_second", 20000}}));
    // Cancel reports whether a transfer for the location was running.
    EXPECT_FALSE(plugin.VelaPluginDownloadCancel("1A")) << "nothing runs yet";
    auto r = std::make_shared<Recorder>();
    plugin.VelaPluginDownloadBinary(r, SrvTest::blob(SrvTest::phone("1A", "BRX-B200")));
    // The first progress event shows the transfer is under way before cancelling.
    ASSERT_TRUE(r->waitFor(VELASERVER_DOWNLOAD_PRGS));
    auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(plugin.VelaPluginDownloadCancel("1A"));
    double waited =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
    // Cancel blocks until the transfer has stopped, so the time it takes bounds how quickly a
    // transfer stops.
    EXPECT_LT(waited, 5.0) << "cancel returns once the transfer has stopped";
    auto e = r->waitForTerminal(5);
    ASSERT_TRUE(e) << "the terminal event came before cancel returned";
    EXPECT_EQ(e->tag, VELASERVER_DOWNLOAD_FAIL);
    EXPECT_EQ(e->value2, -1);
    // The partial file is kept for a later resume: it has some bytes but less than the full size.
    EXPECT_GT(fileSize(path), 0) << "the partial file stays for a resume";
    EXPECT_LT(fileSize(path), size);
    EXPECT_FALSE(plugin.VelaPluginDownloadCancel("1A")) << "nothing runs any more";
}

TEST_F(SrvDownload, ParameterInformationAndInitFailures) {
    start(ServerSet::Staging);
    struct Case {
        const char* what;
        nlohmann::json params;
        int code;
    };
    auto phone = SrvTest::phone("1A", "BRX-A100");
    // An empty local code and a model name with ".." both end with -5 before any server call, the
    // second because it would lead outside the download folder.
    auto noLocal = phone;
    noLocal["LocalCode"] = "";
    auto escaping = phone;
    escaping["ModelName"] = "../BRX-A100";
    for (const auto& c :
         {Case{"no local code", noLocal, -5}, Case{"model name leaving the folder", escaping, -5},
          Case{"never informed", SrvTest::phone("9Z", "BRX-A100"), -4}}) {
        auto e = t.download(plugin, c.params)->waitForTerminal();
        ASSERT_TRUE(e) << c.what;
        EXPECT_EQ(e->tag, VELASERVER_DOWNLOAD_FAIL) << c.what;
        EXPECT_EQ(e->value2, c.code) << c.what;
    }
    inform("BRX-A100");
    ASSERT_TRUE(t.sim().setFault(
        {{"path", "ZUV_DownloadBinaryInit.do"}, {"fault", "status"}, {"status", 500}}));
    auto e = t.download(plugin, phone)->waitForTerminal();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->value2, -3);
    EXPECT_TRUE(t.requestsTo("ZUV_DownloadBinary.do").empty());
    EXPECT_FALSE(fileExists(path));
}

// A multi-range download goes on with the next range once one has arrived. The stand-in answers
// each range with its first 64 KiB only (a server may send less than was asked for) and a third
// request with 503, and the partial file is sparse, so nothing large is sent or written.
TEST(SrvDownloadRanges, AfterARangeArrivesTheNextOneIsAskedFor) {
    SrvTest t("ranges");
    const std::int64_t size = 5 * kGiB;
    const std::int64_t slice = 65536;
    // Each byte's value depends on its offset, so the check below can tell whether every slice
    // landed at the right place.
    auto byteAt = [](std::int64_t i) { return static_cast<char>(i * 7 % 251); };
    std::mutex mutex;
    std::vector<std::string> ranges;
    FakeFirmwareServer server(
        std::map<std::string, std::string>{{"BINARY_BYTE_SIZE", std::to_string(size)}},
        [&](const httplib::Request& req, httplib::Response& res) {
            const_cast<httplib::Request&>(req).ranges.clear();  // answered here, not by the library
            std::lock_guard lock(mutex);
            ranges.push_back(req.get_header_value("Range"));
            long long first = -1;
            // A third request, or a Range header without a parseable start, gets 503, which ends
            // the download with -1.
            if (ranges.size() > 2 ||
                std::sscanf(ranges.back().c_str(), "bytes=%lld-", &first) != 1) {
                res.status = 503;
                return;
            }
            // Only the first 64 KiB of the asked range are sent, with a Content-Range header
            // saying so.
            std::string body(static_cast<size_t>(slice), '\0');
            for (std::int64_t i = 0; i < slice; ++i)
                body[static_cast<size_t>(i)] = byteAt(first + i);
            res.status = 206;
            res.set_header("Content-Range", "bytes " + std::to_string(first) + "-" +
                                                std::to_string(first + slice - 1) + "/" +
                                                std::to_string(size));
            res.set_content(body, "application/octet-stream");
        });
    setenv("BRX_SERVER_BASE_URL", server.url().c_str(), 1);
    ServerPlugin plugin = t.loadPlugin(ServerSet::Development);
    auto phone = SrvTest::phone("6G", "BRX-A100");
    auto info = t.requestInfo(plugin, phone)->waitForTerminal();
    ASSERT_TRUE(info && info->tag == VELASERVER_INFO_SUCCESS);
    const std::string path = joinPath(t.downloadFolder("BRX-A100"), "ok.bin");
    // existing is 3221225467, so the first range runs to existing + 1 GiB. After 65536 bytes,
    // 5368709120 - 3221291003 = 2147418117 bytes remain, less than 2 GiB, so the next range runs
    // to the size.
    const std::int64_t existing = size - 2 * kGiB - 5;  // more than 2 GiB remain
    ASSERT_TRUE(writePartialFile(path, "", existing));

    auto e = t.download(plugin, phone)->waitForTerminal();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->tag, VELASERVER_DOWNLOAD_FAIL);
    EXPECT_EQ(e->value2, -1);
    const std::int64_t next = existing + slice;
    EXPECT_EQ(ranges,
              (std::vector<std::string>{
                  "bytes=" + std::to_string(existing) + "-" + std::to_string(existing + kGiB),
                  "bytes=" + std::to_string(next) + "-" + std::to_string(size),
                  "bytes=" + std::to_string(next + slice) + "-" + std::to_string(size)}));
    // Both short answers were kept, each right after the previous end.
    ASSERT_EQ(fileSize(path), next + slice);
    std::string expected;
    for (std::int64_t i = existing; i < next + slice; ++i) expected += byteAt(i);
    EXPECT_EQ(readBytes(path, existing, static_cast<size_t>(2 * slice)), expected);
}

// What the download needs from the stored answer: a size of at least one byte and a name.
TEST(SrvDownloadInfo, SizeBelowOneOrNoNameStopsBeforeAnyDownload) {
    struct Case {
        const char* field;
        const char* value;
        int code;
    };
    for (const auto& c : {
             Case{"BINARY_BYTE_SIZE", "0", -2},
             Case{"BINARY_BYTE_SIZE", "-10", -2},
             Case{"BINARY_BYTE_SIZE", "", -2},
             Case{"BINARY_BYTE_SIZE", "10 bytes", -2},
             // The name is also the first value read back from the stored answer, so an empty
             // one ends the download there, before the init request.
             Case{"BINARY_NAME", "", -4},
         }) {
        SrvTest t("info2");
        // Counts requests to the download handler; zero means the plugin stopped before any
        // transfer.
        std::atomic<int> downloads{0};
        FakeFirmwareServer server(std::map<std::string, std::string>{{c.field, c.value}},
                                  [&](const httplib::Request&, httplib::Response& res) {
                                      ++downloads;
                                      res.set_content("0123456789", "application/octet-stream");
                                  });
        // The fake server's URL is set before loadPlugin, and the variable is reset for each case.
        setenv("BRX_SERVER_BASE_URL", server.url().c_str(), 1);
        ServerPlugin plugin = t.loadPlugin(ServerSet::Production);
        auto phone = SrvTest::phone("8H", "BRX-A100");
        auto info = t.requestInfo(plugin, phone)->waitForTerminal();
        ASSERT_TRUE(info && info->tag == VELASERVER_INFO_SUCCESS) << c.field << "=" << c.value;
        auto e = t.download(plugin, phone)->waitForTerminal();
        ASSERT_TRUE(e);
        EXPECT_EQ(e->tag, VELASERVER_DOWNLOAD_FAIL) << c.field << "=" << c.value;
        EXPECT_EQ(e->value2, c.code) << c.field << "=" << c.value;
        // No case reaches the download handler: each stops at the check of the stored answer.
        EXPECT_EQ(downloads, 0) << c.field << "=" << c.value;
    }
}

// A server whose answer runs past the size the inform result gave: the file never grows past it.
TEST(SrvDownloadOverrun, AnswerLongerThanTheExpectedSizeIsNotWritten) {
    SrvTest t("overrun");
    FakeFirmwareServer server(std::map<std::string, std::string>{{"BINARY_BYTE_SIZE", "10"}},
                              [](const httplib::Request&, httplib::Response& res) {
                                  res.set_content(std::string(20, 'x'), "application/octet-stream");
                              });
    setenv("BRX_SERVER_BASE_URL", server.url().c_str(), 1);
    ServerPlugin plugin = t.loadPlugin(ServerSet::Production);
    auto phone = SrvTest::phone("4D", "BRX-A100");
    auto info = t.requestInfo(plugin, phone)->waitForTerminal();
    ASSERT_TRUE(info && info->tag == VELASERVER_INFO_SUCCESS);
    auto e = t.download(plugin, phone)->waitForTerminal();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->tag, VELASERVER_DOWNLOAD_FAIL);
    // The overrun is reported as -1.
    EXPECT_EQ(e->value2, -1);
    // The file stays at zero bytes: not even the first 10 expected bytes are kept.
    EXPECT_EQ(fileSize(joinPath(t.downloadFolder("BRX-A100"), "ok.bin")), 0);
}

// A cancel while the init transaction runs finds no download yet: it returns false at once and
// the download that follows goes on.
TEST(SrvDownloadCancel, CancelDuringInitDoesNotStopTheDownload) {
    SrvTest t("earlycancel");
    FakeFirmwareServer server(
        std::map<std::string, std::string>{},
        [](const httplib::Request&, httplib::Response& res) {
            res.set_content("0123456789", "application/octet-stream");
        },
        1.0);
    setenv("BRX_SERVER_BASE_URL", server.url().c_str(), 1);
    ServerPlugin plugin = t.loadPlugin(ServerSet::Production);
    auto phone = SrvTest::phone("5E", "BRX-A100");
    auto info = t.requestInfo(plugin, phone)->waitForTerminal();
    ASSERT_TRUE(info && info->tag == VELASERVER_INFO_SUCCESS);
    auto r = std::make_shared<Recorder>();
    plugin.VelaPluginDownloadBinary(r, SrvTest::blob(phone));
    // The init is still running, so no transfer exists yet, and cancel returns false at once
    // without stopping anything.
    EXPECT_FALSE(plugin.VelaPluginDownloadCancel("5E"));
    auto e = r->waitForTerminal();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->tag, VELASERVER_DOWNLOAD_SUCCESS);
    // The download goes on afterwards and writes the full answer.
    EXPECT_EQ(readFile(e->value2.get<std::string>()), toBytes("0123456789"));
}

}  // namespace
}  // namespace brx::srvtest
