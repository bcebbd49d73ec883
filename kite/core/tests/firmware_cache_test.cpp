/*
 * Tests for FirmwareCache. They cover the paths derived from a downloaded package, the encrypted
 * .info file that lists the phone versions still needing a package and its latest version, when a
 * package or its work files are deleted after an upgrade, repair, cancel or failure, and rejection
 * of names that would leave the cache. They also cover the size and free-space helpers. The Cache
 * fixture builds the cache from a scratch setup's settings and registry, and makePackage lays out
 * all four artefacts so each test can check which of them remain.
 */
#include "kite/core/firmware_cache.h"

#include <gtest/gtest.h>

#include "common/crypto/log_encryption.h"
#include "common/registry/imei.h"
#include "kite/core/tests/kite_fixture.h"
#include "platform/archive.h"
#include "platform/log.h"
#include "platform/tests/write_failure.h"

namespace brx::kite {
namespace {

const std::string kImei = "356789012345678";

class Cache : public ::testing::Test {
  protected:
    Cache() : cache(*s.settings, *s.registry) {}

    // A downloaded package with its decrypted archive and unpacked folder, listed for `versions`.
    std::string makePackage(const UIDeviceInfo& device, const nlohmann::json& versions,
                            const std::string& latest = "V9") {
        // The optional is dereferenced on the assumption that the phone's model and file name are
        // accepted, which they are for phone().
        const auto package = *cache.packagePath(device);
        makeDirectories(parentPath(package));
        writeFileAtomically(package, Bytes{1, 2, 3});
        writeFileAtomically(FirmwareCache::decryptedPath(package), Bytes{4});
        makeDirectories(joinPath(FirmwareCache::unpackedPath(package), "images"));
        // curVersion is normally an array of versions, but callers may pass a plain string to
        // exercise the alternative format. latestVersion defaults to V9, matching phone()'s
        // latest_fw_version.
        const nlohmann::json info = {{"curVersion", versions}, {"latestVersion", latest}};
        // The .info file is the archived JSON encrypted with AES128Encrypt; info() reverses
        // exactly these two steps.
        writeFileAtomically(FirmwareCache::infoPath(package), *AES128Encrypt(archiveValue(info)));
        return package;
    }
    UIDeviceInfo phone(const std::string& version) {
        UIDeviceInfo d;
        d.model = "BX-100";
        d.IMEI = imeiNormalized(kImei);
        d.version = version;
        d.binaryFileName = "BX-100_V9.zip.enc";
        // isLatestBinaryExist compares this server value with the .info's latestVersion; changing
        // it to V10 alone makes the cached package unusable.
        d.downloadInfo = {{"latest_fw_version", "V9"}};
        return d;
    }
    void registerPhone() {
        Device record;
        record.deviceModelName = "BX-100";
        record.deviceInfo = {{"MN", "BX-100"}, {"IMEI", kImei}};
        record.latestDownloadBinaryFileName = "BX-100_V9.zip.enc";
        record.latestDownloadBinaryVersion = "V9";
        s.registry->setDevices({record});
        // An ASSERT in a void helper only returns from the helper, so a failed save does not by
        // itself stop the calling test.
        ASSERT_TRUE(s.registry->saveDeviceLog());
    }
    Device savedRecord() {
        // Reloads from disk, so the record shows what the cache actually saved rather than the
        // registry's in-memory copy.
        s.registry->reLoadDeviceInfoFile();
        return s.registry->devices().at(0);
    }
    nlohmann::json info(const std::string& package) {
        return *unarchiveValue(*AES128Decrypt(*readFile(FirmwareCache::infoPath(package))));
    }

    // Declared before cache so that it is constructed first; the cache's constructor reads its
    // settings and registry.
    test::KiteScratch s;
    FirmwareCache cache;
};

// Stripping ".enc" gives the decrypted archive, stripping ".zip.enc" gives the unpacked folder,
// and appending ".info" gives the information file. The package itself lives at download folder /
// model / file name, and a factory binary switches to the factory folder.
TEST_F(Cache, PathsOfAPackage) {
    const std::string p = "/c/BX-100/BX-100_V9.zip.enc";
    EXPECT_EQ(FirmwareCache::decryptedPath(p), "/c/BX-100/BX-100_V9.zip");
    EXPECT_EQ(FirmwareCache::unpackedPath(p), "/c/BX-100/BX-100_V9");
    EXPECT_EQ(FirmwareCache::infoPath(p), "/c/BX-100/BX-100_V9.zip.enc.info");
    auto d = phone("V1");
    EXPECT_EQ(*cache.packagePath(d), s.settings->firmwareDownDir + "/BX-100/BX-100_V9.zip.enc");
    d.usingFactoryBinary = true;
    EXPECT_EQ(*cache.packagePath(d),
              s.settings->facotryFirmwareDownDir + "/BX-100/BX-100_V9.zip.enc");
}

TEST_F(Cache, InformationFileVerifiesAgainstItsVersionsAndItsPackage) {
    const auto d = phone("V1");
    const auto package = *cache.packagePath(d);
    makeDirectories(parentPath(package));
    writeFileAtomically(package, Bytes{1});
    // The phone's current version V1 and the server's latest V9 are recorded, and the path of the
    // written .info is returned.
    const auto written = cache.processDownloadedFile(package, "V1", "V9");
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, package + ".info");
    EXPECT_EQ(info(package)["curVersion"], nlohmann::json::array({"V1"}));
    EXPECT_TRUE(cache.verifyDownloadInfo(*written, "V1"));
    EXPECT_FALSE(cache.verifyDownloadInfo(*written, "V2"));
    EXPECT_EQ(cache.readDownloadLatestVersionInfo(*written), "V9");
    EXPECT_TRUE(cache.isLatestBinaryExist(d));

    // Another latest version on the server, another phone version, or a lost package: not reused.
    auto newer = d;
    newer.downloadInfo["latest_fw_version"] = "V10";
    EXPECT_FALSE(cache.isLatestBinaryExist(newer));
    EXPECT_FALSE(cache.isLatestBinaryExist(phone("V2")));
    removeTree(package);
    // With the package gone, the version still matches but verification fails, so the .info alone
    // is never enough.
    EXPECT_FALSE(cache.verifyDownloadInfo(*written, "V1"));
}

TEST_F(Cache, InformationFileSurvivesAFailedOrInterruptedSave) {
    const auto d = phone("V1");
    const auto package = makePackage(d, nlohmann::json::array({"V1", "V2"}));
    const auto infoFile = FirmwareCache::infoPath(package);
    const auto before = readFile(infoFile);
    // The saves below run in a child whose file size limit is 16 bytes, so rewriting an .info
    // larger than that must hit the limit.
    ASSERT_TRUE(before && before->size() > 16);
    const std::function<bool()> saves[] = {
        [&] { return cache.reprocessDownloadedFile(package, "V1").has_value(); },
        [&] { return cache.processDownloadedFile(package, "V3", "V9").has_value(); },
    };
    for (const auto& save : saves)
        for (const auto past :
             {brx::test::PastTheLimit::kWriteFails, brx::test::PastTheLimit::kProcessDies}) {
            // Either the write fails, and the child exits 1 because the save reports failure, or
            // the child is killed for exceeding the limit. In both cases the old .info must remain
            // byte for byte and still verify.
            const int result = brx::test::saveInLimitedChild(16, past, save);
            if (past == brx::test::PastTheLimit::kWriteFails)
                EXPECT_TRUE(brx::test::exitedWith(result, 1)) << result;  // reported as not written
            else
                EXPECT_TRUE(brx::test::diedOfFileSizeLimit(result)) << result;
            EXPECT_EQ(readFile(infoFile), before);
            EXPECT_TRUE(cache.verifyDownloadInfo(infoFile, "V1"));
        }
    // Saves that succeed leave no temporary file beside the package.
    const auto folder = parentPath(package);
    for (const auto& name : sortedFolderEntries(folder))
        if (name.rfind(".brx-write-", 0) == 0) removeTree(joinPath(folder, name));  // the crashes'
    const auto entries = sortedFolderEntries(folder);
    ASSERT_TRUE(cache.reprocessDownloadedFile(package, "V1"));
    // Reprocessing for V1 removes V1 from [V1, V2], leaving [V2].
    EXPECT_EQ(info(package)["curVersion"], nlohmann::json::array({"V2"}));
    ASSERT_TRUE(cache.processDownloadedFile(package, "V3", "V9"));
    EXPECT_EQ(sortedFolderEntries(folder), entries);
}

TEST_F(Cache, AStringListAndAnUnreadableFileAreReadAsSpecified) {
    const auto d = phone("V1");
    // A plain string instead of an array is still read as a list of that single version.
    const auto package = makePackage(d, "V1");
    EXPECT_TRUE(cache.verifyDownloadInfo(package + ".info", "V1"));
    EXPECT_TRUE(cache.canDeleteDownloadedFile(package, "V7"));  // a plain string never blocks

    // Bytes that do not decrypt make verification and the latest-version read fail, allow
    // deletion, and make reprocessing fail.
    writeFileAtomically(package + ".info", Bytes{'g', 'a', 'r', 'b', 'a', 'g', 'e'});
    EXPECT_FALSE(cache.verifyDownloadInfo(package + ".info", "V1"));
    EXPECT_FALSE(cache.readDownloadLatestVersionInfo(package + ".info"));
    EXPECT_TRUE(cache.canDeleteDownloadedFile(package, "V1"));
    EXPECT_FALSE(cache.reprocessDownloadedFile(package, "V1"));
}

// Deletion is allowed only when the list is exactly the version asked about. An empty list or
// another version keeps the package, and a missing .info releases it.
TEST_F(Cache, CanDeleteOnlyWhenNoOtherVersionNeedsThePackage) {
    const auto package = makePackage(phone("V1"), nlohmann::json::array({"V1", "V2"}));
    struct Case {
        nlohmann::json versions;
        std::string version;
        bool canDelete;
    } cases[] = {
        {nlohmann::json::array({"V1", "V2"}), "V1", false},
        {nlohmann::json::array({"V1"}), "V1", true},
        {nlohmann::json::array({"V2"}), "V1", false},
        {nlohmann::json::array(), "V1", false},
    };
    for (const auto& c : cases) {
        // Each case rewrites the same package's .info, because the phone, and therefore the path,
        // is unchanged.
        makePackage(phone("V1"), c.versions);
        EXPECT_EQ(cache.canDeleteDownloadedFile(package, c.version), c.canDelete) << c.versions;
    }
    removeTree(package + ".info");
    EXPECT_TRUE(cache.canDeleteDownloadedFile(package, "V1"));
}

TEST_F(Cache, UpgradeOfOnePhoneKeepsThePackageForTheOtherVersion) {
    registerPhone();
    const auto d = phone("V1");
    const auto package = makePackage(d, nlohmann::json::array({"V1", "V2"}));
    // The finished V1 run removes the decrypted and unpacked work files and drops V1 from the
    // list. It keeps the package for V2 and leaves the record's download fields alone.
    cache.uploadDeviceCompletedBinaryFileDelete(&d, kUpgradePage);
    EXPECT_TRUE(fileExists(package));
    EXPECT_TRUE(fileExists(package + ".info"));
    EXPECT_FALSE(fileExists(FirmwareCache::decryptedPath(package)));
    EXPECT_FALSE(fileExists(FirmwareCache::unpackedPath(package)));
    EXPECT_EQ(info(package)["curVersion"], nlohmann::json::array({"V2"}));
    EXPECT_EQ(savedRecord().latestDownloadBinaryFileName, "BX-100_V9.zip.enc");

    // The second phone at V2 finishes: nothing needs the package any more.
    const auto second = phone("V2");
    // Dropping V2 empties the list, so the package and its .info go and the record's latest
    // download name and version are cleared.
    cache.uploadDeviceCompletedBinaryFileDelete(&second, kUpgradePage);
    EXPECT_FALSE(fileExists(package));
    EXPECT_FALSE(fileExists(package + ".info"));
    EXPECT_EQ(savedRecord().latestDownloadBinaryFileName, "");
    EXPECT_EQ(savedRecord().latestDownloadBinaryVersion, "");
}

TEST_F(Cache, PackageWithoutInformationIsDeletedAfterAnUpgrade) {
    registerPhone();
    const auto d = phone("V1");
    const auto package = makePackage(d, nlohmann::json::array({"V1", "V2"}));
    removeTree(package + ".info");
    // With no .info, nothing records a version that still needs the package, so it is deleted.
    cache.uploadDeviceCompletedBinaryFileDelete(&d, kUpgradePage);
    EXPECT_FALSE(fileExists(package));
}

TEST_F(Cache, RepairPackageStaysUntilKiteCloses) {
    registerPhone();
    auto d = phone("V1");
    d.usingFactoryBinary = true;
    const auto factory = makePackage(d, nlohmann::json::array({"V1"}));
    auto home = d;
    home.usingFactoryBinary = false;
    const auto homePackage = makePackage(home, nlohmann::json::array({"V3"}));

    // On the repair screen, deletion waits until close: the factory package stays and the record
    // is flagged YES.
    cache.uploadDeviceCompletedBinaryFileDelete(&d, kRepairPage);
    EXPECT_TRUE(fileExists(factory));
    EXPECT_EQ(savedRecord().isBinaryNeedToDeleteWhenClose, "YES");

    // Closing from the repair screen removes the factory package, its .info and the home package,
    // and resets the flag to NO.
    cache.closeKiteBinaryFileDelete(kRepairPage);
    EXPECT_FALSE(fileExists(factory));
    EXPECT_FALSE(fileExists(factory + ".info"));
    EXPECT_FALSE(fileExists(homePackage));  // on the repair screen the home image goes too
    EXPECT_EQ(savedRecord().isBinaryNeedToDeleteWhenClose, "NO");
}

TEST_F(Cache, FailedAndCancelledRunsKeepThePackageButNotItsWorkFiles) {
    const auto d = phone("V1");
    const auto package = makePackage(d, nlohmann::json::array({"V1", "V2"}));
    // Cancelling removes the unpacked folder but leaves the list untouched: both versions remain.
    cache.downloadCanceledFileDelete(&d);
    EXPECT_TRUE(fileExists(package));
    EXPECT_FALSE(fileExists(FirmwareCache::unpackedPath(package)));
    EXPECT_EQ(info(package)["curVersion"].size(), 2u);

    makePackage(d, nlohmann::json::array({"V1", "V2"}));
    // A completed run drops the phone's version from the list but keeps the package for V2.
    cache.downloadCompletedFileDelete(&d);
    EXPECT_TRUE(fileExists(package));
    EXPECT_EQ(info(package)["curVersion"], nlohmann::json::array({"V2"}));

    // Unlike the calls above, this deletes the package and its .info whatever the list holds.
    cache.binaryFileDelete(&d);
    EXPECT_FALSE(fileExists(package));
    EXPECT_FALSE(fileExists(package + ".info"));
    cache.binaryFileDelete(nullptr);  // no run device: nothing to do
}

TEST_F(Cache, NamesFromOutsideNeverLeaveTheCache) {
    const auto victim = joinPath(s.base, "victim");
    makeDirectories(victim);
    writeFileAtomically(joinPath(victim, "keep"), Bytes{1});
    // Three names to reject: a file name climbing out with "..", a model of "..", and an empty
    // file name. For each, packagePath gives nothing, and neither deleting call may touch the
    // victim folder.
    for (const auto& [model, name] : std::vector<std::pair<std::string, std::string>>{
             {"BX-100", "../../../victim"}, {"..", "victim"}, {"BX-100", ""}}) {
        auto d = phone("V1");
        d.model = model;
        d.binaryFileName = name;
        EXPECT_FALSE(cache.packagePath(d));
        cache.binaryFileDelete(&d);
        cache.uploadDeviceCompletedBinaryFileDelete(&d, kUpgradePage);
        EXPECT_FALSE(cache.isLatestBinaryExist(d));
    }
    EXPECT_TRUE(fileExists(joinPath(victim, "keep")));
}

TEST_F(Cache, LatestVersionsAreSavedOnlyWhenTheyChange) {
    registerPhone();
    const nlohmann::json latest = {
        {"MN", "BX-100"}, {"IMEI", kImei}, {"LATEST_OS_VER", "8"}, {"LATEST_FW_VER", "V10"}};
    cache.updateLatestVersionToDeviceInfoFile(latest);
    auto record = savedRecord();
    EXPECT_EQ(record.latestDownloadBinaryVersion, "V10");
    EXPECT_EQ(record.deviceInfo["LATEST_OS_VER"], "8");

    // The same values again: the file is not rewritten.
    const auto path = s.settings->deviceInfoFileFullPath;
    // Backdating by 48 hours makes an unchanged time proof that nothing was rewritten, whatever
    // the clock's granularity.
    const auto longAgo = std::filesystem::file_time_type::clock::now() - std::chrono::hours(48);
    std::filesystem::last_write_time(path, longAgo);
    cache.updateLatestVersionToDeviceInfoFile(latest);
    EXPECT_EQ(std::filesystem::last_write_time(path), longAgo);
    // A change in LATEST_OS_VER alone, with the same firmware version, is enough to save.
    cache.updateLatestVersionToDeviceInfoFile(
        {{"MN", "BX-100"}, {"IMEI", kImei}, {"LATEST_OS_VER", "9"}, {"LATEST_FW_VER", "V10"}});
    EXPECT_NE(std::filesystem::last_write_time(path), longAgo);
    EXPECT_EQ(savedRecord().deviceInfo["LATEST_OS_VER"], "9");
}

// Each unit begins above, not at, 1024 of the one before: 1024 stays "1024B", while 1025 gives
// 1025/1024 ≈ 1.001, shown as "1.00KB". From KB upward, two decimals are shown.
TEST(CacheSizes, SizeTextLimitsAreExclusive) {
    struct Case {
        std::uint64_t size;
        const char* text;
    } cases[] = {
        {0, "0B"},
        {1024, "1024B"},
        {1025, "1.00KB"},
        {1048576, "1024.00KB"},
        {1048577, "1.00MB"},
        {1073741824ull * 3 / 2, "1.50GB"},
        {1099511627776ull * 5, "5.00TB"},
    };
    for (const auto& c : cases) EXPECT_EQ(stringFromFileSize(c.size), c.text) << c.size;
}

TEST(CacheSizes, FreeSpaceOfAFolderAndOfNone) {
    EXPECT_GT(getFreeDiskspace("/tmp"), 0u);
    std::string logged;
    auto old = setLogSink([&](const std::string& line) { logged += line; });
    // A missing folder yields 0 and logs an error carrying its domain and code 2.
    EXPECT_EQ(getFreeDiskspace("/nonexistent/folder"), 0u);
    setLogSink(old);
    EXPECT_NE(logged.find("Error Obtaining System Memory Info: Domain = "), std::string::npos);
    EXPECT_NE(logged.find("Code = 2"), std::string::npos);
}

// The block count times the fragment size must be computed in 64-bit integers. For example,
// 29,296,875 × 512 = 15,000,000,000 exactly, and (2^40+1) × 4096 is about 2^52, which still fits.
TEST(CacheSizes, FreeBytesAreExactToTheByte) {
    struct Case {
        std::uint64_t blocks, fragment, bytes;
    } cases[] = {
        {29'296'875, 512, 15'000'000'000},    // a float would make this 15,000,000,512
        {14'999'999'999, 1, 14'999'999'999},  // and this 14,999,999,488
        {3'662'109'375, 4096, 15'000'000'000'000},
        {(1ull << 40) + 1, 4096, ((1ull << 40) + 1) * 4096},  // 4 PiB and 4 KiB
        {0, 4096, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(freeBytes(c.blocks, c.fragment), c.bytes) << c.blocks;
}

// The 15,000,000,000-byte threshold is inclusive, and each call logs "disk space = N" exactly
// once. checkDiskSpace takes a callable returning the free bytes, so each case injects its own
// value.
TEST(CacheSizes, DiskSpaceCheckNeedsFifteenBillionBytes) {
    struct Case {
        std::uint64_t free;
        bool enough;
    } cases[] = {
        {0, false},
        {14'999'999'488, false},
        {14'999'999'999, false},
        {15'000'000'000, true},
        {15'000'000'001, true},
        {UINT64_MAX, true},
    };
    for (const auto& c : cases) {
        std::string logged;
        auto old = setLogSink([&](const std::string& line) { logged += line; });
        const bool enough = checkDiskSpace([&] { return c.free; });
        setLogSink(old);
        EXPECT_EQ(enough, c.enough) << c.free;
        EXPECT_EQ(logged, "disk space = " + std::to_string(c.free));
    }
    // The real source measures a real folder: /tmp has some room, a missing folder none.
    EXPECT_FALSE(checkDiskSpace(freeSpaceOf("/nonexistent/folder")));
    EXPECT_GT(freeSpaceOf("/tmp")(), 0u);
}

}  // namespace
}  // namespace brx::kite
