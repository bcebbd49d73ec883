// Verified downloads against three kinds of server: velasim itself; nginx serving velasim's
// package folder (velasim checks each download request, then redirects it there); and a stand-in
// server that ignores Range. Partial files of every kind end byte-identical with the package
// after at most one failed attempt, and a wrong file is never reported as downloaded.
#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <mutex>

#include "platform/file_util.h"
#include "vela/common/event_tags.h"
#include "vela/srv/tests/nginx_server.h"
#include "vela/srv/tests/srv_test_support.h"

namespace brx::srvtest {
namespace {

enum class Kind { Velasim, Nginx, IgnoresRange };
const char* kindName(Kind kind) {
    switch (kind) {
        case Kind::Velasim: return "Velasim";
        case Kind::Nginx: return "Nginx";
        case Kind::IgnoresRange: return "IgnoresRange";
    }
    return "?";
}
void PrintTo(Kind kind, std::ostream* os) { *os << kindName(kind); }

constexpr int kChecksumMismatch = -6;
const char* const kDownloadPath = "ZUV_DownloadBinaryForMass.do";

class VerifiedDownload : public ::testing::TestWithParam<Kind> {
  protected:
    void SetUp() override {
        switch (GetParam()) {
            case Kind::Velasim:
                ASSERT_TRUE(t.startServer());
                break;
            case Kind::Nginx: {
                VelasimFixture::Options options;
                options.stateDir = joinPath(t.root(), "velasim");
                nginx = std::make_unique<NginxServer>(joinPath(options.stateDir, "packages"),
                                                      joinPath(t.root(), "nginx"));
                ASSERT_TRUE(nginx->ok()) << nginx->error();
                options.extraArgs = {"--cdn-url", nginx->url()};
                ASSERT_TRUE(t.startServer(Scheme::Http, options));
                break;
            }
            case Kind::IgnoresRange:
                startStandIn();
                break;
        }
        plugin = t.loadPlugin(ServerSet::Production);
        auto e = t.requestInfo(plugin, phone)->waitForTerminal();
        ASSERT_TRUE(e);
        ASSERT_EQ(e->tag, VELASERVER_INFO_SUCCESS) << e->value2.dump();
        path = joinPath(t.downloadFolder("BRX-A100"), e->value2["binary_name"].get<std::string>());
        if (good.empty()) good = toString(*readFile(t.package("BRX-A100")["file"]));
        ASSERT_FALSE(good.empty());
    }

    // Some 200 KB that the stand-in serves, with its size and CRC-32 in the inform answer.
    void startStandIn() {
        for (int i = 0; i < 200000; ++i) good += static_cast<char>((i * 7919) % 253);
        const uLong crc =
            crc32(0L, reinterpret_cast<const Bytef*>(good.data()), static_cast<uInt>(good.size()));
        auto whole = wholeFileIgnoringRange(good);
        standIn = std::make_unique<FakeFirmwareServer>(
            std::map<std::string, std::string>{{"BINARY_NAME", "BRX-A100_HOME_PLAIN.bin"},
                                               {"BINARY_BYTE_SIZE", std::to_string(good.size())},
                                               {"BINARY_CRC", std::to_string(crc)}},
            [this, whole](const httplib::Request& req, httplib::Response& res) {
                {
                    std::lock_guard lock(mutex);
                    standInRanges.push_back(req.get_header_value("Range"));
                }
                whole(req, res);
            });
        setenv("BRX_SERVER_BASE_URL", standIn->url().c_str(), 1);
    }

    // The Range headers of the download requests since the last call.
    std::vector<std::string> takeDownloadRanges() {
        std::vector<std::string> out;
        if (GetParam() == Kind::IgnoresRange) {
            std::lock_guard lock(mutex);
            out.swap(standInRanges);
            return out;
        }
        for (const auto& r : t.requestsTo(kDownloadPath)) out.push_back(r["range"]);
        EXPECT_TRUE(t.sim().clearRequests());
        return out;
    }

    SrvTest t{"verified"};
    std::unique_ptr<NginxServer> nginx;
    std::mutex mutex;
    std::vector<std::string> standInRanges;
    std::unique_ptr<FakeFirmwareServer> standIn;  // stopped before what its handler uses
    ServerPlugin plugin;
    const nlohmann::json phone = SrvTest::phone("7F", "BRX-A100");
    std::string path, good;
};

TEST_P(VerifiedDownload, EveryPartialFileEndsByteIdentical) {
    const Kind kind = GetParam();
    const bool resumes = kind != Kind::IgnoresRange;  // appends to a partial file
    struct Case {
        const char* what;
        std::function<std::string(const std::string&)> onDisk;
        bool wrongBytesKept;  // a server that resumes keeps them: the check fails once
        bool complete;        // nothing to fetch: the check fails once on every server
        bool serverIgnoresRange = false;
    };
    const std::vector<Case> cases = {
        {"true partial", [](const std::string& g) { return g.substr(0, 1000); }, false, false},
        {"partial with wrong bytes", [](const std::string&) { return std::string(1000, 'x'); },
         true, false},
        {"complete-size wrong file",
         [](std::string g) {
             g[g.size() / 2] ^= 0x20;
             return g;
         },
         false, true},
        {"longer than the package", [](const std::string& g) { return g + "and some more"; }, false,
         false},
        {"whole file (200) to a ranged request",
         [](const std::string& g) { return g.substr(0, 1000); }, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.serverIgnoresRange && kind == Kind::Nginx) continue;  // nginx knows ranges
        ASSERT_TRUE(writePartialFile(path, c.onDisk(good), c.onDisk(good).size()));
        takeDownloadRanges();
        if (c.serverIgnoresRange && kind == Kind::Velasim) {
            ASSERT_TRUE(t.sim().setFault({{"path", kDownloadPath}, {"fault", "ignore_range"}}));
        }
        std::vector<int> failures;
        std::vector<std::vector<std::string>> ranges;
        std::vector<Event> progress;
        bool done = false;
        for (int attempt = 0; attempt < 2 && !done; ++attempt) {
            auto r = t.download(plugin, phone);
            auto e = r->waitForTerminal();
            ASSERT_TRUE(e);
            ranges.push_back(takeDownloadRanges());
            if (e->tag == VELASERVER_DOWNLOAD_SUCCESS) {
                EXPECT_EQ(e->value2, path);
                // Never a success event for a wrong file.
                ASSERT_EQ(toString(readFile(path).value_or(Bytes{})), good);
                progress = r->eventsWithTag(VELASERVER_DOWNLOAD_PRGS);
                done = true;
            } else {
                ASSERT_EQ(e->tag, VELASERVER_DOWNLOAD_FAIL);
                failures.push_back(e->value2.get<int>());
                EXPECT_FALSE(fileExists(path)) << "the next attempt starts clean";
            }
        }
        ASSERT_TRUE(done);
        const bool failsOnce = c.complete || (c.wrongBytesKept && resumes);
        EXPECT_EQ(failures, failsOnce ? std::vector<int>{kChecksumMismatch} : std::vector<int>{});
        if (c.complete) {
            EXPECT_TRUE(ranges[0].empty()) << "a complete file is checked without a request";
        }
        if (c.onDisk(good).size() > good.size()) {
            EXPECT_EQ(ranges[0], std::vector<std::string>{"bytes=0-"}) << "discarded, from 0";
        }
        if (c.onDisk(good) == good.substr(0, 1000)) {
            // Asked from the end of the partial file; appended where the server sends the range,
            // written afresh from byte 0 where it sends the whole file.
            EXPECT_EQ(ranges[0], std::vector<std::string>{"bytes=1000-"});
            ASSERT_FALSE(progress.empty());
            const bool appended = resumes && !c.serverIgnoresRange;
            EXPECT_DOUBLE_EQ(progress.front().value2.get<double>(),
                             appended ? 1000.0 / static_cast<double>(good.size()) : 0.0);
        }
    }
    if (kind == Kind::Nginx) {
        // The bytes came from nginx, as ranges (production downloads always ask for one).
        const std::string log = nginx->accessLog();
        EXPECT_NE(log.find(lastPathComponent(path) + " HTTP/1.1\" 206 "), std::string::npos) << log;
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, VerifiedDownload,
                         ::testing::Values(Kind::Velasim, Kind::Nginx, Kind::IgnoresRange),
                         [](const ::testing::TestParamInfo<Kind>& info) {
                             switch (info.param) {
                                 case Kind::Velasim:
                                     return "Velasim";
                                 case Kind::Nginx:
                                     return "Nginx";
                                 case Kind::IgnoresRange:
                                     return "ServerIgnoringRange";
                             }
                             return "";
                         });

}  // namespace
}  // namespace brx::srvtest
