// The backup choice as the window draws it: every category with its picture, its item count in
// the table's plural forms and its size, in English and German.
#include <QFile>
#include <QTreeWidget>

#include "kite/core/backup_choice.h"
#include "kite/ui/backup_screen.h"
#include "kite/ui/kite_window.h"
#include "kite/ui/tests/ui_test_support.h"
#include "kite/ui/widgets.h"

namespace brx::kite::ui::test {
namespace {

// One language under test: the locale to load, plus the count text expected for a category with
// one item and with three.
struct LanguageRow {
    const char* name;
    const char* locale;
    const char* one;   // the text of a category with one item
    const char* many;  // ... with three
};

// Lets the test framework name a failing row by its language rather than by its bytes.
void PrintTo(const LanguageRow& r, std::ostream* os) {
    *os << r.name;
}

class BackupScreenLanguage : public ::testing::TestWithParam<LanguageRow> {};

TEST_P(BackupScreenLanguage, ShowsEveryCategoryWithItsPictureAndCountInWords) {
    const auto& c = GetParam();
    testApp();
    KiteStrings strings;
    // The staged bundle's strings are loaded in the row's locale; without them the test stops
    // here.
    ASSERT_TRUE(strings.loadFromApp(std::string(BRX_STAGE_DIR) + "/Kite.app", c.locale));
    KiteWindow window(strings);
    window.resize(720, 520);
    window.show();
    // Every category the service can offer; every other one holds a single item.
    const char* names[] = {"phonebook",  "calendar",
                           "message",    "memo",
                           "calllog",    "alarm",
                           "photo",      "music",
                           "video",      "documents",
                           "ringtone",   "wallpaper",
                           "lockscreen", "locationservicebrx",
                           "navigation", "wifi",
                           "settings"};
    nlohmann::json offered = nlohmann::json::array();
    int i = 0;
    for (const char* name : names)
        offered.push_back({{"name", name}, {"count", i++ % 2 ? 3 : 1}, {"size", 2048 * i}});
    const auto groups = backupChoiceGroups(offered);
    size_t rows = 0;
    for (const auto& g : groups) rows += g.rows.size();
    // The grouping must keep exactly as many rows as categories offered.
    ASSERT_EQ(rows, std::size(names));
    // The window switches to the backup screen first; the groups are filled in afterwards.
    window.showBackupChoice("1210000");
    window.backupScreen().setGroups(groups);

    auto* table = window.findChild<QTreeWidget*>("backupTable");
    ASSERT_NE(table, nullptr);
    // Maps each row's id to its row, so every table item can be checked against what was offered.
    std::map<std::string, const BackupChoiceRow*> byId;
    for (const auto& g : groups)
        for (const auto& r : g.rows) byId[r.id] = &r;
    size_t seen = 0;
    for (int n = 0; n < table->topLevelItemCount(); ++n) {
        auto* item = table->topLevelItem(n);
        const auto id = item->data(0, Qt::UserRole).toString().toStdString();
        // Only category items carry an id under UserRole.
        if (id.empty()) continue;  // a group's heading
        ++seen;
        const auto* row = byId.at(id);
        const auto text = item->text(1).toStdString();
        const std::string count = row->count == 1 ? c.one : c.many;
        // `rfind` at position 0 tests for a prefix: the size column must begin with the count text
        // and a comma, for example "3 items,".
        EXPECT_EQ(text.rfind(count + ",", 0), 0u) << id << ": " << text;
        // Each category has its own picture, drawn.
        EXPECT_TRUE(QFile::exists(QStringLiteral(":/pictures/%1.svg").arg(qs(row->image))))
            << id << " has no picture " << row->image;
        EXPECT_FALSE(item->icon(0).isNull()) << id;
        // The name column must not show the row's title unchanged.
        EXPECT_NE(item->text(0).toStdString(), row->title) << id << " has no words";
    }
    // Every category row reached the table.
    EXPECT_EQ(seen, rows);
    saveScreenshot(&window, QStringLiteral("backup-choice-%1").arg(c.name));
}

// The test name takes the language, so results read as English or German.
INSTANTIATE_TEST_SUITE_P(Languages, BackupScreenLanguage,
                         ::testing::Values(LanguageRow{"English", "en_US", "1 item", "3 items"},
                                           LanguageRow{"German", "de_DE", "1 Eintrag",
                                                       "3 Einträge"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brx::kite::ui::test
