/*
 * Tests InstallPackage against the simulated package server `sim_`, recording every event the
 * package reports in an EventLog. The `query` helper sends the package-info request and keeps the
 * first kPackageInfo answer, and most tests then pass that answer to downloadAndInstallPackage.
 * The tests cover an install followed by an upgrade, the query URL, the code for each query and
 * model failure, download failures and cancels that leave the installed Kite untouched, the driver
 * installed through the privileged helper, and a type that is not unpacked.
 */
#include <gtest/gtest.h>

#include "wren/install/tests/install_fixture.h"

namespace brx::wren::test {
namespace {

using Package = InstallPackage;

// Each test builds its own Package on the fixture's `env_` and checks the results through the
// fixture's file helpers.
class InstallPackageTest : public InstallFixture {
  protected:
    // The returned callback holds `log` by reference, so `log` must outlive every call that is
    // given this callback.
    InstallPackage::InstallPackageEvent sink(EventLog& log) {
        return [&log](int tag, const std::string& v1, const json& v) { log.add(tag, v1, v); };
    }
    // The package query's answer for the type (tag 2's dictionary), or null.
    json query(Package& package, const std::string& type, const std::string& local) {
        EventLog log;
        package.checkPackageInfoProc(sink(log), {{"packageType", type}, {"localVersion", local}});
        // Only the first kPackageInfo event counts, and a query that reports none yields a null
        // json, which callers detect with is_object().
        auto info = log.first(Package::kPackageInfo);
        return info ? info->value : json();
    }
};

TEST_F(InstallPackageTest, KiteIsInstalledAndUpgraded) {
    Package package(env_);
    // The version staged on the server, for example "1.2.3", is also the version expected in the
    // package name "KITE_1.2.3.zip".
    const std::string staged = stagedVersion("Kite.app");
    json info = query(package, "kite", KiteVersion(*settings_));
    ASSERT_TRUE(info.is_object());
    EXPECT_EQ(info["serverVersion"], staged);
    EXPECT_EQ(info["localVersion"], "0.0.1");  // no Kite yet: the initial version
    EXPECT_EQ(info["packageName"], "KITE_" + staged + ".zip");

    EventLog install;
    package.downloadAndInstallPackage(sink(install), info, true);
    // The whole tag sequence must match exactly, so a missing, extra or reordered event fails the
    // test.
    EXPECT_EQ(install.tags({Package::kDownloadProgress, Package::kUnzipProgress}), "6 5 5 7 4");
    EXPECT_EQ(KiteVersion(*settings_), staged);
    expectSameAsStaged(appSupport("Kite.app"), "Kite.app");
    // A successful install deletes the downloaded zip from the temporary folder.
    EXPECT_FALSE(fileExists(tmp(info["packageName"])));

    // Raising the server's Kite version makes the next query, which sends the version now
    // installed, see a newer package.
    ASSERT_TRUE(sim_->setAppVersion("kite", "99.2.0"));
    json newer = query(package, "kite", KiteVersion(*settings_));
    ASSERT_EQ(newer["serverVersion"], "99.2.0");
    EventLog upgrade;
    package.downloadAndInstallPackage(sink(upgrade), newer, true);
    EXPECT_EQ(upgrade.tags({Package::kDownloadProgress, Package::kUnzipProgress}), "6 5 5 7 4");
    EXPECT_EQ(KiteVersion(*settings_), "99.2.0");
    expectSameAsStaged(appSupport("Kite.app"), "Kite.app");
    // After the upgrade, the fixture's leftovers() check must find nothing.
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(InstallPackageTest, QueryUrlCarriesTypeSortAndMode) {
    Package package(env_);
    // The type goes into `type=`, and the OS, sort and mode parameters are fixed.
    EXPECT_EQ(package.packageQueryUrl("kite"),
              sim_->httpUrl() + "/app/list2?os=mac&type=kite&sort=last&mode=avail");
}

TEST_F(InstallPackageTest, QueryFailuresGiveTheirCodes) {
    struct Case {
        const char* name;
        json fault;  // null: none
        const char* type;
        int expected;
        int requests;  // package list requests sent
    };
    // A 500 fault with "times" 2 fails both the first request and its one retry, so two requests
    // are sent and the result is kPackageNoAnswer. A reply that is not XML is not retried, so only
    // one request is sent.
    const Case cases[] = {
        {"500 twice",
         {{"path", "app/list2"}, {"fault", "status"}, {"status", 500}, {"times", 2}},
         "kite",
         Package::kPackageNoAnswer,
         2},
        {"not XML",
         {{"path", "app/list2"}, {"fault", "not_xml"}},
         "kite",
         Package::kPackageNotXml,
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The request list is cleared as well, so each case's request count starts at zero.
        ASSERT_TRUE(sim_->clearFaults() && sim_->clearRequests());
        if (!c.fault.is_null()) {
            ASSERT_TRUE(sim_->setFault(c.fault));
        }
        Package package(env_);
        EventLog log;
        package.checkPackageInfoProc(sink(log),
                                     {{"packageType", c.type}, {"localVersion", "0.0.1"}});
        // The log must hold exactly one event, tag 3, carrying the case's code.
        EXPECT_EQ(log.tags({}), "3(" + std::to_string(c.expected) + ")");
        EXPECT_EQ(sim_->requests()->size(), static_cast<size_t>(c.requests));
    }
    // A server with nothing of the type staged offers nothing: no information.
    {
        // A second server is started whose stage folder is empty, so it has nothing of any type to
        // offer.
        const std::string empty = joinPath(root_, "empty-stage");
        ASSERT_TRUE(makeDirectories(empty));
        VelasimFixture::Options options;
        options.extraArgs = {"--app-stage", empty};
        VelasimFixture bare(options);
        ASSERT_TRUE(bare.ok()) << bare.error();
        // `env_` is copied, so only this block's Package points at the bare server.
        auto env = env_;
        env.packageServiceBase = bare.httpUrl();
        Package package(env);
        EventLog log;
        package.checkPackageInfoProc(sink(log),
                                     {{"packageType", "wren"}, {"localVersion", "0.0.1"}});
        EXPECT_EQ(log.tags({}), "3(" + std::to_string(Package::kPackageNoInfo) + ")");
    }
    // One 500 is retried and the second answer counts.
    ASSERT_TRUE(sim_->clearFaults());
    // This fault has no "times", and the test's comment counts it as a single failure, so the
    // retry gets a real answer.
    ASSERT_TRUE(sim_->setFault({{"path", "app/list2"}, {"fault", "status"}, {"status", 500}}));
    Package package(env_);
    EXPECT_TRUE(query(package, "kite", "0.0.1").is_object());
}

TEST_F(InstallPackageTest, ModelQueryAnswersAndFailures) {
    Package package(env_);
    EventLog known;
    package.checkModelInfoProc(sink(known), {{"model", "BRX-A100"}});
    // A known model yields one tag 0 event, and its fields are read from that event's value.
    ASSERT_EQ(known.tags({}), "0");
    EXPECT_EQ(known.all()[0].value["feature_kite_support"], "TRUE");
    EXPECT_EQ(known.all()[0].value["feature_ksk_url"], "");

    struct Case {
        const char* name;
        const char* model;
        json fault;
        int expected;
    };
    // An empty model and a reply cut off after 0 bytes both end in kModelTransport.
    const Case cases[] = {
        {"empty model", "", nullptr, Package::kModelTransport},
        {"unknown model", "BRX-Z999", nullptr, Package::kModelStatus},
        {"not XML",
         "BRX-A100",
         {{"path", "device/data"}, {"fault", "not_xml"}},
         Package::kModelNotXml},
        {"no answer data",
         "BRX-A100",
         {{"path", "device/data"}, {"fault", "drop_after"}, {"bytes", 0}},
         Package::kModelTransport},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(sim_->clearFaults());
        if (!c.fault.is_null()) {
            ASSERT_TRUE(sim_->setFault(c.fault));
        }
        EventLog log;
        package.checkModelInfoProc(sink(log), {{"model", c.model}});
        EXPECT_EQ(log.tags({}), "1(" + std::to_string(c.expected) + ")");
    }
}

TEST_F(InstallPackageTest, DownloadFailuresAndCancelKeepTheInstalledKite) {
    Package package(env_);
    // Kite is installed first, and its file tree is recorded so that each failed upgrade can be
    // compared against it.
    json info = query(package, "kite", "0.0.1");
    EventLog install;
    package.downloadAndInstallPackage(sink(install), info, true);
    ASSERT_EQ(KiteVersion(*settings_), stagedVersion("Kite.app"));
    const auto before = treeFiles(appSupport("Kite.app"));
    ASSERT_TRUE(sim_->setAppVersion("kite", "99.0.0"));
    json newer = query(package, "kite", KiteVersion(*settings_));

    struct Case {
        const char* name;
        json fault;
        int cancelOnTag;  // -1: no cancel
        const char* expectedEnd;
    };
    // A throttled download keeps the transfer running long enough for the cancel to land during
    // kDownloadProgress. The unzip case needs no fault, since it cancels on the first
    // kUnzipProgress.
    const Case cases[] = {
        {"download 404",
         {{"path", "ZUV_DownloadApplication.do"}, {"fault", "status"}, {"status", 404}},
         -1,
         "9(-7) 9(-7)"},
        {"cancel while downloading",
         {{"path", "ZUV_DownloadApplication.do"},
          {"fault", "throttle"},
          {"bytes_per_second", 8000000}},
         Package::kDownloadProgress,
         "9(-2) 9(-7) 9(-7)"},
        {"cancel while unzipping", nullptr, Package::kUnzipProgress, "9(-3)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(sim_->clearFaults());
        if (!c.fault.is_null()) {
            ASSERT_TRUE(sim_->setFault(c.fault));
        }
        EventLog log;
        // Progress tags repeat, and the exchange makes sure installPackageCancel is called only
        // once per case.
        std::atomic<bool> cancelled{false};
        package.downloadAndInstallPackage(
            [&](int tag, const std::string& v1, const json& v) {
                log.add(tag, v1, v);
                if (tag == c.cancelOnTag && !cancelled.exchange(true))
                    package.installPackageCancel();
            },
            newer, true);
        const std::string tags = log.tags({Package::kDownloadProgress, Package::kUnzipProgress});
        // The number of events before the end depends on timing, so only the tail is compared.
        // This assert keeps `substr` from being given a start past the end of the string.
        ASSERT_GE(tags.size(), std::string(c.expectedEnd).size()) << tags;
        EXPECT_EQ(tags.substr(tags.size() - std::string(c.expectedEnd).size()), c.expectedEnd)
            << tags;
        // Whichever way the upgrade ended, the version setting, the files and the leftovers()
        // check must match the state before the attempt.
        EXPECT_EQ(KiteVersion(*settings_), stagedVersion("Kite.app"));
        EXPECT_TRUE(treeFiles(appSupport("Kite.app")) == before);
        EXPECT_TRUE(leftovers().empty());
    }
}

TEST_F(InstallPackageTest, DriverInstallsThroughThePrivilegedHelper) {
    if (!privilegedStepsUsable()) GTEST_SKIP() << "no private mount namespace for the helper here";
    const std::string rules =
        joinPath(env_.driverPaths.rulesDir, lastPathComponent(BRX_DRIVER_RULES));
    // An older rules file is written first, so the test can see whether the installation replaced
    // it.
    writeText(rules, "# brx-driver-version: 0.9.0\n");
    Package package(env_);
    json info = query(package, "driver", "0.0.1");
    ASSERT_TRUE(info.is_object());

    // The administrator prompt dismissed: -9, the old rules stay.
    setPkexec("exit 126");
    EventLog dismissed;
    package.downloadAndInstallPackage(sink(dismissed), info, true);
    const std::string tags = dismissed.tags({Package::kDownloadProgress, Package::kDriverProgress});
    // The expected tail is 5 characters long. Taking only the tail lets the download events before
    // it vary.
    EXPECT_EQ(tags.substr(tags.size() - 5), "9(-9)") << tags;
    EXPECT_EQ(readText(rules), "# brx-driver-version: 0.9.0\n");
    EXPECT_FALSE(fileExists(tmp(info["packageName"])));

    setPkexec("");
    EventLog installed;
    package.downloadAndInstallPackage(sink(installed), info, true);
    EXPECT_EQ(installed.tags({Package::kDownloadProgress, Package::kDriverProgress}), "6 5 5 8 4");
    // The rules file must now hold the packaged rules in place of the 0.9.0 text written earlier.
    EXPECT_TRUE(readText(rules) == readText(BRX_DRIVER_RULES));
    EXPECT_FALSE(fileExists(tmp(info["packageName"])));
    EXPECT_TRUE(sortedFolderEntries(tmp()).empty());
}

TEST_F(InstallPackageTest, UnknownTypeIsNotUnpacked) {
    Package package(env_);
    json info = query(package, "kite", "0.0.1");
    // Only the type is changed after the query, so the download still runs but the package is
    // refused before anything is unpacked.
    info["packageType"] = "ksk";
    EventLog log;
    package.downloadAndInstallPackage(sink(log), info, true);
    EXPECT_EQ(log.tags({Package::kDownloadProgress}), "6 5 5 9(-5)");
    EXPECT_FALSE(fileExists(appSupport("Kite.app")));
    // Even the refused package's zip is removed from the temporary folder.
    EXPECT_FALSE(fileExists(tmp(info["packageName"])));
}

}  // namespace
}  // namespace brx::wren::test
