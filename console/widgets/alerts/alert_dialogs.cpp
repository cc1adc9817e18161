/*
 * Shows one notification in a two-page dialog and runs the add, edit and delete actions of the
 * notifications view. The dialog keeps its state in logic_: a control's handler writes the user's
 * change there, and Sync then sets visibility, enabling and radio checks from it. The flag
 * loading_ is shared by those handlers and is set while code changes the controls, so that such
 * changes are not taken for the user's. Nothing reaches the caller's alert or recent list until
 * the dialog is accepted and Save runs. RunAlertAction wires the actions to these dialogs and
 * afterwards writes the options, which hold the recent recipients.
 */
#include "console/widgets/alerts/alert_dialogs.h"
#include "console/client/console_requests.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "console/client/console_client.h"
#include "console/client/console_session.h"
#include "console/models/alerts/alert_actions.h"
#include "console/models/alerts/alerts_view_model.h"
#include "console/models/databases/database_actions.h"
#include "console/models/shell/action_rules.h"
#include "console/models/shell/program_options.h"
#include "console/widgets/alerts/entry_pickers.h"
#include "console/widgets/common/action_host.h"
#include "console/widgets/common/edit_conflict_box.h"
#include "console/widgets/common/edit_guard.h"
#include "console/widgets/common/help_keyword.h"
#include "console/widgets/common/icons.h"
#include "console/widgets/common/property_grid.h"
#include "console/widgets/common/qt_texts.h"
#include "console/widgets/common/select_users_dialog.h"
#include "console/widgets/common/wait_dialog_qt.h"
#include "console/widgets/databases/database_dialogs.h"

namespace cv {
namespace {

// One icon serves all event types in the drop-down; it does not vary with the type.
constexpr int kAlertImage = 102;

// Turns the questions the alert actions ask into modal Qt boxes over parent_. It owns nothing it
// is given, so the session, the recent list and the database actions must outlive it.
class QtAlertPrompts final : public AlertActionPrompts {
  public:
    QtAlertPrompts(QWidget* parent, const ConsoleSession& session, std::vector<std::string>& recent,
                   DatabaseActions& fetch)
        : parent_(parent), session_(session), recent_(recent), fetch_(fetch) {}
    // Returns true on OK, with alert and the recent list already updated. On Cancel it returns
    // false and both are as they were.
    bool EditAlert(TCRVAlertObject& alert, bool adding) override {
        return ShowAlertPropertiesDialog(parent_, session_, alert, adding, recent_, &fetch_);
    }
    // No is the default button, so Enter on the freshly opened box keeps the alert. Closing the
    // box without an answer also counts as No, since just Yes compares equal.
    bool ConfirmDelete() override {
        return QMessageBox::warning(parent_, Tr("AppTitle"), Tr("alDeleteConfirm"),
                                    QMessageBox::Yes | QMessageBox::No,
                                    QMessageBox::No) == QMessageBox::Yes;
    }
    void Warn(std::string_view text) override {
        QMessageBox::warning(parent_, Tr("AppTitle"), QStr(text));
    }
    void Inform(std::string_view text) override {
        QMessageBox::information(parent_, Tr("AppTitle"), QStr(text));
    }
    ConflictAnswer AnswerConflict(const EditConflict& conflict) override {
        return AskEditConflict(parent_, conflict);
    }

  private:
    QWidget* parent_;
    const ConsoleSession& session_;
    // A reference to the list itself, not a copy: what the dialog saves here is what the owner of
    // the list sees afterwards.
    std::vector<std::string>& recent_;
    DatabaseActions& fetch_;
};

// The list belongs to its parent. Its object name is how style sheets and lookups find it, so the
// names passed by AdvancedPage must stay distinct within the dialog.
QTreeWidget* ScopeList(const QStringList& headers, const char* name, QWidget* parent) {
    auto* list = new QTreeWidget(parent);
    list->setObjectName(QString::fromLatin1(name));
    list->setRootIsDecorated(false);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setHeaderLabels(headers);
    list->setSortingEnabled(true);
    list->sortByColumn(0, Qt::AscendingOrder);
    return list;
}

// Rebuilds the list from rows while its signals are blocked, so losing the old selection does not
// run Sync for each step. The caller has to call Sync itself afterwards, or the Remove buttons
// would still reflect the selection that is gone.
void FillScope(QTreeWidget* list, const std::vector<ListRow>& rows) {
    const QSignalBlocker quiet(list);
    // Sorting is off while the cells are written; otherwise text set in the sort column could move
    // items during the fill. Turning it on again below sorts the finished list once.
    list->setSortingEnabled(false);
    list->clear();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        auto* item = new QTreeWidgetItem(list);
        for (std::size_t c = 0; c < rows[i].cells.size(); ++c) {
            item->setText(static_cast<int>(c), QStr(rows[i].cells[c]));
        }
        // A negative image number means the row has no icon.
        if (rows[i].image >= 0) {
            item->setIcon(0, ConsoleIcon(rows[i].image));
        }
        // The item carries both its id and its index in rows, because sorting breaks the link
        // between place on screen and place in the model. If rows 0, 1, 2 are named C, A, B, the
        // top item shows A and still holds index 1. RemoveSelected reads both values back.
        item->setData(0, Qt::UserRole, QStr(rows[i].id));
        item->setData(0, Qt::UserRole + 1, static_cast<int>(i));
    }
    list->setSortingEnabled(true);
}

// A list with its Add... and Remove buttons beside it.
QWidget* ListWithButtons(QTreeWidget* list, QPushButton*& add, QPushButton*& remove,
                         const char* addName, const char* removeName, QWidget* parent) {
    auto* panel = new QWidget(parent);
    auto* row = new QHBoxLayout(panel);
    row->setContentsMargins(0, 0, 0, 0);
    // The layout moves the list from its first parent into the panel. Hiding the panel therefore
    // hides the list and its two buttons together, which Sync uses for entries and databases.
    row->addWidget(list, 1);
    auto* buttons = new QVBoxLayout;
    // The buttons go out through the reference parameters, so a caller can connect them just after
    // this function has returned.
    add = new QPushButton(Tr("alAddMore"), panel);
    add->setObjectName(QString::fromLatin1(addName));
    remove = new QPushButton(Tr("alRemove"), panel);
    remove->setObjectName(QString::fromLatin1(removeName));
    buttons->addWidget(add);
    buttons->addWidget(remove);
    buttons->addStretch(1);
    row->addLayout(buttons);
    return panel;
}

}  // namespace

// Builds the controls first, then loads them from logic_, and calls Sync last. The recent list
// comes in by value and moves into logic_, so edits in the dialog do not touch the caller's list.
// The session is held by reference and fetch as a plain pointer that may be null; both must
// outlive the dialog.
AlertPropsDialog::AlertPropsDialog(const ConsoleSession& session, const TCRVAlertObject& alert,
                                   bool adding, std::vector<std::string> recent,
                                   DatabaseActions* fetch, QWidget* parent)
    : QDialog(parent), session_(session), logic_(session, alert, std::move(recent)), fetch_(fetch) {
    setObjectName(QStringLiteral("frmAlertProps"));
    SetHelpKeyword(this, QStringLiteral("notifications"));
    setWindowTitle(Tr(adding ? "alNew" : "alEdit"));
    resize(640, 560);
    // Set before the pages exist, so that loading values into the controls below is not treated as
    // input. Without it, selecting the alert's event would run EventChanged and call SetEvent on
    // an alert that was merely being displayed.
    loading_ = true;
    auto* layout = new QVBoxLayout(this);
    pages_ = new QTabWidget(this);
    pages_->addTab(GeneralPage(), Tr("alTabGeneral"));
    pages_->addTab(AdvancedPage(), Tr("alTabAdvanced"));
    layout->addWidget(pages_, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    ok_ = buttons->button(QDialogButtonBox::Ok);
    ok_->setObjectName(QStringLiteral("btOK"));
    ok_->setText(Tr("OK"));
    ok_->setDefault(true);
    buttons->button(QDialogButtonBox::Cancel)->setText(Tr("Cancel"));
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    event_->setCurrentIndex(logic_.Event());
    // The notes handler has no loading_ check, so this call writes the text, as the editor now
    // holds it, straight back into logic_.notes.
    notes_->setPlainText(QStr(logic_.notes));
    recipient_->setEditText(QStr(logic_.recipientText));
    // Runs with loading_ set and leaves it set, because RefillScopes restores the value it found.
    RefillScopes();
    // The flag must drop before Sync, which returns at once while it is set and would leave the
    // buttons and groups in their initial state.
    loading_ = false;
    Sync();
    // Escape and the title bar's close ask before dropping changes.
    new EditWatch(*this);
}

// Fills the combo boxes before connecting any signal, since adding the first item to a combo can
// already change its current index and text. The constructor replaces those values with the
// alert's own.
QWidget* AlertPropsDialog::GeneralPage() {
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(new QLabel(Tr("alEventLabel"), page));
    event_ = new QComboBox(page);
    event_->setObjectName(QStringLiteral("cbEventType"));
    // The item's index is the event type itself: the constructor selects by logic_.Event() and
    // EventChanged hands the index to SetEvent. Sorting, skipping or inserting items here would
    // break that match.
    for (int type = 0; type < kAlertEventCount; ++type) {
        event_->addItem(ConsoleIcon(kAlertImage), QStr(AlertCaption(type)));
    }
    layout->addWidget(event_);
    layout->addWidget(new QLabel(Tr("alNotes"), page));
    notes_ = new QPlainTextEdit(page);
    // Tab moves on to the next control, as from every other field.
    notes_->setTabChangesFocus(true);
    notes_->setObjectName(QStringLiteral("reNotes"));
    layout->addWidget(notes_, 1);
    layout->addWidget(new QLabel(Tr("alRecipients"), page));
    auto* entry = new QHBoxLayout;
    recipient_ = new QComboBox(page);
    recipient_->setObjectName(QStringLiteral("cbRecipient"));
    recipient_->setEditable(true);
    // Enter in the field must not add the typed text to the drop-down, whose items come from
    // logic_.RecentList() alone.
    recipient_->setInsertPolicy(QComboBox::NoInsert);
    for (const std::string& address : logic_.RecentList()) {
        recipient_->addItem(QStr(address));
    }
    entry->addWidget(recipient_, 1);
    add_ = new QPushButton(Tr("alAdd"), page);
    add_->setObjectName(QStringLiteral("btnAdd"));
    replace_ = new QPushButton(Tr("alReplace"), page);
    replace_->setObjectName(QStringLiteral("btnReplace"));
    delete_ = new QPushButton(Tr("alDelete"), page);
    delete_->setObjectName(QStringLiteral("btnDelete"));
    entry->addWidget(add_);
    entry->addWidget(replace_);
    entry->addWidget(delete_);
    layout->addLayout(entry);
    recipients_ = new QListWidget(page);
    recipients_->setObjectName(QStringLiteral("lbRecipients"));
    layout->addWidget(recipients_, 1);

    connect(event_, &QComboBox::currentIndexChanged, this,
            [this](int index) { EventChanged(index); });
    connect(notes_, &QPlainTextEdit::textChanged, this,
            [this] { logic_.notes = StdStr(notes_->toPlainText()); });
    // Typing and choosing from the drop-down both arrive here as a change of the edit text. Sync
    // follows because the state of Add and Replace is asked from the logic anew after each change.
    connect(recipient_, &QComboBox::editTextChanged, this, [this](const QString& text) {
        if (!loading_) {
            logic_.recipientText = StdStr(text);
            Sync();
        }
    });
    // Clearing and refilling the list also moves the current row, down to -1 when it is empty. The
    // loading_ check keeps those moves away from the selection held in the logic.
    connect(recipients_, &QListWidget::currentRowChanged, this, [this](int row) {
        if (!loading_) {
            logic_.SelectRecipient(row);
            Sync();
        }
    });
    // The three recipient buttons work alike: the logic changes its own list using the text and
    // row it already holds, then RecipientsChanged redraws the controls from it.
    connect(add_, &QPushButton::clicked, this, [this] {
        logic_.AddRecipient();
        RecipientsChanged();
    });
    connect(replace_, &QPushButton::clicked, this, [this] {
        logic_.ReplaceRecipient();
        RecipientsChanged();
    });
    connect(delete_, &QPushButton::clicked, this, [this] {
        logic_.DeleteRecipient();
        RecipientsChanged();
    });
    return page;
}

// Creates every group, whatever the event type; Sync decides later which of them are seen.
// Creating them all once lets a change of event switch groups without rebuilding the page.
QWidget* AlertPropsDialog::AdvancedPage() {
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    noSettings_ = new QLabel(Tr("alNoSettings"), page);
    noSettings_->setObjectName(QStringLiteral("lblNoSettings"));
    noSettings_->setWordWrap(true);
    noSettings_->setAlignment(Qt::AlignCenter);
    layout->addWidget(noSettings_);

    users_ = new QGroupBox(Tr("alUsersGroup"), page);
    users_->setObjectName(QStringLiteral("grUsers"));
    auto* usersLayout = new QVBoxLayout(users_);
    rbAllUsers_ = new QRadioButton(Tr("alAllUsers"), users_);
    rbAllUsers_->setObjectName(QStringLiteral("rbAllUsers"));
    rbSelectedUsers_ = new QRadioButton(Tr("alSelectedUsers"), users_);
    rbSelectedUsers_->setObjectName(QStringLiteral("rbSelectedUsers"));
    usersLayout->addWidget(rbAllUsers_);
    usersLayout->addWidget(rbSelectedUsers_);
    userList_ = ScopeList({Tr("colName"), Tr("colType"), Tr("colDescription")}, "vtUsers", users_);
    // This call also sets addUser_ and removeUser_, which are null until then, so the connections
    // further down have to stay below it.
    usersLayout->addWidget(
        ListWithButtons(userList_, addUser_, removeUser_, "acAddUser", "acRemoveUser", users_));
    layout->addWidget(users_, 1);

    objects_ = new QGroupBox(Tr("alObjects"), page);
    objects_->setObjectName(QStringLiteral("grFiles"));
    auto* objectsLayout = new QVBoxLayout(objects_);
    auto* radios = new QHBoxLayout;
    // These three radios exclude one another because they share objects_ as parent. The pair for
    // users sits in users_ and so forms a separate choice; moving radios to a common parent would
    // merge the two.
    rbAllFiles_ = new QRadioButton(Tr("alAllDatabases"), objects_);
    rbAllFiles_->setObjectName(QStringLiteral("rbAllFiles"));
    rbEntries_ = new QRadioButton(Tr("alSelectedEntries"), objects_);
    rbEntries_->setObjectName(QStringLiteral("rbSelectedEntries"));
    rbDatabases_ = new QRadioButton(Tr("alSelectedDatabases"), objects_);
    rbDatabases_->setObjectName(QStringLiteral("rbSelectedFiles"));
    radios->addWidget(rbAllFiles_);
    radios->addWidget(rbEntries_);
    radios->addWidget(rbDatabases_);
    radios->addStretch(1);
    objectsLayout->addLayout(radios);
    entryList_ = ScopeList({Tr("colName"), Tr("alColDatabase")}, "vtPasswords", objects_);
    entriesPanel_ = ListWithButtons(entryList_, addEntry_, removeEntry_, "acAddEntry",
                                    "acRemoveEntry", objects_);
    entriesPanel_->setObjectName(QStringLiteral("pnlEntries"));
    databaseList_ = ScopeList({Tr("colName")}, "vtDatabases", objects_);
    databasesPanel_ = ListWithButtons(databaseList_, addDatabase_, removeDatabase_, "acAddDatabase",
                                      "acRemoveDatabase", objects_);
    databasesPanel_->setObjectName(QStringLiteral("pnlDatabases"));
    // Both panels take the same place in the layout. Sync shows one and hides the other, so the
    // visible one gets all the room.
    objectsLayout->addWidget(entriesPanel_, 1);
    objectsLayout->addWidget(databasesPanel_, 1);
    layout->addWidget(objects_, 1);

    params_ = new QGroupBox(Tr("alParameters"), page);
    params_->setObjectName(QStringLiteral("grParams"));
    auto* paramsLayout = new QVBoxLayout(params_);
    // The grid is built on the parameters inside logic_, which is why EventChanged tells its model
    // to reload after the event has changed.
    grid_ = new PropertyGrid(logic_.Params(), params_);
    // Room for the header and the one parameter row, with a little to spare.
    const int rowHeight = grid_->fontMetrics().height() + 10;
    // With a font height of 16 and a header hint of 24, a row counts as 26 and the grid is fixed
    // at 24 + 2 * 26 = 76 pixels.
    grid_->setFixedHeight(grid_->header()->sizeHint().height() + rowHeight * 2);
    paramsLayout->addWidget(grid_);
    layout->addWidget(params_);
    layout->addStretch(0);

    // Switching radios emits toggled twice, once for the one going off and once for the one going
    // on. Acting on the latter alone updates the logic once per choice, and loading_ screens out
    // the checks Sync makes itself.
    for (QRadioButton* radio : {rbAllUsers_, rbSelectedUsers_}) {
        connect(radio, &QRadioButton::toggled, this, [this](bool on) {
            if (on && !loading_) {
                logic_.SetSelectedUsers(rbSelectedUsers_->isChecked());
                Sync();
            }
        });
    }
    for (QRadioButton* radio : {rbAllFiles_, rbEntries_, rbDatabases_}) {
        connect(radio, &QRadioButton::toggled, this, [this](bool on) {
            if (on && !loading_) {
                // Entries are tested first, then databases; with neither checked the choice is all
                // databases.
                logic_.SetObjects(
                    rbEntries_->isChecked()     ? AlertPropsLogic::Objects::SelectedEntries
                    : rbDatabases_->isChecked() ? AlertPropsLogic::Objects::SelectedDatabases
                                                : AlertPropsLogic::Objects::AllDatabases);
                Sync();
            }
        });
    }
    connect(addUser_, &QPushButton::clicked, this, [this] { AddUsers(); });
    connect(addDatabase_, &QPushButton::clicked, this, [this] { AddDatabases(); });
    connect(addEntry_, &QPushButton::clicked, this, [this] { AddEntries(); });
    connect(removeUser_, &QPushButton::clicked, this, [this] { RemoveSelected(userList_); });
    connect(removeDatabase_, &QPushButton::clicked, this,
            [this] { RemoveSelected(databaseList_); });
    connect(removeEntry_, &QPushButton::clicked, this, [this] { RemoveSelected(entryList_); });
    // Selecting rows changes no data, but the Remove buttons depend on the selection, so Sync has
    // to run.
    for (QTreeWidget* list : {userList_, databaseList_, entryList_}) {
        connect(list, &QTreeWidget::itemSelectionChanged, this, [this] { Sync(); });
    }
    return page;
}

// The index is negative when the combo has no current item, which is no event type. The order
// matters: the logic takes the new event first, the grid reloads from it, and Sync then shows the
// groups that belong to it.
void AlertPropsDialog::EventChanged(int index) {
    if (loading_ || index < 0) {
        return;
    }
    logic_.SetEvent(index);
    grid_->Model()->Reload();
    Sync();
}

// Redraws the recipient list and the drop-down after the logic has changed them. Without loading_,
// emptying the controls would overwrite the selected row and the recipient text in the logic
// before they were read back.
void AlertPropsDialog::RecipientsChanged() {
    loading_ = true;
    recipients_->clear();
    for (const std::string& address : logic_.Recipients()) {
        recipients_->addItem(QStr(address));
    }
    recipients_->setCurrentRow(logic_.SelectedRecipient());
    // The drop-down list gains what was added, at its top.
    const QString typed = recipient_->currentText();
    // Clearing an editable combo also blanks its edit text, and refilling may put the first
    // address there. The typed text is therefore taken beforehand and set again after the loop.
    recipient_->clear();
    for (const std::string& address : logic_.RecentList()) {
        recipient_->addItem(QStr(address));
    }
    recipient_->setEditText(typed);
    loading_ = false;
    Sync();
}

// Rebuilds the three scope lists and the recipients from the logic, discarding any selection in
// the scope lists. It does not call Sync, so a caller outside the constructor must do so next.
void AlertPropsDialog::RefillScopes() {
    FillScope(userList_, logic_.UserRows());
    FillScope(databaseList_, logic_.DatabaseRows());
    FillScope(entryList_, logic_.EntryRows());
    // Called from the constructor the flag is true and stays true; called after a picker it goes
    // from false to true and back. Simply clearing it at the end would end the constructor's
    // loading too early.
    const bool wasLoading = loading_;
    loading_ = true;
    recipients_->clear();
    for (const std::string& address : logic_.Recipients()) {
        recipients_->addItem(QStr(address));
    }
    recipients_->setCurrentRow(logic_.SelectedRecipient());
    loading_ = wasLoading;
}

// A cancelled picker changes nothing. After OK the order is logic, lists, Sync, because Sync looks
// at the selection in the refilled lists.
void AlertPropsDialog::AddUsers() {
    std::vector<std::shared_ptr<TCrvAdObject>> picked;
    if (ShowSelectUsersDialog(this, session_, picked, TSelectMode::smAll)) {
        logic_.AddUsers(picked);
        RefillScopes();
        Sync();
    }
}

void AlertPropsDialog::AddDatabases() {
    std::vector<std::string> ids;
    if (ShowSelectDatabaseDialog(this, session_, ids)) {
        logic_.AddDatabases(ids);
        RefillScopes();
        Sync();
    }
}

// The entries are collected in a temporary container and handed to the logic after OK. A null
// fetch_ is passed on as it is; the picker then makes do with entry trees the session already has.
void AlertPropsDialog::AddEntries() {
    TCRVAlertEntries picked(nullptr);
    if (ShowSelectEntriesDialog(this, session_, fetch_, picked)) {
        logic_.AddEntries(picked);
        RefillScopes();
        Sync();
    }
}

// Collects ids and positions before anything is removed, because RefillScopes deletes the items
// they are read from. Positions are indexes into the rows of the last fill and follow the order of
// selectedItems(), which need not be ascending.
void AlertPropsDialog::RemoveSelected(QTreeWidget* list) {
    std::vector<std::string> ids;
    std::vector<std::size_t> positions;
    for (const QTreeWidgetItem* item : list->selectedItems()) {
        ids.push_back(StdStr(item->data(0, Qt::UserRole).toString()));
        positions.push_back(static_cast<std::size_t>(item->data(0, Qt::UserRole + 1).toInt()));
    }
    // Users and databases are removed by id, entries by position. The last branch takes any list
    // that is not one of the first two, so a fourth list would need its own branch.
    if (list == userList_) {
        logic_.RemoveUsers(ids);
    } else if (list == databaseList_) {
        logic_.RemoveDatabases(ids);
    } else {
        logic_.RemoveEntries(positions);
    }
    RefillScopes();
    Sync();
}

// Brings the controls in line with the logic and changes nothing in the logic. Setting loading_
// here keeps the radio checks below from calling back into SetObjects or SetSelectedUsers, and
// turns a nested Sync into a plain return.
void AlertPropsDialog::Sync() {
    if (loading_) {
        return;
    }
    loading_ = true;
    users_->setVisible(logic_.UsersShown());
    objects_->setVisible(logic_.ObjectsShown());
    params_->setVisible(logic_.ParamsShown());
    noSettings_->setVisible(logic_.NoSettingsShown());

    (logic_.SelectedUsers() ? rbSelectedUsers_ : rbAllUsers_)->setChecked(true);
    userList_->setEnabled(logic_.SelectedUsers());
    addUser_->setEnabled(logic_.CanAddUsers());
    // A disabled list keeps its selection, so the selection alone does not decide: the logic must
    // also allow changes to the users.
    removeUser_->setEnabled(logic_.CanAddUsers() && !userList_->selectedItems().isEmpty());

    rbEntries_->setEnabled(logic_.EntriesOffered());
    using Objects = AlertPropsLogic::Objects;
    // Read once, so that the radios, panels and lists below all follow the same choice.
    const Objects choice = logic_.ObjectsChoice();
    (choice == Objects::SelectedEntries     ? rbEntries_
     : choice == Objects::SelectedDatabases ? rbDatabases_
                                            : rbAllFiles_)
        ->setChecked(true);
    entriesPanel_->setVisible(choice == Objects::SelectedEntries);
    // The databases panel also stands in when all databases are chosen, but its list is then
    // disabled. With selected databases the same panel is shown with the list enabled, and with
    // selected entries the other panel replaces it.
    databasesPanel_->setVisible(choice != Objects::SelectedEntries);
    entryList_->setEnabled(choice == Objects::SelectedEntries);
    databaseList_->setEnabled(choice == Objects::SelectedDatabases);
    addEntry_->setEnabled(logic_.CanAddEntries());
    removeEntry_->setEnabled(logic_.CanAddEntries() && !entryList_->selectedItems().isEmpty());
    addDatabase_->setEnabled(logic_.CanAddDatabases());
    removeDatabase_->setEnabled(logic_.CanAddDatabases() &&
                                !databaseList_->selectedItems().isEmpty());

    add_->setEnabled(logic_.CanAddRecipient());
    replace_->setEnabled(logic_.CanReplaceRecipient());
    delete_->setEnabled(logic_.CanDeleteRecipient());
    // OK follows the logic after each change that ends in Sync, so an alert the logic does not
    // accept cannot be confirmed.
    ok_->setEnabled(logic_.CanConfirm());
    loading_ = false;
}

// The dialog gets the alert as const and a copy of recent, so cancelling needs no undo.
bool ShowAlertPropertiesDialog(QWidget* parent, const ConsoleSession& session,
                               TCRVAlertObject& alert, bool adding,
                               std::vector<std::string>& recent, DatabaseActions* fetch) {
    AlertPropsDialog dialog(session, alert, adding, recent, fetch, parent);
    if (dialog.exec() != QDialog::Accepted) {
        return false;
    }
    // The dialog object is still alive after exec returns, so its logic can be read here. This is
    // the one place where the result is written to alert and recent.
    dialog.Logic().Save(alert, recent);
    return true;
}

// Builds the helpers for a single action on the stack. Their order matters: prompts refers to
// databases and actions is given prompts, so each must be made after what it uses and is destroyed
// before it.
void RunAlertAction(ActionHost& host, MainAction action) {
    QWidget* parent = host.Window();
    ConsoleClient& client = host.Client();
    ConsoleSession& session = client.Session();
    ConsoleRequests requests(client);
    QtWaitDialog wait(parent, session);
    QtDatabasePrompts databasePrompts(parent);
    DatabaseActions databases(session, requests, wait, databasePrompts);
    // The prompts work directly on recentEmails inside the host's options, so recipients saved by
    // the dialog are part of what SaveOptions writes below.
    QtAlertPrompts prompts(parent, session, host.Options().recentEmails, databases);
    AlertActions actions(session, requests, wait, prompts);
    const std::vector<std::string> selected = host.SelectedIds(ConsoleView::Alerts);
    switch (action) {
        case MainAction::acAlertAdd:
            actions.Add();
            break;
        case MainAction::acAlertEdit:
            // Edits the first of the selected alerts: with ids a and b selected, a is opened. With
            // no selection nothing is edited, though the options are still saved and the status
            // refreshed.
            if (!selected.empty()) {
                actions.Edit(selected.front());
            }
            break;
        case MainAction::acAlertDelete:
            actions.Delete(selected);
            break;
        // An action that is not one of the three leaves without saving or refreshing.
        default:
            return;
    }
    // A settings file that cannot be written costs only the recipients.
    try {
        host.SaveOptions();
    } catch (const std::exception&) {
    }
    // Reached even when saving threw a standard exception, as that is caught above. An exception
    // from the action itself is not caught here and skips both saving and refreshing.
    host.RefreshStatus();
}

}  // namespace cv
