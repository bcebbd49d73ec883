// Range checks, settings from flag files and the plugin's tables, without a server.
#include <gtest/gtest.h>
#include <unistd.h>

#include "common/settings/configuration.h"
#include "common/settings/folders.h"
#include "platform/file_util.h"
#include "vela/srv/file_checksum.h"
#include "vela/srv/network_info.h"
#include "vela/srv/range_check.h"
#include "vela/srv/srv_settings.h"
#include "vela/srv/vela_srv_impl.h"

namespace brx {
namespace {

// Each case gives the status, the Content-Range and Content-Length headers, the bytes already on
// disk and the expected use, all against a file of 5000 bytes. For example, with 1000 bytes on
// disk, "bytes 1000-4999/5000" starts where the disk ends and totals 5000, so it is appended.
// "bytes 0-4999/5000" starts at 0 instead of 1000, so it is refused. A 200 starts over unless its
// length differs from 5000 or is empty.
TEST(RangeCheck, AnswersAreAppendedStartedOverOrRefused) {
    using U = AnswerUse;
    using S = std::optional<std::string>;
    struct Case {
        long status;
        // An empty optional means the header is absent; an empty string means it is present with
        // no value.
        S contentRange, contentLength;
        std::int64_t onDisk;
        U use;
    };
    const std::int64_t size = 5000;
    for (const auto& c : {
             Case{200, {}, "5000", 0, U::StartOver},
             Case{200, {}, {}, 0, U::StartOver},         // no length given: the size is watched
             Case{200, {}, "5000", 1000, U::StartOver},  // Range ignored: the whole file again
             Case{200, {}, "7000", 1000, U::Refuse},     // another file
             Case{200, {}, "", 0, U::Refuse},
             Case{206, "bytes 1000-4999/5000", "4000", 1000, U::Append},
             Case{206, "bytes 1000-1999/*", {}, 1000, U::Append},
             Case{206, "bytes 0-4999/5000", {}, 1000, U::Refuse},     // starts elsewhere
             Case{206, "bytes 1000-4999/9000", {}, 1000, U::Refuse},  // another file
             Case{206, {}, {}, 1000, U::Refuse},
             Case{206, "garbage", {}, 1000, U::Refuse},
             Case{206, "bytes 0-99/5000", {}, 0, U::Append},
             Case{404, {}, {}, 0, U::Refuse},
             Case{416, "bytes */5000", {}, 5000, U::Refuse},
         }) {
        std::string why;
        EXPECT_EQ(useOfAnswer(c.status, c.contentRange, c.contentLength, c.onDisk, size, why),
                  c.use)
            << c.status << " " << c.contentRange.value_or("-") << " "
            << c.contentLength.value_or("-") << " " << c.onDisk;
        // A reason is required for every refusal and forbidden for every other use.
        EXPECT_EQ(why.empty(), c.use != U::Refuse) << why;
    }
}

// The values pass 2^32, so the parsed fields must hold 64 bits.
TEST(RangeCheck, ParsesContentRange) {
    auto r = parseContentRange("bytes 1073741825-2147483650/5368709120");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->first, 1073741825);
    EXPECT_EQ(r->last, 2147483650);
    EXPECT_EQ(r->complete, 5368709120);
    // A last byte before the first is refused.
    EXPECT_FALSE(parseContentRange("bytes 10-5/100"));
    // A last byte past the complete size is refused.
    EXPECT_FALSE(parseContentRange("bytes 0-99/50"));
}

// Only plain decimal digits that fit in 32 bits are accepted: 4294967295 passes and 4294967296
// does not. Signs, spaces, hex and empty text are refused.
TEST(FileChecksum, BinaryCrcTextAndKnownValue) {
    using O = std::optional<std::uint32_t>;
    for (const auto& [text, want] : std::vector<std::pair<std::string, O>>{
             {"0", 0u},
             {"3421780262", 3421780262u},
             {"4294967295", 4294967295u},
             {"4294967296", {}},  // more than 32 bits
             {"", {}},
             {"-1", {}},
             {" 12", {}},
             {"0x1F", {}},
             {"12345678901", {}},
         })
        EXPECT_EQ(parseBinaryCrc(text), want) << text;
    EXPECT_EQ(crc32Update(0, "123456789", 9), 0xCBF43926u);  // the CRC-32 check value
    const std::uint32_t a = crc32Update(0, "12345", 5), b = crc32Update(0, "6789", 4);
    // Joining the CRC of "12345" with the CRC of "6789", given the second piece's length 4, yields
    // the CRC of all nine bytes.
    EXPECT_EQ(crc32Combine(a, b, 4), 0xCBF43926u);
}

// The complete file is checked from what arrived (kept while it arrived) and what was on disk
// before; bytes seen arriving that do not end at the end of the file are not used.
TEST(FileChecksum, CompleteFileFromItsPrefixAndTheBytesThatArrived) {
    const std::string path = ::testing::TempDir() + "srv_crc_file";
    std::string content(300000, '\0');
    // Varied bytes rather than zeros, so bytes counted in the wrong place change the CRC.
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 131 % 251);
    ASSERT_TRUE(writeFileAtomically(path, toBytes(content)));
    const std::uint32_t whole = crc32Update(0, content.data(), content.size());
    const auto size = static_cast<std::int64_t>(content.size());

    // Nothing arrived, so the whole file is read from disk.
    RunningFileCrc none;
    RunningFileCrc tail;  // the last 100000 bytes arrived in two pieces
    tail.continueAt(200000);
    tail.add(content.data() + 200000, 60000);
    // 200000 + 60000 = 260000, so this piece continues the first. 260000 + 40000 = 300000 is the
    // file size, so the arrived bytes cover the tail.
    tail.continueAt(260000);  // the next step goes on where the last one ended
    tail.add(content.data() + 260000, 40000);
    RunningFileCrc elsewhere;  // ends before the end of the file: read from disk instead
    elsewhere.continueAt(0);
    elsewhere.add("junk", 4);
    // Copies the tail state and then restarts at 0, so the earlier pieces must be dropped.
    RunningFileCrc restarted = tail;  // a whole-file answer after a ranged one starts at 0
    restarted.continueAt(0);
    restarted.add(content.data(), content.size());
    // Every variant must report the true CRC and must notice an expected value that differs in one
    // bit.
    for (const auto* running : {&none, &tail, &elsewhere, &restarted}) {
        std::uint32_t actual = 0;
        EXPECT_EQ(checkFileCrc(path, size, *running, whole, {}, &actual), FileCrcCheck::Matches);
        EXPECT_EQ(actual, whole);
        EXPECT_EQ(checkFileCrc(path, size, *running, whole ^ 1, {}, &actual),
                  FileCrcCheck::DiffersFromExpected);
    }
    // What arrived is used as it arrived, not read back.
    RunningFileCrc wrongTail;
    wrongTail.continueAt(200000);
    // These 100000 bytes claim to cover 200000 to 300000 but do not match the disk. Because
    // arrived bytes are trusted rather than reread, the check must fail.
    wrongTail.add(std::string(100000, 'x').data(), 100000);
    EXPECT_EQ(checkFileCrc(path, size, wrongTail, whole, {}, nullptr),
              FileCrcCheck::DiffersFromExpected);

    // A cancel callback that returns true stops the check.
    EXPECT_EQ(checkFileCrc(
                  path, size, none, whole, [] { return true; }, nullptr),
              FileCrcCheck::Cancelled);
    EXPECT_EQ(checkFileCrc(path + ".missing", size, none, whole, {}, nullptr),
              FileCrcCheck::Unreadable);
    // A size 10 bytes larger than the file cannot be read in full.
    EXPECT_EQ(checkFileCrc(path, size + 10, none, whole, {}, nullptr), FileCrcCheck::Unreadable);
    ::unlink(path.c_str());
}

class SrvSettingsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Each test gets its own root, named after the test.
        root = ::testing::TempDir() + "srvsettings_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
        removeTree(root);
        makeDirectories(joinPath(root, "data/BRXSoftwareUpdate"));
        // HOME and the XDG folders point into the root, so the flag folder is
        // root/data/BRXSoftwareUpdate.
        setenv("HOME", root.c_str(), 1);
        setenv("XDG_DATA_HOME", joinPath(root, "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", joinPath(root, "config").c_str(), 1);
        // Cleared here and in TearDown, so an override set by one test never reaches another.
        unsetenv("BRX_SERVER_BASE_URL");
    }
    void TearDown() override {
        removeTree(root);
        unsetenv("BRX_SERVER_BASE_URL");
    }
    SrvSettings settingsWith(const std::vector<std::string>& flags) {
        // The folder is rebuilt empty each call, so no flag from an earlier case remains.
        removeTree(joinPath(root, "data/BRXSoftwareUpdate"));
        makeDirectories(joinPath(root, "data/BRXSoftwareUpdate"));
        for (const auto& f : flags)
            writeFileAtomically(joinPath(root, "data/BRXSoftwareUpdate/" + f), {});
        return loadSettings(Folders::current(config.kiteBundleIdentifier), config);
    }
    std::string root;
    Configuration config;
};

// No flag selects the production front server with mode "2", and the binary test flag changes only
// the mode, to "1". The staging flag selects staging. When both the development and staging flags
// are present, development wins.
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
        // The nonce, log and inform paths are https on the chosen host in every case.
        EXPECT_EQ(s.zuv_downloadgeneratenonce_url,
                  "https://" + c.host + "/ZUV_DownloadGenerateNonce.do");
        EXPECT_EQ(s.zuv_downloadlog_url, "https://" + c.host + "/ZUV_DownloadLog.do");
        EXPECT_EQ(s.zuv_downloadbinaryinform_url,
                  "https://" + c.host + "/ZUV_DownloadBinaryInform.do");
        // Production uses the ForMass init path, and fetches binaries over plain http from the
        // separate binary server.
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
    // The override replaces the scheme and host; its trailing slash is not doubled before the
    // path.
    setenv("BRX_SERVER_BASE_URL", "http://127.0.0.1:18080/", 1);
    SrvSettings s = settingsWith({});
    // Without flags the production ForMass paths stay in use.
    EXPECT_EQ(s.zuv_downloadbinaryinit_url,
              "http://127.0.0.1:18080/ZUV_DownloadBinaryInitForMass.do");
    EXPECT_EQ(s.zuv_downloadbinary_url, "http://127.0.0.1:18080/ZUV_DownloadBinaryForMass.do");
}

TEST(SrvTables, InformResultsAndActiveDownloadsPerPhone) {
    VelaSrvCore core(SrvSettings{}, "1.0");
    core.addDownloadInfo("1A", nullptr);
    EXPECT_FALSE(core.downloadInfoForRequest("1A")) << "a null result is not stored";
    core.addDownloadInfo("1A", {{"binary_name", "a"}});
    // A later result for the same location replaces the earlier one.
    core.addDownloadInfo("1A", {{"binary_name", "b"}});
    EXPECT_EQ(core.downloadInfoForRequest("1A")->at("binary_name"), "b");
    EXPECT_FALSE(core.downloadInfoForRequest("2B"));

    VelaSrvImpl impl(std::make_shared<VelaSrvCore>(SrvSettings{}, "1.0"));
    EXPECT_FALSE(impl.VelaPluginDownloadCancel("1A")) << "nothing running: false at once";
}

TEST(NetworkInfo, OnlyIPv4AddressesOtherThanLoopbackAreReported) {
    // Loopback addresses, IPv6 addresses (scoped or not), an incomplete address and an empty
    // string are all rejected.
    for (const char* address : {"127.0.0.1", "127.1.2.3", "::1", "fe80::1%eth0", "10.0.0", ""})
        EXPECT_FALSE(isUsableIPv4(address)) << address;
    for (const char* address : {"192.0.2.7", "10.1.2.3"}) EXPECT_TRUE(isUsableIPv4(address));

    NetworkInterfaces loopbackOnly{{"127.0.0.1", "::1"}, {}};
    NetworkInfo none([&] { return loopbackOnly; });
    // With only loopback addresses, both the IP and the hardware address come back empty.
    EXPECT_EQ(none.getCurrentIP(), "");
    EXPECT_EQ(none.getHWAddresses(), "");
}

// The first address is scoped to eth1, so eth1's MAC is reported in upper-case hex with colons.
// The IP reported is the first usable IPv4 address, 192.0.2.7.
TEST(NetworkInfo, MacOfTheInterfaceTheFirstAddressIsScopedTo) {
    NetworkInterfaces list{{"fe80::1%eth1", "127.0.0.1", "::1", "192.0.2.7", "10.0.0.2"},
                           {{"eth0", {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}},
                            {"eth1", {0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0x0f}}}};
    NetworkInfo info([&] { return list; });
    EXPECT_EQ(info.getCurrentIP(), "192.0.2.7");
    EXPECT_EQ(info.getHWAddresses(), "AA:BB:CC:DD:EE:0F");
    EXPECT_EQ(info.getHWAddresses(), "AA:BB:CC:DD:EE:0F");  // the noted interface every time
}

// With no scoped address, each call moves to the next interface, and after the last one it keeps
// returning that one.
TEST(NetworkInfo, WithoutANotedInterfaceEachCallTriesTheNextEthernetInterface) {
    NetworkInterfaces list{{"192.0.2.7"},
                           {{"eth0", {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}},
                            {"eth1", {0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0x0f}}}};
    NetworkInfo info([&] { return list; });
    EXPECT_EQ(info.getCurrentIP(), "192.0.2.7");
    EXPECT_EQ(info.getHWAddresses(), "00:11:22:33:44:55");
    EXPECT_EQ(info.getHWAddresses(), "AA:BB:CC:DD:EE:0F");
    EXPECT_EQ(info.getHWAddresses(), "AA:BB:CC:DD:EE:0F");  // past the end: the last one seen
}

}  // namespace
}  // namespace brx
