/*
 * Table tests for the location id helpers: packing of valid names, each rejection rule, and the
 * round trip through hexadecimal text.
 */
#include <gtest/gtest.h>

#include "common/usb/location_id.h"

namespace brx {
namespace {

TEST(LocationId, OneNibblePerPortLevel) {
    struct Case {
        const char* name;
        std::optional<std::uint32_t> id;
    } cases[] = {
        {"1-2.3", 0x01230000u},
        {"1-2", 0x01200000u},
        {"3-1.4.15", 0x0314F000u},
        {"2-1.1.1.1.1.1", 0x02111111u},
        {"1-1.1.1.1.1.1.1", std::nullopt},  // deeper than six levels
        {"1-16", std::nullopt},             // port does not fit a nibble
        {"1-0", std::nullopt},
        {"usb1", std::nullopt},
        {"1-2:1.0", std::nullopt},
        {"1-", std::nullopt},
        {"-2", std::nullopt},
        {"256-1", std::nullopt},
    };
    // Streaming the name makes a failing row identify itself.
    for (const auto& c : cases) EXPECT_EQ(locationIdFromDeviceName(c.name), c.id) << c.name;
}

TEST(LocationId, TextForm) {
    // No zero padding: a bus below 0x10 gives seven digits.
    EXPECT_EQ(formatLocationId(0x01230000u), "1230000");
    EXPECT_EQ(formatLocationId(0xFA120000u), "FA120000");
    EXPECT_EQ(parseLocationId("1230000"), 0x01230000u);
    EXPECT_EQ(parseLocationId("fa120000"), 0xFA120000u);
    EXPECT_FALSE(parseLocationId(""));
    EXPECT_FALSE(parseLocationId("/dev/ttyACM0"));
    // Nine digits is one more than a 32-bit id can need.
    EXPECT_FALSE(parseLocationId("123456789"));
}

}  // namespace
}  // namespace brx
