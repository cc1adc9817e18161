/*
 * Shows a permission in a three-page editor, with two smaller dialogs for the effective rights and
 * the seal status. User input goes to the model in editor_, which holds the edited permission and
 * its rules; PaintEntries, FillSealPage and UpdateActions then read the result back into the
 * widgets. The model must exist before the pages are built, and the pages and bottom buttons
 * before those three run, since they use them unchecked. The entry tree is filled later, from the
 * event loop, and edited_ gathers what counts as a change for the question on closing. The
 * caller's permission is written only after OK, through Store.
 */
#include "console/widgets/permissions/permission_dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QTabWidget>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "common/model/users.h"
#include "common/passfile/access_rights.h"
#include "common/wire/database_tree.h"
#include "console/client/console_session.h"
#include "console/models/common/console_lookups.h"
#include "console/models/common/console_texts.h"
#include "console/models/permissions/permission_dialogs.h"
#include "console/models/permissions/permission_rights.h"
#include "console/widgets/common/check_matrix.h"
#include "console/widgets/common/edit_guard.h"
#include "console/widgets/common/filter_keys.h"
#include "console/widgets/common/help_keyword.h"
#include "console/widgets/common/icons.h"
#include "console/widgets/common/list_table_model.h"
#include "console/widgets/common/qt_texts.h"
#include "console/widgets/common/select_users_dialog.h"
#include "console/widgets/common/text_fit.h"
#include "platform/clock.h"

namespace cv {

namespace {

// Column 0 of an entry row keeps the address of its EntryNode under this role. LoadEntriesTree
// writes it and NodeOf reads it, and both must use the same type, const void*.
constexpr int kEntryNodeRole = Qt::UserRole + 1;

// Gives null for a null item and also for an item without the role's data, as an empty QVariant
// converts to a null pointer. The node is borrowed from the EntryTree, so the result is valid only
// as long as that tree is.
const EntryNode* NodeOf(const QTreeWidgetItem* item) {
    return item != nullptr
               ? static_cast<const EntryNode*>(item->data(0, kEntryNodeRole).value<const void*>())
               : nullptr;
}

// Puts a line of captions above a new matrix and returns the block that holds both. The matrix
// itself comes back through the reference, because the constructor later connects to its boxes.
// The model is one of the editor's, so a tick changes the edited permission directly.
QWidget* MatrixBlock(QWidget* parent, CheckMatrix*& matrix, CheckMatrixModel& model,
                     const char* name) {
    auto* block = new QWidget(parent);
    auto* rows = new QVBoxLayout(block);
    rows->setContentsMargins(0, 0, 0, 0);
    auto* heads = new QHBoxLayout;
    // The stretch of 1 gives this heading all the spare width, which pushes the two captions to
    // the right, 20 pixels apart and with 24 pixels left after the second one.
    heads->addWidget(new QLabel(Tr("PermRightsHeading"), block), 1);
    auto* allow = new QLabel(Tr("PermAllow"), block);
    auto* deny = new QLabel(Tr("PermDeny"), block);
    heads->addWidget(allow);
    heads->addSpacing(20);
    heads->addWidget(deny);
    heads->addSpacing(24);
    rows->addLayout(heads);
    matrix = new CheckMatrix(model, block);
    matrix->setObjectName(QString::fromLatin1(name));
    rows->addWidget(matrix, 1);
    return block;
}

}  // namespace

// Of the permission only the ID is passed on, and the object itself is not touched here. A null
// tree is allowed and leaves the entries page without rows; otherwise the tree must outlive the
// dialog, since the rows keep addresses of its nodes.
PermissionEditorDialog::PermissionEditorDialog(const ConsoleSession& session,
                                               const TCRVFileObject& database,
                                               const TCRVAccessRights& permission, bool isNew,
                                               const EntryTree* tree, QWidget* parent)
    : QDialog(parent), session_(session), picker_(session, TSelectMode::smAll) {
    setObjectName(QStringLiteral("frmPermissionProps"));
    SetHelpKeyword(this, QStringLiteral("permissions"));
    // The private base is reachable here, not inside optional's emplace.
    PermissionEditorPrompts& prompts = *this;
    // Comes before the pages because they read the principal and the dates from the editor and
    // bind their matrices to models inside it. The editor puts its questions through prompts, so
    // GrantWarning, AddWithoutEmail and ConfirmDeleteApprovers run in the middle of calls made
    // from this dialog.
    editor_.emplace(session, database, permission.ID, isNew, tree, prompts, Clock().Now());
    auto* rows = new QVBoxLayout(this);
    pages_ = new QTabWidget(this);
    pages_->setObjectName(QStringLiteral("PageControl2"));
    // A permission whose principal the console no longer knows gets the
    // picker too, so that OK can be reached.
    pages_->addTab(GeneralPage(isNew || editor_->Principal() == nullptr), Tr("PermPageGeneral"));
    // The order of the tabs counts: ViewEffectiveRights takes index 0 for the database and every
    // other index for the entries, and the read-only branch below reaches the pages as 0, 1 and 2.
    pages_->addTab(EntriesPage(), Tr("PermPageEntries"));
    pages_->addTab(SealPage(), Tr("PermPageSeal"));
    ShowTabsWhole(*pages_);
    rows->addWidget(pages_, 1);

    auto* bottom = new QHBoxLayout;
    effective_ = new QPushButton(Tr("PermViewEffective"), this);
    effective_->setObjectName(QStringLiteral("btnViewEffectiveRights"));
    connect(effective_, &QPushButton::clicked, this, [this] { ViewEffectiveRights(); });
    bottom->addWidget(effective_);
    bottom->addStretch(1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    ok_ = buttons->button(QDialogButtonBox::Ok);
    ok_->setObjectName(QStringLiteral("btnOk"));
    ok_->setText(Tr("OK"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("btnCancel"));
    buttons->button(QDialogButtonBox::Cancel)->setText(Tr("Cancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    bottom->addWidget(buttons);
    rows->addLayout(bottom);
    // The search field exists only when GeneralPage built the picker. The key handling is added
    // here and not there because it needs ok_, which is created after the pages.
    if (edtSearch_ != nullptr) {
        new FilterKeys(edtSearch_, vtUsers_, timer_, ok_);
    }
    // The effective rights follow the page shown.
    connect(pages_, &QTabWidget::currentChanged, this, [this] {
        // This connection has to follow the addTab calls: adding the first tab already emits
        // currentChanged, at a moment when the entry tree and the seal labels used by these two
        // calls are not yet built.
        DatesChanged();
        // The entry lines may have changed on the other page.
        FillSealPage();
    });

    // A click reaches the matrix's model (and its rules) first, then the tree
    // shows what it changed.
    for (CheckMatrix* matrix : {cmRights_, cmEntries_}) {
        for (int row = 0; row < matrix->Model().Count(); ++row) {
            // The signal is clicked and not toggled because setChecked from code emits only the
            // latter. Showing another entry's rights in the matrix therefore does not set edited_.
            for (QCheckBox* box : {matrix->AllowBox(row), matrix->DenyBox(row)}) {
                connect(box, &QCheckBox::clicked, this, [this] {
                    edited_ = true;
                    PaintEntries();
                });
            }
        }
    }
    FillSealPage();
    UpdateActions();
    setWindowTitle(QStr(editor_->Caption()));
    if (session.serverInfo.mirrorRole == 2) {
        setWindowTitle(windowTitle() + Tr("strSReadOnly"));
        // Disabling the page covers all its children, and Qt keeps them disabled even if
        // UpdateActions or DatesChanged later enables one of them. The tab bar is not part of the
        // pages, so all three can still be looked at.
        for (QWidget* page : {pages_->widget(0), pages_->widget(1), pages_->widget(2)}) {
            page->setEnabled(false);
        }
    }
    SizeToContent(*this, {760, 620});
    // Escape and the title bar's close ask before dropping changes. The
    // dialog follows its changes itself: its entry matrix also shows the
    // rights of each entry selected, which is no change.
    new EditWatch(*this, edited_);
    // On screen first, then the tree: a large database takes a moment.
    QTimer::singleShot(0, this, [this] { LoadEntriesTree(); });
}

PermissionEditorDialog::~PermissionEditorDialog() = default;

// Here isNew means that the principal has to be picked, which the constructor also asks for when
// an existing permission's principal is unknown. Only then are edtSearch_, vtUsers_, pickerModel_
// and timer_ created, so code that uses them must be reached from the picker or test for them
// first.
QWidget* PermissionEditorDialog::GeneralPage(bool isNew) {
    auto* page = new QWidget(pages_);
    page->setObjectName(QStringLiteral("tsGeneral"));
    auto* rows = new QVBoxLayout(page);
    if (isNew) {
        auto* panel = new QWidget(page);
        panel->setObjectName(QStringLiteral("pnlNewUser"));
        auto* lines = new QVBoxLayout(panel);
        lines->setContentsMargins(0, 0, 0, 0);
        auto* strip = new QHBoxLayout;
        strip->addWidget(new QLabel(Tr("PermPrincipal"), panel), 1);
        edtSearch_ = new QLineEdit(panel);
        edtSearch_->setObjectName(QStringLiteral("edtSearch"));
        edtSearch_->setPlaceholderText(Tr("pickFilter"));
        edtSearch_->setClearButtonEnabled(true);
        strip->addWidget(edtSearch_);
        lines->addLayout(strip);
        vtUsers_ = new QTreeView(panel);
        vtUsers_->setObjectName(QStringLiteral("vtUsers"));
        vtUsers_->setRootIsDecorated(false);
        vtUsers_->setUniformRowHeights(true);
        vtUsers_->setSelectionMode(QAbstractItemView::SingleSelection);
        vtUsers_->setSelectionBehavior(QAbstractItemView::SelectRows);
        // The first fill needs no BeginChange and EndChange, since no model or view looks at the
        // rows yet. Each later fill does.
        picker_.PopulateTree({});
        pickerModel_ = new ListTableModel(picker_.Rows(), vtUsers_);
        vtUsers_->setModel(pickerModel_);
        // Sorting is switched on before the indicator is set, because from then on the view
        // follows the header: setting column 0 ascending then really sorts the list.
        vtUsers_->setSortingEnabled(true);
        vtUsers_->header()->setSortIndicator(0, Qt::AscendingOrder);
        WidenSectionsToCaptions(*vtUsers_->header());
        vtUsers_->setMinimumHeight(140);
        lines->addWidget(vtUsers_);
        rows->addWidget(panel, 1);
        timer_ = new QTimer(this);
        // Every change of the text restarts this single shot, so the list is filtered once, 200 ms
        // after the last key. Keys at 0, 100 and 150 ms give one run at 350 ms.
        timer_->setSingleShot(true);
        timer_->setInterval(200);
        connect(timer_, &QTimer::timeout, this, [this] {
            // The picker replaces the very rows the model shows, so the change is announced before
            // and after it. Without that the view would go on using indexes of rows that are gone.
            pickerModel_->BeginChange();
            picker_.PopulateTree(StdStr(edtSearch_->text()));
            pickerModel_->EndChange();
        });
        connect(edtSearch_, &QLineEdit::textChanged, this, [this] { timer_->start(); });
        // Must follow setModel, which gives the view a new selection model; a connection made
        // earlier would hang on the old one and never see a choice.
        connect(vtUsers_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
            edited_ = true;
            PrincipalChosen();
        });
    } else {
        auto* panel = new QWidget(page);
        panel->setObjectName(QStringLiteral("pnlUser"));
        auto* line = new QHBoxLayout(panel);
        line->setContentsMargins(0, 0, 0, 0);
        line->addWidget(new QLabel(Tr("PermPrincipal"), panel));
        auto* name = new QLineEdit(panel);
        name->setObjectName(QStringLiteral("edtUser"));
        name->setReadOnly(true);
        if (const TCrvAdObject* principal = editor_->Principal()) {
            name->setText(QStr(principal->Name()));
            // The runtime type decides the icon: a TCRVUserObject gets the one the approver list
            // uses too, any other principal the second one.
            const bool user = dynamic_cast<const TCRVUserObject*>(principal) != nullptr;
            name->addAction(ConsoleIcon(user ? 61 : 103), QLineEdit::LeadingPosition);
        }
        line->addWidget(name, 1);
        rows->addWidget(panel);
    }

    const QDate minimum = QDateOf(editor_->MinimumDay());
    auto* dates = new QFormLayout;
    // Builds one limit of the validity: the check box says whether it applies, the field gives its
    // day. The widgets come back through references to the members, as DatesChanged reads both
    // rows.
    const auto dateRow = [&](QCheckBox*& check, QDateEdit*& edit, const char* checkName,
                             const char* editName, const char* caption, bool on, TDateTime day) {
        check = new QCheckBox(Tr(caption), page);
        check->setObjectName(QString::fromLatin1(checkName));
        check->setChecked(on);
        edit = new QDateEdit(QDateOf(day), page);
        edit->setObjectName(QString::fromLatin1(editName));
        edit->setDisplayFormat(ConsoleDateFormat());
        edit->setCalendarPopup(true);
        edit->setEnabled(on);
        // The lower bound is for new permissions only, because setMinimumDate moves an earlier
        // date up to the bound. With a minimum of 10 May, a stored start of 3 May would turn into
        // 10 May merely by opening the dialog. The test asks the editor and not the isNew
        // parameter, which is also true for an old permission with an unknown principal.
        if (minimum.isValid() && editor_->IsNew()) {
            edit->setMinimumDate(minimum);
        }
        dates->addRow(check, edit);
        // Both signals are connected after the starting values are set. Otherwise filling the row
        // would count as an edit and run DatesChanged, which needs the other row and the entry
        // tree, before those exist.
        connect(check, &QCheckBox::toggled, this, [this] {
            edited_ = true;
            DatesChanged();
        });
        connect(edit, &QDateEdit::dateChanged, this, [this] {
            edited_ = true;
            DatesChanged();
        });
    };
    dateRow(chkValidFrom_, dtValidFrom_, "chkValidFrom", "dtValidFrom", "PermValidFrom",
            editor_->HasValidFrom(), editor_->ValidFromDay());
    dateRow(chkExpiryDate_, dtExpiryDate_, "chkExpiryDate", "dtExpiryDate", "PermValidTo",
            editor_->HasExpiry(), editor_->ExpiryDay());
    rows->addLayout(dates);
    rows->addWidget(MatrixBlock(page, cmRights_, editor_->Rights(), "cmRights"), 2);
    auto* legend = new QLabel(Tr("PermLegend"), page);
    legend->setObjectName(QStringLiteral("lblRightsLegend"));
    legend->setWordWrap(true);
    rows->addWidget(legend);
    return page;
}

// Leaves the tree empty for LoadEntriesTree and the seal line hidden until PaintEntries finds a
// summary to show.
QWidget* PermissionEditorDialog::EntriesPage() {
    auto* page = new QWidget(pages_);
    page->setObjectName(QStringLiteral("tsEntries"));
    auto* rows = new QVBoxLayout(page);
    rows->addWidget(new QLabel(Tr("PermDatabaseContent"), page));
    vtPasswords_ = new QTreeWidget(page);
    vtPasswords_->setObjectName(QStringLiteral("vtPasswords"));
    // The column numbers are used as they stand elsewhere: LoadEntriesTree fills 0 to 3 and
    // PaintEntries writes the rights into 4. A new or moved column must be followed in both.
    vtPasswords_->setHeaderLabels(
        {Tr("colName"), Tr("colKind"), Tr("colUser"), Tr("colURL"), Tr("colRights")});
    vtPasswords_->setColumnWidth(0, 220);
    // Keeps the rows in the order of the EntryTree, with the children of a folder as the tree
    // lists them.
    vtPasswords_->setSortingEnabled(false);
    connect(vtPasswords_, &QTreeWidget::itemSelectionChanged, this, [this] { EntrySelected(); });
    rows->addWidget(vtPasswords_, 3);
    lblEntriesSealed_ = new QLabel(page);
    lblEntriesSealed_->setObjectName(QStringLiteral("lblSealed"));
    lblEntriesSealed_->setWordWrap(true);
    lblEntriesSealed_->setVisible(false);
    rows->addWidget(lblEntriesSealed_);
    // This matrix works on the entry rights, a model apart from the database rights of the first
    // page. Which entry it stands for is set by SelectEntry, called from EntrySelected.
    rows->addWidget(MatrixBlock(page, cmEntries_, editor_->EntryRights(), "cmRightsPasswords"), 2);
    return page;
}

// Creates the widgets without their values; FillSealPage fills them from the permission and must
// run before the page is shown.
QWidget* PermissionEditorDialog::SealPage() {
    auto* page = new QWidget(pages_);
    page->setObjectName(QStringLiteral("tsSeal"));
    auto* rows = new QVBoxLayout(page);
    auto* status = new QHBoxLayout;
    status->addWidget(new QLabel(Tr("PermSealStatus"), page));
    lblSealStatus_ = new QLabel(page);
    lblSealStatus_->setObjectName(QStringLiteral("lblSealStatus"));
    QFont bold = lblSealStatus_->font();
    bold.setBold(true);
    lblSealStatus_->setFont(bold);
    status->addWidget(lblSealStatus_, 1);
    btnChangeSeal_ = new QPushButton(Tr("PermChangeSeal"), page);
    btnChangeSeal_->setObjectName(QStringLiteral("btnChangeSealStatus"));
    connect(btnChangeSeal_, &QPushButton::clicked, this, [this] {
        edited_ = true;
        ChangeSeal();
    });
    status->addWidget(btnChangeSeal_);
    rows->addLayout(status);
    lblSealLocked_ = new QLabel(page);
    lblSealLocked_->setObjectName(QStringLiteral("lblSealLocked"));
    lblSealLocked_->setWordWrap(true);
    lblSealLocked_->setAlignment(Qt::AlignRight);
    rows->addWidget(lblSealLocked_);
    lblSealCovers_ = new QLabel(page);
    lblSealCovers_->setObjectName(QStringLiteral("lblSealCovers"));
    lblSealCovers_->setWordWrap(true);
    rows->addWidget(lblSealCovers_);
    auto* box = new QGroupBox(Tr("PermApprovers"), page);
    auto* inBox = new QVBoxLayout(box);
    auto* buttons = new QHBoxLayout;
    btnAddApprover_ = new QPushButton(Tr("PermAddApprover"), box);
    btnAddApprover_->setObjectName(QStringLiteral("btnSealAddSuperviser"));
    btnDeleteApprover_ = new QPushButton(Tr("acFileDelete"), box);
    btnDeleteApprover_->setObjectName(QStringLiteral("btnSealDeleteApprover"));
    connect(btnAddApprover_, &QPushButton::clicked, this, [this] {
        edited_ = true;
        AddApprovers();
    });
    connect(btnDeleteApprover_, &QPushButton::clicked, this, [this] {
        edited_ = true;
        DeleteApprovers();
    });
    buttons->addWidget(btnAddApprover_);
    buttons->addWidget(btnDeleteApprover_);
    buttons->addStretch(1);
    inBox->addLayout(buttons);
    lvSealApprovers_ = new QTreeWidget(box);
    lvSealApprovers_->setObjectName(QStringLiteral("lvSealApprovers"));
    lvSealApprovers_->setRootIsDecorated(false);
    // Several approvers can be marked and deleted in one go. The delete button depends on this
    // selection, hence the call of UpdateActions on each change of it.
    lvSealApprovers_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lvSealApprovers_->setHeaderLabels({Tr("colName"), Tr("colDepartment"), Tr("colDescription")});
    connect(lvSealApprovers_, &QTreeWidget::itemSelectionChanged, this,
            [this] { UpdateActions(); });
    inBox->addWidget(lvSealApprovers_, 1);
    rows->addWidget(box, 1);
    return page;
}

// Takes the enabled states from the editor, so it has to run after each step that can alter
// CanConfirm or CanChangeSeal, such as the choice of a principal. It uses widgets of the seal page
// and of the bottom row, so it cannot run before both are built.
void PermissionEditorDialog::UpdateActions() {
    ok_->setEnabled(editor_->CanConfirm());
    effective_->setEnabled(editor_->CanConfirm());
    const bool seal = editor_->CanChangeSeal();
    lvSealApprovers_->setEnabled(seal);
    btnChangeSeal_->setEnabled(seal);
    btnAddApprover_->setEnabled(seal);
    // Deleting needs a marked approver besides the right to change the seal: with an empty
    // selection the button stays off even when the other seal buttons are on.
    btnDeleteApprover_->setEnabled(seal && !lvSealApprovers_->selectedItems().isEmpty());
}

// Without a selected row, or when the picker returns no object for it, the editor receives a null
// principal. That takes back an earlier choice, and UpdateActions then asks anew whether OK may be
// used.
void PermissionEditorDialog::PrincipalChosen() {
    const QModelIndexList chosen = vtUsers_->selectionModel()->selectedRows();
    std::shared_ptr<const TCrvAdObject> principal;
    if (!chosen.isEmpty()) {
        // The picker takes a list of rows, so the single row is wrapped in an array. No sorting
        // proxy lies between the view and pickerModel_, so the view's row number is passed on as
        // the picker's.
        const std::size_t row[] = {static_cast<std::size_t>(chosen.front().row())};
        const auto objects = picker_.SelectedObjects(row);
        if (!objects.empty()) {
            principal = objects.front();
        }
    }
    editor_->ChoosePrincipal(std::move(principal));
    setWindowTitle(QStr(editor_->Caption()));
    PaintEntries();
    UpdateActions();
}

// Each day is handed over even when its box is off; the flag beside it tells the editor whether
// the limit applies, and the field keeps its day for when the box is ticked again. This method
// does not set edited_, because changing the tab calls it too; the handlers of the date widgets do
// that themselves.
void PermissionEditorDialog::DatesChanged() {
    dtValidFrom_->setEnabled(chkValidFrom_->isChecked());
    dtExpiryDate_->setEnabled(chkExpiryDate_->isChecked());
    editor_->SetValidFrom(chkValidFrom_->isChecked(), DateOfQDate(dtValidFrom_->date()));
    editor_->SetExpiry(chkExpiryDate_->isChecked(), DateOfQDate(dtExpiryDate_->date()));
    PaintEntries();
}

void PermissionEditorDialog::LoadEntriesTree() {
    if (entriesLoaded_) {
        return;
    }
    // Set before the tree is looked at, so a second call does nothing even if there was no tree. A
    // second pass would append every row again.
    entriesLoaded_ = true;
    const EntryTree* tree = editor_->Tree();
    if (tree == nullptr) {
        return;
    }
    // A lambda has no name for itself, so it is passed in as self. The written return type is
    // needed because the recursive call stands in the body before a type could be deduced. A
    // parent is created before its children, and each new item is appended, which keeps the tree's
    // order.
    const auto add = [this](auto& self, QTreeWidgetItem* parent, const EntryNode& node) -> void {
        auto* item =
            parent != nullptr ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(vtPasswords_);
        item->setText(0, QStr(node.name));
        item->setText(1, node.folder ? Tr("PermFolder") : QString());
        item->setText(2, QStr(node.user));
        item->setText(3, QStr(node.url));
        item->setIcon(0, ConsoleIcon(node.folder ? 25 : 100));
        // Stores the address of the node, not a copy, so the tree must neither go away nor move
        // its nodes while the rows exist.
        item->setData(0, kEntryNodeRole, QVariant::fromValue<const void*>(&node));
        for (const auto& child : node.children) {
            self(self, item, *child);
        }
    };
    for (const auto& node : tree->Top()) {
        add(add, nullptr, *node);
    }
    // Kind, user and address as wide as they need, within reason, so that
    // the rights beside them stay in view.
    constexpr int kWidest = 160;
    // Each width starts from 0 because WidenColumnToTexts only ever widens, and the default width
    // would otherwise be the least. The result is then capped: texts that need 90 pixels get 90,
    // an address that needs 300 gets 160.
    for (int column = 1; column <= 3; ++column) {
        vtPasswords_->setColumnWidth(column, 0);
        WidenColumnToTexts(*vtPasswords_, column);
        vtPasswords_->setColumnWidth(column, std::min(kWidest, vtPasswords_->columnWidth(column)));
    }
    // Follows the loop because the widths began at 0 there: a column whose cells are all empty
    // would otherwise be too narrow for its caption.
    WidenSectionsToCaptions(*vtPasswords_->header());
    PaintEntries();
}

// Rewrites the rights, tips, font and colour of all rows, since one change to the permission can
// alter many of them. It may run while the tree is still empty, before LoadEntriesTree; then only
// the seal line changes.
void PermissionEditorDialog::PaintEntries() {
    const QColor green(0, 128, 0);
    const QColor red(192, 0, 0);
    std::vector<QTreeWidgetItem*> items;
    std::vector<const EntryNode*> nodes;
    for (QTreeWidgetItemIterator it(vtPasswords_); *it != nullptr; ++it) {
        items.push_back(*it);
        nodes.push_back(NodeOf(*it));
    }
    // The editor explains all nodes in one call. The answer is read by the same index as items and
    // nodes, so it must hold one row for each node, in the same order.
    const std::vector<EntryRowText> rows = editor_->ExplainEntries(nodes);
    for (std::size_t i = 0; i < items.size(); ++i) {
        QTreeWidgetItem& item = *items[i];
        const EntryRowText& row = rows[i];
        item.setText(4, QStr(row.rights));
        item.setToolTip(4, QStr(row.tip));
        item.setToolTip(0, QStr(row.seal));
        QFont font = item.font(0);
        // The bold type marks entries with a line of their own, and is set both ways so that a row
        // loses it when its line goes. The node can be dereferenced because LoadEntriesTree, the
        // one place that creates these rows, gives each its node.
        font.setBold(editor_->HasOwnLine(*nodes[i]));
        for (int column = 0; column < vtPasswords_->columnCount(); ++column) {
            item.setFont(column, font);
            item.setForeground(column, row.access ? green : red);
        }
    }
    // What is denied, and a seal's word, show whole.
    WidenColumnToTexts(*vtPasswords_, 4);
    // An empty summary hides the label, so that it takes no room between the tree and the matrix.
    const std::string sealed = editor_->SealSummary();
    lblEntriesSealed_->setText(QStr(sealed));
    lblEntriesSealed_->setVisible(!sealed.empty());
}

// With nothing selected the editor is given null. Choosing an entry only changes what the matrix
// shows, so edited_ is left alone.
void PermissionEditorDialog::EntrySelected() {
    const QList<QTreeWidgetItem*> chosen = vtPasswords_->selectedItems();
    editor_->SelectEntry(chosen.isEmpty() ? nullptr : NodeOf(chosen.front()));
    PaintEntries();
}

// The page shown decides the object: the first page asks for the rights on the database, the
// others for those on the selected entry. With no entry selected there, or no principal, nothing
// opens. The last argument tells the dialog which of the two sets of rights to list.
void PermissionEditorDialog::ViewEffectiveRights() {
    const TCrvAdObject* principal = editor_->Principal();
    if (principal == nullptr) {
        return;
    }
    if (pages_->currentIndex() == 0) {
        ShowEffectiveRightsDialog(this, principal->Name(), editor_->DatabaseName(),
                                  editor_->EffectiveOnDatabase(), false);
        return;
    }
    if (const EntryNode* entry = editor_->SelectedEntry()) {
        ShowEffectiveRightsDialog(this, principal->Name(), entry->name,
                                  editor_->EffectiveOnEntry(*entry), true);
    }
}

void PermissionEditorDialog::FillSealPage() {
    const TCRVAccessRights& p = editor_->Permission();
    lblSealStatus_->setText(QStr(SealStatusToStr(p.SealStatus)));
    lblSealCovers_->setText(QStr(editor_->SealCoverage()));
    // The reason goes both into the label and into the button's tooltip; an empty one hides the
    // label and clears the tooltip.
    const std::string locked = editor_->SealLockedReason();
    lblSealLocked_->setText(QStr(locked));
    lblSealLocked_->setVisible(!locked.empty());
    btnChangeSeal_->setToolTip(QStr(locked));
    // The list is rebuilt from the permission each time, which also drops the selection.
    // UpdateActions at the end therefore switches the delete button off again.
    lvSealApprovers_->clear();
    for (const std::string& id : p.Approvers) {
        const auto user = FindUserByID(session_, id);
        // An approver whose ID the console cannot find is left out of the list only; the ID stays
        // in the permission.
        if (user == nullptr) {
            continue;
        }
        auto* item = new QTreeWidgetItem(
            lvSealApprovers_,
            {QStr(user->Name()), QStr(user->Department()), QStr(user->Description())});
        // The ID is kept with the row for DeleteApprovers, which could not tell two users apart by
        // a name they share.
        item->setData(0, Qt::UserRole, QStr(user->ID()));
        item->setIcon(0, ConsoleIcon(61));
    }
    UpdateActions();
}

void PermissionEditorDialog::ChangeSeal() {
    int status = 0;
    // The right to change the seal is tested first, so the dialog does not even open without it.
    // Status is read only when the dialog returned true.
    if (editor_->CanChangeSeal() &&
        ShowChangeSealDialog(this, session_, editor_->Permission(), status)) {
        editor_->ChangeSealStatus(status);
    }
    FillSealPage();
}

void PermissionEditorDialog::AddApprovers() {
    std::vector<std::shared_ptr<TCrvAdObject>> users;
    // Offers users only, while the principal's picker is made with smAll. Approvers without an
    // e-mail address are settled between the editor and AddWithoutEmail, so fewer may be added
    // than were chosen here.
    if (ShowSelectUsersDialog(this, session_, users, TSelectMode::smUsers)) {
        editor_->AddApprovers(users);
    }
    FillSealPage();
}

void PermissionEditorDialog::DeleteApprovers() {
    std::vector<std::string> ids;
    // The IDs are copied out of the rows before the editor is called, as FillSealPage destroys the
    // rows afterwards. The question to the user is not asked here but comes from the editor
    // through ConfirmDeleteApprovers; after a refusal the refill shows the same list.
    for (const QTreeWidgetItem* item : lvSealApprovers_->selectedItems()) {
        ids.push_back(StdStr(item->data(0, Qt::UserRole).toString()));
    }
    editor_->DeleteApprovers(ids);
    FillSealPage();
}

// The box only informs and returns no answer, so the editor goes on when it is closed.
void PermissionEditorDialog::GrantWarning() {
    QMessageBox::information(this, Tr("AppTitle"), Tr("PermGrantWarning"));
}

// The two answers for all are offered only if several is true: one user gives three buttons,
// several give five. Escape or closing the box counts as Cancel, and the default branch returns
// that for whatever is not one of the named buttons.
ApproverAnswer PermissionEditorDialog::AddWithoutEmail(std::string_view userName, bool several) {
    QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    if (several) {
        buttons |= QMessageBox::YesToAll | QMessageBox::NoToAll;
    }
    const QString text = QStr(ConsoleTextWith("PermNoEmail", userName));
    switch (QMessageBox::question(this, Tr("AppTitle"), text, buttons)) {
        case QMessageBox::Yes:
            return ApproverAnswer::Yes;
        case QMessageBox::YesToAll:
            return ApproverAnswer::YesToAll;
        case QMessageBox::NoToAll:
            return ApproverAnswer::NoToAll;
        case QMessageBox::No:
            return ApproverAnswer::No;
        default:
            return ApproverAnswer::Cancel;
    }
}

// Only Yes confirms; closing the box in another way counts as a refusal.
bool PermissionEditorDialog::ConfirmDeleteApprovers() {
    return QMessageBox::warning(this, Tr("AppTitle"), Tr("PermDeleteApprovers"),
                                QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

// Widens the column to its longest text and never narrows it, so repeated painting does not make
// it jump. All rows are measured, collapsed ones too, each in its own font, since bold text is
// wider. With a focus margin of 2 the extra is 2 * (2 + 1) + 8 = 14, so a text of 100 pixels needs
// 114, while a column already 220 wide stays so. Indentation and icons are not counted, which
// suits the columns after the first.
void WidenColumnToTexts(QTreeWidget& tree, int column) {
    // The view's own margins on both sides of a cell's text.
    const int margins =
        2 * (tree.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &tree) + 1) + 8;
    int widest = tree.columnWidth(column);
    for (QTreeWidgetItemIterator it(&tree); *it != nullptr; ++it) {
        const QString text = (*it)->text(column);
        if (!text.isEmpty()) {
            widest = std::max(widest,
                              QFontMetrics((*it)->font(column)).horizontalAdvance(text) + margins);
        }
    }
    tree.setColumnWidth(column, widest);
}

// The edited values live in the dialog's editor, so Store has to run before the dialog goes out of
// scope. On false the caller's permission is as it was.
bool ShowPermissionPropertiesDialog(QWidget* parent, const ConsoleSession& session,
                                    const TCRVFileObject& database, TCRVAccessRights& permission,
                                    bool isNew, const EntryTree* tree) {
    PermissionEditorDialog dialog(session, database, permission, isNew, tree, parent);
    if (dialog.exec() != QDialog::Accepted) {
        return false;
    }
    dialog.Editor().Store(permission);
    return true;
}

void ShowEffectiveRightsDialog(QWidget* parent, const std::string& principal,
                               const std::string& object, std::uint32_t rights, bool entry) {
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("frmEffectiveRights"));
    SetHelpKeyword(&dialog, QStringLiteral("permissions"));
    dialog.setWindowTitle(Tr("EffCaption"));
    auto* rows = new QVBoxLayout(&dialog);
    // The form of arg with two texts replaces both places in one pass. With two calls in a row, a
    // principal whose name contains "%2" would have the object's name put into it.
    auto* label = new QLabel(Tr("EffLabel").arg(QStr(principal), QStr(object)), &dialog);
    label->setObjectName(QStringLiteral("Label1"));
    label->setWordWrap(true);
    rows->addWidget(label);
    auto* list = new QTreeWidget(&dialog);
    list->setObjectName(QStringLiteral("vtRights"));
    list->setRootIsDecorated(false);
    list->setSelectionMode(QAbstractItemView::NoSelection);
    list->setHeaderLabels({Tr("EffColPolicy"), Tr("EffColSetting")});
    list->setColumnWidth(0, 420);
    for (const EffectiveRightsRow& row : EffectiveRightsRows(entry, rights)) {
        auto* item = new QTreeWidgetItem(list, {QStr(row.text), QString()});
        // The setting is shown by an icon alone, so true is also stored as data, where it can be
        // read without looking at the icon. Rows that are not ticked get neither.
        if (row.ticked) {
            item->setIcon(1, ConsoleIcon(15));
            item->setData(1, Qt::UserRole, true);
        }
    }
    rows->addWidget(list, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &dialog);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("btnOk"));
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    rows->addWidget(buttons);
    dialog.resize(560, 460);
    dialog.exec();
}

// The form holds the choice and decides whether it may be confirmed; the widgets only show it. It
// is declared before the dialog and so outlives it, which the handler below relies on. Status is
// written only when the result is true.
bool ShowChangeSealDialog(QWidget* parent, const ConsoleSession& session,
                          const TCRVAccessRights& permission, int& status) {
    SealStatusForm form(session, permission);
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("frmChangeSeal"));
    SetHelpKeyword(&dialog, QStringLiteral("permissions"));
    dialog.setWindowTitle(Tr("SealCaption"));
    auto* rows = new QFormLayout(&dialog);
    auto* current = new QLabel(QStr(form.currentText), &dialog);
    current->setObjectName(QStringLiteral("lblCurrentStatus"));
    QFont bold = current->font();
    bold.setBold(true);
    current->setFont(bold);
    rows->addRow(Tr("SealCurrent"), current);
    auto* choice = new QComboBox(&dialog);
    choice->setObjectName(QStringLiteral("cbNewSealStatus"));
    for (const std::string& text : form.statuses) {
        choice->addItem(QStr(text));
    }
    choice->setCurrentIndex(form.chosen);
    rows->addRow(Tr("SealNew"), choice);
    const auto value = [&](const std::string& text, const char* name) {
        auto* label = new QLabel(QStr(text), &dialog);
        label->setObjectName(QString::fromLatin1(name));
        return label;
    };
    rows->addRow(Tr("SealIssuer"), value(form.issuer, "lblIssuer"));
    rows->addRow(Tr("SealTimeSpan"), value(form.timeSpan, "lblTimeSpan"));
    rows->addRow(Tr("SealPrincipal"), value(form.principal, "lblUser"));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
    ok->setObjectName(QStringLiteral("btnOK"));
    ok->setText(Tr("OK"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("btnCancel"));
    buttons->button(QDialogButtonBox::Cancel)->setText(Tr("Cancel"));
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    rows->addRow(buttons);
    // Carries the chosen line into the form first, because OkEnabled judges by it. It is called
    // once by hand below, since the starting index was set before the connection and no signal
    // told of it.
    const auto update = [&] {
        form.chosen = choice->currentIndex();
        ok->setEnabled(form.OkEnabled());
    };
    QObject::connect(choice, &QComboBox::currentIndexChanged, &dialog, update);
    update();
    // The form is asked again after OK, so an accept that did not come from the enabled button
    // cannot return a choice the form refuses.
    if (dialog.exec() != QDialog::Accepted || !form.OkEnabled()) {
        return false;
    }
    // The position in the list is itself the status: ChangeSeal passes it to the editor without
    // translation, so choosing the third line gives 2. The order of form.statuses must therefore
    // match the status values.
    status = form.chosen;
    return true;
}

}  // namespace cv
