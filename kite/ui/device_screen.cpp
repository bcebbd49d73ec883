/*
 * Shows the connected phones in a stacked widget that switches among four views: no phone, one
 * phone, a table of several, and a checking message. The phones live in entries_, each keyed by
 * the "ui_locationId" string of its JSON. addItem, removeItem, markConnected and markRebooting
 * change entries_ and then call showList, which picks and refills the view. showList then calls
 * refreshChoice, which sets the update/repair radio buttons and Next for the selected phone.
 * choiceEnabled_ and nextEnabled_ switch those controls off independently of the selection. Next
 * emits chosen with the location and whether the update was taken.
 */
#include "kite/ui/device_screen.h"

#include <QHeaderView>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include "kite/core/device_list.h"
#include "kite/ui/status_pictures.h"
#include "kite/ui/widgets.h"

namespace brx::kite::ui {

namespace {
// Gives the string at key, or an empty string when the key is missing or holds a non-string value.
// A numeric id therefore reads as empty and addItem rejects that entry.
std::string field(const nlohmann::json& e, const char* key) {
    return e.contains(key) && e[key].is_string() ? e[key].get<std::string>() : std::string();
}
}  // namespace

DeviceScreen::DeviceScreen(const KiteStrings& strings, QWidget* parent)
    : QWidget(parent), strings_(strings) {
    setObjectName("deviceScreen");
    auto* layout = new QVBoxLayout(this);
    views_ = new QStackedWidget(this);
    layout->addWidget(views_, 1);

    // No phone.
    dummy_ = new QWidget(this);
    dummy_->setObjectName("deviceDummyView");
    {
        auto* l = new QVBoxLayout(dummy_);
        auto* pic = new QLabel(dummy_);
        pic->setPixmap(picture("phone", 128, devicePixelRatioF()));
        pic->setAlignment(Qt::AlignCenter);
        l->addStretch(1);
        l->addWidget(pic);
        auto* title = makeLabel(qs(strings.text("Kite_NoDeviceTitle")), "noDeviceTitle", dummy_, true);
        title->setAlignment(Qt::AlignCenter);
        l->addWidget(title);
        auto* info = makeLabel(qs(strings.text("Kite_NoDeviceInfo")), "noDeviceInfo", dummy_);
        info->setAlignment(Qt::AlignCenter);
        l->addWidget(info);
        l->addStretch(2);
    }
    views_->addWidget(dummy_);

    // One phone.
    single_ = new QWidget(this);
    single_->setObjectName("deviceConnectedView");
    {
        auto* l = new QVBoxLayout(single_);
        l->addWidget(makeLabel(qs(strings.text("Kite_DeviceConnectedTitle")), "deviceConnectedTitle",
                               single_, true));
        auto* pic = new QLabel(single_);
        pic->setPixmap(picture("phone", 96, devicePixelRatioF()));
        l->addWidget(pic);
        singleName_ = makeLabel({}, "deviceName", single_);
        QFont f = singleName_->font();
        f.setBold(true);
        singleName_->setFont(f);
        l->addWidget(singleName_);
        singleDetails_ = makeLabel({}, "deviceDetails", single_);
        l->addWidget(singleDetails_);
        l->addStretch(1);
    }
    views_->addWidget(single_);

    // Several phones.
    multi_ = new QWidget(this);
    multi_->setObjectName("multiDeviceConnectedView");
    {
        auto* l = new QVBoxLayout(multi_);
        l->addWidget(makeLabel(qs(strings.text("Kite_MultiDeviceTitle")), "multiDeviceTitle", multi_,
                               true));
        // One column names the phone so that two phones of one model differ (its number or the
        // end of its IMEI); the other tells whether it can be chosen.
        table_ = new QTableWidget(0, 2, multi_);
        table_->setObjectName("deviceTable");
        table_->setAccessibleName("deviceTable");
        table_->setHorizontalHeaderLabels(
            {qs(strings.text("Kite_ColumnPhone")), qs(strings.text("Kite_ColumnState"))});
        table_->setSelectionBehavior(QAbstractItemView::SelectRows);
        table_->setSelectionMode(QAbstractItemView::SingleSelection);
        table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
        table_->verticalHeader()->hide();
        table_->horizontalHeader()->setStretchLastSection(true);
        // The phone's name (model and number) on one line; the state takes the rest.
        table_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
        // Each change of the highlighted row re-runs refreshChoice, so the radio buttons and Next
        // follow the phone now selected.
        connect(table_, &QTableWidget::itemSelectionChanged, this, [this] { refreshChoice(); });
        l->addWidget(table_, 1);
    }
    views_->addWidget(multi_);

    // Checking the chosen phone.
    checking_ = new QWidget(this);
    checking_->setObjectName("deviceCheckingUpdateView");
    {
        auto* l = new QVBoxLayout(checking_);
        l->addStretch(1);
        auto* text = makeLabel(qs(strings.text("Kite_CheckingUpdate")), "checkingText", checking_, true);
        text->setAlignment(Qt::AlignCenter);
        l->addWidget(text);
        l->addStretch(1);
    }
    views_->addWidget(checking_);

    // The choice and Next, below every view with phones.
    choice_ = new QWidget(this);
    {
        auto* l = new QVBoxLayout(choice_);
        update_ = new QRadioButton(qs(strings.text("Kite_ChooseUpdate")), choice_);
        update_->setObjectName("chooseUpdate");
        update_->setAccessibleName("chooseUpdate");
        update_->setToolTip(qs(strings.text("Kite_ChooseUpdateInfo")));
        repair_ = new QRadioButton(qs(strings.text("Kite_ChooseRepair")), choice_);
        repair_->setObjectName("chooseRepair");
        repair_->setAccessibleName("chooseRepair");
        repair_->setToolTip(qs(strings.text("Kite_ChooseRepairInfo")));
        update_->setChecked(true);
        l->addWidget(update_);
        l->addWidget(makeLabel(qs(strings.text("Kite_ChooseUpdateInfo")), "chooseUpdateInfo", choice_));
        l->addWidget(repair_);
        l->addWidget(makeLabel(qs(strings.text("Kite_ChooseRepairInfo")), "chooseRepairInfo", choice_));
        repairOnly_ = makeLabel(qs(strings.text("Kite_RepairDeviceInfo")), "repairDeviceInfo", choice_);
        l->addWidget(repairOnly_);
        auto* row = new QHBoxLayout;
        row->addStretch(1);
        next_ = makeButton(strings, "MNU_Next", "nextButton", choice_);
        next_->setDefault(true);
        connect(next_, &QPushButton::clicked, this, [this] {
            const auto loc = selectedLocation();
            if (loc.empty()) return;
            // The update counts only while it is both checked and enabled; otherwise the signal
            // reports the repair.
            emit chosen(loc, update_->isChecked() && update_->isEnabled());
        });
        row->addWidget(next_);
        l->addLayout(row);
    }
    layout->addWidget(choice_);
    // With no entries yet, this shows the no-phone view and keeps the choice hidden.
    showList();
}

// Returns the first match as a pointer into entries_, which any later push_back or erase can
// invalidate.
DeviceScreen::Entry* DeviceScreen::find(const std::string& loc) {
    for (auto& e : entries_)
        if (field(e.data, "ui_locationId") == loc) return &e;
    return nullptr;
}

QString DeviceScreen::nameOf(const Entry& e) const {
    return qs(listedPhoneName(e.data).name);
}

// What tells this phone from another of its model: its number, else the end of its IMEI.
QString DeviceScreen::identityOf(const Entry& e) const {
    const auto listed = listedPhoneName(e.data);
    if (!listed.number.empty()) return qs(listed.number);
    if (!listed.imeiEnding.empty()) return qs(imeiEndingText(listed.imeiEnding));
    return {};
}

std::string DeviceScreen::imeiEndingText(const std::string& digits) const {
    return strings_.format("Kite_ImeiEnding", {digits});
}

bool DeviceScreen::addItem(const nlohmann::json& entry) {
    const auto loc = field(entry, "ui_locationId");
    // An entry without a location id is dropped. A known location gets its new data and loses the
    // rebooting mark, because the phone has come back, but keeps its repairDevice flag.
    if (loc.empty()) return false;
    if (auto* e = find(loc)) {
        e->data = entry;
        e->rebooting = false;
        showList();
        return false;
    }
    // A new phone's repairDevice starts from "ui_isEmDevice", defaulting to false.
    entries_.push_back({entry, entry.value("ui_isEmDevice", false), false});
    showList();
    return true;
}

void DeviceScreen::removeItem(const std::string& loc) {
    // Removes every entry with that location. An unknown location changes nothing but still
    // redraws the view.
    std::erase_if(entries_, [&](const Entry& e) { return field(e.data, "ui_locationId") == loc; });
    showList();
}

void DeviceScreen::markConnected(const nlohmann::json& entry, bool repairDevice) {
    addItem(entry);
    // The caller's flag overrides whatever addItem set from "ui_isEmDevice".
    if (auto* e = find(field(entry, "ui_locationId"))) e->repairDevice = repairDevice;
    // This is drawn again because addItem's own redraw still used the old flag.
    showList();
}

void DeviceScreen::markRebooting(const std::string& loc) {
    // An unknown location is ignored.
    if (auto* e = find(loc)) e->rebooting = true;
    showList();
}

void DeviceScreen::setChoiceEnabled(bool enabled) {
    choiceEnabled_ = enabled;
    refreshChoice();
}

void DeviceScreen::setNextEnabled(bool enabled) {
    nextEnabled_ = enabled;
    refreshChoice();
}

void DeviceScreen::showChecking() {
    views_->setCurrentWidget(checking_);
    // The checking view stays until showList is called again.
    choice_->hide();
}

void DeviceScreen::showList() {
    // With no phones, refreshChoice is skipped since the choice is hidden anyway.
    if (entries_.empty()) {
        views_->setCurrentWidget(dummy_);
        choice_->hide();
        return;
    }
    choice_->show();
    if (entries_.size() == 1) {
        const auto& e = entries_.front();
        singleName_->setText(nameOf(e));
        QStringList details;
        // The model name is added only when it differs from the shown name. For name "X", model
        // "Y" and number "123" the details read "Y  ·  123".
        if (nameOf(e) != qs(field(e.data, "ui_modelName")))
            details << qs(field(e.data, "ui_modelName"));
        if (const auto identity = identityOf(e); !identity.isEmpty()) details << identity;
        if (e.repairDevice) details << qs(strings_.text("Kite_StateDownloadMode"));
        if (e.rebooting) details << qs(strings_.text("Kite_StateBusy"));
        singleDetails_->setText(details.join(QStringLiteral("  ·  ")));
        views_->setCurrentWidget(single_);
    } else {
        // The selected location is read before the rows are rewritten, and the same phone is then
        // selected again by its id. If that phone is gone, row 0 is selected below.
        const auto selected = selectedLocation();
        table_->setRowCount(static_cast<int>(entries_.size()));
        int row = 0;
        for (const auto& e : entries_) {
            const QString state = qs(strings_.text(e.rebooting      ? "Kite_StateBusy"
                                                   : e.repairDevice ? "Kite_StateDownloadMode"
                                                                    : "Kite_StateReady"));
            // The name kitectl's list shows too.
            const QStringList cells = {
                qs(listedPhoneLine(
                    e.data, [this](const std::string& digits) { return imeiEndingText(digits); })),
                state};
            for (int c = 0; c < cells.size(); ++c) {
                auto* item = new QTableWidgetItem(cells[c]);
                // Every cell carries the location, so selectedLocation can read it from whichever
                // selected cell comes first.
                item->setData(Qt::UserRole, qs(field(e.data, "ui_locationId")));
                // A rebooting phone's cells are greyed.
                if (e.rebooting) item->setFlags(item->flags() & ~Qt::ItemIsEnabled);
                table_->setItem(row, c, item);
            }
            if (qs(field(e.data, "ui_locationId")).toStdString() == selected) table_->selectRow(row);
            ++row;
        }
        if (table_->selectedItems().isEmpty()) table_->selectRow(0);
        views_->setCurrentWidget(multi_);
    }
    refreshChoice();
}

std::string DeviceScreen::selectedLocation() const {
    // With one phone the table is not shown, so its location is used directly. With several, the
    // first selected cell decides, and an empty selection gives an empty string.
    if (entries_.size() == 1) return field(entries_.front().data, "ui_locationId");
    const auto items = table_->selectedItems();
    if (items.isEmpty()) return {};
    return items.front()->data(Qt::UserRole).toString().toStdString();
}

void DeviceScreen::refreshChoice() {
    // No entry has an empty id, so an empty location leaves e null. That keeps repairOnly false
    // and Next off.
    const auto loc = selectedLocation();
    const Entry* e = nullptr;
    for (const auto& x : entries_)
        if (field(x.data, "ui_locationId") == loc) e = &x;
    const bool repairOnly = e && e->repairDevice;
    // A phone in download mode can only be repaired.
    update_->setEnabled(!repairOnly && choiceEnabled_);
    repair_->setEnabled(choiceEnabled_);
    // Another phone, or one that can be updated again, starts on the update: the recovery (which
    // erases the phone) is never left chosen from a phone before.
    if (repairOnly)
        repair_->setChecked(true);
    else if (loc != choiceLocation_ || choiceForced_)
        update_->setChecked(true);
    // These let the next call spot a change of phone or the end of a forced recovery. Suppose A is
    // in download mode, so repair is forced and choiceForced_ becomes true. If A comes back
    // normally, update is checked again. A repair picked by the user for the same phone stays as
    // it is.
    choiceLocation_ = loc;
    choiceForced_ = repairOnly;
    repairOnly_->setVisible(repairOnly);
    // Next needs a listed phone that is not rebooting, with both the choice and Next switched on.
    next_->setEnabled(e && !e->rebooting && choiceEnabled_ && nextEnabled_);
}

}  // namespace brx::kite::ui
