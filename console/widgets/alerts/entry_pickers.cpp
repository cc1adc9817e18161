/*
 * Provides two modal pickers, one that checks entries in a database's tree and one that selects
 * databases from a list. Both share a footer whose filter box restarts a timer; when it runs out,
 * the view is rebuilt from the model's rows. The entry picker leaves the rules on checks to
 * picker_ and copies its answer back into the tree, with filling_ marking changes made by code.
 * The database picker sorts its own rows_ and relies on item i standing for row i. The two free
 * functions run the dialogs and hand over a result on OK alone.
 */
#include "console/widgets/alerts/entry_pickers.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "common/model/alerts.h"
#include "console/client/console_session.h"
#include "console/models/common/console_dates.h"
#include "console/models/databases/database_actions.h"
#include "console/models/databases/database_forms.h"
#include "console/widgets/common/action_runner.h"
#include "console/widgets/common/help_keyword.h"
#include "console/widgets/common/icons.h"
#include "console/widgets/common/qt_texts.h"

namespace cv {
namespace {

constexpr int kPickerDatabaseImage = 23;
constexpr int kPickerFolderImage = 25;
constexpr int kPickerEntryImage = 100;
// Each change starts the pause again: with keys pressed at 0, 100 and 200 ms, the list is filled
// once, at about 400 ms.
constexpr int kPickerFilterPauseMs = 200;
// The row's position in the model's rows.
constexpr int kPickerRowRole = Qt::UserRole + 1;

// Folders before entries; then by the column's text.
class EntryItem final : public QTreeWidgetItem {
  public:
    EntryItem(bool folder, QTreeWidgetItem* parent) : QTreeWidgetItem(parent), folder_(folder) {}
    EntryItem(bool folder, QTreeWidget* tree) : QTreeWidgetItem(tree), folder_(folder) {}
    // Qt calls this when it sorts the tree. An item of another class has no folder flag and is
    // compared by text alone.
    bool operator<(const QTreeWidgetItem& other) const override {
        const auto* entry = dynamic_cast<const EntryItem*>(&other);
        if (entry != nullptr && entry->folder_ != folder_) {
            // Folders first whichever way the column is sorted.
            const bool ascending =
                treeWidget() == nullptr ||
                treeWidget()->header()->sortIndicatorOrder() == Qt::AscendingOrder;
            // Qt reverses the comparison for descending order, so the answer is reversed here to
            // cancel that out. For a folder against an entry, ascending gives true == true, and
            // the folder is smaller and comes first. Descending gives true == false, so the folder
            // is larger, and larger items come first.
            return folder_ == ascending;
        }
        // An item outside a tree has no sort column, so the first column is used.
        const int column = treeWidget() != nullptr ? treeWidget()->sortColumn() : 0;
        return QString::localeAwareCompare(text(column), other.text(column)) < 0;
    }

  private:
    bool folder_;
};

// The filter box (its list filled again a pause after the last change)
// and OK and Cancel below the layout.
void AddPickerFooter(QDialog* dialog, QVBoxLayout* layout, QLineEdit*& filter, QTimer*& timer,
                     QPushButton*& ok) {
    // The filter, timer and OK pointers are set in here, so both dialogs call this before they
    // connect the timer or call UpdateOk. What happens on timeout is left to the caller.
    auto* bottom = new QFormLayout;
    filter = new QLineEdit(dialog);
    filter->setObjectName(QStringLiteral("edtSearch"));
    filter->setClearButtonEnabled(true);
    bottom->addRow(Tr("alFilter"), filter);
    layout->addLayout(bottom);
    timer = new QTimer(dialog);
    timer->setSingleShot(true);
    timer->setInterval(kPickerFilterPauseMs);
    // Starting a running timer sets it back to the full interval, so quick typing leads to one
    // refill and not one per key.
    QObject::connect(filter, &QLineEdit::textChanged, timer, [timer] { timer->start(); });
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    ok = buttons->button(QDialogButtonBox::Ok);
    ok->setObjectName(QStringLiteral("btnOk"));
    ok->setText(Tr("OK"));
    buttons->button(QDialogButtonBox::Cancel)->setText(Tr("Cancel"));
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
}

// Lets a double click end the dialog through the OK button, on the same path as a real click.
// While OK is disabled the double click has no effect.
void ClickPickerOk(QPushButton* button) {
    if (button->isEnabled()) {
        button->click();
    }
}

}  // namespace

// ---- SelectEntriesDialog

SelectEntriesDialog::SelectEntriesDialog(const ConsoleSession& session, DatabaseActions* fetch,
                                         QWidget* parent)
    : QDialog(parent), session_(session), fetch_(fetch), picker_(session) {
    setObjectName(QStringLiteral("frmSelectEntries"));
    SetHelpKeyword(this, QStringLiteral("notifications"));
    setWindowTitle(Tr("alSelectEntries"));
    setMinimumSize(600, 600);
    auto* layout = new QVBoxLayout(this);
    auto* top = new QFormLayout;
    database_ = new QComboBox(this);
    database_->setObjectName(QStringLiteral("cbDatabase"));
    // The item shows the name and carries the id as its data, which DatabaseChosen reads, so
    // databases of the same name stay distinct.
    for (const TCRVFileObject& database : session_.databases) {
        database_->addItem(ConsoleIcon(kPickerDatabaseImage), QStr(database.Name()),
                           QStr(database.ID()));
    }
    // A combo selects its first item by itself. Going back to none, before the signal is
    // connected, means no tree is loaded on opening and choosing the first database still counts
    // as a change.
    database_->setCurrentIndex(-1);
    top->addRow(Tr("alDatabaseLabel"), database_);
    layout->addLayout(top);

    tree_ = new QTreeWidget(this);
    tree_->setObjectName(QStringLiteral("vtPasswords"));
    tree_->setHeaderLabels({Tr("colName"), Tr("colType"), Tr("colUser"), Tr("alColUrl")});
    for (const auto& [column, width] : {std::pair{0, 300}, {1, 150}, {2, 150}, {3, 225}}) {
        tree_->setColumnWidth(column, width);
    }
    tree_->setSortingEnabled(true);
    tree_->sortByColumn(0, Qt::AscendingOrder);
    layout->addWidget(tree_, 1);

    AddPickerFooter(this, layout, filter_, timer_, ok_);
    connect(database_, &QComboBox::currentIndexChanged, this,
            [this] { RunAction(this, [this] { DatabaseChosen(); }); });
    connect(timer_, &QTimer::timeout, this, [this] { FillTree(); });
    connect(tree_, &QTreeWidget::itemChanged, this,
            [this](QTreeWidgetItem* item) { ItemChanged(item); });
    // The double click has no row check of its own; what counts is whether the picker can be
    // confirmed with the checks made so far.
    connect(tree_, &QTreeWidget::itemDoubleClicked, this, [this] {
        UpdateOk();
        ClickPickerOk(ok_);
    });
    UpdateOk();
}

// Loads the tree of the chosen database. If the picker answers false to the choice, the tree and
// its checks stay as they are.
void SelectEntriesDialog::DatabaseChosen() {
    const std::string id = StdStr(database_->currentData().toString());
    if (!picker_.ChooseDatabase(id)) {
        return;
    }
    // Clearing the tree deletes its items, so items_ has to be emptied with it or it would hold
    // dangling pointers.
    tree_->clear();
    items_.clear();
    if (!picker_.HasEntryTree() && fetch_ != nullptr) {
        // Reports its own failures; the list then stays empty.
        fetch_->GetDatabaseMetadata(id);
    }
    // Asked a second time because the fetch may have brought the tree in the meantime. If it
    // failed, or there was no fetch_, the view stays empty and UpdateOk has the last word.
    if (picker_.HasEntryTree()) {
        FillTree();
    }
    UpdateOk();
}

// Rebuilds the tree from the picker's filtered rows. The timer is stopped first, so a pending
// filter change does not cause a second fill right after this one. While filling_ is set,
// ItemChanged ignores the signals that writing texts and checks sends.
void SelectEntriesDialog::FillTree() {
    timer_->stop();
    filling_ = true;
    picker_.Fill(StdStr(filter_->text()));
    tree_->setUpdatesEnabled(false);
    tree_->setSortingEnabled(false);
    tree_->clear();
    items_.clear();
    const auto& rows = picker_.Rows();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // A negative parent puts the row at the top; otherwise parent is the index of an earlier
        // row. With row 0 a folder and row 1 having parent 0, the second item goes under
        // items_[0]. This needs parents to come before their children in the rows.
        const EntryPickRow& row = rows[i];
        QTreeWidgetItem* item =
            row.parent < 0
                ? new EntryItem(row.isGroup, tree_)
                : new EntryItem(row.isGroup, items_[static_cast<std::size_t>(row.parent)]);
        item->setText(0, QStr(row.name));
        item->setText(1, QStr(row.type));
        item->setText(2, QStr(row.user));
        item->setText(3, QStr(row.url));
        item->setIcon(0, ConsoleIcon(row.isGroup ? kPickerFolderImage : kPickerEntryImage));
        // Sorting moves items on screen, so each one remembers its row. The order of items_ is not
        // affected by sorting and stays that of the rows.
        item->setData(0, kPickerRowRole, static_cast<int>(i));
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        // Qt draws a check box just for items that have a check state, so the flag above is not
        // enough without this.
        item->setCheckState(0, Qt::Unchecked);
        items_.push_back(item);
    }
    tree_->setSortingEnabled(true);
    tree_->expandAll();
    tree_->setUpdatesEnabled(true);
    filling_ = false;
    UpdateOk();
}

// The signal comes for any change to an item, not just its check box. Comparing the box with the
// row's checked flag lets through real toggles and drops the rest.
void SelectEntriesDialog::ItemChanged(QTreeWidgetItem* item) {
    if (filling_ || item == nullptr) {
        return;
    }
    const auto row = static_cast<std::size_t>(item->data(0, kPickerRowRole).toInt());
    const bool wanted = item->checkState(0) == Qt::Checked;
    const bool checked = row < picker_.Rows().size() && picker_.Rows()[row].checked;
    if (wanted == checked) {
        return;
    }
    picker_.SetChecked(row, wanted);
    // The model decides: a refused check is undone, and rows below a
    // checked folder lose theirs.
    filling_ = true;
    // Each box is set again from the row with the same index, so SetChecked must leave the number
    // and order of rows alone. If it refused a check, the row is still unchecked and the box the
    // user just ticked is cleared. Here filling_ stops these writes from coming back into
    // ItemChanged.
    for (std::size_t i = 0; i < items_.size(); ++i) {
        items_[i]->setCheckState(0, picker_.Rows()[i].checked ? Qt::Checked : Qt::Unchecked);
    }
    filling_ = false;
    UpdateOk();
}

void SelectEntriesDialog::UpdateOk() {
    ok_->setEnabled(picker_.CanConfirm());
}

// On Cancel entries is not touched. On OK the picker writes its checked rows into it before the
// dialog goes out of scope.
bool ShowSelectEntriesDialog(QWidget* parent, const ConsoleSession& session, DatabaseActions* fetch,
                             TCRVAlertEntries& entries) {
    SelectEntriesDialog dialog(session, fetch, parent);
    if (dialog.exec() != QDialog::Accepted) {
        return false;
    }
    dialog.Picker().Result(entries);
    return true;
}

// ---- SelectDatabaseDialog

SelectDatabaseDialog::SelectDatabaseDialog(const ConsoleSession& session, QWidget* parent)
    : QDialog(parent), session_(session) {
    setObjectName(QStringLiteral("frmSelectDatabase"));
    SetHelpKeyword(this, QStringLiteral("notifications"));
    setWindowTitle(Tr("alSelectDatabase"));
    resize(860, 420);
    auto* layout = new QVBoxLayout(this);
    tree_ = new QTreeWidget(this);
    tree_->setObjectName(QStringLiteral("vtDatabases"));
    tree_->setRootIsDecorated(false);
    tree_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tree_->setHeaderLabels({Tr("colName"), Tr("alColSize"), Tr("alColModified")});
    tree_->headerItem()->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    for (const auto& [column, width] : {std::pair{0, 375}, {1, 225}, {2, 225}}) {
        tree_->setColumnWidth(column, width);
    }
    // The tree's own sorting is left off and the header arrow is set by hand, because SelectedIds
    // needs items and rows_ in the same order. Letting Qt sort the items would pair selections
    // with the wrong ids.
    tree_->header()->setSortIndicatorShown(true);
    tree_->header()->setSortIndicator(0, Qt::AscendingOrder);
    tree_->header()->setSectionsClickable(true);
    layout->addWidget(tree_, 1);
    AddPickerFooter(this, layout, filter_, timer_, ok_);
    connect(timer_, &QTimer::timeout, this, [this] { FillList(); });
    connect(tree_, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateOk(); });
    connect(tree_->header(), &QHeaderView::sectionClicked, this, [this](int column) {
        // A click on the column already sorted reverses it, and a click on another one starts
        // ascending. From name ascending, clicking size gives size ascending, and clicking size
        // again gives size descending.
        ascending_ = column == sortColumn_ ? !ascending_ : true;
        sortColumn_ = column;
        tree_->header()->setSortIndicator(column,
                                          ascending_ ? Qt::AscendingOrder : Qt::DescendingOrder);
        FillList();
    });
    connect(tree_, &QTreeWidget::itemDoubleClicked, this, [this] {
        UpdateOk();
        ClickPickerOk(ok_);
    });
    // Comes last because it uses the filter, timer and OK button made by the footer.
    FillList();
}

// Filters and sorts the rows first and then makes one item per row in that order. The old
// selection is lost with the old items, so UpdateOk at the end disables OK until something is
// selected again.
void SelectDatabaseDialog::FillList() {
    timer_->stop();
    rows_ = DatabasePickRows(session_, StdStr(filter_->text()));
    SortDatabasePicks(rows_, sortColumn_, ascending_);
    // The size is written with the decimal sign of the user's locale, for example a comma in
    // German.
    const char point = QLocale().decimalPoint().at(0).toLatin1();
    tree_->setUpdatesEnabled(false);
    tree_->clear();
    for (const DatabasePickRow& row : rows_) {
        auto* item = new QTreeWidgetItem(tree_);
        item->setText(0, QStr(row.name));
        item->setIcon(0, ConsoleIcon(kPickerDatabaseImage));
        item->setText(1, QStr(DatabaseSizeText(row.size, point)));
        item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        item->setText(2, QStr(ConsoleDateTime(row.modified)));
    }
    tree_->setUpdatesEnabled(true);
    UpdateOk();
}

// Takes the id from the row with the item's index: with items 0 and 2 selected, the result is the
// ids of rows_[0] and rows_[2], in display order.
std::vector<std::string> SelectDatabaseDialog::SelectedIds() const {
    std::vector<std::string> ids;
    for (int i = 0; i < tree_->topLevelItemCount(); ++i) {
        if (tree_->topLevelItem(i)->isSelected() && static_cast<std::size_t>(i) < rows_.size()) {
            ids.push_back(rows_[static_cast<std::size_t>(i)].id);
        }
    }
    return ids;
}

void SelectDatabaseDialog::UpdateOk() {
    ok_->setEnabled(!tree_->selectedItems().isEmpty());
}

// On OK the previous content of ids is replaced, not added to; on Cancel it is kept.
bool ShowSelectDatabaseDialog(QWidget* parent, const ConsoleSession& session,
                              std::vector<std::string>& ids) {
    SelectDatabaseDialog dialog(session, parent);
    if (dialog.exec() != QDialog::Accepted) {
        return false;
    }
    ids = dialog.SelectedIds();
    return true;
}

}  // namespace cv
