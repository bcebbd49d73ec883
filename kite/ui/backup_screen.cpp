/*
 * Builds a screen that lists backup categories as checkable rows under bold group headings, and
 * reports which rows stay checked. showLoading records the location the list is for, empties the
 * table and shows the loading label. setGroups then fills the table and enables Next. locationId()
 * lets a caller ignore groups that arrive for a location that is no longer shown. Next emits
 * nextClicked with selectedItems(), and select rewrites the checks from a list of ids. Heading
 * rows carry no id, so both of those methods pass over them.
 */
#include "kite/ui/backup_screen.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLocale>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "kite/ui/status_pictures.h"
#include "kite/ui/widgets.h"

namespace brx::kite::ui {

BackupScreen::BackupScreen(const KiteStrings& strings, QWidget* parent)
    : QWidget(parent), strings_(strings) {
    setObjectName("backupScreen");
    auto* l = new QVBoxLayout(this);
    // The other screens hold their content in views inside their own margin: the same inset here
    // lines the title, the list and the buttons up with theirs.
    const int m = style()->pixelMetric(QStyle::PM_LayoutLeftMargin);
    // Left, right and bottom get twice the style's margin and the top gets it once: with a margin
    // of 11 that is 22, 11, 22, 22.
    l->setContentsMargins(2 * m, m, 2 * m, 2 * m);
    l->addWidget(makeLabel(qs(strings.text("Kite_BackupTitle")), "backupTitle", this, true));
    l->addWidget(makeLabel(qs(strings.text("Kite_BackupInfo")), "backupInfo", this));
    loading_ = makeLabel(qs(strings.text("Kite_BackupLoading")), "backupLoading", this);
    l->addWidget(loading_);
    table_ = new QTreeWidget(this);
    table_->setObjectName("backupTable");
    table_->setAccessibleName("backupTable");
    table_->setColumnCount(2);
    table_->setHeaderHidden(true);
    table_->setRootIsDecorated(false);
    table_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    table_->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    table_->setIconSize(QSize(28, 28));
    l->addWidget(table_, 1);
    auto* row = new QHBoxLayout;
    back_ = makeButton(strings, "MNU_Back", "backupBackButton", this);
    skip_ = makeButton(strings, "MNU_Skip", "backupSkipButton", this);
    next_ = makeButton(strings, "MNU_Next", "backupNextButton", this);
    next_->setDefault(true);
    row->addWidget(back_);
    row->addStretch(1);
    row->addWidget(skip_);
    row->addWidget(next_);
    l->addLayout(row);
    connect(back_, &QPushButton::clicked, this, &BackupScreen::backClicked);
    connect(skip_, &QPushButton::clicked, this, &BackupScreen::skipClicked);
    // The ids are read when Next is clicked, so checks changed by the user or by select() up to
    // that moment are the ones sent.
    connect(next_, &QPushButton::clicked, this, [this] { emit nextClicked(selectedItems()); });
}

void BackupScreen::showLoading(const std::string& locationId) {
    locationId_ = locationId;
    table_->clear();
    loading_->show();
    // While loading, the table is empty and Next is off, so an empty choice cannot be sent before
    // setGroups arrives.
    next_->setEnabled(false);
}

void BackupScreen::setGroups(const std::vector<BackupChoiceGroup>& groups) {
    table_->clear();
    loading_->hide();
    next_->setEnabled(true);
    const QLocale locale;
    for (const auto& g : groups) {
        // Headings and rows are all top-level items of table_, so the list is flat. A heading has
        // no UserRole id and is enabled but not checkable.
        auto* group = new QTreeWidgetItem(table_, {qs(strings_.text(g.title))});
        QFont f = group->font(0);
        f.setBold(true);
        group->setFont(0, f);
        group->setFlags(Qt::ItemIsEnabled);
        group->setFirstColumnSpanned(true);
        for (const auto& r : g.rows) {
            // formattedDataSize writes the byte count in the default locale's units.
            const QString size = locale.formattedDataSize(static_cast<qint64>(r.size));
            auto* item = new QTreeWidgetItem(
                table_, {qs(strings_.text(r.title)),
                         qs(strings_.plural("Kite_ItemCountN", static_cast<long long>(r.count))) +
                             ", " + size});
            // The category's picture, drawn for the screen's pixel ratio.
            item->setIcon(0, QIcon(picture(qs(r.image), 28, devicePixelRatioF())));
            // This id is the value selectedItems returns and select matches against.
            item->setData(0, Qt::UserRole, qs(r.id));
            item->setData(0, Qt::AccessibleTextRole, qs("backupItem_" + r.id));
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
            item->setCheckState(0, Qt::Checked);
        }
    }
}

nlohmann::json BackupScreen::selectedItems() const {
    nlohmann::json items = nlohmann::json::array();
    for (int i = 0; i < table_->topLevelItemCount(); ++i) {
        auto* item = table_->topLevelItem(i);
        const auto id = item->data(0, Qt::UserRole).toString();
        // Rows come out in table order as a JSON array of id strings. With rows a checked and b
        // unchecked the result is ["a"]. An empty table gives [].
        if (!id.isEmpty() && item->checkState(0) == Qt::Checked) items.push_back(id.toStdString());
    }
    return items;
}

void BackupScreen::select(const std::vector<std::string>& ids) {
    for (int i = 0; i < table_->topLevelItemCount(); ++i) {
        auto* item = table_->topLevelItem(i);
        const auto id = item->data(0, Qt::UserRole).toString().toStdString();
        if (id.empty()) continue;
        // Each row is looked up in ids. Ids with no row are ignored, and a repeated id changes
        // nothing.
        const bool on = std::find(ids.begin(), ids.end(), id) != ids.end();
        item->setCheckState(0, on ? Qt::Checked : Qt::Unchecked);
    }
}

}  // namespace brx::kite::ui
