// The application server (version query, download session, zip download) and the package list.
#include <filesystem>
#include <memory>

#include "platform/child_process.h"
#include "platform/file_util.h"
#include "platform/plist.h"
#include "tools/velasim/tests/sim_test_base.h"

namespace brx::velasim::test {
namespace {

// Every request body below starts with this fixed header, so changing the session or message id
// here changes every request this file sends.
std::string header() {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><VELAMsg><VELAHdr><ProtoVer>1.0</ProtoVer>"
           "<SessionID>0</SessionID><MsgID>1</MsgID></VELAHdr>";
}
// Builds an inform request: a Put of the software type, the version the client claims and an
// access mode (default "2"), then a Get of the latest version. The refusal test relies on mode "3"
// being refused and on this Get part being required on the inform path.
std::string informBody(const std::string& type, const std::string& version,
                       const std::string& mode = "2") {
    return header() + "<VELABody><Put><CmdID>1</CmdID><ZUV_SW_TYPE><Data>" + type +
           "</Data></ZUV_SW_TYPE><ZUV_SW_VERSION><Data>" + version +
           "</Data></ZUV_SW_VERSION><ACCESS_MODE><Data>" + mode +
           "</Data></ACCESS_MODE></Put><Get><CmdID>2</CmdID><VELA_APP_LATEST_FW_VERSION/></Get>"
           "</VELABody></VELAMsg>";
}
// Builds a session request for one package. Unlike informBody it carries a package name and has no
// Get part, and each path refuses the other kind of body.
std::string initBody(const std::string& type, const std::string& version, const std::string& name) {
    return header() + "<VELABody><Put><CmdID>1</CmdID><ZUV_SW_TYPE><Data>" + type +
           "</Data></ZUV_SW_TYPE><ZUV_SW_VERSION><Data>" + version +
           "</Data></ZUV_SW_VERSION><ZUV_SW_PKG_NAME><Data>" + name +
           "</Data></ZUV_SW_PKG_NAME></Put></VELABody></VELAMsg>";
}

// One simulator is started for the whole suite and shared by its tests. A download session opened
// in one test can therefore still be open in a later one.
class AppServer : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        VelasimFixture::Options options;
        // The staged bundle is served as type "MAC VSM" at version 2.0.10. The package name
        // "VELASRV_2.0.10.zip" and the Info.plist version checked below both follow from this
        // string.
        options.extraArgs = {"--app-stage", BRX_STAGE_DIR, "--app-version", "MAC VSM=2.0.10"};
        sim_ = std::make_unique<VelasimFixture>(options);
    }
    static void TearDownTestSuite() { sim_.reset(); }
    // Stops each test at once, with the fixture's own error text, if the suite-wide start failed.
    void SetUp() override { ASSERT_TRUE(sim_->ok()) << sim_->error(); }
    static std::string base() { return sim_->httpUrl(); }
    static inline std::unique_ptr<VelasimFixture> sim_;
};

// Compared number by number, 2.0.9 is older than 2.0.10 because 9 < 10, although as plain text
// "2.0.9" sorts after "2.0.10".
TEST_F(AppServer, OffersANewerVersionComparedNumberByNumber) {
    auto newer =
        post(base(), "ZUV_DownloadApplicationInform.do", "", informBody("MAC VSM", "2.0.9"));
    ASSERT_EQ(newer.status, 200);
    EXPECT_EQ(xmlValue(newer.body, "VELAMsg/VELABody/Results/Status"), "200");
    EXPECT_EQ(xmlValue(newer.body, "VELAMsg/VELABody/Results/ZUV_APP_LATEST_VERSION/Data"),
              "2.0.10");
    EXPECT_EQ(xmlValue(newer.body, "VELAMsg/VELABody/PUT/ZUV_APP_PKG_NAME"), "VELASRV_2.0.10.zip");

    // With equal versions nothing newer is offered: the status is 400 and the package name is
    // empty.
    auto current =
        post(base(), "ZUV_DownloadApplicationInform.do", "", informBody("MAC VSM", "2.0.10"));
    EXPECT_EQ(xmlValue(current.body, "VELAMsg/VELABody/Results/Status"), "400");
    EXPECT_EQ(xmlValue(current.body, "VELAMsg/VELABody/PUT/ZUV_APP_PKG_NAME"), "");
}

// Starts a separate simulator over an empty stage directory, so no application bundle exists. The
// process id in the directory name keeps concurrent runs apart.
TEST(AppServerStage, AKnownTypeThatIsNotStagedIsNotFound) {
    const auto stage = std::filesystem::temp_directory_path() /
                       ("velasim_empty_stage_" + std::to_string(::getpid()));
    std::filesystem::create_directories(stage);
    VelasimFixture::Options options;
    options.extraArgs = {"--app-stage", stage.string()};
    VelasimFixture sim(options);
    ASSERT_TRUE(sim.ok()) << sim.error();
    // The list query below accepts "wren", yet nothing is staged for it, so the inform answers 404
    // rather than the 400 that the malformed cases get.
    auto absent =
        post(sim.httpUrl(), "ZUV_DownloadApplicationInform.do", "", informBody("wren", "1.0"));
    EXPECT_EQ(xmlValue(absent.body, "VELAMsg/VELABody/Results/Status"), "404");
    // The list call itself still succeeds with 200; it only has no AppInfo entry.
    auto list = get(sim.httpUrl(), "app/list2?os=mac&type=wren&sort=last&mode=test", {});
    EXPECT_EQ(list.status, 200);
    EXPECT_EQ(xmlValue(list.body, "AppListResponse/AppList/AppInfo/Name"), "");
    std::filesystem::remove_all(stage);
}

// Order matters here: the download is tried before any session exists, then the session is opened,
// and only then is the zip fetched.
TEST_F(AppServer, PluginZipNeedsASessionAndIsServedInRanges) {
    const std::string name = "VELASRV_2.0.10.zip";
    auto before = get(base(), "ZUV_DownloadApplication.do?file=" + name, {});
    EXPECT_EQ(before.status, 403);
    // A session for a version other than the served one is refused with 404.
    auto wrongVersion =
        post(base(), "ZUV_DownloadApplicationInit.do", "", initBody("MAC VSM", "2.0.9", name));
    EXPECT_EQ(wrongVersion.status, 404);
    auto init =
        post(base(), "ZUV_DownloadApplicationInit.do", "", initBody("MAC VSM", "2.0.10", name));
    ASSERT_EQ(init.status, 200);
    EXPECT_EQ(xmlValue(init.body, "VELAMsg/VELABody/Results/Status"), "200");

    auto whole = get(base(), "ZUV_DownloadApplication.do?file=" + name, {});
    ASSERT_EQ(whole.status, 200);
    // For a 5000-byte zip, the expected header would be "bytes 1000-4999/5000": the end is size -
    // 1 and the total is size.
    auto tail = get(base(), "ZUV_DownloadApplication.do?file=" + name, {"Range: bytes=1000-"});
    ASSERT_EQ(tail.status, 206);
    EXPECT_EQ(tail.header("content-range"), "bytes 1000-" + std::to_string(whole.body.size() - 1) +
                                                "/" + std::to_string(whole.body.size()));
    EXPECT_TRUE(tail.body == whole.body.substr(1000));

    // The zip holds the staged bundle with the served version in its Info.plist.
    const std::string dir = ::testing::TempDir() + "/velasim-appzip";
    // Clears leftovers from an earlier run first, so unzip does not mix old files into the bundle
    // checked below.
    removeTree(dir);
    ASSERT_TRUE(makeDirectories(dir));
    ASSERT_TRUE(writeFileAtomically(dir + "/p.zip", Bytes(whole.body.begin(), whole.body.end())));
    // Uses the system unzip, which must be on PATH. Exit status 0 means the downloaded bytes form
    // a complete archive.
    ASSERT_EQ(ChildProcess::run({"unzip", "-q", dir + "/p.zip", "-d", dir}), 0);
    EXPECT_EQ(
        plistString(dir + "/VELASRV.bundle/Contents/Info.plist", "CFBundleShortVersionString"),
        "2.0.10");
    removeTree(dir);
}

// Every case must be answered with 400 and carry the x-velasim-error header; only the header's
// presence is checked, not its text.
TEST_F(AppServer, MalformedRequestsAreRefused) {
    struct Case {
        const char* name;
        const char* path;
        std::string body;
    };
    // The last two cases swap the body kinds: initBody sent to the inform path lacks the Get part,
    // and informBody sent to the session path carries one.
    const Case posts[] = {
        {"not XML", "ZUV_DownloadApplicationInform.do", "<VELAMsg"},
        {"unknown type", "ZUV_DownloadApplicationInform.do", informBody("MAC XYZ", "1.0")},
        {"no version", "ZUV_DownloadApplicationInform.do", informBody("MAC VSM", "")},
        {"access mode 3", "ZUV_DownloadApplicationInform.do", informBody("MAC VSM", "1.0", "3")},
        {"inform without Get", "ZUV_DownloadApplicationInform.do",
         initBody("MAC VSM", "1.0", "x.zip")},
        {"session without a package name", "ZUV_DownloadApplicationInit.do",
         initBody("MAC VSM", "2.0.10", "")},
        {"session with a Get part", "ZUV_DownloadApplicationInit.do",
         informBody("MAC VSM", "2.0.10")},
    };
    for (const auto& c : posts) {
        auto answer = post(base(), c.path, "", c.body);
        EXPECT_EQ(answer.status, 400) << c.name;
        EXPECT_TRUE(answer.has("x-velasim-error")) << c.name;
    }
    // Each query differs from a valid one in a single respect, named in its comment, and each must
    // be refused with 400.
    const char* gets[] = {
        "ZUV_DownloadApplication.do",                               // no file
        "ZUV_DownloadApplication.do?file=a.zip&file=b.zip",         // two
        "app/list2?os=mac&type=kite&sort=last",                     // no mode
        "app/list2?os=linux&type=kite&sort=last&mode=avail",        // another system
        "app/list2?os=mac&type=MAC%20VSM&sort=last&mode=avail",     // not a package type
        "app/list2?os=mac&type=kite&sort=first&mode=avail",         // another order
        "app/list2?os=mac&type=kite&sort=last&mode=avail&extra=1",  // more
    };
    for (const char* path : gets) EXPECT_EQ(get(base(), path, {}).status, 400) << path;
    // A well-formed download of a name that is not served gives 404, not 400.
    EXPECT_EQ(get(base(), "ZUV_DownloadApplication.do?file=other.zip", {}).status, 404);
}

TEST_F(AppServer, PackageListNamesTheZipAndWhereToGetIt) {
    auto kite = get(base(), "app/list2?os=mac&type=kite&sort=last&mode=avail", {});
    ASSERT_EQ(kite.status, 200);
    // The version is not fixed here. The name and URL are checked against whatever version the
    // list reports.
    const std::string version = xmlValue(kite.body, "AppListResponse/AppList/AppInfo/Version");
    const std::string name = xmlValue(kite.body, "AppListResponse/AppList/AppInfo/Name");
    EXPECT_EQ(name, "KITE_" + version + ".zip");
    EXPECT_EQ(xmlValue(kite.body, "AppListResponse/AppList/AppInfo/URL"),
              base() + "/ZUV_DownloadApplication.do?file=" + name);
    // A package needs no session.
    auto head = get(base(), "ZUV_DownloadApplication.do?file=" + name, {"Range: bytes=0-9"});
    // Status 206 is given without any session request. The first two bytes of a zip archive are
    // "PK".
    EXPECT_EQ(head.status, 206);
    EXPECT_EQ(head.body.substr(0, 2), "PK");

    // The "wren" list is queried with mode=test, and its package name uses the upper-case prefix
    // "WREN_".
    auto wren = get(base(), "app/list2?os=mac&type=wren&sort=last&mode=test", {});
    ASSERT_EQ(wren.status, 200);
    const std::string wrenVersion = xmlValue(wren.body, "AppListResponse/AppList/AppInfo/Version");
    EXPECT_EQ(xmlValue(wren.body, "AppListResponse/AppList/AppInfo/Name"),
              "WREN_" + wrenVersion + ".zip");
}

}  // namespace
}  // namespace brx::velasim::test
