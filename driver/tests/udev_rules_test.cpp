/*
 * Tests the udev rules helpers: the generated rules file must be well formed, carry the build's
 * driver version, and hold a usb and a tty rule for every product id in the staged Kite.app's
 * Info.plist. Table cases pin down what udevRulesProblem accepts and rejects. Further cases cover
 * reading the version header from text, from a file and from a folder of rules files, and the hex
 * form of ids.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "common/settings/configuration.h"
#include "driver/driver_installer.h"
#include "driver/udev_rules.h"
#include "platform/file_util.h"
#include "platform/plist.h"

namespace brx::driver {
namespace {

// A missing plist fails the test through EXPECT_TRUE but does not stop it: a null plist goes on
// into the configuration, and the ASSERT on products below ends the test.
DriverIds stagedIds() {
    const auto plist = readPlistFile(std::string(BRX_STAGE_DIR) + "/Kite.app/Contents/Info.plist");
    EXPECT_TRUE(plist);
    return DriverIds::fromConfiguration(Configuration::fromInfoPlist(plist.value_or(nullptr)));
}

// The generated rules: well-formed, versioned, and for every id the staged Kite.app knows both
// the USB device and its modem ports go to the logged-in user and stay away from ModemManager.
TEST(UdevRules, GeneratedRulesCoverEveryConfiguredPhone) {
    // An unreadable rules file becomes empty bytes, so the ASSERT below reports it instead of the
    // checks running on nothing.
    const auto rules = toString(readFile(BRX_DRIVER_RULES).value_or(Bytes()));
    ASSERT_FALSE(rules.empty());
    EXPECT_EQ(udevRulesProblem(rules), "");
    EXPECT_EQ(driverVersionOf(rules), std::string(BRX_DRIVER_VERSION));
    const auto ids = stagedIds();
    ASSERT_FALSE(ids.products.empty());
    const auto vendor = usbIdHex(ids.vendor);
    // Each product must appear as an exact full line, pairs in this order with these spaces and a
    // newline. With vendor 0x1209 and product 7, the usb line holds "1209" and "0007".
    for (int product : ids.products) {
        const auto p = usbIdHex(product);
        const auto usb = "SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", ATTR{idVendor}==\"" +
                         vendor + "\", ATTR{idProduct}==\"" + p +
                         "\", TAG+=\"uaccess\", ENV{ID_MM_DEVICE_IGNORE}=\"1\"\n";
        const auto tty = "SUBSYSTEM==\"tty\", ATTRS{idVendor}==\"" + vendor +
                         "\", ATTRS{idProduct}==\"" + p +
                         "\", TAG+=\"uaccess\", ENV{ID_MM_DEVICE_IGNORE}=\"1\"\n";
        EXPECT_NE(rules.find(usb), std::string::npos) << "product " << p;
        EXPECT_NE(rules.find(tty), std::string::npos) << "product " << p;
    }
}

TEST(UdevRules, ProblemsOfRulesTexts) {
    struct Case {
        const char* text;
        bool wellFormed;
    };
    // Each text is paired with whether it should pass; the comments name the one rule each bad
    // text breaks.
    const Case cases[] = {
        {"# comment only\n\n", true},
        {"ACTION==\"remove\", GOTO=\"end\"\nKERNEL==\"x\", TAG+=\"uaccess\"\nLABEL=\"end\"\n",
         true},
        {"ATTR{idVendor}==\"1209\", MODE:=\"0660\"", true},
        {"SUBSYSTEM==usb, TAG+=\"uaccess\"\n", false},              // unquoted value
        {"SUBSYSTEM==\"usb\" TAG+=\"uaccess\"\n", false},           // missing comma
        {"SUBSYSTEM=~\"usb\", TAG+=\"uaccess\"\n", false},          // unknown operator
        {"SUBSYSTEM==\"usb\", ATTR{idVendor}==\"1209\"\n", false},  // assigns nothing
        {"SUBSYSTEM==\"usb\", GOTO=\"nowhere\"\n", false},          // no such label
        {"subsystem==\"usb\", TAG+=\"uaccess\"\n", false},          // keys are upper case
        {"SUBSYSTEM==\"usb\", TAG+=\"uaccess\",\n", false},         // trailing comma
    };
    // Only whether a problem was reported is compared, not its wording; the text is printed on
    // failure.
    for (const auto& c : cases) EXPECT_EQ(udevRulesProblem(c.text).empty(), c.wellFormed) << c.text;
}

TEST(UdevRules, VersionFromTheHeader) {
    // The tag counts only at the start of a line, and trailing spaces are trimmed, so "2.3.4 "
    // gives "2.3.4". A tag with no value, or a tag after a rule on the same line, gives none.
    EXPECT_EQ(driverVersionOf("# x\n# brx-driver-version: 2.3.4 \nA==\"b\", C=\"d\"\n"), "2.3.4");
    EXPECT_EQ(driverVersionOf("# brx-driver-version:\n"), std::nullopt);
    EXPECT_EQ(driverVersionOf("A==\"b\", C=\"d\" # brx-driver-version: 1\n"), std::nullopt);
    EXPECT_EQ(readDriverVersion("/nonexistent/70-x.rules"), std::nullopt);
}

TEST(UdevRules, InstalledVersionIsFoundAmongTheRulesFiles) {
    // The process id keeps concurrent runs apart, and the removal first clears anything an earlier
    // run left under the same name.
    const auto dir =
        std::filesystem::temp_directory_path() / ("udev_rules_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    EXPECT_EQ(findInstalledDriverVersion(dir.string()), std::nullopt);
    std::ofstream(dir / "60-other.rules") << "# someone else's rules\n";
    // A ".bak" file has a different extension, so its version is ignored even though it carries
    // one.
    std::ofstream(dir / "70-phones.rules.bak") << "# brx-driver-version: 0.9\n";
    EXPECT_EQ(findInstalledDriverVersion(dir.string()), std::nullopt);
    std::ofstream(dir / "70-phones.rules") << "# brx-driver-version: 1.2.0\nA==\"b\", C=\"d\"\n";
    EXPECT_EQ(findInstalledDriverVersion(dir.string()), "1.2.0");
    // A folder that does not exist gives none rather than an error.
    EXPECT_EQ(findInstalledDriverVersion((dir / "missing").string()), std::nullopt);
    std::filesystem::remove_all(dir);
}

TEST(UdevRules, IdsAsSysfsWritesThem) {
    EXPECT_EQ(usbIdHex(0x1209), "1209");
    EXPECT_EQ(usbIdHex(7), "0007");
    EXPECT_EQ(usbIdHex(0xABCD), "abcd");
}

}  // namespace
}  // namespace brx::driver
