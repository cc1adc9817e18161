/*
 * Shows and edits a group's properties, moves a department's users in and out of a member list,
 * and runs the group actions on the main window's selection. Each dialog draws its lists from a
 * logic object: a change goes to the logic first and the lists are then refilled, so the row
 * numbers they give back hold only until the next change. The text fields of the properties dialog
 * reach the logic only on OK or when a lost edit is kept. An action builds its helpers, lets them
 * open the editor through the prompts, and after an edit hands what a lost connection left over to
 * the shell.
 */
#include "console/widgets/groups/group_dialogs.h"
#include "console/client/console_requests.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "console/client/console_client.h"
#include "console/client/console_session.h"
#include "console/models/groups/group_actions.h"
#include "console/models/groups/groups_view_model.h"
#include "console/models/shell/action_rules.h"
#include "console/models/shell/console_shell.h"
#include "console/widgets/common/action_host.h"
#include "console/widgets/common/edit_conflict_box.h"
#include "console/widgets/common/help_keyword.h"
#include "console/widgets/common/icons.h"
#include "console/widgets/common/qt_texts.h"
#include "console/widgets/common/select_users_dialog.h"
#include "console/widgets/common/text_fit.h"
#include "console/widgets/common/wait_dialog_qt.h"
#include "platform/text.h"

namespace cv {
namespace {

// Holds a row's index in the vector last given to FillPersons. Section headings never get it, and
// that is how SelectedRows tells them from persons.
constexpr int kPersonRowRole = Qt::UserRole;
constexpr int kPersonUserImage = 61;
constexpr int kPersonGroupImage = 103;

// The grouping and sorting the dialog keeps while the console runs.
GroupPropsViewState& GroupPropsDialogState() {
    // One object for the whole process, made on the first call and handed to the logic of each
    // properties dialog, so it outlives them all.
    static GroupPropsViewState state;
    return state;
}

QStringList GroupPropsTexts(std::initializer_list<const char*> keys) {
    QStringList list;
    for (const char* key : keys) {
        list << Tr(key);
    }
    return list;
}

class QtGroupPrompts final : public GroupActionPrompts {
  public:
    // resumed: the editor opens on an edit kept across a reconnect.
    QtGroupPrompts(QWidget* parent, const ConsoleSession& session, bool resumed = false)
        : parent_(parent), session_(session), resumed_(resumed) {}
    // Returns whether there is something to send. After a cancel the answer is false even when an
    // edit was kept, so the caller has to ask KeptLostEdit as well; membersChanged is set on both
    // paths.
    bool EditGroup(TCRVGroupObject& group, bool adding, bool& membersChanged) override {
        GroupPropsDialog dialog(session_, group, adding, parent_);
        if (resumed_) {
            dialog.MarkUnsaved();
        }
        // Cleared before the dialog runs, so that an answer left from an earlier edit through the
        // same prompts cannot be read as this one's.
        keptLost_ = false;
        if (dialog.exec() != QDialog::Accepted) {
            // KeepsLostEdit does more than answer: when it says yes it has also stored the fields
            // in the group. The test of adding comes first, so a group that is being added is
            // never asked about and never kept.
            keptLost_ = !adding && dialog.KeepsLostEdit();
            membersChanged = keptLost_ && dialog.Logic().MembersModified();
            return false;
        }
        membersChanged = dialog.Logic().MembersModified();
        // A kept edit is sent on OK even when nothing was changed after
        // the reconnect.
        return resumed_ || dialog.Changed();
    }
    bool KeptLostEdit() override { return keptLost_; }
    bool ConfirmDelete(const GroupDeletion& deletion) override {
        // What goes with the groups is named, so that nobody's access is
        // taken away unseen.
        QMessageBox box(QMessageBox::Warning, Tr("AppTitle"), Tr("groupDeleteConfirm"),
                        QMessageBox::Yes | QMessageBox::No, parent_);
        box.setObjectName(QStringLiteral("msgDeleteGroups"));
        box.setInformativeText(QStr(GroupDeletionDetails(deletion)));
        // Enter pressed without reading falls on No, so the groups stay unless Yes is chosen.
        box.setDefaultButton(QMessageBox::No);
        return box.exec() == QMessageBox::Yes;
    }
    void Warn(std::string_view text) override {
        QMessageBox::warning(parent_, Tr("AppTitle"), QStr(text));
    }
    ConflictAnswer AnswerConflict(const EditConflict& conflict) override {
        return AskEditConflict(parent_, conflict);
    }

  private:
    QWidget* parent_;
    const ConsoleSession& session_;
    bool resumed_;
    bool keptLost_ = false;
};

}  // namespace

// ---- GroupPropsDialog

GroupPropsDialog::GroupPropsDialog(const ConsoleSession& session, TCRVGroupObject& group,
                                   bool adding, QWidget* parent)
    : QDialog(parent),
      session_(session),
      openedName_(group.Name()),
      logic_(session, group, adding, GroupPropsDialogState()) {
    setObjectName(QStringLiteral("frmGroupProps"));
    SetHelpKeyword(this, QStringLiteral("groups"));
    setWindowTitle(QStr(logic_.Caption()));
    auto* layout = new QVBoxLayout(this);
    auto* pages = new QTabWidget(this);
    pages->setObjectName(QStringLiteral("pcGroup"));
    pages->addTab(GeneralPage(), Tr("tabGeneral"));
    const QStringList personHeaders =
        GroupPropsTexts({"gpColAccount", "colType", "colFullName", "colDepartment"});
    // The person pages have to be made in the order members, member-of, admins: each PersonPage
    // call appends one delete button to deleteButtons_, and UpdateButtons pairs buttons and lists
    // by that position.
    pages->addTab(PersonPage(members_, personHeaders, "btnAddUser", &GroupPropsDialog::AddMembers,
                             &GroupPropsDialog::RemoveMembers, true),
                  Tr("IDS_403"));
    // When these two pages are left out, memberOf_ and admins_ stay null. RefillLists and
    // UpdateButtons test for that before they touch the lists.
    if (logic_.ShowsMemberOfAndAdmins()) {
        pages->addTab(
            PersonPage(memberOf_, GroupPropsTexts({"colName", "colType", "colDescription"}),
                       "btnAddGroup", &GroupPropsDialog::AddMemberOf,
                       &GroupPropsDialog::RemoveMemberOf, false),
            Tr("gpTabMemberOf"));
        pages->addTab(
            PersonPage(admins_, personHeaders, "btnAddAdmin", &GroupPropsDialog::AddAdmins,
                       &GroupPropsDialog::RemoveAdmins, false),
            Tr("gpTabAdmins"));
        admins_->header()->setSectionsClickable(false);
    }
    layout->addWidget(pages, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    ok_ = buttons->button(QDialogButtonBox::Ok);
    ok_->setObjectName(QStringLiteral("btOK"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    // Line edits become read-only instead of disabled, so their text can still be selected and
    // copied. The delete buttons are switched off here too, but UpdateButtons has to test ReadOnly
    // again, or the next selection would enable them.
    if (logic_.ReadOnly()) {
        for (QWidget* editor : editors_) {
            if (auto* line = qobject_cast<QLineEdit*>(editor)) {
                line->setReadOnly(true);
            } else {
                editor->setEnabled(false);
            }
        }
    }
    RefillLists();
    resize(620, 460);
    name_->setFocus();
    // The guard gets the dialog only after the fields and lists are filled, so whatever it reads
    // from the dialog is the opened state and not a half-built one.
    guard_.Take(*this);
}

// The guard sees each key first. When it answers true the key must not reach QDialog, whose
// handling of Escape would reject the dialog and drop the edit.
void GroupPropsDialog::keyPressEvent(QKeyEvent* event) {
    if (!guard_.KeepsOpenOnKey(*this, *event)) {
        QDialog::keyPressEvent(event);
    }
}

// As with the keys, QDialog's own handling would close the dialog, so it runs only when the guard
// does not hold the dialog open.
void GroupPropsDialog::closeEvent(QCloseEvent* event) {
    if (!guard_.KeepsOpenOnClose(*this, *event)) {
        QDialog::closeEvent(event);
    }
}

QWidget* GroupPropsDialog::GeneralPage() {
    auto* page = new QWidget(this);
    auto* form = new QFormLayout(page);
    // The heading is set once from the name the dialog opened with; it does not follow what is
    // typed into the name field.
    auto* heading = new QLabel(QStr(logic_.name), page);
    heading->setObjectName(QStringLiteral("lblName"));
    QFont bold = heading->font();
    bold.setBold(true);
    // A 10 point font becomes 13 points.
    bold.setPointSizeF(bold.pointSizeF() * 1.3);
    heading->setFont(bold);
    form->addRow(heading);
    // The edit is taken by reference to the member pointer, so name_, email_ and description_ are
    // set by the calls below. Each one also joins editors_, which is what makes it follow the
    // read-only state.
    const auto line = [&](QLineEdit*& edit, const char* name, const std::string& text,
                          const char* label) {
        edit = new QLineEdit(QStr(text), page);
        edit->setObjectName(QString::fromLatin1(name));
        form->addRow(Tr(label), edit);
        editors_.push_back(edit);
    };
    line(name_, "edtName", logic_.name, "gpName");
    line(email_, "edtEmail", logic_.email, "gpEmail");
    line(description_, "edtDescription", logic_.description, "gpDescription");
    type_ = new QComboBox(page);
    type_->setObjectName(QStringLiteral("cbType"));
    for (const std::string& entry : GroupTypeEntries()) {
        type_->addItem(QStr(entry));
    }
    type_->setCurrentIndex(logic_.typeIndex);
    // The type is shown but not editable in any mode, so the box stays out of editors_ and
    // TakeFields does not read it back.
    type_->setEnabled(false);
    form->addRow(Tr("gpType"), type_);
    disabled_ = new QCheckBox(Tr("gpDisabled"), page);
    disabled_->setObjectName(QStringLiteral("chkDisabled"));
    disabled_->setChecked(logic_.disabled);
    form->addRow(disabled_);
    editors_.push_back(disabled_);
    // Connected after the text is set, so the first UpdateButtons does not come while the lists
    // and the OK button are still missing. Of the fields, only the name decides whether OK is
    // enabled.
    connect(name_, &QLineEdit::textChanged, this, [this] { UpdateButtons(); });
    return page;
}

// Builds a page with a list and its add and delete buttons. The new tree is written into the
// member passed as list, so the handlers given as add and remove, which read that member when
// clicked, find it there.
QWidget* GroupPropsDialog::PersonPage(QTreeWidget*& list, const QStringList& headers,
                                      const char* addName, void (GroupPropsDialog::*add)(),
                                      void (GroupPropsDialog::*remove)(), bool splitAdd) {
    auto* page = new QWidget(this);
    auto* layout = new QHBoxLayout(page);
    list = new QTreeWidget(page);
    list->setHeaderLabels(headers);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setRootIsDecorated(false);
    list->setColumnWidth(0, 150);
    WidenSectionsToCaptions(*list->header());
    layout->addWidget(list, 1);
    auto* side = new QVBoxLayout;
    QPushButton* addButton = new QPushButton(Tr(splitAdd ? "gpAddMore" : "gpAdd"), page);
    addButton->setObjectName(QString::fromLatin1(addName));
    connect(addButton, &QPushButton::clicked, this, add);
    if (splitAdd) {
        // The second item of the split button adds a department's users.
        auto* menu = new QMenu(addButton);
        // A push button with a menu opens the menu when pressed, so the plain add has to be
        // offered again as the first item.
        QAction* pick = menu->addAction(Tr("gpAddMore"));
        connect(pick, &QAction::triggered, this, add);
        QAction* byDepartment = menu->addAction(Tr("gpAddByDepartment"));
        byDepartment->setObjectName(QStringLiteral("mnuAddByDepartment"));
        connect(byDepartment, &QAction::triggered, this, &GroupPropsDialog::AddByDepartment);
        addButton->setMenu(menu);
    }
    auto* deleteButton = new QPushButton(Tr("gpDelete"), page);
    // The name is derived from the add button's: btnAddUser gives btnDeleteUser and btnAddAdmin
    // gives btnDeleteAdmin. An add name without "Add" in it would give both buttons the same name.
    deleteButton->setObjectName(
        QString::fromLatin1(addName).replace(QLatin1String("Add"), QLatin1String("Delete")));
    connect(deleteButton, &QPushButton::clicked, this, remove);
    deleteButtons_.push_back(deleteButton);
    editors_.push_back(addButton);
    editors_.push_back(deleteButton);
    side->addWidget(addButton);
    side->addWidget(deleteButton);
    side->addStretch(1);
    layout->addLayout(side);
    QTreeWidget* self = list;
    connect(list, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateButtons(); });
    // Four columns mark the lists of persons, members and admins, which can be grouped. The
    // member-of list has three columns and gets no menu. RefillLists passes grouped for the same
    // two lists, and the two places have to agree.
    if (headers.size() == 4) {
        self->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(self, &QWidget::customContextMenuRequested, this,
                [this, self](const QPoint& at) { ShowGroupingMenu(self, at); });
    }
    return page;
}

// Rebuilds a list from rows. Each section starts without an item, and its heading is made when the
// first row falls into it, so empty sections do not show. With sections A, B, C and rows belonging
// to B, A, B, the list shows A with one row, then B with two, and no C.
void GroupPropsDialog::FillPersons(QTreeWidget* list, const std::vector<PersonRow>& rows,
                                   bool grouped) {
    list->clear();
    const PersonGrouping grouping = grouped ? logic_.Grouping() : PersonGrouping::None;
    std::vector<std::pair<std::string, QTreeWidgetItem*>> sections;
    for (const std::string& name : PersonListGroups(session_, grouping)) {
        sections.emplace_back(name, nullptr);
    }
    // Without sections the rows are all top-level and need no room for an expand arrow.
    list->setRootIsDecorated(!sections.empty());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const PersonRow& row = rows[i];
        QTreeWidgetItem* parent = nullptr;
        // A row whose section matches none of the names keeps a null parent and is added at the
        // top level, so it is still shown.
        if (!sections.empty()) {
            const std::string section = PersonListGroupOf(row, grouping);
            for (auto& [name, item] : sections) {
                if (AnsiSameText(name, section)) {
                    if (item == nullptr) {
                        item = new QTreeWidgetItem(QStringList{QStr(name)});
                        // Enabled but not selectable: a heading can be opened and closed, yet it
                        // never joins the selection that the delete buttons act on.
                        item->setFlags(Qt::ItemIsEnabled);
                        QFont bold = item->font(0);
                        bold.setBold(true);
                        item->setFont(0, bold);
                    }
                    parent = item;
                    break;
                }
            }
        }
        auto* item = new QTreeWidgetItem;
        for (int c = 0; c < static_cast<int>(row.cells.size()); ++c) {
            item->setText(c, QStr(row.cells[static_cast<std::size_t>(c)]));
        }
        item->setIcon(0, ConsoleIcon(row.isGroup ? kPersonGroupImage : kPersonUserImage));
        // The index in rows is kept, not the place on screen, which differs once rows are grouped.
        // The logic's Remove methods are given these indexes, so rows must be in the logic's own
        // order.
        item->setData(0, kPersonRowRole, static_cast<int>(i));
        // Disabled persons are greyed in the members list only; the other lists show them like the
        // rest.
        if (row.disabled && list == members_) {
            for (int c = 0; c < list->columnCount(); ++c) {
                item->setForeground(c, palette().brush(QPalette::Disabled, QPalette::Text));
            }
        }
        if (parent != nullptr) {
            parent->addChild(item);
        } else {
            list->addTopLevelItem(item);
        }
    }
    // Headings are added last and in the order PersonListGroups gave, whichever section met a row
    // first. Rows without a section therefore stand above them.
    for (auto& [name, item] : sections) {
        if (item != nullptr) {
            list->addTopLevelItem(item);
        }
    }
    // The headings open only now, because an item can be expanded only once it is part of the
    // tree.
    list->expandAll();
    WidenColumnsToTexts(*list);
}

// Has to run after every change to the logic's lists or grouping, since the stored row indexes are
// out of date from then on. It also drops the selection, so it ends by setting the buttons again.
void GroupPropsDialog::RefillLists() {
    FillPersons(members_, logic_.Members(), true);
    // memberOf_ and admins_ are made together or not at all, so one test covers both.
    if (memberOf_ != nullptr) {
        FillPersons(memberOf_, logic_.MemberOf(), false);
        // Making the first row current also selects it, so the delete button of this page is ready
        // at once unless the dialog is read-only.
        if (memberOf_->topLevelItemCount() > 0) {
            memberOf_->setCurrentItem(memberOf_->topLevelItem(0));
        }
        FillPersons(admins_, logic_.Admins(), true);
    }
    UpdateButtons();
}

// Gives the stored indexes of the selected rows, in the order Qt lists the selection, which need
// not be ascending. Nothing selected gives an empty vector.
std::vector<std::size_t> GroupPropsDialog::SelectedRows(const QTreeWidget* list) {
    std::vector<std::size_t> rows;
    for (const QTreeWidgetItem* item : list->selectedItems()) {
        if (const QVariant row = item->data(0, kPersonRowRole); row.isValid()) {
            rows.push_back(static_cast<std::size_t>(row.toInt()));
        }
    }
    return rows;
}

// A cancelled picker leaves the logic and the lists alone, so the selection stays too. The other
// two add methods work the same way and differ in the picker's mode and the list they feed.
void GroupPropsDialog::AddMembers() {
    std::vector<std::shared_ptr<TCrvAdObject>> chosen;
    if (ShowSelectUsersDialog(this, session_, chosen, TSelectMode::smAll)) {
        logic_.AddMembers(chosen);
        RefillLists();
    }
}

void GroupPropsDialog::RemoveMembers() {
    // The selection is read before the logic changes. After row 1 of four is removed, the former
    // row 2 is row 1, so the old indexes are of no use until the refill has written new ones.
    logic_.RemoveMembers(SelectedRows(members_));
    RefillLists();
}

void GroupPropsDialog::AddMemberOf() {
    std::vector<std::shared_ptr<TCrvAdObject>> chosen;
    if (ShowSelectUsersDialog(this, session_, chosen, TSelectMode::smGroups)) {
        logic_.AddMemberOf(chosen);
        RefillLists();
    }
}

void GroupPropsDialog::RemoveMemberOf() {
    logic_.RemoveMemberOf(SelectedRows(memberOf_));
    RefillLists();
}

void GroupPropsDialog::AddAdmins() {
    std::vector<std::shared_ptr<TCrvAdObject>> chosen;
    if (ShowSelectUsersDialog(this, session_, chosen, TSelectMode::smUsers)) {
        logic_.AddAdmins(chosen);
        RefillLists();
    }
}

void GroupPropsDialog::RemoveAdmins() {
    logic_.RemoveAdmins(SelectedRows(admins_));
    RefillLists();
}

void GroupPropsDialog::AddByDepartment() {
    // The department dialog gets the members as they stand in this dialog, with changes not yet
    // stored, and the name as typed. Its answer is the complete new list, so it replaces the
    // members and is not added to them.
    std::vector<std::shared_ptr<TCrvAdObject>> members;
    for (const PersonRow& row : logic_.Members()) {
        members.push_back(row.object);
    }
    if (ShowAddByDepartmentDialog(this, session_, StdStr(name_->text()), members)) {
        logic_.SetMembers(members);
        RefillLists();
    }
}

// The choice applies to members and admins together, because both are filled with the logic's one
// grouping.
void GroupPropsDialog::ShowGroupingMenu(QTreeWidget* list, const QPoint& at) {
    QMenu menu(list);
    QMenu* sub = menu.addMenu(Tr("gpGrouping"));
    for (const auto& [mode, key] : {std::pair{PersonGrouping::ByType, "gpByType"},
                                    std::pair{PersonGrouping::ByDepartment, "gpByDepartment"},
                                    std::pair{PersonGrouping::None, "gpNoGrouping"}}) {
        QAction* action = sub->addAction(Tr(key));
        action->setCheckable(true);
        action->setChecked(logic_.Grouping() == mode);
        connect(action, &QAction::triggered, this, [this, mode = mode] {
            // Picking the mode already in use does nothing, so the lists keep their selection.
            if (mode != logic_.Grouping()) {
                logic_.SetGrouping(mode);
                RefillLists();
            }
        });
    }
    // The position comes in the viewport's coordinates, below the header, so it is the viewport
    // and not the list that maps it to the screen. The call returns after the menu closes, so the
    // menu can live on the stack.
    menu.exec(list->viewport()->mapToGlobal(at));
}

void GroupPropsDialog::UpdateButtons() {
    // ok_ is null until the constructor has built the pages, whose signals already lead here.
    if (ok_ != nullptr) {
        ok_->setEnabled(GroupPropsLogic::OkEnabled(StdStr(name_->text())));
    }
    // Same order as the pages were made: deleteButtons_[1] belongs to memberOf_. Without the
    // optional pages there is one button, so the loop ends after members_.
    const QTreeWidget* lists[] = {members_, memberOf_, admins_};
    for (std::size_t i = 0; i < deleteButtons_.size() && i < 3; ++i) {
        deleteButtons_[i]->setEnabled(!logic_.ReadOnly() && lists[i] != nullptr &&
                                      !SelectedRows(lists[i]).empty());
    }
}

// The person lists are not read here, since each change to them has already gone to the logic.
void GroupPropsDialog::TakeFields() {
    logic_.name = StdStr(name_->text());
    logic_.email = StdStr(email_->text());
    logic_.description = StdStr(description_->text());
    logic_.disabled = disabled_->isChecked();
}

bool GroupPropsDialog::KeepsLostEdit() {
    // The guard is asked with the name the group had on opening, because the name field may hold a
    // new one by now.
    if (!guard_.KeepsLostEdit(*this, session_, openedName_)) {
        return false;
    }
    TakeFields();
    // Stored in the group as on OK, but without the OkError check and without setting changed_;
    // the caller learns of it from the return value.
    logic_.Store();
    return true;
}

// The fields go to the logic first because OkError judges what the logic holds. On an error the
// base accept is not called, so the dialog stays open with the input. Store's answer is what
// Changed gives later.
void GroupPropsDialog::accept() {
    TakeFields();
    if (const std::string error = logic_.OkError(); !error.empty()) {
        QMessageBox::warning(this, Tr("AppTitle"), QStr(error));
        return;
    }
    changed_ = logic_.Store();
    QDialog::accept();
}

bool ShowGroupPropertiesDialog(QWidget* parent, const ConsoleSession& session,
                               TCRVGroupObject& group, bool adding, bool& membersChanged) {
    GroupPropsDialog dialog(session, group, adding, parent);
    // On a cancel membersChanged is left as the caller set it.
    if (dialog.exec() != QDialog::Accepted) {
        return false;
    }
    membersChanged = dialog.Logic().MembersModified();
    return dialog.Changed();
}

// ---- AddByDepartmentDialog

AddByDepartmentDialog::AddByDepartmentDialog(const ConsoleSession& session,
                                             std::string_view groupName,
                                             std::vector<std::shared_ptr<TCrvAdObject>> members,
                                             QWidget* parent)
    : QDialog(parent), logic_(session, groupName, std::move(members)) {
    setObjectName(QStringLiteral("frmAddByDepartment"));
    SetHelpKeyword(this, QStringLiteral("groups"));
    setWindowTitle(QStr(logic_.Caption()));
    auto* layout = new QVBoxLayout(this);
    auto* top = new QFormLayout;
    department_ = new QComboBox(this);
    department_->setObjectName(QStringLiteral("cbDepartment"));
    for (const std::string& name : logic_.Departments()) {
        department_->addItem(QStr(name));
    }
    department_->setCurrentIndex(logic_.SelectedDepartment());
    top->addRow(Tr("gpDepartment"), department_);
    layout->addLayout(top);
    auto* lists = new QHBoxLayout;
    // Makes a captioned list and stores it in the member passed in. The group's list is made first
    // and so stands on the left, which is why "<" adds to the group and ">" takes out.
    const auto column = [&](QListWidget*& list, const char* name, const char* caption) {
        auto* box = new QVBoxLayout;
        box->addWidget(new QLabel(Tr(caption), this));
        list = new QListWidget(this);
        list->setObjectName(QString::fromLatin1(name));
        list->setSelectionMode(QAbstractItemView::ExtendedSelection);
        box->addWidget(list, 1);
        // Both lists take half of what the middle buttons leave.
        lists->addLayout(box, 1);
    };
    column(inGroup_, "lvGroup", "gpInGroup");
    auto* middle = new QVBoxLayout;
    add_ = new QPushButton(QStringLiteral("<"), this);
    add_->setObjectName(QStringLiteral("gpAdd"));
    remove_ = new QPushButton(QStringLiteral(">"), this);
    remove_->setObjectName(QStringLiteral("btnRemove"));
    middle->addStretch(1);
    middle->addWidget(add_);
    middle->addWidget(remove_);
    middle->addStretch(1);
    lists->addLayout(middle);
    column(others_, "lvDepartment", "gpOthers");
    layout->addLayout(lists, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    // Connected after the box is filled and both lists exist: filling the box changes its index,
    // and Fill would then run on null lists. The first fill is the explicit call below.
    connect(department_, &QComboBox::currentIndexChanged, this, [this](int index) {
        logic_.SelectDepartment(index);
        Fill();
    });
    connect(add_, &QPushButton::clicked, this, &AddByDepartmentDialog::MoveIn);
    connect(remove_, &QPushButton::clicked, this, &AddByDepartmentDialog::MoveOut);
    // A double click runs the same move as the button, so it takes the whole selection and not
    // just the item clicked.
    connect(others_, &QListWidget::itemDoubleClicked, this, &AddByDepartmentDialog::MoveIn);
    connect(inGroup_, &QListWidget::itemDoubleClicked, this, &AddByDepartmentDialog::MoveOut);
    connect(others_, &QListWidget::itemSelectionChanged, this, [this] { UpdateButtons(); });
    connect(inGroup_, &QListWidget::itemSelectionChanged, this, [this] { UpdateButtons(); });
    Fill();
    resize(560, 400);
}

// Items are added in the logic's order and the lists are not sorted, so an item's row is also its
// index in InGroup or Others. MoveIn and MoveOut depend on that. Clearing drops the selection, so
// both buttons end up disabled.
void AddByDepartmentDialog::Fill() {
    const auto fill = [](QListWidget* list, const auto& users) {
        list->clear();
        for (const auto& user : users) {
            list->addItem(new QListWidgetItem(ConsoleIcon(kPersonUserImage), QStr(user->Name())));
        }
    };
    fill(inGroup_, logic_.InGroup());
    fill(others_, logic_.Others());
    UpdateButtons();
}

void AddByDepartmentDialog::UpdateButtons() {
    add_->setEnabled(!others_->selectedItems().isEmpty());
    remove_->setEnabled(!inGroup_->selectedItems().isEmpty());
}

void AddByDepartmentDialog::MoveIn() {
    std::vector<std::size_t> rows;
    for (const QListWidgetItem* item : others_->selectedItems()) {
        rows.push_back(static_cast<std::size_t>(others_->row(item)));
    }
    // Qt may give the selected items in another order than they stand in the list; picking row 4
    // and then row 1 should still pass 1, 4 to the logic.
    std::sort(rows.begin(), rows.end());
    logic_.Add(rows);
    Fill();
}

void AddByDepartmentDialog::MoveOut() {
    std::vector<std::size_t> rows;
    for (const QListWidgetItem* item : inGroup_->selectedItems()) {
        rows.push_back(static_cast<std::size_t>(inGroup_->row(item)));
    }
    logic_.Remove(rows);
    Fill();
}

bool ShowAddByDepartmentDialog(QWidget* parent, const ConsoleSession& session,
                               std::string_view groupName,
                               std::vector<std::shared_ptr<TCrvAdObject>>& members) {
    // The dialog takes its own copy of members, so moves made before a cancel do not reach the
    // caller's list.
    AddByDepartmentDialog dialog(session, groupName, members, parent);
    if (dialog.exec() != QDialog::Accepted) {
        return false;
    }
    members = dialog.Logic().Members();
    return true;
}

// ---- Actions

namespace {

// An edit the lost connection closed waits in the shell for the next
// sign-in to the same server with the same account.
void KeepForNextSignIn(ActionHost& host, GroupActions& actions) {
    // Without a kept edit the shell's slot is left as it is; with one, whatever it held is
    // replaced. The server and the account are stored beside the edit, so it can be matched at the
    // next sign-in.
    if (auto kept = actions.TakeKeptEdit()) {
        host.Shell().keptEdit = KeptEdit{.peer = host.Client().Peer(),
                                         .account = host.Shell().signedInName,
                                         .edit = std::move(*kept)};
    }
}

// What every run of the groups' actions works with, made in order.
struct GroupActionKit {
    explicit GroupActionKit(ActionHost& host, bool resumed = false)
        : requests(host.Client()),
          wait(host.Window(), host.Client().Session()),
          prompts(host.Window(), host.Client().Session(), resumed),
          actions(host.Client().Session(), requests, wait, prompts) {}

    // The order of these members matters: actions is built from the three above it, so it must
    // come last. Being destroyed in reverse order, it also goes first.
    ConsoleRequests requests;
    QtWaitDialog wait;
    QtGroupPrompts prompts;
    GroupActions actions;
};

}  // namespace

void ResumeGroupEdit(ActionHost& host, KeptGroupEdit edit) {
    // The true marks the editor as holding unsaved changes, so OK sends the edit even when nothing
    // more was typed.
    GroupActionKit kit(host, true);
    kit.actions.Resume(std::move(edit));
    // The connection may be lost again while the edit is open, and the edit is then kept once
    // more.
    KeepForNextSignIn(host, kit.actions);
    host.RefreshStatus();
}

void RunGroupAction(ActionHost& host, MainAction action) {
    GroupActionKit kit(host);
    GroupActions& actions = kit.actions;
    const std::vector<std::string> selected = host.SelectedIds(ConsoleView::Groups);
    // Editing and duplicating take only the first selected group, or an empty id when nothing is
    // selected; deleting and synchronizing take the whole selection.
    const std::string first = selected.empty() ? std::string() : selected.front();
    switch (action) {
        case MainAction::acGroupNew:
            actions.Add();
            break;
        case MainAction::acGroupEdit:
            actions.Edit(first);
            // Only an edit can leave something kept, since EditGroup does not keep a group that
            // was being added.
            KeepForNextSignIn(host, actions);
            break;
        case MainAction::acGroupDuplicate:
            actions.Duplicate(first);
            break;
        case MainAction::acGroupDelete:
            actions.Delete(selected);
            break;
        case MainAction::acGroupSynchronize:
            actions.Synchronize(selected);
            break;
        default:
            // An action that is not one of the groups' leaves the status unrefreshed.
            return;
    }
    host.RefreshStatus();
}

}  // namespace cv
