/*
 * Tests phonesim from both sides. In-process, it checks the AT answers against the host's own
 * parsers, the validation of phone configs, and the syntax and occurrence matching of AT script
 * rules. It also starts the real binary and drives it through its control channel and a start-up
 * script. Only the process tests need the built phonesim binary.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "common/at/at_device_info.h"
#include "common/at/at_vendor_info.h"
#include "tools/phonesim/at_responder.h"
#include "tools/phonesim/at_script.h"
#include "tools/phonesim/phone_config.h"
#include "tools/phonesim/phonesim_process.h"

namespace brx::phonesim {
namespace {

const std::string kPhonesim = std::string(BRX_BUILD_DIR) + "/bin/phonesim";

TEST(PhonesimAnswers, ReadByTheDeviceLayerParsers) {
    PhoneConfig phone = defaultPhone(0);
    // Each answer gets the echoed command and "\r" in front, as a port returns them, and is read
    // by the same at:: parsers the host uses. A change in format on either side fails here.
    auto props = at::parse("AT+DEVCONINFO\r" + atAnswer(phone, false, "AT+DEVCONINFO"),
                           "AT+DEVCONINFO", "\n");
    ASSERT_TRUE(props);
    for (const char* key : {"MN", "IMEI", "VER", "HIDVER", "PRD", "PN"})
        EXPECT_TRUE(props->count(key)) << key;
    EXPECT_EQ(props->at("MN"), phone.model);
    EXPECT_EQ(props->at("IMEI"), phone.imei);
    int level = 0, volt = 0;
    EXPECT_TRUE(at::batteryInfo("AT+BATGETLEVEL?\r" + atAnswer(phone, false, "AT+BATGETLEVEL?"),
                                level, volt));
    EXPECT_EQ(level, phone.batteryLevel);
    EXPECT_TRUE(at::supportVela("AT+SUPPORTVELA?\r" + atAnswer(phone, false, "AT+SUPPORTVELA?")));
    std::int64_t file = 0, sms = 0, my = 0, down = 0;
    int parts = 0;
    // Only the download-space value is checked; the parser's return value and the other outputs
    // are ignored.
    at::wavespace("AT+PFS?\r" + atAnswer(phone, false, "AT+PFS?"), file, sms, my, down, parts);
    EXPECT_EQ(down, phone.downSpace);
    // A locked phone answers ATZ but not who it is.
    EXPECT_EQ(atAnswer(phone, true, "ATZ"), "\r\nOK\r\n");
    EXPECT_EQ(atAnswer(phone, true, "AT+DEVCONINFO"), "\r\nERROR\r\n");
    EXPECT_EQ(atAnswer(phone, false, "AT+NOPE"), "\r\nERROR\r\n");
}

TEST(PhonesimConfig, RejectsBadInput) {
    std::string error;
    // Each bad input gets one thing wrong: "phones" that is not a list, an id with a space, or a
    // field with a badly formed value.
    EXPECT_FALSE(phonesFromJson(nlohmann::json::parse(R"({"phones": 3})"), error));
    EXPECT_FALSE(phonesFromJson(nlohmann::json::parse(R"([{"id": "a b"}])"), error));
    EXPECT_FALSE(phonesFromJson(nlohmann::json::parse(R"([{"portPath": "x"}])"), error));
    EXPECT_FALSE(phonesFromJson(nlohmann::json::parse(R"([{"vendorId": "zz"}])"), error));
    EXPECT_FALSE(phonesFromJson(nlohmann::json::parse(R"([{"mode": "cdrom"}])"), error));
    EXPECT_FALSE(phonesFromJson(nlohmann::json::parse(R"([{"cdProductId": "x9"}])"), error));
    EXPECT_FALSE(
        phonesFromJson(nlohmann::json::parse(R"([{"bootstrapBundleId": "a</string>"}])"), error));
    // A bare top-level list is accepted. The empty second entry gets defaults whose sysfs name and
    // IMEI still differ from the first phone's.
    auto ok = phonesFromJson(nlohmann::json::parse(R"([{"vendorId": "0x04e8"}, {}])"), error);
    ASSERT_TRUE(ok);
    EXPECT_EQ((*ok)[0].vendorId, 0x04e8);
    EXPECT_NE((*ok)[0].sysfsName(), (*ok)[1].sysfsName());
    EXPECT_NE((*ok)[0].imei, (*ok)[1].imei);
}

TEST(PhonesimAtRules, SyntaxAndWhichOccurrencesTheyTake) {
    // `taken` lists which occurrence numbers, 1 to 5, the rule applies to. "#2" takes only 2,
    // "#2-4" takes 2 to 4, "#2-" takes 2 onward, "from 3" takes 1 and 2, and no selector takes all
    // of them.
    struct Case {
        const char* text;
        const char* command;
        AtAction action;
        int delayMs;
        std::vector<int> taken;  // of the occurrences 1 to 5
    } cases[] = {
        {"ATZ from 3", "ATZ", AtAction::None, -1, {1, 2}},
        {"atz from 3 garbled", "ATZ", AtAction::Garbled, -1, {1, 2}},
        {"ATZ #2", "ATZ", AtAction::Answer, -1, {2}},
        {"ATZ #2-4 error", "ATZ", AtAction::Error, -1, {2, 3, 4}},
        {"AT+VELA? #2- ok delay 50", "AT+VELA?", AtAction::Ok, 50, {2, 3, 4, 5}},
        {"* silent", "*", AtAction::Silent, -1, {1, 2, 3, 4, 5}},
        {"ATZ delay 1500", "ATZ", AtAction::Answer, 1500, {1, 2, 3, 4, 5}},
        {"AT+DEVCONINFO hangup", "AT+DEVCONINFO", AtAction::Hangup, -1, {1, 2, 3, 4, 5}},
        {"ATZ #3 unplug delay 10", "ATZ", AtAction::Unplug, 10, {3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        auto rule = parseAtRule(c.text, error);
        ASSERT_TRUE(rule) << error;
        EXPECT_EQ(rule->command, c.command);
        EXPECT_EQ(rule->action, c.action);
        EXPECT_EQ(rule->delayMs, c.delayMs);
        // A "*" rule is tried against plain "AT" as a sample command.
        const std::string command = rule->command == "*" ? "AT" : rule->command;
        std::vector<int> taken;
        for (int n = 1; n <= 5; ++n)
            if (rule->matches(command, n)) taken.push_back(n);
        EXPECT_EQ(taken, c.taken);
        // A rule for a named command must not match a longer command.
        if (rule->command != "*") {
            EXPECT_FALSE(rule->matches(command + "X", 1));
        }
    }
    // Each malformed rule must fail and also explain why in `error`.
    for (const char* bad : {"", "ATZ #0", "ATZ #3-2", "ATZ #x", "ATZ from 1", "ATZ from",
                            "ATZ delay -5", "ATZ ok error", "ATZ louder", "ATZ #2 from 3"}) {
        std::string error;
        EXPECT_FALSE(parseAtRule(bad, error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
    // The first rule that matches decides; counts are per command.
    AtScript script;
    std::string error;
    script.add(*parseAtRule("ATZ #1 error", error));
    script.add(*parseAtRule("ATZ none", error));
    EXPECT_EQ(script.take("ATZ")->action, AtAction::Error);
    EXPECT_EQ(script.take("ATZ")->action, AtAction::None);
    EXPECT_FALSE(script.take("AT+DEVCONINFO"));
    EXPECT_EQ(script.counts().at("ATZ"), 2);
    script.clear();
    EXPECT_TRUE(script.counts().empty());
    EXPECT_FALSE(script.take("ATZ"));
}

TEST(PhonesimProcessTest, StartsControlsAndStops) {
    PhonesimProcess sim;
    // Two phones; the first one's sysfs entry is 1-2.1 and the second's is 1-2.2.
    ASSERT_TRUE(sim.start(kPhonesim, {"--phones", "2"}));
    ASSERT_EQ(sim.info()["phones"].size(), 2u);
    EXPECT_TRUE(std::filesystem::exists(sim.sysfsRoot() + "/bus/usb/devices/1-2.1/idVendor"));
    auto list = sim.control("list");
    ASSERT_TRUE(list);
    EXPECT_EQ(list->size(), 2u);
    EXPECT_TRUE(sim.control("unplug phone2"));
    EXPECT_FALSE(std::filesystem::exists(sim.sysfsRoot() + "/bus/usb/devices/1-2.2"));
    // A second unplug of the same phone is refused.
    EXPECT_FALSE(sim.control("unplug phone2"));  // already unplugged
    EXPECT_FALSE(sim.control("frobnicate"));
    // Showing phone1's CD makes one volume appear whose name contains BRX_CD_phone1.
    EXPECT_TRUE(sim.control("cd phone1 show"));
    auto volumes = sim.control("volumes");
    ASSERT_TRUE(volumes);
    ASSERT_EQ(volumes->size(), 1u);
    EXPECT_NE((*volumes)[0].find("BRX_CD_phone1"), std::string::npos);
    // The simulator's own folder is the parent of its sysfs root; stop must remove it.
    const std::string root = std::filesystem::path(sim.sysfsRoot()).parent_path();
    sim.stop();
    EXPECT_FALSE(std::filesystem::exists(root));  // its own folder is cleaned up
}

TEST(PhonesimProcessTest, ScriptRunsAtStart) {
    const std::string script = ::testing::TempDir() + "/phonesim-script.txt";
    // The script has a comment line, a 50 ms sleep, then an unplug of phone1.
    std::ofstream(script) << "# unplug after a moment\nsleep 50\nunplug phone1\n";
    PhonesimProcess sim;
    ASSERT_TRUE(sim.start(kPhonesim, {"--script", script}));
    bool gone = false;
    // Up to 200 polls of "list", 10 ms apart, until phone1's line reports it unplugged.
    for (int i = 0; i < 200 && !gone; ++i) {
        auto list = sim.control("list");
        gone = list && !list->empty() && (*list)[0].find("unplugged") != std::string::npos;
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone);
}

}  // namespace
}  // namespace brx::phonesim
