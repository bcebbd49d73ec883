/*
 * Tests the device registry file that the Kite and Wren device managers share: IMEI normalisation,
 * loading and saving the archived device list, which keys each side keeps, and what a failed or
 * killed save leaves behind. It also covers duplicate registration, model info lines, contents
 * equality and display names from ModelName.xml. The fixture makes a fresh temporary base folder
 * with both settings objects over it, but it does not create the application support folder. Its
 * helpers build a new manager on every call, so each one loads the file from disk and sees exactly
 * what the earlier saves left.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "common/registry/device_info_file.h"
#include "common/registry/imei.h"
#include "common/registry/kite_device_manager.h"
#include "common/registry/model_name_xml.h"
#include "common/registry/wren_device_manager.h"
#include "platform/archive.h"
#include "platform/file_util.h"
#include "platform/plist.h"
#include "platform/tests/write_failure.h"

namespace brx {
namespace {

namespace fs = std::filesystem;

// Leading digits are kept up to 14, reading stops at the first non-digit, and the result is padded
// with zeros to 14. For example, "12ab" keeps "12" and adds twelve zeros, while "x123" has no
// leading digit and becomes all zeros.
TEST(Imei, NormalisedToFourteenDigits) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"356789012345678", "35678901234567"},
        {"12ab", "12000000000000"},
        {"", "00000000000000"},
        {"356789012345678)\r\n\r\nOK", "35678901234567"},
        {"12345", "12345000000000"},
        {"x123", "00000000000000"},
    };
    for (const auto& c : cases) EXPECT_EQ(imeiNormalized(c.in), c.out) << c.in;
}

// Both applications' settings over one temporary application support folder.
class Registry : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the XXXXXX in place, so the template must be a writable array; base
        // keeps the created path.
        char tmpl[] = "/tmp/brx-registry-XXXXXX";
        base = ::mkdtemp(tmpl);
        // Only the paths are set here; the application support folder is made by a successful save
        // or by a test itself.
        folders = Folders{base, joinPath(base, kAppSupportFolderName), joinPath(base, "flags")};
        kiteSettings = std::make_unique<KiteGlobalSettings>(config, folders);
        wrenSettings =
            std::make_unique<WrenGlobalSettings>(config, folders, nlohmann::json::object());
    }
    void TearDown() override { fs::remove_all(base); }

    // Each call returns a new manager that loads the device file again, with its USB scanner
    // looking under /nonexistent.
    std::unique_ptr<kite::DeviceManager> kiteRegistry() {
        return std::make_unique<kite::DeviceManager>(*kiteSettings, nullptr,
                                                     UsbScanner("/nonexistent", "/dev"), clock);
    }
    std::unique_ptr<wren::DeviceManager> wrenRegistry() {
        return std::make_unique<wren::DeviceManager>(*wrenSettings, nullptr,
                                                     UsbScanner("/nonexistent", "/dev"), main);
    }
    static kite::Device kiteDevice(const std::string& model) {
        kite::Device d;
        d.deviceModelName = model;
        d.currentBinayrVersion = "V1";
        // A 15-digit IMEI so readers can show the cut to 14, and the emergency marker YES that the
        // duplicate rule in registration looks at.
        d.deviceInfo = {{"MN", model}, {"IMEI", "356789012345678"}};
        d.isEmergency = "YES";
        d.isRepairFail = "NO";
        d.status = "Up to date";
        return d;
    }

    std::string base;
    Folders folders;
    Configuration config = Configuration::fromInfoPlist(
        readPlistFile(std::string(BRX_STAGE_DIR) + "/VELADEV.bundle/Contents/Info.plist")
            .value_or(nlohmann::json::object()));  // the USB ids the build configured
    std::unique_ptr<KiteGlobalSettings> kiteSettings;
    std::unique_ptr<WrenGlobalSettings> wrenSettings;
    // clock is declared before main so it is constructed first, since main is built from it.
    VirtualClock clock;
    ManualMainThread main{clock};
};

// Kite writes a record with its own fields, then Wren loads, changes and saves it. The file must
// then lack every Kite-only key while keeping the shared ones, and Kite reading it back finds
// isEmergency empty.
TEST_F(Registry, WrenKeepsOnlyItsOwnKeys) {
    auto kite = kiteRegistry();
    ASSERT_TRUE(kite->devices().empty());
    kite->devices().push_back(kiteDevice("BRX-A100"));
    ASSERT_TRUE(kite->saveDeviceLog());  // creates the application support folder

    auto wren = wrenRegistry();
    ASSERT_EQ(wren->devices().size(), 1u);
    auto& d = wren->devices()[0];
    EXPECT_EQ(d.deviceModelName, "BRX-A100");
    EXPECT_EQ(d.currentBinayrVersion, "V1");
    EXPECT_EQ(d.deviceInfo["IMEI"], "35678901234567");  // normalised on reading
    EXPECT_EQ(d.deviceModelFullName, "BRX-A100");       // no ModelName.xml
    // 1234567890123 is larger than 2^32, so the later check shows the size keeps its full 64-bit
    // value through the archive.
    d.latestDownloadBinaryFileSize = 1234567890123;
    d.lastUpgradeCheckTime = 12.5;
    ASSERT_TRUE(wren->saveDeviceLog());

    auto root = readArchiveFile(kiteSettings->deviceInfoFileFullPath);
    ASSERT_TRUE(root && root->is_array() && root->size() == 1);
    const auto& record = (*root)[0];
    // These five keys belong to Kite alone; Wren's save must drop them, not carry them over.
    for (const char* kiteOnly : {"isEmergency", "isEmDeviceAwaked", "isBinaryNeedToDeleteWhenClose",
                                 "isRepairFail", "isForceCloseWhenFlashing"})
        EXPECT_FALSE(record.contains(kiteOnly)) << kiteOnly;
    EXPECT_EQ(record["latestDownloadBinaryFileSize"], 1234567890123);
    EXPECT_EQ(record["$class"], "Device");

    kite->reLoadDeviceInfoFile();
    ASSERT_EQ(kite->devices().size(), 1u);
    EXPECT_EQ(kite->devices()[0].isEmergency, "");  // gone with Wren's save
    EXPECT_EQ(kite->devices()[0].currentBinayrVersion, "V1");
}

TEST_F(Registry, BothRegistriesKeepTheOldFileWhenASaveFailsOrIsInterrupted) {
    auto kite = kiteRegistry();
    kite->devices().push_back(kiteDevice("BRX-A100"));
    ASSERT_TRUE(kite->saveDeviceLog());
    const auto file = kiteSettings->deviceInfoFileFullPath;
    const auto before = readFile(file);
    ASSERT_TRUE(before && before->size() > 16);
    auto wren = wrenRegistry();
    ASSERT_EQ(wren->devices().size(), 1u);
    // The lambdas change the device lists inside the child, so the parent's lists stay at one
    // device each until they are run directly at the end; the final count of two depends on that.
    const std::function<bool()> saves[] = {
        [&] {
            kite->devices().push_back(kiteDevice("BRX-B200"));
            return kite->saveDeviceLog();
        },
        [&] {
            wren->devices()[0].latestDownloadBinaryVersion = "V9";
            return wren->saveDeviceLog();
        },
    };
    for (const auto& save : saves)
        for (const auto past :
             {test::PastTheLimit::kWriteFails, test::PastTheLimit::kProcessDies}) {
            // The limit of 16 is below the current file's size, as checked above, so no full
            // rewrite can finish. One mode makes the write fail and the child exit with 1; the
            // other lets the process die at the limit. Either way the file must keep its old bytes
            // and still load as one device.
            const int result = test::saveInLimitedChild(16, past, save);
            if (past == test::PastTheLimit::kWriteFails)
                EXPECT_TRUE(test::exitedWith(result, 1)) << result;
            else
                EXPECT_TRUE(test::diedOfFileSizeLimit(result)) << result;
            EXPECT_EQ(readFile(file), before);
            ASSERT_EQ(kiteRegistry()->devices().size(), 1u);
        }
    // Saves that succeed leave no temporary file in the folder.
    const auto folder = parentPath(file);
    // The killed children leave temporary .brx-write- entries behind; they are cleared first so
    // the snapshot holds only lasting entries.
    for (const auto& name : sortedFolderEntries(folder))
        if (name.rfind(".brx-write-", 0) == 0) removeTree(joinPath(folder, name));  // the crashes'
    const auto entries = sortedFolderEntries(folder);
    // Wren saves first and Kite last, so the file ends with Kite's list of two devices; successful
    // saves must leave the folder listing as it was.
    ASSERT_TRUE(saves[1]());
    ASSERT_TRUE(saves[0]());
    EXPECT_EQ(sortedFolderEntries(folder), entries);
    EXPECT_EQ(kiteRegistry()->devices().size(), 2u);
}

// With no folder and no file, both managers start empty. Each bad content below is written in
// place of the file and must give two empty registries, after which a save must write a file that
// loads again. The cases are arbitrary text, a two-byte fragment, an archived object where an
// array is expected, an array of non-records, and an empty file.
TEST_F(Registry, MissingOrUnreadableFileGivesAnEmptyRegistry) {
    EXPECT_TRUE(kiteRegistry()->devices().empty());  // no folder, no file
    ASSERT_TRUE(makeDirectory(folders.appSupportDir));
    const std::vector<Bytes> bad = {toBytes("not cbor at all"),
                                    Bytes{0xa1, 0x61},
                                    archiveValue(nlohmann::json{{"a", 1}}),
                                    archiveValue(nlohmann::json::array({1, "x", nullptr})),
                                    {}};
    for (const auto& content : bad) {
        // writeFileAtomically relies on the folder made above.
        ASSERT_TRUE(writeFileAtomically(kiteSettings->deviceInfoFileFullPath, content));
        auto kite = kiteRegistry();
        EXPECT_TRUE(kite->devices().empty());
        EXPECT_TRUE(wrenRegistry()->devices().empty());
        kite->devices().push_back(kiteDevice("M"));
        EXPECT_TRUE(kite->saveDeviceLog());  // and the file is whole again
        EXPECT_EQ(kiteRegistry()->devices().size(), 1u);
    }
    // Fields of the wrong kind read as empty.
    writeDeviceRecords(
        kiteSettings->deviceInfoFileFullPath,
        {nlohmann::json{{"deviceModelName", 5}, {"deviceInfo", "x"}, {"isUpgradeReady", "yes"}}});
    auto kite = kiteRegistry();
    ASSERT_EQ(kite->devices().size(), 1u);
    EXPECT_EQ(kite->devices()[0].deviceModelName, "");
    EXPECT_TRUE(kite->devices()[0].deviceInfo.empty());
}

TEST_F(Registry, SaveFailsWhenTheFolderCannotBeMade) {
    // The application support path sits under folders that do not exist. The save makes no
    // intermediate folders, so it fails and leaves the in-memory list untouched.
    Folders nowhere{base, joinPath(base, "missing/parent/app"), base};
    KiteGlobalSettings settings(config, nowhere);
    kite::DeviceManager kite(settings, nullptr, UsbScanner("/nonexistent", "/dev"), clock);
    kite.devices().push_back(kiteDevice("M"));
    EXPECT_FALSE(kite.saveDeviceLog());    // no intermediate folders
    EXPECT_EQ(kite.devices().size(), 1u);  // the list in memory stays
}

// An emergency device with the same model as an entry still listed and not awaked is refused. An
// entry without the marker is accepted, as is one added after the first entry is marked awaked,
// and so is another model, leaving four entries.
TEST_F(Registry, RegisteringRefusesAnUnawakedEmergencyDuplicate) {
    auto kite = kiteRegistry();
    EXPECT_TRUE(kite->registerDevice(kiteDevice("X1")));
    EXPECT_FALSE(kite->registerDevice(kiteDevice("X1")));
    auto other = kiteDevice("X1");
    other.isEmergency = "";
    EXPECT_TRUE(kite->registerDevice(other));  // no marker: not a duplicate
    kite->devices()[0].isEmDeviceAwaked = "YES";
    // The list now holds two X1 entries, the first awaked and one with no marker, so neither
    // blocks this one.
    EXPECT_TRUE(kite->registerDevice(kiteDevice("X1")));
    EXPECT_TRUE(kite->registerDevice(kiteDevice("X2")));
    EXPECT_EQ(kite->devices().size(), 4u);
}

// The fields used are the model name at index 0, the full name at 2, the load media at 7 and the
// emergency marker at 8; the tenth field is ignored and status is set to "Up to date". An empty
// line is refused, and a registered line is saved to the file at once. A second emergency line for
// X1 is refused while the first stays in the list.
TEST_F(Registry, ModelInfoLine) {
    auto kite = kiteRegistry();
    EXPECT_FALSE(kite->getDeviceModelInfoFromDataOfModelNameTxtFile({}));
    ASSERT_TRUE(kite->registerDeviceFromModelNameTxt(
        {"X1", "v1", "Phone X1", "T", "v2", "v3", "en_US", "usb", "EM", "ignored"}));
    const auto& d = *kite->currentDevice();
    EXPECT_EQ(d.deviceModelName, "X1");
    EXPECT_EQ(d.deviceModelFullName, "Phone X1");
    EXPECT_EQ(d.loadMedia, "usb");
    EXPECT_EQ(d.isEmergency, "EM");
    EXPECT_EQ(d.status, "Up to date");
    EXPECT_EQ(kiteRegistry()->devices().size(), 1u);  // saved
    EXPECT_FALSE(kite->registerDeviceFromModelNameTxt({"X1", "", "", "", "", "", "", "", "EM"}));
}

TEST_F(Registry, ContentsEquality) {
    auto a = kiteDevice("X1"), b = kiteDevice("X1");
    // locationId is outside the archived keys, so it does not change the comparison;
    // displayVersion is archived and does.
    b.locationId = 7;  // not archived
    EXPECT_TRUE(a.isContentsEqualTo(b));
    b.displayVersion = "V2";
    EXPECT_FALSE(a.isContentsEqualTo(b));
    // The archived key list is pinned at 26 entries.
    EXPECT_EQ(kite::Device::archivedKeys().size(), 26u);
}

TEST_F(Registry, DisplayNamesFromModelNameXml) {
    ASSERT_TRUE(makeDirectory(folders.appSupportDir));
    const std::string xml = joinPath(folders.appSupportDir, "ModelName.xml");
    // The temporary ofstream is closed at the end of the statement, so the file is complete before
    // it is read.
    std::ofstream(xml)
        << "<DeviceList>"
           "<DeviceInfo><DeviceName>X1</DeviceName><DisplayName>Phone "
           "One</DisplayName></DeviceInfo>"
           "<DeviceInfo><DeviceName>X2</DeviceName><DisplayName></DisplayName></DeviceInfo>"
           "<DeviceInfo><DeviceName>X3</DeviceName></DeviceInfo>"
           "</DeviceList>";
    // A non-empty DisplayName gives "DisplayName (model)". An empty or absent DisplayName, or a
    // model that is not listed, gives the model name alone.
    EXPECT_EQ(deviceModelFullName(xml, "X1"), "Phone One (X1)");
    EXPECT_EQ(deviceModelFullName(xml, "X2"), "X2");
    EXPECT_EQ(deviceModelFullName(xml, "X3"), "X3");
    EXPECT_EQ(deviceModelFullName(xml, "X9"), "X9");
    std::string name;
    // This returns the bare display name, without the model in parentheses.
    EXPECT_TRUE(wren::Device::getDisplayNameFromXml(xml, "X1", name));
    EXPECT_EQ(name, "Phone One");
    // A model listed twice takes its last entry.
    std::ofstream(xml)
        << "<DeviceList>"
           "<DeviceInfo><DeviceName>X1</DeviceName><DisplayName>Old</DisplayName></DeviceInfo>"
           "<DeviceInfo><DeviceName>X2</DeviceName><DisplayName>Two</DisplayName></DeviceInfo>"
           "<DeviceInfo><DeviceName>X1</DeviceName><DisplayName>New</DisplayName></DeviceInfo>"
           "</DeviceList>";
    EXPECT_EQ(deviceModelFullName(xml, "X1"), "New (X1)");
    EXPECT_EQ(deviceModelFullName(xml, "X2"), "Two (X2)");
    // XML that does not parse falls back to the model name, as for an unlisted model.
    std::ofstream(xml) << "<DeviceList><unclosed>";
    EXPECT_EQ(deviceModelFullName(xml, "X1"), "X1");
}

}  // namespace
}  // namespace brx
