// Range checks, settings from flag files and the plugin's tables, without a server.
#include <gtest/gtest.h>

#include "common/settings/configuration.h"
#include "common/settings/folders.h"
#include "platform/file_util.h"
#include "vela/srv/network_info.h"
#include "vela/srv/range_check.h"
#include "vela/srv/srv_settings.h"
#include "vela/srv/vela_srv_impl.h"

namespace brx {
namespace {

TEST(RangeCheck, OnlyAnswersThatContinueThePartialFileAreAppended) {
    struct Case {
        long status;
        std::optional<std::string> contentRange;
        std::int64_t onDisk;
        bool fits;
    };
    const std::int64_t size = 5000;
    for (const auto& c : {
             Case{200, std::nullopt, 0, true},      // whole file into an empty file
             Case{200, std::nullopt, 1000, false},  // whole file again: would corrupt
             Case{206, "bytes 1000-4999/5000", 1000, true},
             Case{206, "bytes 1000-1999/*", 1000, true},
             Case{206, "bytes 0-4999/5000", 1000, false},     // starts elsewhere
             Case{206, "bytes 1000-4999/9000", 1000, false},  // another file
             Case{206, std::nullopt, 1000, false},
             Case{206, "garbage", 1000, false},
             Case{206, "bytes 0-99/5000", 0, true},
             Case{404, std::nullopt, 0, false},
             Case{416, "bytes */5000", 5000, false},
         }) {
        std::string why;
        EXPECT_EQ(answerFitsPartialFile(c.status, c.contentRange, c.onDisk, size, why), c.fits)
            << c.status << " " << c.contentRange.value_or("-") << " " << c.onDisk;
        if (!c.fits) {
            EXPECT_FALSE(why.empty());
        }
    }
}

TEST(RangeCheck, ParsesContentRange) {
    auto r = parseContentRange("bytes 1073741825-2147483650/5368709120");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->first, 1073741825);
    EXPECT_EQ(r->last, 2147483650);
    EXPECT_EQ(r->complete, 5368709120);
    EXPECT_FALSE(parseContentRange("bytes 10-5/100"));
    EXPECT_FALSE(parseContentRange("bytes 0-99/50"));
}

class SrvSettingsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root = ::testing::TempDir() + "srvsettings_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
        removeTree(root);
        makeDirectories(joinPath(root, "data/BRXSoftwareUpdate"));
        setenv("HOME", root.c_str(), 1);
        setenv("XDG_DATA_HOME", joinPath(root, "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", joinPath(root, "config").c_str(), 1);
        unsetenv("BRX_SERVER_BASE_URL");
    }
    void TearDown() override {
        removeTree(root);
        unsetenv("BRX_SERVER_BASE_URL");
    }
    SrvSettings settingsWith(const std::vector<std::string>& flags) {
        removeTree(joinPath(root, "data/BRXSoftwareUpdate"));
        makeDirectories(joinPath(root, "data/BRXSoftwareUpdate"));
        for (const auto& f : flags)
            writeFileAtomically(joinPath(root, "data/BRXSoftwareUpdate/" + f), {});
        return loadSettings(Folders::current(config.kiteBundleIdentifier), config);
    }
    std::string root;
    Configuration config;
};

TEST_F(SrvSettingsTest, FlagFilesChooseTheSetAndTheAccessMode) {
    struct Case {
        std::vector<std::string> flags;
        std::string host, mode;
        bool production;
    };
    for (const auto& c : {
             Case{{}, config.productionFrontServer, "2", true},
             Case{{".binaryDownTestModeFlag"}, config.productionFrontServer, "1", true},
             Case{{".stagingServerFlag"}, config.stagingServer, "2", false},
             Case{{".developmentServerFlag", ".stagingServerFlag"},
                  config.developmentServer,
                  "2",
                  false},
         }) {
        SrvSettings s = settingsWith(c.flags);
        EXPECT_EQ(s.isRunningServer, c.production) << c.host;
        EXPECT_EQ(s.zuvBinServiceMode, c.mode) << c.host;
        EXPECT_EQ(s.zuv_downloadgeneratenonce_url,
                  "https://" + c.host + "/ZUV_DownloadGenerateNonce.do");
        EXPECT_EQ(s.zuv_downloadlog_url, "https://" + c.host + "/ZUV_DownloadLog.do");
        EXPECT_EQ(s.zuv_downloadbinaryinform_url,
                  "https://" + c.host + "/ZUV_DownloadBinaryInform.do");
        if (c.production) {
            EXPECT_EQ(s.zuv_downloadbinaryinit_url,
                      "https://" + c.host + "/ZUV_DownloadBinaryInitForMass.do");
            EXPECT_EQ(s.zuv_downloadbinary_url,
                      "http://" + config.productionBinaryServer + "/ZUV_DownloadBinaryForMass.do");
        } else {
            EXPECT_EQ(s.zuv_downloadbinaryinit_url,
                      "https://" + c.host + "/ZUV_DownloadBinaryInit.do");
            EXPECT_EQ(s.zuv_downloadbinary_url, "http://" + c.host + "/ZUV_DownloadBinary.do");
        }
    }
}

TEST_F(SrvSettingsTest, ServerOverrideKeepsThePaths) {
    setenv("BRX_SERVER_BASE_URL", "http://127.0.0.1:18080/", 1);
    SrvSettings s = settingsWith({});
    EXPECT_EQ(s.zuv_downloadbinaryinit_url,
              "http://127.0.0.1:18080/ZUV_DownloadBinaryInitForMass.do");
    EXPECT_EQ(s.zuv_downloadbinary_url, "http://127.0.0.1:18080/ZUV_DownloadBinaryForMass.do");
}

TEST(SrvTables, InformResultsAndActiveDownloadsPerPhone) {
    VelaSrvCore core(SrvSettings{}, "1.0");
    core.addDownloadInfo("1A", nullptr);
    EXPECT_FALSE(core.downloadInfoForRequest("1A")) << "a null result is not stored";
    core.addDownloadInfo("1A", {{"binary_name", "a"}});
    core.addDownloadInfo("1A", {{"binary_name", "b"}});
    EXPECT_EQ(core.downloadInfoForRequest("1A")->at("binary_name"), "b");
    EXPECT_FALSE(core.downloadInfoForRequest("2B"));

    VelaSrvImpl impl(std::make_shared<VelaSrvCore>(SrvSettings{}, "1.0"));
    EXPECT_FALSE(impl.VelaPluginDownloadCancel("1A")) << "nothing running: false at once";
}

TEST(NetworkInfo, OnlyIPv4AddressesOtherThanLoopbackAreReported) {
    for (const char* address : {"127.0.0.1", "127.1.2.3", "::1", "fe80::1%eth0", "10.0.0", ""})
        EXPECT_FALSE(isUsableIPv4(address)) << address;
    for (const char* address : {"192.0.2.7", "10.1.2.3"}) EXPECT_TRUE(isUsableIPv4(address));
    const std::string ip = getCurrentIP();
    EXPECT_TRUE(ip.empty() || isUsableIPv4(ip)) << ip;
    // Six upper-case hex pairs joined by ':', or nothing when the host has no Ethernet interface.
    const std::string mac = getHWAddresses();
    if (!mac.empty()) {
        ASSERT_EQ(mac.size(), 17u) << mac;
        for (size_t i = 0; i < mac.size(); ++i) {
            if (i % 3 == 2)
                EXPECT_EQ(mac[i], ':') << mac;
            else
                EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(mac[i])) &&
                            !std::islower(static_cast<unsigned char>(mac[i])))
                    << mac;
        }
    }
}

}  // namespace
}  // namespace brx
