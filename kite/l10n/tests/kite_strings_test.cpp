/*
 * Checks Kite's localised strings against the staged application bundle and its translation
 * sources. A fixture loads the English table from the staged Kite.app for the popup, status and
 * result-view tests. Missing texts are found in two ways: through the log line a missing key
 * writes, and by a text coming back equal to its key. A parameterised suite reads the Kite and
 * Wren .ts files with QXmlStreamReader and compares every German message with English: ids, "%@"
 * places, and plural forms. Separate tests cover locale choice, the English fallback and plural
 * selection.
 */
#include "kite/l10n/kite_strings.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QXmlStreamReader>
#include <map>

#include "kite/core/kite_delegate.h"
#include "kite/core/popups.h"
#include "platform/log.h"

namespace brx::kite {
namespace {

// BRX_STAGE_DIR is a build definition; the tests read the bundle staged there, not the source
// tables.
std::string appDir() { return std::string(BRX_STAGE_DIR) + "/Kite.app"; }

// Every popup the flows can open, with arguments where they take some.
std::vector<Popup> allPopups() {
    using namespace popups;
    // Popups with flag or text arguments appear in several combinations, so each variant's keys
    // are looked up; key lists such as "MNU_Image, MNU_Music" go through argumentText.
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
            partialBackupFound("Galaxy", "2026", "/b/1"), stopTransferToQuit(false),
            stopTransferToQuit(true)};
}

class KiteStringsTest : public ::testing::Test {
  protected:
    // ASSERT in SetUp ends each test early if the English table is not there, instead of letting
    // every key fall back to itself and fail one by one.
    void SetUp() override { ASSERT_TRUE(strings_.loadFromApp(appDir(), "en_US")); }
    KiteStrings strings_;
};

TEST_F(KiteStringsTest, EveryPopupHasWordsForItsTitleTextAndButtons) {
    std::vector<std::string> missing;
    // The previous sink is kept and put back after the loop; only the missing-key lines are
    // collected.
    const auto previous = setLogSink([&](const std::string& line) {
        if (line.find("Failed to load localized string:") != std::string::npos)
            missing.push_back(line);
    });
    for (const auto& p : allPopups()) {
        const auto t = strings_.popupTexts(p);
        EXPECT_FALSE(t.title.empty()) << p.id;
        // A "%@" left in the text means a popup had fewer arguments than its text has places.
        EXPECT_EQ(t.text.find("%@"), std::string::npos) << p.id << ": " << t.text;
        EXPECT_EQ(t.buttons.size(), p.buttons.size()) << p.id;
        if (!p.fixedText) {
            // A text equal to its key means the lookup fell back, since a missing key stands for
            // itself.
            EXPECT_NE(t.text, p.text) << p.id;
        }
    }
    setLogSink(previous);
    // gtest evaluates the streamed message only when the expectation fails, so front() is never
    // called on an empty vector.
    EXPECT_TRUE(missing.empty()) << missing.front();
}

TEST_F(KiteStringsTest, StatusKeysAreWordsAndArgumentsFillInOrder) {
    EXPECT_EQ(strings_.text("MNU_Confirm"), "OK");
    EXPECT_EQ(strings_.text("Kite_StatusUpgrading").find("Kite_"), std::string::npos);
    const auto t = strings_.popupTexts(popups::checkDeviceSupportFailWarning(11));
    // The code 11 given to the popup must appear in parentheses in its filled-in text.
    EXPECT_NE(t.text.find("(11)"), std::string::npos) << t.text;
    // The arguments fill the places in order; an argument holding "%@" is not filled again.
    EXPECT_EQ(fillPlaces("%@ then %@", {"a%@", "b"}), "a%@ then b");
    // An argument beyond the last place, "y" here, is dropped.
    EXPECT_EQ(fillPlaces("only %@", {"x", "y"}), "only x");
}

// Lists of categories arrive as title keys; the words shown are the titles, other pieces stay.
TEST_F(KiteStringsTest, CategoryListsInPopupsAreShownInWords) {
    // argumentText splits at ", " into "MNU_Image", "MNU_Music" and "navigation"; the first two
    // start with "MNU_" and become their texts, and the third is kept. In the path below,
    // "/b/MNU_x" does not start with a key prefix, so it stays as given.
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
    // The Twinpane popup has its own id, so popupTexts replaces every "Ferrylink" in its text with
    // "Twinpane".
    EXPECT_NE(ferry.text.find("Ferrylink"), std::string::npos);
    EXPECT_EQ(twin.text.find("Ferrylink"), std::string::npos) << twin.text;
    EXPECT_NE(twin.text.find("Twinpane"), std::string::npos) << twin.text;
}

// Plain TEST without the fixture: the table is loaded for the system's locale, and every log line
// is captured.
TEST(KiteStringsFallback, AMissingKeyIsLoggedAndStandsForItself) {
    std::vector<std::string> lines;
    const auto previous = setLogSink([&](const std::string& line) { lines.push_back(line); });
    KiteStrings strings;
    ASSERT_TRUE(strings.loadFromApp(appDir()));
    EXPECT_EQ(strings.text("MNU_NoSuchKey"), "MNU_NoSuchKey");
    // Without a table every key stands for itself.
    KiteStrings none;
    // A folder without a table fails to load, yet text() still answers with the key.
    EXPECT_FALSE(none.load("/nonexistent"));
    EXPECT_EQ(none.text("MNU_Confirm"), "MNU_Confirm");
    setLogSink(previous);
    // The log line is the fixed prefix followed directly by the key, with no space.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Failed to load localized string:MNU_NoSuchKey"),
              lines.end());
}

}  // namespace
}  // namespace brx::kite

namespace brx::kite {
namespace {

// Every result view an upgrade can end on has words for its title, texts, failed step and
// buttons.
TEST_F(KiteStringsTest, EveryRunResultHasWords) {
    // The three fixed outcomes and failure codes 0 to 7 each build a result view to check.
    std::vector<RunResult> results = {KiteDelegate::upgradeCancelled(),
                                      KiteDelegate::upgradeSucceeded(),
                                      KiteDelegate::upgradePhoneNotBack()};
    for (int code : {0, 1, 2, 3, 4, 5, 6, 7}) results.push_back(KiteDelegate::upgradeFailure(code));
    for (const auto& r : results) {
        const std::string row = "outcome " + std::to_string(static_cast<int>(r.outcome)) +
                                ", code " + std::to_string(r.code);
        // Each of the four keys must be set and have a text of its own.
        for (const auto& key : {r.titleKey, r.whatKey, r.phoneKey, r.nextKey}) {
            ASSERT_FALSE(key.empty()) << row;
            EXPECT_NE(strings_.text(key), key) << row << ": " << key;
        }
        ASSERT_FALSE(r.actions.empty()) << row;
        for (auto a : r.actions) EXPECT_NE(strings_.text(runActionKey(a)), runActionKey(a)) << row;
        if (r.outcome == RunOutcome::Failed) {
            // A failed result must name a step, because the view shows the failed step's text.
            ASSERT_NE(r.step, RunStep::None) << row;
            EXPECT_NE(strings_.text(runStepKey(r.step)), runStepKey(r.step)) << row;
        }
    }
    // The step's text fills the single "%@" of the result key.
    EXPECT_EQ(strings_.format("Kite_ResultFailedStep", {strings_.text("Kite_StepDownload")}),
              "Step that failed: Download.");
}

}  // namespace
}  // namespace brx::kite

namespace brx::kite {
namespace {

// A plural message keeps one entry per numerusform; any other message keeps its one translation.
struct TsMessage {
    std::vector<std::string> forms;  // one text, or the numerus forms
    bool numerus = false;
};

// The messages of a translation file by id.
std::map<std::string, TsMessage> readTs(const std::string& path) {
    // Only start elements matter. A message start sets the current id and its plural flag, and the
    // texts that follow belong to that id.
    std::map<std::string, TsMessage> out;
    QFile file(QString::fromStdString(path));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path;
    QXmlStreamReader xml(&file);
    std::string id;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement()) continue;
        if (xml.name() == QLatin1String("message")) {
            id = xml.attributes().value("id").toString().toStdString();
            out[id].numerus = xml.attributes().value("numerus") == QLatin1String("yes");
        } else if (xml.name() == QLatin1String("numerusform") ||
                   (xml.name() == QLatin1String("translation") && !out[id].numerus)) {
            out[id].forms.push_back(xml.readElementText().toStdString());
        }
    }
    // An unopened file or malformed XML shows up here as a failure, and the map returned is
    // partial.
    EXPECT_FALSE(xml.hasError()) << path << ": " << xml.errorString().toStdString();
    return out;
}

size_t places(const std::string& text, const std::string& place) {
    size_t n = 0;
    // The search moves on by one character, so "%@%@" counts as 2.
    for (auto at = text.find(place); at != std::string::npos; at = text.find(place, at + 1)) ++n;
    return n;
}

struct TableSet {
    const char* name;
    std::string dir;
    std::string prefix;
};

// gtest prints the parameter by its name instead of its raw bytes.
void PrintTo(const TableSet& t, std::ostream* os) {
    *os << t.name;
}

class EveryTable : public ::testing::TestWithParam<TableSet> {};

// Every key of the English table is in every other language's table and the other way round,
// translated, with the same places to fill and its plural forms.
TEST_P(EveryTable, HasEveryKeyTranslatedWithItsPlacesAndPlurals) {
    const auto& set = GetParam();
    const auto english = readTs(set.dir + "/" + set.prefix + "_en.ts");
    // More than ten messages guards against a misread file passing with nothing to compare.
    ASSERT_GT(english.size(), 10u);
    // German is the only other language checked.
    for (const char* language : {"de"}) {
        const auto other = readTs(set.dir + "/" + set.prefix + "_" + language + ".ts");
        for (const auto& [id, en] : english) {
            const auto it = other.find(id);
            if (it == other.end()) {
                ADD_FAILURE() << language << " lacks " << id;
                continue;
            }
            const auto& tr = it->second;
            EXPECT_EQ(tr.numerus, en.numerus) << language << " " << id;
            ASSERT_FALSE(tr.forms.empty()) << language << " " << id;
            for (const auto& form : tr.forms) {
                EXPECT_FALSE(form.empty()) << language << " " << id;
                // Each translated form must have as many "%@" places as the English first form.
                EXPECT_EQ(places(form, "%@"), places(en.forms.front(), "%@"))
                    << language << " " << id;
                if (en.numerus) {
                    // Each plural form must hold exactly one "%n" for the number.
                    EXPECT_EQ(places(form, "%n"), 1u) << language << " " << id;
                }
            }
            if (en.numerus) {
                // German and English both need exactly two forms: one and other.
                EXPECT_EQ(tr.forms.size(), 2u) << language << " " << id << ": one and other";
            }
        }
        // The reverse check: German must not carry ids that English lacks.
        for (const auto& [id, tr] : other)
            EXPECT_TRUE(english.count(id)) << language << " has " << id << " that English lacks";
    }
}

// The name generator gives readable instance names, Kite and Wren.
INSTANTIATE_TEST_SUITE_P(Apps, EveryTable,
                         ::testing::Values(TableSet{"Kite", KITE_L10N_DIR, "kite"},
                                           TableSet{"Wren", WREN_L10N_DIR, "wren"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A German desktop gets the German table; plurals follow the number in either language.
TEST(KiteStringsLanguage, GermanDesktopGetsGermanWordsAndPlurals) {
    KiteStrings german;
    // The language part of "de_DE" selects kite_de.qm.
    ASSERT_TRUE(german.loadFromApp(appDir(), "de_DE"));
    EXPECT_EQ(german.text("MNU_Cancel"), "Abbrechen");
    // plural() picks the form for n: 1 gives the singular and 3 the plural.
    EXPECT_EQ(german.plural("Kite_ItemCountN", 1), "1 Eintrag");
    EXPECT_EQ(german.plural("Kite_ItemCountN", 3), "3 Einträge");
    KiteStrings english;
    ASSERT_TRUE(english.loadFromApp(appDir(), "en_US"));
    EXPECT_EQ(english.plural("Kite_ItemCountN", 1), "1 item");
    // In English, 0 takes the "other" form, "items".
    EXPECT_EQ(english.plural("Kite_ItemCountN", 0), "0 items");
    EXPECT_EQ(english.plural("Kite_PhoneCount", 2), "2 phones connected");
    // A language without a table falls back to English.
    KiteStrings other;
    // There is no Finnish table, so loading falls back to kite_en.qm and still succeeds.
    ASSERT_TRUE(other.loadFromApp(appDir(), "fi_FI"));
    EXPECT_EQ(other.text("MNU_Cancel"), "Cancel");
    // Wren's German table is staged beside Kite's.
    StringTable wren("wren");
    ASSERT_TRUE(wren.loadFromApp(BRX_WREN_STAGE_APP, "de_DE"));
    EXPECT_EQ(wren.text("WREN_Cancel"), "Abbrechen");
}

}  // namespace
}  // namespace brx::kite
