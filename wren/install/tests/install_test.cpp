/*
 * Exercises InstallPlugin directly against the fixture's server: a fresh install and an update,
 * resumed and restarted downloads, failure codes, failed unpacks, cancellation and refused zip
 * members. Each test reads the event stream through EventLog::tags with the progress ticks folded,
 * so a whole run is checked as one string such as "0 4 3 5 2", with integer values in parentheses.
 * Faults are set on the server per request path. After each run the bundle tree, the temporary
 * folder and any .unpack- staging folders are inspected to show that a failure left the installed
 * bundle as it was.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>

#include "platform/child_process.h"
#include "wren/install/tests/install_fixture.h"

namespace brx::wren::test {
namespace {

using Plugin = InstallPlugin;

class InstallPluginTest : public InstallFixture {
  protected:
    // Installs VELASRV.bundle as served now; returns the events.
    std::string installVsm(const std::string& local, EventLog& log) {
        // A new InstallPlugin for each call; both progress tags are folded, so repeated ticks of
        // either kind count once.
        Plugin plugin(env_);
        plugin.installPluginProc(pluginSink(log), pluginParam("MAC VSM", local), true);
        return log.tags({Plugin::kDownloadProgress, Plugin::kUnzipProgress});
    }
};

TEST_F(InstallPluginTest, FreshInstallThenUpdateReadsTheServedVersionBack) {
    const std::string staged = stagedVersion("VELASRV.bundle");
    EventLog log;
    // The same five-event string is expected again for the update further down.
    EXPECT_EQ(installVsm("0.0.1", log), "0 4 3 5 2");
    const auto answer = log.first(Plugin::kVersion);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->value["serverVersion"], staged);
    // The zip name is the bundle prefix, an underscore, the served version and .zip: a served
    // 1.2.3 gives VELASRV_1.2.3.zip.
    EXPECT_EQ(answer->value["pluginName"], "VELASRV_" + staged + ".zip");
    EXPECT_EQ(bundleShortVersion(appSupport("VELASRV.bundle")), staged);
    expectSameAsStaged(appSupport("VELASRV.bundle"), "VELASRV.bundle");
    EXPECT_FALSE(fileExists(tmp("VELASRV_" + staged + ".zip")));  // the zip is removed
    EXPECT_TRUE(leftovers().empty());
    // The last unzip tick is 100.
    double lastUnzip = 0;
    // The loop keeps the value of the last kUnzipProgress event.
    for (const auto& e : log.all())
        if (e.tag == Plugin::kUnzipProgress) lastUnzip = e.value.get<double>();
    EXPECT_EQ(lastUnzip, 100.0);

    // The installed version is current: the server answers "400", nothing newer.
    Plugin plugin(env_);
    EventLog check;
    plugin.checkPluginInfoProc(pluginSink(check), {{"pluginType", "MAC VSM"},
                                                   {"localVersion", plugin.localVersion("MAC VSM")},
                                                   {"mode", "2"}});
    // The empty progress list folds nothing, so exactly one event arrived; it carries
    // serverVersion but no pluginName, as nothing newer is offered.
    ASSERT_EQ(check.tags({}), "0");
    EXPECT_EQ(check.all()[0].value["serverVersion"], staged);
    EXPECT_FALSE(check.all()[0].value.contains("pluginName"));

    // A newer version appears and replaces the installed one.
    ASSERT_TRUE(sim_->setAppVersion("MAC VSM", "99.1.10"));
    // The server now advertises 99.1.10; the files stay the staged ones and only the Info.plist
    // reports the new version, which expectSameAsStaged ignores.
    EventLog update;
    EXPECT_EQ(installVsm(plugin.localVersion("MAC VSM"), update), "0 4 3 5 2");
    EXPECT_EQ(bundleShortVersion(appSupport("VELASRV.bundle")), "99.1.10");
    expectSameAsStaged(appSupport("VELASRV.bundle"), "VELASRV.bundle");
}

TEST_F(InstallPluginTest, InterruptedDownloadResumesToTheExactBytes) {
    Plugin plugin(env_);
    // The server closes the connection after 100000 bytes, leaving a .tmp part file of exactly
    // that size and a -3 failure.
    ASSERT_TRUE(sim_->setFault(
        {{"path", "ZUV_DownloadApplication.do"}, {"fault", "drop_after"}, {"bytes", 100000}}));
    EventLog first;
    plugin.installPluginProc(pluginSink(first), pluginParam("MAC VDM", "0.0.1"), false);
    EXPECT_EQ(first.tags({Plugin::kDownloadProgress}), "0 4 6(-3)");
    const std::string name = first.first(Plugin::kVersion)->value["pluginName"];
    ASSERT_EQ(fs::file_size(tmp(name + ".tmp")), 100000u);

    // Clearing the request log leaves only the second run's requests for the loop below.
    ASSERT_TRUE(sim_->clearRequests());
    EventLog second;
    plugin.installPluginProc(pluginSink(second), pluginParam("MAC VDM", "0.0.1"), false);
    EXPECT_EQ(second.tags({Plugin::kDownloadProgress}), "0 4 3");
    EXPECT_FALSE(fileExists(tmp(name + ".tmp")));
    const json app = served("MAC VDM");
    EXPECT_TRUE(readText(tmp(name)) == readText(app["zip_path"])) << "resumed file differs";
    // Progress restarts from 0 for the remaining bytes and ends at 100.
    EXPECT_DOUBLE_EQ(second.all()[second.all().size() - 2].value.get<double>(), 100.0);
    bool ranged = false;
    const auto requests = sim_->requests();
    ASSERT_TRUE(requests);
    for (const auto& r : *requests)
        if (r["path"] == "/ZUV_DownloadApplication.do") {
            // The resume asks for everything after the part file's 100000 bytes, and the server
            // answers 206 Partial Content.
            EXPECT_EQ(r["range"], "bytes=100000-");
            EXPECT_EQ(r["status"], 206);
            ranged = true;
        }
    EXPECT_TRUE(ranged);
}

TEST_F(InstallPluginTest, WholeBodyAnswerToARangeReplacesThePartFile) {
    Plugin plugin(env_);
    EventLog query;
    plugin.checkPluginInfoProc(pluginSink(query), pluginParam("MAC VDM", "0.0.1"));
    const std::string name = query.first(Plugin::kVersion)->value["pluginName"];
    ASSERT_TRUE(makeDirectories(tmp()));
    // 5000 bytes of filler make the part file non-empty, so a Range request is sent, but the
    // content is not a prefix of the zip.
    writeText(tmp(name + ".tmp"), std::string(5000, 'x'));  // not the start of the file
    ASSERT_TRUE(
        sim_->setFault({{"path", "ZUV_DownloadApplication.do"}, {"fault", "ignore_range"}}));
    EventLog log;
    plugin.installPluginProc(pluginSink(log), pluginParam("MAC VDM", "0.0.1"), false);
    EXPECT_EQ(log.tags({Plugin::kDownloadProgress}), "0 4 3");
    EXPECT_TRUE(readText(tmp(name)) == readText(served("MAC VDM")["zip_path"]));
    const auto requests = *sim_->requests();
    // The range was asked for but answered with 200 and the whole body, so the part file is
    // replaced rather than appended to, and the result equals the served zip.
    EXPECT_EQ(requests.back()["range"], "bytes=5000-");
    EXPECT_EQ(requests.back()["status"], 200);
}

// Each case sets one fault and checks the folded string: a failed version query gives 1(-1), a
// session with no answer 0 6(-1), a 404 download 0 6(-3), and no bundle is ever installed.
TEST_F(InstallPluginTest, FailuresGiveTheirCodes) {
    struct Case {
        const char* name;
        json fault;
        bool checkOnly;
        const char* expected;
    };
    const Case cases[] = {
        {"inform HTTP 500",
         {{"path", "ZUV_DownloadApplicationInform.do"}, {"fault", "status"}, {"status", 500}},
         true,
         "1(-1)"},
        {"inform status 500 in the XML",
         {{"path", "ZUV_DownloadApplicationInform.do"}, {"fault", "xml_status"}, {"status", "500"}},
         true,
         "1(-1)"},
        {"inform not XML",
         {{"path", "ZUV_DownloadApplicationInform.do"}, {"fault", "not_xml"}},
         true,
         "1(-1)"},
        {"session without an answer",
         {{"path", "ZUV_DownloadApplicationInit.do"}, {"fault", "drop_after"}, {"bytes", 0}},
         false,
         "0 6(-1)"},
        {"download 404",
         {{"path", "ZUV_DownloadApplication.do"}, {"fault", "status"}, {"status", 404}},
         false,
         "0 6(-3)"},
    };
    // Faults are cleared first, so each case sees only its own.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(sim_->clearFaults());
        ASSERT_TRUE(sim_->setFault(c.fault));
        Plugin plugin(env_);
        EventLog log;
        if (c.checkOnly)
            plugin.checkPluginInfoProc(pluginSink(log), pluginParam("MAC VSM", "0.0.1"));
        else
            plugin.installPluginProc(pluginSink(log), pluginParam("MAC VSM", "0.0.1"), true);
        EXPECT_EQ(log.tags({Plugin::kDownloadProgress}), c.expected);
        EXPECT_FALSE(fileExists(appSupport("VELASRV.bundle")));
    }
}

// A zip that is not a zip and one truncated to half its size are unpacked over an installed
// bundle; each must end in 6(-5), remove the zip, leave the bundle's files unchanged and leave no
// staging folder.
TEST_F(InstallPluginTest, AnUnpackThatFailsKeepsTheInstalledBundle) {
    EventLog install;
    ASSERT_EQ(installVsm("0.0.1", install), "0 4 3 5 2");
    const auto before = treeFiles(appSupport("VELASRV.bundle"));
    ASSERT_TRUE(makeDirectories(tmp()));
    // Not a zip at all, and a zip cut short.
    writeText(tmp("VELASRV_9.zip"), "this is not a zip");
    const std::string real = readText(served("MAC VSM")["zip_path"]);
    writeText(tmp("VELASRV_8.zip"), real.substr(0, real.size() / 2));
    for (const char* name : {"VELASRV_9.zip", "VELASRV_8.zip"}) {
        SCOPED_TRACE(name);
        Plugin plugin(env_);
        EventLog log;
        plugin.unzipPluginProc(pluginSink(log), {{"pluginType", "MAC VSM"}, {"pluginName", name}});
        // Only the last five characters are compared, since the ticks before the failure vary.
        EXPECT_EQ(log.tags({Plugin::kUnzipProgress})
                      .substr(log.tags({Plugin::kUnzipProgress}).size() - 5),
                  "6(-5)");
        EXPECT_TRUE(treeFiles(appSupport("VELASRV.bundle")) == before);
        EXPECT_FALSE(fileExists(tmp(name)));
        EXPECT_TRUE(leftovers().empty());
    }
}

TEST_F(InstallPluginTest, CancelInEachStepKeepsTheInstalledBundle) {
    EventLog install;
    ASSERT_EQ(installVsm("0.0.1", install), "0 4 3 5 2");
    const std::string installed = bundleShortVersion(appSupport("VELASRV.bundle"));
    const auto before = treeFiles(appSupport("VELASRV.bundle"));
    // With 99.0.0 served, the install below downloads and unpacks instead of finding the plugin
    // current.
    ASSERT_TRUE(sim_->setAppVersion("MAC VSM", "99.0.0"));

    struct Case {
        const char* name;
        int cancelOnTag;
        const char* expectedEnd;
    };
    // A cancel during the download ends with 6(-6) then 6(-3); a cancel during the unzip ends with
    // a single 6(-7).
    const Case cases[] = {{"downloading", Plugin::kDownloadProgress, "6(-6) 6(-3)"},
                          {"unzipping", Plugin::kUnzipProgress, "6(-7)"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(sim_->clearFaults());
        // Slow enough that the cancel lands while the bytes flow.
        ASSERT_TRUE(sim_->setFault({{"path", "ZUV_DownloadApplication.do"},
                                    {"fault", "throttle"},
                                    {"bytes_per_second", 4000000}}));
        Plugin plugin(env_);
        EventLog log;
        std::atomic<bool> cancelled{false};
        plugin.installPluginProc(
            [&](int tag, const std::string& v1, const json& v) {
                log.add(tag, v1, v);
                // exchange makes only the first matching tick cancel; the cancel is issued from
                // inside the event callback, during the install call.
                if (tag == c.cancelOnTag && !cancelled.exchange(true)) plugin.installPluginCancel();
            },
            pluginParam("MAC VSM", installed), true);
        const std::string tags = log.tags({Plugin::kDownloadProgress, Plugin::kUnzipProgress});
        EXPECT_EQ(tags.substr(tags.size() - std::string(c.expectedEnd).size()), c.expectedEnd)
            << tags;
        // No " 2" appears anywhere, so the run never reached the event that tag 2 reports.
        EXPECT_EQ(tags.find(" 2"), std::string::npos) << tags;
        EXPECT_EQ(bundleShortVersion(appSupport("VELASRV.bundle")), installed);
        EXPECT_TRUE(treeFiles(appSupport("VELASRV.bundle")) == before);
        EXPECT_TRUE(leftovers().empty());
    }
    // Cancelling while idle does nothing.
    Plugin idle(env_);
    idle.installPluginCancel();
    EXPECT_EQ(idle.installStep(), 0);
}

// Unpacking must refuse both crafted zips before extracting anything, leaving the
// application-support folder with only .tmp and nothing written above the scratch root's folders.
TEST_F(InstallPluginTest, UnsafeMembersAreRefusedBeforeAnythingIsWritten) {
    ASSERT_TRUE(makeDirectories(tmp()));
    const std::string work = joinPath(root_, "evil");
    ASSERT_TRUE(makeDirectories(work + "/VELASRV.bundle/Contents"));
    writeText(work + "/VELASRV.bundle/Contents/Info.plist", "<plist/>");
    // The link points outside the work folder; zip -y stores it as a link rather than as the file
    // it names.
    ASSERT_EQ(::symlink("/etc/passwd", (work + "/VELASRV.bundle/Contents/link").c_str()), 0);
    // A zip with a link member, and one with a member that climbs out of the folder.
    ASSERT_EQ(
        ChildProcess::run(
            {"sh", "-c", "cd '" + work + "' && zip -qry '" + tmp("link.zip") + "' VELASRV.bundle"}),
        0);
    ASSERT_EQ(ChildProcess::run({"python3", "-c",
                                 "import zipfile,sys; z=zipfile.ZipFile(sys.argv[1],'w'); "
                                 "z.writestr('VELASRV.bundle/Contents/Info.plist','<plist/>'); "
                                 "z.writestr('../escaped.txt','x'); z.close()",
                                 tmp("climb.zip")}),
              0);
    for (const char* name : {"link.zip", "climb.zip"}) {
        SCOPED_TRACE(name);
        Plugin plugin(env_);
        EventLog log;
        plugin.unzipPluginProc(pluginSink(log), {{"pluginType", "MAC VSM"}, {"pluginName", name}});
        EXPECT_EQ(log.tags({}), "6(-5)");  // refused before unzip ran: no progress at all
        // Only .tmp remains, so neither a staging folder nor a bundle was created.
        EXPECT_TRUE(sortedFolderEntries(appSupport()) == std::vector<std::string>{".tmp"});
        EXPECT_FALSE(fileExists(joinPath(root_, "escaped.txt")));
    }
}

}  // namespace
}  // namespace brx::wren::test
