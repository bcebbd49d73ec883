/*
 * Tests the rules that connection handling applies to phone data, then ConnectionRegistry and
 * SupportCheck against a scratch registry file. The pure functions put a driver version into
 * server form, decide whether a sales-code answer is ours, and build the listed name, the screen
 * entry, the support queries and the registration fields. The Connection fixture gives
 * SupportCheck a send callback that decrypts each query into sentParams and, when answer is set,
 * files it as the server's result for the query's location, so each test picks the server's reply.
 * The popup callbacks append to popups, and saved() re-reads the file to see what was written.
 */
#include <gtest/gtest.h>

#include "kite/core/connection_registry.h"
#include "kite/core/connection_rules.h"
#include "kite/core/device_list.h"
#include "kite/core/tests/kite_fixture.h"
#include "vela/common/vela_cipher.h"

namespace brx::kite {
namespace {

using nlohmann::json;

TEST(ConnectionRules, DriverVersionForTheServer) {
    struct Case {
        std::optional<std::string> in;
        std::optional<std::string> out;
    } cases[] = {
        {"2.9.4", "002.009.004.000"}, {"10.1", "010.001.000.000"}, {"1.2.3.4", "001.002.003.004"},
        {"1.2.3.4.5", std::nullopt},  {"1.2345", std::nullopt},    {std::nullopt, std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatDriverVersionForServer(c.in), c.out) << c.in.value_or("(nil)");
}

// An empty answer, a lone "@" or text without "@#" counts as ours. In the "@#key=value;" form, a
// SALES other than BRX makes it foreign, even after a BRX one. An answer with no SALES at all
// still counts as ours.
TEST(ConnectionRules, CarrierSalesCode) {
    struct Case {
        const char* answer;
        bool ours;
    } cases[] = {
        {"", true},
        {"@", true},
        {"BX-100", true},
        {"@#MN=BX-100;SALES=BRX;", true},
        {"@#MN=BX-100;SALES=TMB;", false},
        {"@#SALES=BRX;SALES=TMB", false},
        {"@#MN=BX-100", true},
    };
    for (const auto& c : cases) EXPECT_EQ(isProductSaleCodeBRX(c.answer), c.ours) << c.answer;
}

// The name a list of phones shows for a screen entry as the connection handling makes it (the
// window's table and `kitectl devices` both use it).
TEST(ConnectionRules, ListedPhoneNameTellsPhonesOfOneModelApart) {
    // The caller supplies the wording for an IMEI ending. The line joins the name with either the
    // number or that ending, using a spaced middle dot.
    const auto ending = [](const std::string& digits) { return "IMEI ending " + digits; };
    struct Case {
        const char* name;
        nlohmann::json entry;
        const char* line;
    } cases[] = {
        {"NameAndNumber",
         screenEntry("1", false, "BX-100", "Brellix One", "+15550177", "356789012345678"),
         "Brellix One  \u00b7  +15550177"},
        // "Unknown" is the entry's word for a number the phone did not give.
        {"NoNumberGivesTheImeiEnding",
         screenEntry("1", false, "BX-100", "Brellix One", "", "356789012345678"),
         "Brellix One  \u00b7  IMEI ending 5678"},
        {"NoDisplayNameGivesTheModel", screenEntry("1", false, "BX-100", "", "", "356789012345686"),
         "BX-100  \u00b7  IMEI ending 5686"},
        // A phone in download mode gives neither: its name alone, never "Unknown".
        {"NeitherNumberNorImei", screenEntry("1", true, "BX-100", "Brellix One", "", ""),
         "Brellix One"},
        {"ImeiTooShort", screenEntry("1", false, "BX-100", "Brellix One", "", "123"),
         "Brellix One"},
    };
    // For every entry, the split name never carries "Unknown" and never holds both a number and an
    // IMEI ending. The ending is the IMEI's last four digits, so "356789012345678" gives 5678, and
    // a three-digit IMEI gives none.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(listedPhoneLine(c.entry, ending), c.line);
        const auto listed = listedPhoneName(c.entry);
        EXPECT_NE(listed.number, "Unknown");
        EXPECT_TRUE(listed.number.empty() || listed.imeiEnding.empty());
    }
}

TEST(ConnectionRules, EntriesQueriesAndRegistrationFields) {
    // The screenEntry arguments are the location, the download-mode flag, the model, the display
    // name, the number and the IMEI. An empty number becomes "Unknown" in both the raw field and
    // the display field.
    const auto entry = screenEntry("1210000", false, "BX-100", "Brellix One", "", "35678901234567");
    EXPECT_EQ(entry["phoneNumber"], "Unknown");
    EXPECT_EQ(entry["phoneNumberForDisplay"], "Phone number: Unknown");
    EXPECT_EQ(entry["IMEIForDisplay"], "IMEI: 35678901234567");

    // The phone's VER becomes the query's Version. A repair-device query has an empty IMEI and
    // FactoryBinary true.
    const auto query = supportQueryForPhone(
        {{"MN", "BX-100"}, {"VER", "A/B/C"}, {"IMEI", "35678901234567"}}, "1210000");
    EXPECT_EQ(query["Version"], "A/B/C");
    EXPECT_EQ(query["FactoryBinary"], false);
    const auto repair = supportQueryForRepairDevice("BX-100", "1210000");
    EXPECT_EQ(repair["IMEI"], "");
    EXPECT_EQ(repair["FactoryBinary"], true);

    // "2.9.4" appears in server form. With no version and the flag false, one field fewer comes
    // back: eight.
    const auto fields =
        registrationFields("BX-100", "2.9.4", "Brellix One (BX-100)", "3.4.0", true);
    EXPECT_EQ(fields,
              (std::vector<std::string>{"BX-100", "002.009.004.000", "Brellix One (BX-100)", "TRUE",
                                        "3.4.0", "NOTUSE", "BRX", "LOAD_MEDIA", "YES"}));
    EXPECT_EQ(registrationFields("BX-100", std::nullopt, "BX-100", "3.4.0", false).size(), 8u);
    // Keeps what follows "Android", including the leading space. Text without "Android" gives an
    // empty string.
    EXPECT_EQ(latestOsVersionText({{"LATEST_OS_VERSION", "Android 8.0 (Oreo)"}}), " 8.0 (Oreo)");
    EXPECT_EQ(latestOsVersionText({{"LATEST_OS_VERSION", "Oreo"}}), "");
}

class Connection : public ::testing::Test {
  protected:
    Connection()
        : registry(*s.registry),
          cache(*s.settings, *s.registry),
          check(state, s.clock, [this](const Bytes& b) { onSend(b); }, cache, registry,
                {[this] { popups.push_back("notAvailable"); },
                 [this](int code) { popups.push_back("fail " + std::to_string(code)); }}) {}

    // With no answer set nothing is filed, so checkSupportDevice has to wait out its timeout.
    void onSend(const Bytes& blob) {
        sentParams.push_back(*velaDecryptDictionary(blob));
        if (answer) state.srvResult.file(sentParams.back()["LocationId"], *answer);
    }
    // deviceInfo is filled only when an IMEI is given. A record made without one is not yet
    // registered for any phone.
    static Device modelRecord(const std::string& imei = "", const std::string& emergency = "") {
        Device d;
        d.deviceModelName = "BX-100";
        d.version_1 = "002.009.004.000";
        d.deviceModelFullName = "Brellix One (BX-100)";
        d.isEmergency = emergency;
        d.status = "Up to date";
        if (!imei.empty()) d.deviceInfo = {{"MN", "BX-100"}, {"IMEI", imei}};
        return d;
    }
    std::vector<Device> saved() {
        s.registry->reLoadDeviceInfoFile();
        return s.registry->devices();
    }

    test::KiteScratch s;
    KiteState state;
    ConnectionRegistry registry;
    FirmwareCache cache;
    SupportCheck check;
    std::optional<json> answer;
    std::vector<json> sentParams;
    std::vector<std::string> popups;
    const json phone = {{"MN", "BX-100"}, {"IMEI", "35678901234567"}, {"HIDVER", "V2"},
                        {"PN", "555"},    {"VER", "A/B/C"},           {"LocationId", "1210000"}};
};

// A phone counts as registered only when a record of its model holds its information and is of the
// same kind, comparing ui_isEmDevice with the record's repair marker. The record must also not be
// marked not available.
TEST_F(Connection, RegisteredMeansSameModelImeiAndKindWithInformation) {
    s.registry->setDevices({modelRecord()});
    s.registry->saveDeviceLog();
    EXPECT_FALSE(registry.isRegisteredDevice(phone));  // no device information yet

    registry.updateDeviceInfo(phone);
    EXPECT_TRUE(registry.isRegisteredDevice(phone));
    auto asRepair = phone;
    asRepair["ui_isEmDevice"] = true;
    EXPECT_FALSE(registry.isRegisteredDevice(asRepair));

    registry.markNotAvailable("BX-100", "35678901234567");
    EXPECT_FALSE(registry.isRegisteredDevice(phone));
}

TEST_F(Connection, DeviceInformationFillsMergesOrAddsARecord) {
    // The first record is a repair-device record (isEmergency YES), so the phone's information
    // goes into the second, the first ordinary BX-100 record.
    s.registry->setDevices({modelRecord("", "YES"), modelRecord()});
    s.registry->saveDeviceLog();
    registry.updateDeviceInfo(phone);
    auto records = saved();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_TRUE(records[0].deviceInfo.empty());  // the repair-device record is left alone
    EXPECT_EQ(records[1].deviceInfo["PN"], "555");
    EXPECT_EQ(records[1].currentBinayrVersion, "V2");

    // The same IMEI again merges the new keys into that record, and HIDVER V3 replaces the binary
    // version; no record is added.
    auto again = phone;
    again["HIDVER"] = "V3";
    again["PLATFORMVERSION"] = "8";
    registry.updateDeviceInfo(again);
    records = saved();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].deviceInfo["PLATFORMVERSION"], "8");
    EXPECT_EQ(records[1].currentBinayrVersion, "V3");

    // A new IMEI adds a third record that copies the model's full name. An unknown model or a
    // phone without an IMEI changes nothing.
    auto second = phone;
    second["IMEI"] = "11111111111111";
    registry.updateDeviceInfo(second);
    records = saved();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[2].deviceModelFullName, "Brellix One (BX-100)");
    EXPECT_EQ(records[2].deviceInfo["IMEI"], "11111111111111");

    auto unknownModel = phone;
    unknownModel["MN"] = "BX-900";
    registry.updateDeviceInfo(unknownModel);
    registry.updateDeviceInfo({{"MN", "BX-100"}});  // no IMEI: ignored
    EXPECT_EQ(saved().size(), 3u);
}

TEST_F(Connection, VersionRefreshAndLastConnectedMarker) {
    auto other = modelRecord("11111111111111");
    other.isLastConenctedWithKite = "YES";
    s.registry->setDevices({modelRecord("35678901234567"), other});
    s.registry->saveDeviceLog();
    registry.refreshDeviceVersionInfo(phone);
    EXPECT_EQ(saved()[0].currentBinayrVersion, "V2");

    // Marking the phone's entry sets YES on its own record and clears the marker on the other
    // record that held it.
    registry.makeIsLastConnectedWithKiteForDevice(
        screenEntry("1210000", false, "BX-100", "Brellix One", "555", "35678901234567"));
    const auto records = saved();
    EXPECT_EQ(records[0].isLastConenctedWithKite, "YES");
    EXPECT_EQ(records[1].isLastConenctedWithKite, "");
}

TEST_F(Connection, SupportDecisionPerAnswer) {
    s.registry->setDevices({modelRecord("35678901234567")});
    s.registry->saveDeviceLog();
    const auto query = supportQueryForPhone(phone, "1210000");

    // An object answer means supported; it stores latest_fw_version and the OS text after
    // "Android" (" 9"). The string "0" also means supported.
    answer = json{{"latest_fw_version", "V9"}, {"LATEST_OS_VERSION", "Android 9"}};
    EXPECT_TRUE(check.checkSupportDevice(query, "1210000"));
    EXPECT_EQ(saved()[0].latestDownloadBinaryVersion, "V9");
    EXPECT_EQ(saved()[0].deviceInfo["LATEST_OS_VER"], " 9");

    answer = json("0");
    EXPECT_TRUE(check.checkSupportDevice(query, "1210000"));
    // A number answer such as -5 fails with a "fail -5" popup. The string "400" gives the
    // not-available popup and marks the record NOTAVAILABLE. Each call sends one query, four in
    // all.
    answer = json(-5);
    EXPECT_FALSE(check.checkSupportDevice(query, "1210000"));
    answer = json("400");
    EXPECT_FALSE(check.checkSupportDevice(query, "1210000"));
    EXPECT_EQ(popups, (std::vector<std::string>{"fail -5", "notAvailable"}));
    EXPECT_EQ(saved()[0].status, "NOTAVAILABLE");
    EXPECT_EQ(sentParams.size(), 4u);
}

// With no answer, the check waits exactly 30 on the scratch clock and then treats the phone as
// supported, with no popup.
TEST_F(Connection, NoAnswerWithinThirtySecondsIsSupported) {
    answer.reset();
    const double start = s.clock.now();
    EXPECT_TRUE(check.checkSupportDevice(supportQueryForPhone(phone, "1210000"), "1210000"));
    EXPECT_DOUBLE_EQ(s.clock.now() - start, 30.0);
    // An answer left from an earlier query is not taken for the new one.
    state.srvResult.file("1210000", 400);
    EXPECT_TRUE(check.checkSupportDevice(supportQueryForPhone(phone, "1210000"), "1210000"));
    EXPECT_TRUE(popups.empty());
}

}  // namespace
}  // namespace brx::kite
