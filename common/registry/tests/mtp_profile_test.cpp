// The pure parts of Wren's MTP operations: the extension check, the identity from the profile,
// profile names, and the watchdog's wait.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "common/registry/mtp_device_profile.h"
#include "common/registry/wren_mtp_nodes.h"

namespace brx::wren {
namespace {

using Outcome = MtpExtensionCheck::Outcome;

// Each case gives the extension description string, the extension id and version the phone
// reports, and the expected outcome and version text. Only id 6 with version 100 is accepted. The
// item holding the token must carry a plain number: "2.0", "2.1" and "3" pass, while "1.0", "1.5",
// "2.0: beta" and "next" are refused. A description without the token, the empty one included,
// counts as Missing rather than NotSupported.
TEST(MtpExtensionCheck, ReadsTheMakersItem) {
    struct Case {
        const char* description;
        std::uint32_t id;
        std::uint16_t version;
        Outcome outcome;
        const char* answer;
    };
    const Case cases[] = {
        {"mtp.example: 1.0; halvard.example: 2.0;", 6, 100, Outcome::Supported, "2.0"},
        {"halvard.example:2.1", 6, 100, Outcome::Supported, "2.1"},
        {" halvard.example : 3 ; mtp.example: 1.0", 6, 100, Outcome::Supported, "3"},
        {"mtp.example: 1.0; halvard.example: 1.5;", 6, 100, Outcome::NotSupported, ""},
        {"halvard.example: 2.0", 5, 100, Outcome::NotSupported, ""},
        {"halvard.example: 2.0", 6, 101, Outcome::NotSupported, ""},
        {"halvard.example: 2.0: beta", 6, 100, Outcome::NotSupported, ""},
        {"halvard.example: next", 6, 100, Outcome::NotSupported, ""},
        {"mtp.example: 1.0; other.example: 2.0;", 6, 100, Outcome::Missing, ""},
        {"", 6, 100, Outcome::Missing, ""},
        // The first item with the token decides.
        {"halvard.example: 1.0; halvard.example: 2.0", 6, 100, Outcome::NotSupported, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        // The version text comes back trimmed of the spaces around it, so " halvard.example : 3 "
        // yields "3", and it is empty whenever the outcome is not Supported.
        auto check = checkHalvardExtension(c.description, c.id, c.version, "halvard.example:");
        EXPECT_EQ(check.outcome, c.outcome);
        EXPECT_EQ(check.version, c.answer);
    }
}

// BaseModel, HiddenVersion, ModelName, Version, IMEI and PhoneNumber map to BASE, HIDVER, MN, VER,
// IMEI and PN, and CON = MTP is added to each non-empty result. PlatformVersion is not part of the
// identity and is read by its own function.
TEST(MtpDeviceProfile, IdentityStopsAtTheFirstMissingValue) {
    const std::string all =
        "<Deviceinfo><ModelName>BRX-A100</ModelName><BaseModel>BRX-A1</BaseModel>"
        "<Version>V1</Version><HiddenVersion>H1</HiddenVersion><IMEI>356789012345678</IMEI>"
        "<PhoneNumber>+1555</PhoneNumber><PlatformVersion>9</PlatformVersion></Deviceinfo>";
    // The 15-digit IMEI comes back as its first 14 digits.
    EXPECT_EQ(identityFromDeviceProfile(toBytes(all)),
              (at::DeviceProperties{{"BASE", "BRX-A1"},
                                    {"CON", "MTP"},
                                    {"HIDVER", "H1"},
                                    {"IMEI", "35678901234567"},
                                    {"MN", "BRX-A100"},
                                    {"PN", "+1555"},
                                    {"VER", "V1"}}));
    EXPECT_EQ(platformVersionFromDeviceProfile(toBytes(all)), "9");
    // No BaseModel: nothing at all. No IMEI: what comes before it.
    EXPECT_TRUE(
        identityFromDeviceProfile(
            toBytes("<Deviceinfo><ModelName>M</ModelName><Version>V</Version></Deviceinfo>"))
            .empty());
    // ModelName is present here, yet MN is missing from the result while BASE and HIDVER survive,
    // so MN is read only after a value this profile lacks.
    EXPECT_EQ(identityFromDeviceProfile(toBytes("<Deviceinfo><BaseModel>B</BaseModel>"
                                                "<HiddenVersion>H</HiddenVersion><ModelName>M"
                                                "</ModelName></Deviceinfo>")),
              (at::DeviceProperties{{"BASE", "B"}, {"CON", "MTP"}, {"HIDVER", "H"}}));
    // Text that does not parse as XML gives an empty identity, the same as a missing BaseModel.
    EXPECT_TRUE(identityFromDeviceProfile(toBytes("not xml <")).empty());
}

TEST(MtpDeviceProfile, NamesAndPaths) {
    // Only a final ".exml" becomes ".xml"; other names, and ".exml" in the middle of a name, are
    // kept as given.
    EXPECT_EQ(cachedProfileName("DeviceInfo.exml"), "DeviceInfo.xml");
    EXPECT_EQ(cachedProfileName("profile.ver"), "profile.ver");
    EXPECT_EQ(cachedProfileName("a.exml.bak"), "a.exml.bak");
    // The "HALVARD-" prefix is removed only when something follows it; the bare prefix is returned
    // unchanged.
    EXPECT_EQ(modelNameWithoutPrefix("HALVARD-BRX-A100"), "BRX-A100");
    EXPECT_EQ(modelNameWithoutPrefix("HALVARD-"), "HALVARD-");
    // Empty components from leading, doubled and trailing slashes are dropped.
    EXPECT_EQ(phonePathComponents("/BRX-A100//Phone/DCIM/"),
              (std::vector<std::string>{"BRX-A100", "Phone", "DCIM"}));
    // The explicit length 15 keeps both the embedded NUL and the literal's terminating NUL, where
    // a const char* constructor would stop at the first. Each component is cut at its first NUL,
    // so "Card\0junk" gives "Card" and the final "x\0" gives "x".
    EXPECT_EQ(phonePathComponents(std::string("/M/Card\0junk/x", 15)),
              (std::vector<std::string>{"M", "Card", "x"}));
    // Only the numeric prefix is parsed and the rest ignored; text with no leading digits gives 0.
    EXPECT_DOUBLE_EQ(leadingNumber("2.0b"), 2.0);
    EXPECT_DOUBLE_EQ(leadingNumber("abc"), 0.0);
}

// The watchdog never misses a completion, even one that came before it began to wait, and a
// wait that nobody ends lasts exactly until the deadline on the clock it is given.
TEST(MtpWatchdog, WaitSeesEarlyCompletionAndEndsAtTheDeadline) {
    VirtualClock clock;
    TransactionSignal early;
    // The completion is recorded before any wait starts and without a notify, so only a check of
    // done can see it.
    early.done = true;
    std::unique_lock lock(early.mutex);
    // The caller holds the signal's mutex through the lock it passes. With done already true the
    // result is true even though the deadline has passed, so done is checked before the deadline.
    EXPECT_TRUE(waitForTransaction(early, lock, clock, clock.now() - 1));  // past the deadline
    lock.unlock();

    TransactionSignal hung;
    // The deadline is on the virtual clock, so only advance() brings it closer.
    const double deadline = clock.now() + 10;
    auto waiting = std::async(std::launch::async, [&] {
        std::unique_lock l(hung.mutex);
        return waitForTransaction(hung, l, clock, deadline);
    });
    // At 0.01 short of the deadline, the 120 ms of real time gives the waiting thread time to read
    // the clock, and it must still be waiting.
    clock.advance(9.99);
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(120)), std::future_status::timeout);
    // Reaching the deadline exactly, with done still false, ends the wait with false.
    clock.advance(0.01);
    EXPECT_FALSE(waiting.get());

    TransactionSignal later;
    auto signalled = std::async(std::launch::async, [&] {
        std::unique_lock l(later.mutex);
        return waitForTransaction(later, l, clock, clock.now() + 10);
    });
    {
        // done is set under the mutex so the waiter cannot test it and then miss the notify_all
        // that follows. The clock never moves here, so only the signal can end this wait with
        // true.
        std::lock_guard l(later.mutex);
        later.done = true;
    }
    later.condition.notify_all();
    EXPECT_TRUE(signalled.get());
}

}  // namespace
}  // namespace brx::wren
