#include "kite/l10n/kite_strings.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "kite/core/popups.h"
#include "platform/log.h"

namespace brx::kite {
namespace {

std::string appDir() { return std::string(BRX_STAGE_DIR) + "/Kite.app"; }

// Every popup the flows can open, with arguments where they take some.
std::vector<Popup> allPopups() {
    using namespace popups;
    return {emergencyRepairWarning(), selectBackupItem(), capacityWarning("2GB"),
            backupFailWarning(), restoreFailWarning(), upgradeInProgressWarning(),
            repairInProgressWarning(), deviceDisconnectedNormal(),
            deviceDisconnectedWarningUpgrade(false), deviceDisconnectedWarningUpgrade(true),
            repairUnsuccessful("Galaxy", false, true), repairUnsuccessful("Galaxy", false, false),
            repairUnsuccessful("Galaxy", true, true), deviceNotConnectedWarning(),
            deviceDeleteWarning(), incompletedWarning(), backupCloseWarning(),
            restoreTimeoutWarning(), lumoRunningWarning(), ferrylinkRunningWarning(),
            twinpaneRunningWarning(), deviceLockedWarning(), notAvailableDeviceWarning(),
            notEnoughBattery(), notEnoughDiskSpace(), notEnoughDeviceSpace(3ull << 30),
            checkDeviceSupportFailWarning(7), noInternetConnectionWarning(), backupCancelled(),
            restoreCancelled(), osGenerationNotice("5.0", "3GB"), mtpModeWarning(false),
            mtpModeWarning(true), skipBackupConfirm(), backupIncomplete("MNU_Image, MNU_Music"),
            continueWithoutCategories("MNU_Image"),
            eraseAfterBackup("MNU_Contact", "MNU_Image, MNU_NotCoveredByBackup"),
            eraseAfterBackup("MNU_EarlierBackup", "MNU_NotCoveredByBackup"),
            backupStoppedByDisconnect(), backupStoppedByCancel(), restoreIncomplete("/b/1"),
            restoreStoppedByDisconnect("/b/1"), pendingRestoreOffer("Galaxy", "2026"),
            stopTransferToQuit(false), stopTransferToQuit(true)};
}

class KiteStringsTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(strings_.loadFromApp(appDir(), "en_US")); }
    KiteStrings strings_;
};

TEST_F(KiteStringsTest, EveryPopupHasWordsForItsTitleTextAndButtons) {
    std::vector<std::string> missing;
    const auto previous = setLogSink([&](const std::string& line) {
        if (line.find("Failed to load localized string:") != std::string::npos)
            missing.push_back(line);
    });
    for (const auto& p : allPopups()) {
        const auto t = strings_.popupTexts(p);
        EXPECT_FALSE(t.title.empty()) << p.id;
        EXPECT_EQ(t.text.find("%@"), std::string::npos) << p.id << ": " << t.text;
        EXPECT_EQ(t.buttons.size(), p.buttons.size()) << p.id;
        if (!p.fixedText) {
            EXPECT_NE(t.text, p.text) << p.id;
        }
    }
    setLogSink(previous);
    EXPECT_TRUE(missing.empty()) << missing.front();
}

TEST_F(KiteStringsTest, StatusKeysAreWordsAndArgumentsFillInOrder) {
    EXPECT_EQ(strings_.text("MNU_Confirm"), "OK");
    EXPECT_EQ(strings_.text("Kite_StatusUpgrading").find("Kite_"), std::string::npos);
    const auto t = strings_.popupTexts(popups::checkDeviceSupportFailWarning(11));
    EXPECT_NE(t.text.find("(11)"), std::string::npos) << t.text;
    // The arguments fill the places in order; an argument holding "%@" is not filled again.
    EXPECT_EQ(fillPlaces("%@ then %@", {"a%@", "b"}), "a%@ then b");
    EXPECT_EQ(fillPlaces("only %@", {"x", "y"}), "only x");
}

// Lists of categories arrive as title keys; the words shown are the titles, other pieces stay.
TEST_F(KiteStringsTest, CategoryListsInPopupsAreShownInWords) {
    const auto t = strings_.popupTexts(popups::backupIncomplete("MNU_Image, MNU_Music, navigation"));
    EXPECT_EQ(t.text.find("MNU_"), std::string::npos) << t.text;
    EXPECT_NE(t.text.find(strings_.text("MNU_Image") + ", " + strings_.text("MNU_Music") +
                          ", navigation"),
              std::string::npos)
        << t.text;
    // A folder path is not a key and is shown as it stands.
    EXPECT_NE(strings_.popupTexts(popups::restoreIncomplete("/b/MNU_x, y")).text.find("/b/MNU_x, y"),
              std::string::npos);
}

TEST_F(KiteStringsTest, TheSecondCompetingProductSharesTheTextWithItsOwnName) {
    const auto ferry = strings_.popupTexts(popups::ferrylinkRunningWarning());
    const auto twin = strings_.popupTexts(popups::twinpaneRunningWarning());
    EXPECT_NE(ferry.text.find("Ferrylink"), std::string::npos);
    EXPECT_EQ(twin.text.find("Ferrylink"), std::string::npos) << twin.text;
    EXPECT_NE(twin.text.find("Twinpane"), std::string::npos) << twin.text;
}

TEST(KiteStringsFallback, AMissingKeyIsLoggedAndStandsForItself) {
    std::vector<std::string> lines;
    const auto previous = setLogSink([&](const std::string& line) { lines.push_back(line); });
    KiteStrings strings;
    ASSERT_TRUE(strings.loadFromApp(appDir()));
    EXPECT_EQ(strings.text("MNU_NoSuchKey"), "MNU_NoSuchKey");
    // Without a table every key stands for itself.
    KiteStrings none;
    EXPECT_FALSE(none.load("/nonexistent"));
    EXPECT_EQ(none.text("MNU_Confirm"), "MNU_Confirm");
    setLogSink(previous);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Failed to load localized string:MNU_NoSuchKey"),
              lines.end());
}

}  // namespace
}  // namespace brx::kite
