// Connection handling end to end: a phone the server does not support, a locked phone and a
// computer without internet; none of them is listed, each with its popup. A phone of another
// carrier is not listed either, and silently.
#include "kite/core/tests/kite_e2e_fixture.h"

namespace brx::kite::test {
namespace {

constexpr const char* kImei = "356789012345678";

class KiteConnectionE2E : public KiteE2E {
  protected:
    bool sawPopup(const std::string& id) { return screens_.saw("popup", "id", id); }
    // Pumps for a while to let late reports arrive (real time).
    void settle(double seconds = 0.8) {
        main_.runUntil([] { return false; }, seconds);
    }
    bool replug(const std::string& id, const std::string& loc) {
        if (!phones_.control("unplug " + id)) return false;
        if (!pumpUntil([&] { return screens_.saw("removeDeviceItem", "location", loc); }, 30))
            return false;
        screens_.clear();
        return phones_.control("plug " + id).has_value();
    }
};

// The server answers the support query with 400: the registered phone is marked
// "NOTAVAILABLE", the user is told, and the phone is not listed.
TEST_F(KiteConnectionE2E, UnsupportedPhoneIsMarkedAndNotListed) {
    start(json::array({demoPhone("p1", kImei)}));
    const auto loc = location("p1");
    ASSERT_TRUE(pumpUntil([&] { return listed(loc); }, 30)) << "the phone was never listed";
    EXPECT_NE(savedRecord(kImei).status, "NOTAVAILABLE");
    ASSERT_TRUE(sim_->setFault(json{{"path", "ZUV_DownloadBinaryInform.do"},
                                    {"fault", "xml_status"},
                                    {"status", "400"},
                                    {"times", -1}}));
    ASSERT_TRUE(replug("p1", loc));
    ASSERT_TRUE(pumpUntil([&] { return sawPopup("popupNotAvailableDeviceWarning"); }, 30))
        << "no popup for the unsupported phone";
    settle();
    EXPECT_FALSE(listed(loc));
    EXPECT_FALSE(screens_.saw("connectedDevice"));
    EXPECT_EQ(savedRecord(kImei).status, "NOTAVAILABLE");
    EXPECT_EQ(screens_.popups(), std::vector<std::string>{"popupNotAvailableDeviceWarning"});
}

// A locked phone does not tell who it is: the user is asked to unlock it, and it is listed once
// it is unlocked and connected again.
TEST_F(KiteConnectionE2E, LockedPhoneIsNotListedUntilUnlocked) {
    auto phone = demoPhone("p1", kImei);
    phone["locked"] = true;
    start(json::array({phone}));
    const auto loc = location("p1");
    ASSERT_TRUE(pumpUntil([&] { return sawPopup("popupDeviceLockedWarning"); }, 30))
        << "no popup for the locked phone";
    settle();
    EXPECT_FALSE(listed(loc));
    EXPECT_TRUE(requestsTo("ZUV_DownloadBinaryInform.do").empty());
    registry_->reLoadDeviceInfoFile();
    EXPECT_TRUE(registry_->devices().empty());

    ASSERT_TRUE(phones_.control("unlock p1"));
    ASSERT_TRUE(phones_.control("unplug p1"));
    ASSERT_TRUE(pumpUntil([&] { return screens_.saw("removeDeviceItem", "location", loc); }, 30));
    ASSERT_TRUE(phones_.control("plug p1"));
    EXPECT_TRUE(pumpUntil([&] { return listed(loc); }, 30)) << "the unlocked phone was not listed";
}

// Without internet a connected phone is not asked about and not listed; the user is told.
TEST_F(KiteConnectionE2E, WithoutInternetThePhoneIsNotListed) {
    internet_ = false;
    start(json::array({demoPhone("p1", kImei)}));
    const auto loc = location("p1");
    ASSERT_TRUE(pumpUntil([&] { return sawPopup("popupNoInternetConnectionWarning"); }, 30))
        << "no popup without internet";
    settle();
    EXPECT_FALSE(listed(loc));
    EXPECT_FALSE(screens_.saw("connectedDevice"));
    EXPECT_TRUE(requestsTo("ZUV_DownloadBinaryInform.do").empty());
    registry_->reLoadDeviceInfoFile();
    EXPECT_TRUE(registry_->devices().empty());

    // With internet back, the next connection lists it.
    internet_ = true;
    ASSERT_TRUE(phones_.control("unplug p1"));
    ASSERT_TRUE(pumpUntil([&] { return screens_.saw("removeDeviceItem", "location", loc); }, 30));
    ASSERT_TRUE(phones_.control("plug p1"));
    EXPECT_TRUE(pumpUntil([&] { return listed(loc); }, 30)) << "the phone was not listed";
}

struct ForeignCase {
    const char* name;
    // Rows print their names in listings and failures.
    friend void PrintTo(const ForeignCase& row, std::ostream* os) { *os << row.name; }
    json phone;  // keys added to the demonstration phone
};

class KiteForeignSalesCode : public KiteConnectionE2E,
                             public ::testing::WithParamInterface<ForeignCase> {};

// Beside a phone of the carrier, a phone sold under another carrier's code: the carrier's phone
// is listed, the other is neither listed nor registered, and nobody is told.
TEST_P(KiteForeignSalesCode, IsNotListed) {
    constexpr const char* kOwnImei = "356789012345686";
    auto foreign = demoPhone("f", kImei);
    foreign.update(GetParam().phone);
    start(json::array({foreign, demoPhone("p", kOwnImei)}));
    const auto foreignLoc = location("f");
    const auto ownLoc = location("p");
    ASSERT_FALSE(foreignLoc.empty());
    ASSERT_TRUE(pumpUntil([&] { return listed(ownLoc); }, 30))
        << "the carrier's phone was not listed";
    // The service reports one phone at a time and in order, so once the foreign phone's removal
    // has reached the screens, its connection has been handled in full.
    ASSERT_TRUE(phones_.control("unplug f"));
    ASSERT_TRUE(
        pumpUntil([&] { return screens_.saw("removeDeviceItem", "location", foreignLoc); }, 30));
    main_.runPending();

    EXPECT_FALSE(listed(foreignLoc));
    for (const auto& call : screens_.callsNamed("connectedDevice"))
        EXPECT_EQ(call["entry"]["ui_locationId"], ownLoc) << call.dump();
    EXPECT_TRUE(screens_.popups().empty()) << screens_.popups()[0];
    registry_->reLoadDeviceInfoFile();
    for (const auto& record : registry_->devices()) {
        EXPECT_NE(record.isEmergency, "YES");
        EXPECT_EQ(record.deviceInfo.value("IMEI", ""), kOwnImei) << record.deviceInfo.dump();
    }
    EXPECT_TRUE(savedRecord(kImei).deviceModelName.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Phones, KiteForeignSalesCode,
    ::testing::Values(
        // Its product code ends in another carrier's sales code.
        ForeignCase{"NormalMode", json{{"salesCode", "XAA"}, {"productCode", "BRX-B200-ZKAXAA"}}},
        // In download mode: the "DVIF" answer names another carrier's sales code.
        ForeignCase{"RepairDevice", json{{"salesCode", "XAA"}, {"mode", "download"}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brx::kite::test
