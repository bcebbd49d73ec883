// Kite.app's staged Info.plist: it must exist, parse, and carry the configured values through
// Configuration::fromInfoPlist.
#include <gtest/gtest.h>

#include <sstream>

#include "common/settings/configuration.h"
#include "platform/plist.h"

namespace brx {
namespace {

// Parses a comma-separated list such as "7,9" into {7, 9}. Base 0 lets stoi accept hex such as
// "0x9", and empty items from ",," or a trailing comma are skipped.
std::vector<int> idsOf(const std::string& list) {  // "7,9"
    std::vector<int> ids;
    std::stringstream in(list);
    for (std::string item; std::getline(in, item, ',');)
        if (!item.empty()) ids.push_back(std::stoi(item, nullptr, 0));
    return ids;
}

TEST(KitePlist, StagedInfoPlistCarriesTheConfiguredValues) {
    // Reads the bundle as the build staged it, so a missing or malformed plist fails this test.
    auto info = readPlistFile(std::string(BRX_STAGE_DIR) + "/Kite.app/Contents/Info.plist");
    ASSERT_TRUE(info && info->is_object());
    EXPECT_EQ(info->value("CFBundleIdentifier", ""), Configuration{}.kiteBundleIdentifier);
    EXPECT_EQ(info->value("CFBundleShortVersionString", ""), BRX_PROJECT_VERSION);
    EXPECT_EQ(info->value("CFBundleExecutable", ""), "Kite");
    EXPECT_FALSE(info->value("BRXDockMarkerFolder", "").empty());  // read by the device service
    // Must be a dictionary; fromInfoPlist takes a dictionary's values as the id list, as the
    // ConfigurationTest shows.
    ASSERT_TRUE((*info)["Supported Device Repair Modem PID"].is_object());

    Configuration c = Configuration::fromInfoPlist(*info);
    EXPECT_EQ(c.kiteBundleIdentifier, info->value("CFBundleIdentifier", ""));
    EXPECT_EQ(c.usbVendorId, std::stoi(BRX_EXPECTED_VENDOR_ID, nullptr, 0));
    EXPECT_EQ(c.supportedDeviceModemPids, idsOf(BRX_EXPECTED_MODEM_PIDS));
    EXPECT_EQ(c.supportedDeviceCdPids, idsOf(BRX_EXPECTED_CD_PIDS));
    EXPECT_EQ(c.supportedDeviceRepairModemPids, idsOf(BRX_EXPECTED_REPAIR_MODEM_PIDS));
    // The first modem id becomes the default product id, and the first repair modem id the
    // download product id. at() throws if either list is empty.
    EXPECT_EQ(c.usbProductId, c.supportedDeviceModemPids.at(0));
    EXPECT_EQ(c.usbDownloadProductId, c.supportedDeviceRepairModemPids.at(0));
    // The three extra bundle identifiers must be present and non-empty, and must pass through
    // unchanged.
    for (const char* key :
         {"BRXLumoBundleIdentifier", "BRXFerrylinkBundleIdentifier", "BRXTwinpaneBundleIdentifier"})
        EXPECT_FALSE(info->value(key, "").empty()) << key;
    EXPECT_EQ(c.lumoBundleIdentifier, info->value("BRXLumoBundleIdentifier", ""));
    EXPECT_EQ(c.ferrylinkBundleIdentifier, info->value("BRXFerrylinkBundleIdentifier", ""));
    EXPECT_EQ(c.twinpaneBundleIdentifier, info->value("BRXTwinpaneBundleIdentifier", ""));
}

}  // namespace
}  // namespace brx
