/*
 * Shows and edits the properties of one or several users and runs the user actions of the main
 * window. UserPropsDialog holds the widgets, while UserPropsLogic holds the values and rules: a
 * user's input goes to the logic at once, and UpdateControls then reads back what is enabled and
 * checked. RunUserAction builds a UserActionKit, whose UserActions calls back through
 * QtUserPrompts to open the dialogs. An edit cut off by a lost connection is stored, parked in the
 * shell by KeepForNextSignIn, and opened again through ResumeUserEdit.
 */
#include "console/widgets/users/user_dialogs.h"
#include "console/client/console_requests.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "console/client/console_client.h"
#include "console/client/console_session.h"
#include "console/models/common/console_lookups.h"
#include "console/models/shell/action_rules.h"
#include "console/models/shell/console_shell.h"
#include "console/widgets/common/action_host.h"
#include "console/widgets/common/edit_conflict_box.h"
#include "console/widgets/common/help_keyword.h"
#include "console/widgets/common/icons.h"
#include "console/widgets/common/password_edit.h"
#include "console/widgets/common/qt_texts.h"
#include "console/widgets/common/select_users_dialog.h"
#include "console/widgets/common/text_fit.h"
#include "console/widgets/common/wait_dialog_qt.h"

namespace cv {
namespace {

using Field = UserPropsLogic::Field;
using Box = UserPropsLogic::Box;
using Auth = UserPropsLogic::Auth;

constexpr int kUserImage = 61;
constexpr int kGroupImage = 103;

// Turns a sign-in kind into its place in auth_, for storing the radio buttons and finding them
// again.
std::size_t At(Auth auth) {
    return static_cast<std::size_t>(auth);
}

}  // namespace

UserPropsDialog::UserPropsDialog(const ConsoleSession& session, UserPropsLogic& logic,
                                 QWidget* parent)
    : QDialog(parent), session_(session), logic_(logic) {
    // The pages fire selection and text signals while they are built; the
    // controls those reach may not exist yet, so they wait for the last page.
    updating_ = true;
    setObjectName(QStringLiteral("frmUserProps"));
    SetHelpKeyword(this, QStringLiteral("users"));
    setWindowTitle(QStr(logic_.Caption()));
    auto* rows = new QVBoxLayout(this);
    auto* head = new QHBoxLayout;
    auto* icon = new QLabel(this);
    icon->setPixmap(ConsoleIcon(kUserImage).pixmap(32, 32));
    head->addWidget(icon);
    header_ = new QLabel(this);
    header_->setObjectName(QStringLiteral("lblName"));
    QFont bold = header_->font();
    bold.setBold(true);
    header_->setFont(bold);
    head->addWidget(header_, 1);
    rows->addLayout(head);

    pages_ = new QTabWidget(this);
    pages_->setObjectName(QStringLiteral("PageControl1"));
    pages_->addTab(GeneralPage(), Tr("upGeneral"));
    const int account = pages_->addTab(AccountPage(), Tr("upAccount"));
    // Built even when it gets no tab, because UpdateControls walks through roles_ without a null
    // check. A page without a tab is a bare child of the dialog and would be drawn over the other
    // controls, so it is hidden.
    rolesPage_ = RolesPage();
    if (logic_.RolesPageVisible()) {
        pages_->addTab(rolesPage_, Tr("upRoles"));
    } else {
        rolesPage_->hide();
    }
    // Without these pages their entries in edits_ and the group button are never set, which is why
    // UpdateControls tests both for null.
    if (logic_.SinglePagesVisible()) {
        pages_->addTab(GroupsPage(), Tr("upMemberOf"));
        pages_->addTab(DirectoryPage(), Tr("upDirectory"));
        pages_->addTab(AzurePage(), Tr("upAzure"));
        pages_->addTab(OidcPage(), Tr("upOidc"));
    }
    pages_->addTab(AdvancedPage(), Tr("upAdvanced"));
    pages_->setCurrentIndex(account);
    ShowTabsWhole(*pages_);
    rows->addWidget(pages_, 1);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    ok_ = buttons->button(QDialogButtonBox::Ok);
    ok_->setObjectName(QStringLiteral("btOK"));
    ok_->setText(Tr("OK"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("btCancel"));
    buttons->button(QDialogButtonBox::Cancel)->setText(Tr("Cancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &UserPropsDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    rows->addWidget(buttons);
    // Has to be cleared before the call below, which returns at once while the flag is set.
    updating_ = false;
    UpdateControls();
    // A new account starts with its name, on the page shown: what the
    // administrator types at once goes there, not to the tab strip.
    if (logic_.Adding()) {
        Edit(Field::Login)->setFocus();
    }
    SizeToContent(*this, {640, 520});
    guard_.Take(*this);
}

// Called by EditUsers after the dialog has closed without OK. If the guard says the edit is to be
// kept, the input is stored just as accept() would store it, so that it can be opened again;
// otherwise nothing is stored and the input is lost with the dialog.
bool UserPropsDialog::KeepsLostEdit(std::string_view objectName) {
    if (!guard_.KeepsLostEdit(*this, session_, objectName)) {
        return false;
    }
    logic_.Store();
    password_->Wipe();
    return true;
}

// The guard sees the key first. If it holds the dialog open the key goes no further; otherwise
// QDialog acts on it, closing on Escape and pressing the default button on Enter.
void UserPropsDialog::keyPressEvent(QKeyEvent* event) {
    if (!guard_.KeepsOpenOnKey(*this, *event)) {
        QDialog::keyPressEvent(event);
    }
}

// When the guard keeps the dialog open the base class is not called, as QDialog would go on to
// reject.
void UserPropsDialog::closeEvent(QCloseEvent* event) {
    if (!guard_.KeepsOpenOnClose(*this, *event)) {
        QDialog::closeEvent(event);
    }
}

// Makes a line edit tied to one field of the logic. The text is set before the signal is
// connected, and textEdited reports the user's typing alone, so filling the edit never counts as a
// change. The edit is also entered in edits_, through which UpdateControls enables or disables it;
// its text is not written again there.
QLineEdit* UserPropsDialog::AddEdit(Field field, const char* name) {
    auto* edit = new QLineEdit(this);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setText(QStr(logic_.Text(field)));
    connect(edit, &QLineEdit::textEdited, this, [this, field](const QString& text) {
        logic_.SetText(field, StdStr(text));
        UpdateControls();
    });
    edits_[static_cast<std::size_t>(field)] = edit;
    return edit;
}

QCheckBox* UserPropsDialog::AddBox(Box box, const char* name, const char* caption) {
    auto* check = new QCheckBox(Tr(caption), this);
    check->setObjectName(QString::fromLatin1(name));
    const auto value = logic_.GetBox(box);
    // No value means the accounts edited differ, and the box starts partly checked. Its first
    // click then goes from partly checked to checked, so SetBox receives true; from there on it
    // switches between the two plain states.
    check->setTristate(!value.has_value());
    check->setCheckState(!value ? Qt::PartiallyChecked : *value ? Qt::Checked : Qt::Unchecked);
    connect(check, &QCheckBox::clicked, this, [this, check, box] {
        // Once touched, a mixed box is one value for every account.
        check->setTristate(false);
        logic_.SetBox(box, check->isChecked());
        UpdateControls();
    });
    // UpdateControls uses the entries of boxes_ without a null check, so a new Box value needs its
    // AddBox call on a page that is built in every case.
    boxes_[static_cast<std::size_t>(box)] = check;
    return check;
}

QWidget* UserPropsDialog::GeneralPage() {
    auto* page = new QWidget(this);
    auto* form = new QFormLayout(page);
    form->addRow(Tr("upFullName"), AddEdit(Field::FullName, "edClientName"));
    form->addRow(Tr("upEmail"), AddEdit(Field::Email, "edClientEmail"));
    form->addRow(Tr("upDepartment"), AddEdit(Field::Department, "edtDepartment"));
    form->addRow(Tr("upDescription"), AddEdit(Field::Description, "edtDescription"));
    form->addRow(Tr("upPhone"), AddEdit(Field::Phone, "edClientPhone"));
    return page;
}

QWidget* UserPropsDialog::AccountPage() {
    auto* page = new QWidget(this);
    auto* rows = new QVBoxLayout(page);
    auto* kinds = new QGroupBox(Tr("upAuthentication"), page);
    auto* kindRows = new QVBoxLayout(kinds);
    // Makes the four kinds exclude one another. The group is a child of the dialog and holds no
    // widgets of its own; the buttons belong to the group box.
    auto* group = new QButtonGroup(this);
    const struct {
        Auth auth;
        const char* name;
        const char* caption;
    } radios[] = {{Auth::Windows, "rbWindows", "upAuthWindows"},
                  {Auth::Standard, "rbROZazava", "upAuthStandard"},
                  {Auth::Azure, "rbAzure", "upAuthAzure"},
                  {Auth::Oidc, "rbOidc", "upAuthOidc"}};
    for (const auto& r : radios) {
        auto* radio = new QRadioButton(Tr(r.caption), kinds);
        radio->setObjectName(QString::fromLatin1(r.name));
        group->addButton(radio);
        kindRows->addWidget(radio);
        auth_[At(r.auth)] = radio;
        // The kind is copied into the lambda, as r and the array are gone when the button is
        // clicked. clicked answers to the user alone, so the setChecked in UpdateControls does not
        // come back here.
        connect(radio, &QRadioButton::clicked, this, [this, auth = r.auth] {
            logic_.SetAuth(auth);
            UpdateControls();
        });
    }
    rows->addWidget(kinds);

    auto* form = new QFormLayout;
    auto* login = AddEdit(Field::Login, "edClientLogin");
    // Limits typing to 64 characters and also cuts a longer name that AddEdit has already put in.
    login->setMaxLength(64);
    form->addRow(Tr("upUserName"), login);
    // Made without AddEdit: the password is no Field, is never filled in from the logic, and has
    // its own rules for being enabled. Its focus changes matter too, so the dialog filters its
    // events.
    password_ = new PasswordEdit(page);
    password_->setObjectName(QStringLiteral("edClientPassword"));
    password_->installEventFilter(this);
    connect(password_, &QLineEdit::textEdited, this, [this] {
        logic_.SetPassword(password_->Secret());
        UpdateControls();
    });
    form->addRow(Tr("upPassword"), password_);
    rows->addLayout(form);
    rows->addWidget(AddBox(Box::Disabled, "chkDisabled", "upDisabled"));
    rows->addWidget(
        AddBox(Box::CannotChangePassword, "chkCannotChangePassword", "upCannotChangePassword"));
    rows->addWidget(
        AddBox(Box::MustChangePassword, "chkMustChangePassword", "upMustChangePassword"));

    auto* second = new QGroupBox(Tr("upTwoFactor"), page);
    auto* secondForm = new QFormLayout(second);
    twoFactor_ = new QComboBox(second);
    twoFactor_->setObjectName(QStringLiteral("cbTwoFactorMode"));
    for (const char* mode :
         {"upTfaDefault", "upTfaDeactivated", "upTfaTotp", "upTfaEmail", "upTfaFido2"}) {
        twoFactor_->addItem(Tr(mode));
    }
    // The position in the list is the mode itself, so the order of the texts above must not
    // change: choosing the third, upTfaTotp, sets mode 2. activated fires on the user's choice,
    // not on this call.
    twoFactor_->setCurrentIndex(logic_.TwoFactorMode());
    connect(twoFactor_, &QComboBox::activated, this,
            [this](int index) { logic_.SetTwoFactorMode(index); });
    secondForm->addRow(Tr("upTwoFactorMode"), twoFactor_);
    rows->addWidget(second);
    rows->addStretch(1);
    return page;
}

QWidget* UserPropsDialog::RolesPage() {
    auto* page = new QWidget(this);
    auto* rows = new QVBoxLayout(page);
    auto* box = new QGroupBox(Tr("upServerRoles"), page);
    auto* boxRows = new QVBoxLayout(box);
    // Names and captions run in step, and their position is the role number given to Role and
    // SetRole. A new role needs an entry in both at the same place.
    const char* names[] = {"chkRoleServerAdmin", "chkRoleDBAdmin",    "chkRoleUserAdmin",
                           "chkRoleLogReader",   "chkRoleADOperator", "chkRoleGroupAdmin"};
    const char* captions[] = {"upRoleServerAdmin", "upRoleDBAdmin",    "upRoleUserAdmin",
                              "upRoleLogReader",   "upRoleADOperator", "upRoleGroupAdmin"};
    for (std::size_t i = 0; i < UserPropsLogic::kRoleCount; ++i) {
        auto* check = new QCheckBox(Tr(captions[i]), box);
        check->setObjectName(QString::fromLatin1(names[i]));
        check->setChecked(logic_.Role(i));
        connect(check, &QCheckBox::clicked, this,
                [this, i](bool checked) { logic_.SetRole(i, checked); });
        roles_[i] = check;
        boxRows->addWidget(check);
    }
    rows->addWidget(box);
    rows->addStretch(1);
    return page;
}

QWidget* UserPropsDialog::GroupsPage() {
    auto* page = new QWidget(this);
    auto* rows = new QVBoxLayout(page);
    groups_ = new QTreeWidget(page);
    groups_->setObjectName(QStringLiteral("lvGroups"));
    groups_->setHeaderLabels({Tr("colName"), Tr("colType"), Tr("colDescription")});
    groups_->setRootIsDecorated(false);
    groups_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    groups_->setSortingEnabled(true);
    groups_->sortByColumn(0, Qt::AscendingOrder);
    rows->addWidget(groups_, 1);
    auto* buttons = new QHBoxLayout;
    auto* add = new QPushButton(Tr("upAddGroup"), page);
    add->setObjectName(QStringLiteral("btnAddGroup"));
    deleteGroup_ = new QPushButton(Tr("upDeleteGroup"), page);
    deleteGroup_->setObjectName(QStringLiteral("btnDeleteGroup"));
    buttons->addWidget(add);
    buttons->addWidget(deleteGroup_);
    buttons->addStretch(1);
    rows->addLayout(buttons);
    connect(add, &QPushButton::clicked, this, [this] { AddGroups(); });
    connect(deleteGroup_, &QPushButton::clicked, this, [this] { RemoveGroups(); });
    connect(groups_, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateControls(); });
    // Comes last, as it needs the columns and sorting set above, and its selection reaches the
    // handler connected just before.
    FillGroups();
    return page;
}

// Rebuilds the list from the logic. It has to run after each change of Groups(), because the rows
// carry positions in that vector and would otherwise point at the wrong groups.
void UserPropsDialog::FillGroups() {
    groups_->clear();
    const auto& groups = logic_.Groups();
    for (std::size_t i = 0; i < groups.size(); ++i) {
        auto* item = new QTreeWidgetItem(
            groups_, {QStr(groups[i]->Name()), QStr(GroupTypeToStr(groups[i]->AuthMode())),
                      QStr(groups[i]->Description())});
        item->setIcon(0, ConsoleIcon(kGroupImage));
        // Sorting moves the rows, so each remembers its place in Groups(). With Sales at 0 and
        // Admins at 1 the list shows Admins on top, and that row still carries 1.
        item->setData(0, Qt::UserRole, static_cast<qulonglong>(i));
    }
    // Selects the top row in sorted order, so the delete button has something to work on; an empty
    // list leaves it disabled.
    if (groups_->topLevelItemCount() > 0) {
        groups_->topLevelItem(0)->setSelected(true);
    }
    WidenColumnsToTexts(*groups_);
}

void UserPropsDialog::AddGroups() {
    std::vector<std::shared_ptr<TCrvAdObject>> picked;
    if (!ShowSelectUsersDialog(this, session_, picked, TSelectMode::smGroups)) {
        return;
    }
    std::vector<std::shared_ptr<TCRVGroupObject>> groups;
    // The dialog hands back directory objects, while the logic wants the session's own group
    // objects, so each pick is looked up by its ID. One the session does not know is left out
    // without a message.
    for (const auto& object : picked) {
        if (auto group = FindGroupByID(session_, object->ID())) {
            groups.push_back(std::move(group));
        }
    }
    logic_.AddGroups(groups);
    FillGroups();
    UpdateControls();
}

void UserPropsDialog::RemoveGroups() {
    // The positions are collected before the logic changes, since they hold for the list as last
    // filled. They come in the order of the selection, not sorted, and are passed on in one call.
    std::vector<std::size_t> rows;
    for (const QTreeWidgetItem* item : groups_->selectedItems()) {
        rows.push_back(static_cast<std::size_t>(item->data(0, Qt::UserRole).toULongLong()));
    }
    logic_.RemoveGroups(rows);
    FillGroups();
    UpdateControls();
}

QWidget* UserPropsDialog::DirectoryPage() {
    auto* page = new QWidget(this);
    auto* form = new QFormLayout(page);
    form->addRow(Tr("upUpn"), AddEdit(Field::Upn, "edtUPN"));
    form->addRow(Tr("upDN"), AddEdit(Field::DN, "edtDN"));
    form->addRow(Tr("upGUID"), AddEdit(Field::GUID, "edtGUID"));
    form->addRow(Tr("upSam"), AddEdit(Field::Sam, "edtSamAccountName"));
    return page;
}

QWidget* UserPropsDialog::AzurePage() {
    auto* page = new QWidget(this);
    auto* form = new QFormLayout(page);
    form->addRow(Tr("upObjectId"), AddEdit(Field::AzureId, "edtAzureId"));
    form->addRow(Tr("upUpn"), AddEdit(Field::AzureUpn, "edtAzureUPN"));
    form->addRow(Tr("upUserType"), AddEdit(Field::AzureType, "edtAzureType"));
    return page;
}

QWidget* UserPropsDialog::OidcPage() {
    auto* page = new QWidget(this);
    auto* form = new QFormLayout(page);
    form->addRow(Tr("upOidcId"), AddEdit(Field::OidcId, "edtOidcId"));
    form->addRow(Tr("upOidcName"), AddEdit(Field::OidcName, "edtOidcName"));
    return page;
}

QWidget* UserPropsDialog::AdvancedPage() {
    auto* page = new QWidget(this);
    auto* rows = new QVBoxLayout(page);
    auto* box = new QGroupBox(Tr("upVerifyIPGroup"), page);
    auto* boxRows = new QGridLayout(box);
    boxRows->addWidget(AddBox(Box::VerifyIP, "ckbVerifyIP", "upVerifyIP"), 0, 0, 1, 3);
    // The two radio buttons need no button group: as children of the same box they already exclude
    // each other.
    fixedIP_ = new QRadioButton(Tr("upFixedIP"), box);
    fixedIP_->setObjectName(QStringLiteral("rbtnFixed"));
    rangeIP_ = new QRadioButton(Tr("upIPRange"), box);
    rangeIP_->setObjectName(QStringLiteral("rbtnIPRange"));
    (logic_.FixedIP() ? fixedIP_ : rangeIP_)->setChecked(true);
    boxRows->addWidget(fixedIP_, 1, 0);
    boxRows->addWidget(AddEdit(Field::FixedIP, "edClientFixedIP"), 1, 1, 1, 2);
    boxRows->addWidget(rangeIP_, 2, 0);
    boxRows->addWidget(new QLabel(Tr("upFrom"), box), 3, 0);
    boxRows->addWidget(AddEdit(Field::IPFrom, "edClientIPFrom"), 3, 1, 1, 2);
    boxRows->addWidget(new QLabel(Tr("upTo"), box), 4, 0);
    boxRows->addWidget(AddEdit(Field::IPTo, "edClientIPTo"), 4, 1, 1, 2);
    for (QRadioButton* radio : {fixedIP_, rangeIP_}) {
        // Both buttons share one handler. By the time clicked arrives the other button has been
        // unchecked, so the state of fixedIP_ alone tells which was chosen.
        connect(radio, &QRadioButton::clicked, this, [this] {
            logic_.SetFixedIP(fixedIP_->isChecked());
            UpdateControls();
        });
    }
    rows->addWidget(box);
    rows->addStretch(1);
    return page;
}

QRadioButton* UserPropsDialog::AuthButton(Auth auth) const {
    return auth_.at(At(auth));
}

// Brings the controls in line with the logic after input, so rules about what depends on what stay
// out of the widgets. The flag stops calls from within: disabling the password field while it has
// the focus can send a FocusOut, whose handler calls this method again.
void UserPropsDialog::UpdateControls() {
    if (updating_) {
        return;
    }
    updating_ = true;
    header_->setText(QStr(logic_.HeaderText()));
    for (std::size_t f = 0; f < edits_.size(); ++f) {
        // Null for a field whose page was not built, as when several users are edited at once.
        if (edits_[f] != nullptr) {
            edits_[f]->setEnabled(logic_.TextEnabled(static_cast<Field>(f)));
        }
    }
    for (const Auth auth : {Auth::Windows, Auth::Standard, Auth::Azure, Auth::Oidc}) {
        QRadioButton* radio = auth_[At(auth)];
        // Checking the matching button makes the group uncheck the one before it; the group
        // ignores an attempt to uncheck its current button directly, so a pass over all four is
        // enough in any order.
        radio->setChecked(logic_.GetAuth() == auth);
        radio->setEnabled(logic_.AuthEnabled(auth));
    }
    for (std::size_t b = 0; b < boxes_.size(); ++b) {
        const auto box = static_cast<Box>(b);
        boxes_[b]->setEnabled(logic_.BoxEnabled(box));
        // A box without a value stays partly checked; writing a state here would make it look as
        // if the accounts agreed.
        if (const auto value = logic_.GetBox(box)) {
            boxes_[b]->setCheckState(*value ? Qt::Checked : Qt::Unchecked);
        }
    }
    // A mixed box counts as off, so the two address buttons stay disabled until it is plainly
    // checked. The address fields themselves follow TextEnabled in the loop above.
    const bool verify = logic_.GetBox(Box::VerifyIP).value_or(false) && !logic_.ReadOnly();
    fixedIP_->setEnabled(verify);
    rangeIP_->setEnabled(verify);
    password_->setEnabled(logic_.PasswordEnabled());
    password_->setPlaceholderText(logic_.PasswordPlaceholder() ? Tr("upPasswordUnchanged")
                                                               : QString());
    twoFactor_->setEnabled(!logic_.ReadOnly());
    for (QCheckBox* role : roles_) {
        role->setEnabled(logic_.RolesPageVisible() && !logic_.ReadOnly());
    }
    if (deleteGroup_ != nullptr) {
        deleteGroup_->setEnabled(!groups_->selectedItems().isEmpty() && !logic_.ReadOnly());
    }
    ok_->setEnabled(logic_.OkEnabled());
    updating_ = false;
}

// Tells the logic when the password field gains or loses the focus. The controls are refreshed on
// leaving, and the event goes on to the base class, so the field still handles it itself.
bool UserPropsDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == password_) {
        if (event->type() == QEvent::FocusIn) {
            logic_.PasswordFocusIn();
        } else if (event->type() == QEvent::FocusOut) {
            logic_.PasswordFocusOut();
            UpdateControls();
        }
    }
    return QDialog::eventFilter(watched, event);
}

// Closes the dialog once Check has nothing left to report. After an ignored policy problem Check
// runs again from the start, so a further problem is still shown and can still stop it; any other
// problem ends the attempt with the dialog open.
void UserPropsDialog::accept() {
    for (;;) {
        const auto problem = logic_.Check();
        if (!problem) {
            break;
        }
        if (problem->policy) {
            // The administrator may accept a password the client policy
            // refuses; the server checks it against its own policy again.
            if (QMessageBox::warning(this, Tr("AppTitle"), QStr(problem->text),
                                     QMessageBox::Abort | QMessageBox::Ignore) !=
                QMessageBox::Ignore) {
                return;
            }
            logic_.IgnorePolicy();
            continue;
        }
        QMessageBox::warning(this, Tr("AppTitle"), QStr(problem->text));
        // Count stands for no field at all, so there is nothing to go to. A field that is disabled
        // is passed over as well, since it cannot take the focus.
        if (problem->focus != Field::Count) {
            if (QLineEdit* edit = Edit(problem->focus); edit != nullptr && edit->isEnabled()) {
                // The layout has moved the edit from the dialog to the widget it lies on. If that
                // is a tab page, it is brought to the front first, as an edit on a hidden page
                // would not be seen.
                if (QWidget* page = edit->parentWidget(); pages_->indexOf(page) >= 0) {
                    pages_->setCurrentWidget(page);
                }
                edit->setFocus();
            }
        }
        return;
    }
    // On the OK path values are stored only here, after the checks. The password was handed to the
    // logic while it was typed, so wiping the field afterwards loses nothing.
    logic_.Store();
    password_->Wipe();
    QDialog::accept();
}

bool ShowUserDialog(QWidget* parent, const ConsoleSession& session,
                    std::vector<std::shared_ptr<TCRVUserObject>> users, bool adding) {
    // Declared before the dialog so that it is destroyed after it; the dialog works on this object
    // for as long as it lives.
    UserPropsLogic logic(session, std::move(users), adding);
    UserPropsDialog dialog(session, logic, parent);
    return dialog.exec() == QDialog::Accepted;
}

bool QtUserPrompts::EditNewUser(const std::shared_ptr<TCRVUserObject>& user) {
    return ShowUserDialog(parent_, session_, {user}, true);
}

bool QtUserPrompts::EditUsers(std::span<const std::shared_ptr<TCRVUserObject>> users) {
    std::string names;
    for (const auto& user : users) {
        // Joins the names with commas, such as "u1, u2", to name the edit if it has to be kept.
        names += (names.empty() ? "" : ", ") + user->Name();
    }
    UserPropsLogic logic(session_, {users.begin(), users.end()}, false);
    UserPropsDialog dialog(session_, logic, parent_);
    // An edit opened again differs from what the server has although nobody has typed yet, so it
    // is marked by hand.
    if (resumed_) {
        dialog.MarkUnsaved();
    }
    // Cleared before each run, so the result of an earlier edit cannot be taken for this one's.
    keptLost_ = false;
    if (dialog.exec() == QDialog::Accepted) {
        return true;
    }
    // The edit still returns false, just as on Cancel; keptLost_ alone tells that the input was
    // stored and is to be kept.
    keptLost_ = dialog.KeepsLostEdit(names);
    return false;
}

bool QtUserPrompts::ConfirmDelete(std::span<const std::string> names) {
    QMessageBox box(QMessageBox::Warning, Tr("AppTitle"), Tr("msgDeleteUsers"),
                    QMessageBox::Yes | QMessageBox::No, parent_);
    box.setObjectName(QStringLiteral("msgDeleteUsers"));
    box.setInformativeText(QStr(ConsoleTextWith("msgDeleteUsersNamed", NamesInQuestion(names))));
    // Enter and Escape both answer No, and just an explicit Yes returns true.
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

bool QtUserPrompts::ConfirmResetTwoFactor() {
    QMessageBox box(QMessageBox::Question, Tr("AppTitle"), Tr("msgReset2FATitle"),
                    QMessageBox::Yes | QMessageBox::Cancel, parent_);
    box.setInformativeText(Tr("msgReset2FAText") + QStringLiteral("\n") + Tr("msgReset2FAAsk"));
    box.setDefaultButton(QMessageBox::Cancel);
    // Anything but Yes, closing the box included, leaves the second factor as it is.
    return box.exec() == QMessageBox::Yes;
}

void QtUserPrompts::Warn(std::string_view text) {
    QMessageBox::warning(parent_, Tr("AppTitle"), QStr(text));
}

void QtUserPrompts::Report(std::string_view text) {
    QMessageBox::warning(parent_, Tr("AppTitle"), QStr(text));
}

ConflictAnswer QtUserPrompts::AnswerConflict(const EditConflict& conflict) {
    return AskEditConflict(parent_, conflict);
}

namespace {

// An edit the lost connection closed waits in the shell for the next
// sign-in to the same server with the same account.
void KeepForNextSignIn(ActionHost& host, UserActions& actions) {
    // Nothing to take leaves an edit already waiting in place; a new one replaces it. Server and
    // account are noted now, because ViewFollower compares them with the next sign-in and drops
    // the edit if they differ.
    if (auto kept = actions.TakeKeptEdit()) {
        host.Shell().keptEdit = KeptEdit{.peer = host.Client().Peer(),
                                         .account = host.Shell().signedInName,
                                         .edit = std::move(*kept)};
    }
}

// What every run of the users' actions works with, made in order.
struct UserActionKit {
    UserActionKit(QWidget* parent, ConsoleClient& client, bool resumed = false)
        : requests(client),
          wait(parent, client.Session()),
          prompts(parent, client.Session(), resumed),
          actions(client.Session(), requests, wait, prompts) {}

    // Members are made in the order they are declared, whatever the list above says. actions is
    // handed the other three, so it stays last and is also the first to go.
    ConsoleRequests requests;
    QtWaitDialog wait;
    QtUserPrompts prompts;
    UserActions actions;
};

// Maps a menu action to its method. An action that is not one of the users' is passed over, and an
// empty selection is handed on for the methods to deal with, except by the duplicate.
void RunOn(UserActions& actions, MainAction action, const std::vector<std::string>& selectedIds) {
    switch (action) {
        case MainAction::acUserAdd:
            actions.Add();
            break;
        case MainAction::acUserEdit:
            actions.Edit(selectedIds);
            break;
        case MainAction::acUserDelete:
            actions.Delete(selectedIds);
            break;
        case MainAction::acUserDuplicate:
            // Copies one user at a time, the first selected; front() on an empty list would be
            // undefined.
            if (!selectedIds.empty()) {
                actions.Duplicate(selectedIds.front());
            }
            break;
        case MainAction::acUserDisconnect:
            actions.Disconnect(selectedIds);
            break;
        case MainAction::acUserReset2FA:
            actions.ResetTwoFactor(selectedIds);
            break;
        case MainAction::acUserSynchronize:
            actions.Synchronize(selectedIds);
            break;
        default:
            break;
    }
}

}  // namespace

// For callers without an ActionHost: there is no shell at hand, so a lost edit is not kept and no
// status is refreshed.
void RunUserAction(QWidget* parent, ConsoleClient& client, MainAction action,
                   const std::vector<std::string>& selectedIds) {
    UserActionKit kit(parent, client);
    RunOn(kit.actions, action, selectedIds);
}

void RunUserAction(ActionHost& host, MainAction action) {
    UserActionKit kit(host.Window(), host.Client());
    RunOn(kit.actions, action, host.SelectedIds(ConsoleView::Users));
    // Must run while the kit still exists, as the kept edit is taken out of its actions.
    KeepForNextSignIn(host, kit.actions);
    host.RefreshStatus();
}

void ResumeUserEdit(ActionHost& host, KeptUserEdit edit) {
    // The true marks the edit as resumed, so the dialog counts it as unsaved from the start.
    UserActionKit kit(host.Window(), host.Client(), true);
    kit.actions.Resume(std::move(edit));
    // The connection may be lost once more while the edit is open. The follower has already
    // emptied the shell's place for it, so it is put back here for the sign-in after that.
    KeepForNextSignIn(host, kit.actions);
    host.RefreshStatus();
}

}  // namespace cv
