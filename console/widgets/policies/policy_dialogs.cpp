/*
 * Builds three modal dialogs over policy data and runs the two menu actions that open them. Each
 * dialog writes its widgets into a model object handed in by reference (form, logic or editor),
 * and the matching Show function stores that model into the real policy once the dialog was
 * accepted, returning true so that the caller knows something has to be sent. Enabled states are
 * asked of the model, so the model has to be updated before ApplyEnables runs. The client dialog
 * opens the value editor on its working container, so an accepted edit there still waits for the
 * outer OK.
 */
#include "console/widgets/policies/policy_dialogs.h"
#include "common/model/request_documents.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QSplitter>
#include <QTabWidget>
#include <QTableWidget>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <array>

#include "common/model/policies.h"
#include "console/client/console_client.h"
#include "console/client/console_session.h"
#include "console/client/server_requests.h"
#include "console/models/common/console_env.h"
#include "console/models/common/console_texts.h"
#include "console/models/policies/policy_requests.h"
#include "console/models/policies/time_server_check.h"
#include "console/models/shell/action_rules.h"
#include "console/widgets/common/action_host.h"
#include "console/widgets/common/edit_guard.h"
#include "console/widgets/common/help_keyword.h"
#include "console/widgets/common/qt_texts.h"
#include "console/widgets/common/text_fit.h"

namespace cv {
namespace {

// One bit per symbol group, tested against selectedGroups. The index is shared with kSymbolKeys
// and with the symbols_ vectors, so all of them must keep the same order. A selectedGroups of 5 (1
// + 4) checks boxes 0 and 2.
constexpr std::array<std::uint32_t, 4> kSymbolGroups = {1, 2, 4, 8};
// Each key serves twice: as the text key of the box's caption and as its object name.
constexpr std::array<std::string_view, 4> kSymbolKeys = {"chkboxLowercase", "ChkBoxUppercase",
                                                         "chkBoxNumbers", "chkBoxSpecialChr"};
// Help keywords by tab index, so the order must follow the addTab calls in the
// ServerPoliciesDialog constructor.
constexpr std::array<std::string_view, 4> kPageHelp = {
    "server-policies-permissions", "server-policies-security", "server-policies-entries", ""};
// Public time servers offered in the list; any other can be typed.
constexpr std::array<const char*, 5> kTimeServers = {
    "pool.ntp.org", "0.pool.ntp.org", "1.pool.ntp.org", "time.nist.gov", "ptbtime1.ptb.de"};

// Rows of the client policies' list: the part (overview) or the policy id.
constexpr int kRowIdRole = Qt::UserRole;
// Part indices count from 0. The same role is set on tree nodes and on list rows, which lets a
// list row lead back to its tree node.
constexpr int kRowPartRole = Qt::UserRole + 1;
// Negative, so it can't be mistaken for a part index.
constexpr int kOverviewRoot = -1;

// Returns the widget with its own type, so creating, naming and assigning it fit in one
// expression. The name goes through fromLatin1 and so has to be plain Latin-1.
template <class T>
T* Named(T* widget, const char* name) {
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

QString ReadOnlyCaption(const QString& caption, bool readOnly) {
    return readOnly ? caption + Tr("strSReadOnly") : caption;
}

}  // namespace

// ---- Server policies

ServerPoliciesDialog::ServerPoliciesDialog(ServerPolicyForm& form, bool readOnly, QWidget* parent)
    : QDialog(parent), form_(form) {
    setObjectName(QStringLiteral("frmPolicy"));
    setWindowTitle(ReadOnlyCaption(Tr("frmPolicy"), readOnly));
    auto* layout = new QVBoxLayout(this);
    // The tab order set here is relied on twice: kPageHelp is indexed by it, and the read-only
    // branch below takes the pages by the numbers 0 to 3.
    pages_ = Named(new QTabWidget(this), "PageControl");
    pages_->addTab(PermissionsPage(), Tr("spPagePermissions"));
    pages_->addTab(SecurityPage(), Tr("spPageSecurity"));
    pages_->addTab(EntriesPage(), Tr("spPageEntries"));
    pages_->addTab(PasswordsPage(), Tr("spPagePasswords"));
    layout->addWidget(pages_, 1);
    SetHelpKeyword(this, HelpKeyword());
    // The keyword depends on the open tab, so it is set again at each tab change; the call above
    // covers the tab shown first.
    connect(pages_, &QTabWidget::currentChanged, this,
            [this] { SetHelpKeyword(this, HelpKeyword()); });

    auto* bottom = new QHBoxLayout;
    auto* restore = Named(new QPushButton(Tr("btnRestoreDefault"), this), "btnRestoreDefault");
    bottom->addWidget(restore);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("btnOk"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("btnCancel"));
    bottom->addWidget(buttons, 1);
    layout->addLayout(bottom);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Changes the form and then shows it. The stored policy stays as it is until the dialog is
    // accepted, so Cancel still drops the defaults.
    connect(restore, &QPushButton::clicked, this, [this] {
        form_.RestoreDefaults();
        Reload();
    });

    // Needs the four pages built, since it writes to widgets that the page functions create.
    Reload();
    // The pages are disabled one by one instead of the whole tab widget, so a reader can still
    // switch tabs. A child of a disabled page stays disabled even when ApplyEnables calls
    // setEnabled(true) on it, so the order of the two doesn't matter.
    if (readOnly) {
        for (QWidget* page :
             {pages_->widget(0), pages_->widget(1), pages_->widget(2), pages_->widget(3)}) {
            page->setEnabled(false);
        }
        restore->setEnabled(false);
        // With OK off, Cancel is the button left to close the dialog.
        buttons->button(QDialogButtonBox::Ok)->setEnabled(false);
    }
    // On a small screen, no taller than its free room: OK stays on it.
    SizeToContent(*this, {560, 620});
}

// The index is -1 when the tab widget has no current page; max turns that into 0 before the cast,
// which would otherwise give a huge unsigned number. A page without a keyword in kPageHelp gets
// the general one.
QString ServerPoliciesDialog::HelpKeyword() const {
    // The last page has no page of its own in the help.
    const auto page = static_cast<std::size_t>(std::max(0, pages_->currentIndex()));
    return page < kPageHelp.size() && !kPageHelp[page].empty() ? QStr(kPageHelp[page])
                                                               : QStringLiteral("server-policies");
}

// One row per right: the caption in column 0 and a combo box in column 1. The row number is the
// link between the table, rights_ and the form's rights array.
QWidget* ServerPoliciesDialog::PermissionsPage() {
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    permissions_ =
        Named(new QTableWidget(static_cast<int>(kPolicyRightRows), 2, page), "vlePermissions");
    permissions_->setHorizontalHeaderLabels({Tr("spColPolicy"), Tr("spColSetting")});
    permissions_->verticalHeader()->hide();
    permissions_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    permissions_->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    permissions_->setSelectionMode(QAbstractItemView::NoSelection);
    for (std::size_t row = 0; row < kPolicyRightRows; ++row) {
        auto* caption = new QTableWidgetItem(Tr(ServerPolicyForm::RightCaptionKey(row)));
        // Enabled without the editable flag, so a double click can't change the caption.
        caption->setFlags(Qt::ItemIsEnabled);
        permissions_->setItem(static_cast<int>(row), 0, caption);
        // A list of the three settings only: typing chooses nothing else.
        auto* setting = new QComboBox(permissions_);
        setting->setObjectName(QStringLiteral("cbRight%1").arg(row));
        // The order must match the numeric values of PolicySetting: the handler below casts the
        // combo index straight to the enum, and Reload casts it back.
        for (const PolicySetting value :
             {PolicySetting::NotDefined, PolicySetting::Enabled, PolicySetting::Disabled}) {
            setting->addItem(QStr(ServerPolicyForm::SettingText(value)));
        }
        permissions_->setCellWidget(static_cast<int>(row), 1, setting);
        // Bound after the items are in. The first addItem moves the index of an empty combo from
        // -1 to 0, and a handler connected earlier could take that for a choice and overwrite the
        // stored right.
        binder_.Bind(setting, &QComboBox::currentIndexChanged, [this, row](int index) {
            // The index is -1 when nothing is selected, which has no matching setting, so the
            // field keeps its value.
            if (index >= 0) {
                form_.Fields().rights[row] = static_cast<PolicySetting>(index);
            }
        });
        rights_.push_back(setting);
    }
    layout->addWidget(permissions_);
    return page;
}

// Creates the controls first and binds them at the end. Setting a range that starts at 1 moves a
// new spin box from 0 to 1, and filling a combo moves its index from -1 to 0; neither should
// arrive in the form as an edit.
QWidget* ServerPoliciesDialog::SecurityPage() {
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    auto* second = new QGroupBox(Tr("grpSecondPassword"), page);
    auto* secondLayout = new QVBoxLayout(second);
    mustUseSecondPassword_ =
        Named(new QCheckBox(Tr("chkMustUseSecondPassword"), second), "chkMustUseSecondPassword");
    secondLayout->addWidget(mustUseSecondPassword_);
    layout->addWidget(second);
    binder_.Bind(mustUseSecondPassword_, form_.Fields().mustUseSecondPass);

    auto* offline = new QGroupBox(Tr("grpOfflineDatabases"), page);
    auto* grid = new QGridLayout(offline);
    limit_ = Named(new QCheckBox(Tr("chkAccessLimitHours"), offline), "chkAccessLimitHours");
    limitNumber_ = Named(new QSpinBox(offline), "nbAccessLimitHours");
    limitNumber_->setRange(1, kOfflineLimitMax);
    limitUnit_ = Named(new QComboBox(offline), "cbAccessLimitHours");
    // Index 0 is hours and 1 is days; the binding below and Reload both count on this order.
    limitUnit_->addItems({Tr("spHours"), Tr("spDays")});
    grid->addWidget(limit_, 0, 0);
    grid->addWidget(limitNumber_, 0, 1);
    grid->addWidget(limitUnit_, 0, 2);
    timeLocal_ = Named(new QRadioButton(Tr("rbTimeLocal"), offline), "rbTimeLocal");
    timeServer_ = Named(new QRadioButton(Tr("rbTimeServer"), offline), "rbTimeServer");
    timeServerHost_ = Named(new QComboBox(offline), "cbTimeServer");
    // Once editable, the combo also takes a typed host, so the form keeps the text and not an
    // index.
    timeServerHost_->setEditable(true);
    for (const char* host : kTimeServers) {
        timeServerHost_->addItem(QString::fromLatin1(host));
    }
    testTimeServer_ = Named(new QPushButton(Tr("btnTestTimeServer"), offline), "btnTestTimeServer");
    grid->addWidget(timeLocal_, 1, 0, 1, 3);
    grid->addWidget(timeServer_, 2, 0, 1, 3);
    grid->addWidget(timeServerHost_, 3, 0, 1, 2);
    grid->addWidget(testTimeServer_, 3, 2);
    layout->addWidget(offline);
    layout->addStretch(1);

    // The lambdas below keep this reference for as long as the dialog lives, so Fields() has to go
    // on returning the same object and the form must outlive the dialog.
    ServerPolicyFields& f = form_.Fields();
    binder_.Bind(limit_, f.limitOffline, Then::Rules);
    binder_.Bind(limitNumber_, f.limitNumber);
    binder_.Bind(limitUnit_, &QComboBox::currentIndexChanged,
                 [&f](int index) { f.limitInDays = index == 1; });
    // Binding one radio button is enough: both share the parent group box, so checking timeLocal_
    // unchecks this one and its change carries the new value.
    binder_.Bind(timeServer_, f.useTimeServer, Then::Rules);
    binder_.Bind(
        timeServerHost_, &QComboBox::editTextChanged,
        [&f](const QString& text) { f.timeServer = StdStr(text); }, Then::Rules);
    connect(testTimeServer_, &QPushButton::clicked, this, [this] { TestTimeServer(); });
    return page;
}

// The box at position n stands for entryTypes[n] of the form; Reload uses the same index into
// entryTypes_.
QWidget* ServerPoliciesDialog::EntriesPage() {
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    auto* group = Named(new QGroupBox(Tr("spGrpEntries"), page), "grpEntries");
    auto* boxes = new QVBoxLayout(group);
    boxes->setContentsMargins(16, 8, 16, 0);
    for (std::size_t bit = 0; bit < kEntryTypeBoxes; ++bit) {
        auto* box = new QCheckBox(QStr(ServerPolicyForm::EntryTypeCaption(bit)), group);
        box->setObjectName(QStringLiteral("chkEntryType%1").arg(bit));
        boxes->addWidget(box);
        binder_.Bind(box, form_.Fields().entryTypes[bit]);
        entryTypes_.push_back(box);
    }
    boxes->addStretch(1);
    layout->addWidget(group);
    return page;
}

// Besides building the page, collects into rulesControls_ the widgets that ApplyEnables switches
// together. A new control that belongs to the password rules has to be added there, or it stays
// enabled when the rest are not.
QWidget* ServerPoliciesDialog::PasswordsPage() {
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    policyForce_ = Named(new QCheckBox(Tr("chkPolicyForce"), page), "chkPolicyForce");
    layout->addWidget(policyForce_);
    auto* rules = new QWidget(page);
    auto* grid = new QGridLayout(rules);
    auto* lengthLabel = new QLabel(Tr("lblMinPassLength"), rules);
    minLength_ = Named(new QSpinBox(rules), "upMinPassLength");
    minLength_->setRange(1, kMinPassLengthMax);
    grid->addWidget(lengthLabel, 0, 0);
    grid->addWidget(minLength_, 0, 1);
    auto* include = new QLabel(Tr("lblMustInclude"), rules);
    grid->addWidget(include, 1, 0, 1, 3);
    rulesControls_ = {lengthLabel, minLength_, include};
    for (std::size_t i = 0; i < kSymbolGroups.size(); ++i) {
        auto* box = new QCheckBox(Tr(kSymbolKeys[i]), rules);
        box->setObjectName(QStr(kSymbolKeys[i]));
        // Two boxes per row from row 2 on: i = 0 and 1 land in row 2, i = 2 and 3 in row 3. The
        // rows below start at 4 for that reason.
        grid->addWidget(box, 2 + static_cast<int>(i) / 2, static_cast<int>(i) % 2);
        const std::uint32_t symbol = kSymbolGroups[i];
        // Uses clicked, which a setChecked call doesn't emit. SymbolClicked and Reload can
        // therefore set the boxes without starting this handler again.
        connect(box, &QCheckBox::clicked, this,
                [this, symbol](bool checked) { SymbolClicked(symbol, checked); });
        symbols_.push_back(box);
        rulesControls_.push_back(box);
    }
    allSymbols_ = Named(new QRadioButton(Tr("rbAllSymbolGroups"), rules), "rbAllSymbolGroups");
    atLeast_ = Named(new QRadioButton(Tr("rbAtLeastSymbols"), rules), "rbAtLeastSymbols");
    minGroups_ = Named(new QSpinBox(rules), "upMinNumberGroups");
    // The upper limit is the number of symbol groups in kSymbolGroups.
    minGroups_->setRange(1, 4);
    auto* groupsLabel = new QLabel(Tr("lblGroupsOfTypes"), rules);
    grid->addWidget(allSymbols_, 4, 0, 1, 3);
    grid->addWidget(atLeast_, 5, 0);
    grid->addWidget(minGroups_, 5, 1);
    grid->addWidget(groupsLabel, 5, 2);
    rulesControls_.insert(rulesControls_.end(), {allSymbols_, atLeast_, minGroups_, groupsLabel});
    layout->addWidget(rules);
    // A child of the page, not of the rules widget, and not in rulesControls_, so ApplyEnables
    // leaves it alone.
    dictionary_ = Named(new QCheckBox(Tr("chkDictionary"), page), "chkDictionary");
    layout->addWidget(dictionary_);
    auto* note = new QLabel(Tr("lblPolicyNote"), page);
    note->setWordWrap(true);
    layout->addWidget(note);
    layout->addStretch(1);

    ServerPolicyFields& f = form_.Fields();
    binder_.Bind(policyForce_, f.policyForce, Then::Rules);
    binder_.Bind(minLength_, f.minLength);
    // allSymbols_ needs no binding: it shares the parent with atLeast_, and checking it unchecks
    // atLeast_, whose change is the one recorded.
    binder_.Bind(atLeast_, f.includeAtLeast);
    binder_.Bind(minGroups_, f.minGroups);
    binder_.Bind(dictionary_, f.dictionary);
    return page;
}

// Copies the form into the widgets; used at start and after the defaults are restored. loading_ is
// true while code and not the user sets the values. The fields are read through a reference, not a
// copy, so a handler that wrote to the form meanwhile could change values not yet shown.
void ServerPoliciesDialog::Reload() {
    loading_ = true;
    const ServerPolicyFields& f = form_.Fields();
    for (std::size_t row = 0; row < kPolicyRightRows; ++row) {
        rights_[row]->setCurrentIndex(static_cast<int>(f.rights[row]));
    }
    mustUseSecondPassword_->setChecked(f.mustUseSecondPass);
    limit_->setChecked(f.limitOffline);
    limitNumber_->setValue(f.limitNumber);
    limitUnit_->setCurrentIndex(f.limitInDays ? 1 : 0);
    timeServer_->setChecked(f.useTimeServer);
    // Both calls are needed. Qt ignores setChecked(false) on the checked button of an exclusive
    // group, so going from server to local time takes effect when timeLocal_ is checked here,
    // which then unchecks timeServer_.
    timeLocal_->setChecked(!f.useTimeServer);
    if (f.useTimeServer) {
        timeServerHost_->setEditText(QStr(f.timeServer));
    } else {
        // Filling the combo has put its first host into the edit field. Clearing it keeps that
        // host from looking like a stored choice while local time is used.
        timeServerHost_->setEditText(QString());
    }
    for (std::size_t bit = 0; bit < kEntryTypeBoxes; ++bit) {
        entryTypes_[bit]->setChecked(f.entryTypes[bit]);
    }
    policyForce_->setChecked(f.policyForce);
    minLength_->setValue(f.minLength);
    for (std::size_t i = 0; i < kSymbolGroups.size(); ++i) {
        symbols_[i]->setChecked((f.selectedGroups & kSymbolGroups[i]) != 0);
    }
    atLeast_->setChecked(f.includeAtLeast);
    // As with the time buttons, the button being turned on does the work; the other one can't be
    // unchecked by itself.
    allSymbols_->setChecked(!f.includeAtLeast);
    minGroups_->setValue(f.minGroups);
    dictionary_->setChecked(f.dictionary);
    loading_ = false;
    // Runs once at the end, when the widgets agree with the form, instead of after each value.
    ApplyEnables();
}

// Takes the answers from the form and never from the widgets, so it can be called at any point
// after the form was changed.
void ServerPoliciesDialog::ApplyEnables() {
    limitNumber_->setEnabled(form_.LimitControlsEnabled());
    limitUnit_->setEnabled(form_.LimitControlsEnabled());
    timeServerHost_->setEnabled(form_.TimeServerEnabled());
    testTimeServer_->setEnabled(form_.TestEnabled());
    for (QWidget* control : rulesControls_) {
        control->setEnabled(form_.PasswordRulesEnabled());
    }
}

// The form decides what a click leads to, and it may differ from what the box now shows. The
// return value only tells whether to show the message. In either case the four boxes and the
// minimum are set again from the form, so that the display matches it.
void ServerPoliciesDialog::SymbolClicked(std::uint32_t group, bool checked) {
    if (form_.ToggleSymbol(group, checked)) {
        QMessageBox::information(this, windowTitle(), Tr("IDS_4"));
    }
    // Raised again because minGroups_ is bound to the form: the new number comes from the form and
    // is not an edit by the user.
    loading_ = true;
    for (std::size_t i = 0; i < kSymbolGroups.size(); ++i) {
        symbols_[i]->setChecked((form_.Fields().selectedGroups & kSymbolGroups[i]) != 0);
    }
    minGroups_->setValue(form_.Fields().minGroups);
    loading_ = false;
}

// Asks the host now in the edit field, which may not be stored yet. The call blocks the user
// interface until the answer or the failure is back.
void ServerPoliciesDialog::TestTimeServer() {
    const QString host = timeServerHost_->currentText().trimmed();
    if (host.isEmpty()) {
        return;
    }
    // At most the one-second wait of the question; the dialog stays as it was.
    testTimeServer_->setEnabled(false);
    // Override cursors form a stack, so this needs exactly one restoreOverrideCursor. It is taken
    // back before the result box opens; otherwise that box would show the wait cursor.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const TimeServerAnswer answer = AskTimeServer(StdStr(host));
    QApplication::restoreOverrideCursor();
    // Sets the test button by the form's rule and not simply to enabled.
    ApplyEnables();
    QMessageBox box(this);
    box.setObjectName(QStringLiteral("TimeServerResult"));
    box.setWindowTitle(host);
    if (answer.ok) {
        box.setIcon(QMessageBox::Information);
        // unixMs counts milliseconds since the start of 1970 in UTC; fromMSecsSinceEpoch turns it
        // into the computer's local time, so the user can compare it with the clock on the screen.
        box.setText(QLocale().toString(QDateTime::fromMSecsSinceEpoch(answer.unixMs),
                                       QLocale::ShortFormat));
        box.setStandardButtons(QMessageBox::Ok);
    } else {
        box.setIcon(QMessageBox::Warning);
        box.setText(QStr(answer.error));
        box.setStandardButtons(QMessageBox::Close);
    }
    box.exec();
}

// Returns true when the policy was stored, which is the caller's sign to send it to the server.
// Cancel and read-only use both return false.
bool ShowServerPoliciesDialog(QWidget* parent, ConsoleSession& session) {
    const auto policy = session.policies.DefaultPolicy();
    // Declared before the dialog and so destroyed after it, as the dialog and its handlers refer
    // to the form.
    ServerPolicyForm form(*policy);
    const bool readOnly = session.serverInfo.mirrorRole == 2;
    ServerPoliciesDialog dialog(form, readOnly, parent);
    new EditWatch(dialog);
    // Read-only is tested here as well as through the disabled OK button, so the policy isn't
    // stored even if the dialog ends as accepted.
    if (dialog.exec() != QDialog::Accepted || readOnly) {
        return false;
    }
    // Writes into the session's policy object. RunPolicyAction fetches the policy again through
    // DefaultPolicy() to send it, which relies on getting this same object.
    form.Store(*policy);
    return true;
}

// ---- Client security policies

ClientPolicyDialog::ClientPolicyDialog(ClientPolicyDialogLogic& logic, QWidget* parent)
    : QDialog(parent), logic_(logic) {
    setObjectName(QStringLiteral("frmLocalPolicy"));
    SetHelpKeyword(this, QStringLiteral("client-security-policies"));
    setWindowTitle(Tr("frmLocalPolicy"));
    auto* layout = new QVBoxLayout(this);
    // The label shows rich text, so the translated title is escaped; a "<" or "&" in it would
    // otherwise be read as markup.
    auto* title = new QLabel(QStringLiteral("<b>%1</b>").arg(Tr("lpTitle").toHtmlEscaped()), this);
    auto* note = new QLabel(Tr("lpNote"), this);
    note->setWordWrap(true);
    layout->addWidget(title);
    layout->addWidget(note);
    active_ = Named(new QCheckBox(Tr("lpActive"), this), "chkActive");
    layout->addWidget(active_);

    auto* splitter = new QSplitter(this);
    tree_ = Named(new QTreeWidget(splitter), "TreeView");
    tree_->setHeaderHidden(true);
    // The parts' names show whole; a narrow tree scrolls sideways.
    tree_->header()->setStretchLastSection(false);
    tree_->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    list_ = Named(new QTreeWidget(splitter), "ListView");
    // The tree moves between the parts and the list shows the chosen part:
    // the values of all parts stand for both in the edit guard.
    ShowsOnly(*tree_);
    ShowsOnly(*list_);
    list_->setColumnCount(2);
    list_->setRootIsDecorated(false);
    list_->setAllColumnsShowFocus(true);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    // The widget's own sorting stays off. A click on a header changes the sort state and FillList
    // orders the rows, so the header just reports clicks and shows the arrow.
    list_->header()->setSectionsClickable(true);
    list_->header()->setSortIndicatorShown(true);
    // The policies' names and values show whole, in every language; where
    // the window is narrower than they are, the list scrolls sideways.
    list_->header()->setStretchLastSection(false);
    list_->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    list_->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    splitter->addWidget(tree_);
    splitter->addWidget(list_);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({200, 560});
    layout->addWidget(splitter, 1);

    auto* bottom = new QHBoxLayout;
    auto* reset = Named(new QPushButton(Tr("btnRestoreDefault"), this), "btnReset");
    bottom->addWidget(reset);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("btnOk"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("btnCancel"));
    bottom->addWidget(buttons, 1);
    layout->addLayout(bottom);

    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(reset, &QPushButton::clicked, this, [this] { Reset(); });
    // The logic is told first, because ApplyActive reads the state back from it.
    connect(active_, &QCheckBox::toggled, this, [this](bool on) {
        logic_.SetActive(on);
        ApplyActive();
    });
    connect(tree_, &QTreeWidget::currentItemChanged, this, [this] { FillList(); });
    connect(list_, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem* row) { OpenRow(row); });
    // The sort order is reached through a free function and not held in a member; FillList reads
    // it from the same place, so the click has to be recorded before the list is filled.
    connect(list_->header(), &QHeaderView::sectionClicked, this, [this](int column) {
        ClientPolicySortState().Click(column);
        FillList();
    });
    Reload();
    // The tree as wide as its longest part's name, the list the rest.
    const int treeWidth = static_cast<const QAbstractItemView&>(*tree_).sizeHintForColumn(0) +
                          2 * tree_->frameWidth() + 4;
    // Replaces the first sizes given above. With a tree of 300 the list gets 960 - 300 = 660; with
    // 450 the remainder of 510 is too small and the list keeps 560.
    splitter->setSizes({treeWidth, std::max(560, 960 - treeWidth)});
    SizeToContent(*this, {treeWidth + 600, 540});
}

// Rebuilds the tree with the root selected, so after Reset the user is back at the overview and
// not at the part that was open.
void ClientPolicyDialog::Reload() {
    {
        // Clearing the tree and choosing the root would each report a new current item and fill
        // the list from a half-built tree. The signals are held back here and FillList is called
        // once below.
        const QSignalBlocker blocker(tree_);
        tree_->clear();
        auto* root = new QTreeWidgetItem(tree_, {Tr("lpRoot")});
        root->setData(0, kRowPartRole, kOverviewRoot);
        for (std::size_t part = 0; part < kClientPolicyPartCount; ++part) {
            auto* node = new QTreeWidgetItem(
                root, {QStr(ClientPolicyPartName(static_cast<ClientPolicyPart>(part)))});
            // Nodes are added in part order, so the child index under the root equals the part;
            // OpenRow depends on that.
            node->setData(0, kRowPartRole, static_cast<int>(part));
        }
        root->setExpanded(true);
        tree_->setCurrentItem(root);
    }
    FillList();
    // The value comes from the logic, so the toggled handler must not write it back. That handler
    // also calls ApplyActive, which is why it is called directly below.
    const QSignalBlocker blocker(active_);
    active_->setChecked(logic_.Active());
    ApplyActive();
}

// Shows the overview or the policies of one part, depending on the current tree node. Clearing the
// list deletes the old rows, so no pointer to a row may be kept across this call.
void ClientPolicyDialog::FillList() {
    list_->clear();
    const QTreeWidgetItem* node = tree_->currentItem();
    if (node == nullptr) {
        return;
    }
    const int part = node->data(0, kRowPartRole).toInt();
    // The rows have no owner until addTopLevelItem hands them to the list at the end. Leaving the
    // function in between would leak them.
    std::vector<QTreeWidgetItem*> rows;
    if (part == kOverviewRoot) {
        list_->setHeaderLabels({Tr("lpColName"), Tr("lpColDescription")});
        for (std::size_t p = 0; p < kClientPolicyPartCount; ++p) {
            const auto which = static_cast<ClientPolicyPart>(p);
            auto* row = new QTreeWidgetItem(
                {QStr(ClientPolicyPartName(which)), QStr(ClientPolicyPartDescription(which))});
            // An overview row gets no kRowIdRole, and that absence is how OpenRow tells it from a
            // policy row.
            row->setData(0, kRowPartRole, static_cast<int>(p));
            row->setIcon(0, QIcon::fromTheme(QStringLiteral("folder")));
            rows.push_back(row);
        }
    } else {
        const auto which = static_cast<ClientPolicyPart>(part);
        list_->setHeaderLabels(
            {QStr(ClientPolicyNameHead(which)), QStr(ClientPolicyValueHead(which))});
        for (const std::uint32_t id : ClientPolicyRows(which)) {
            // Values are read from the working container, so edits accepted in the value editor
            // show before the dialog itself is accepted.
            auto* row = new QTreeWidgetItem(
                {QStr(ClientPolicyCaption(id)), QStr(ClientPolicyValueText(logic_.Working(), id))});
            row->setData(0, kRowIdRole, static_cast<qulonglong>(id));
            row->setData(0, kRowPartRole, part);
            row->setIcon(0, QIcon::fromTheme(QStringLiteral("document-properties")));
            rows.push_back(row);
        }
    }
    const ClientPolicySort sort = ClientPolicySortState();
    // Compares the shown texts, so numbers sort as text: "10" comes before "9". Rows with equal
    // text keep the order they were added in, in both directions, because descending tests order >
    // 0 and doesn't just negate the ascending test, which would also break the strict ordering
    // that the sort requires.
    std::stable_sort(
        rows.begin(), rows.end(), [&sort](const QTreeWidgetItem* a, const QTreeWidgetItem* b) {
            const int order =
                a->text(sort.column).compare(b->text(sort.column), Qt::CaseInsensitive);
            return sort.ascending ? order < 0 : order > 0;
        });
    for (QTreeWidgetItem* row : rows) {
        list_->addTopLevelItem(row);
    }
    // Moves the arrow only. It doesn't emit sectionClicked, so it can't start another fill.
    list_->header()->setSortIndicator(sort.column,
                                      sort.ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
}

// Off means that both views can't be used; active_ itself stays enabled, so the policies can be
// switched on again.
void ClientPolicyDialog::ApplyActive() {
    tree_->setEnabled(logic_.Active());
    list_->setEnabled(logic_.Active());
}

// A double click either moves the tree to the part named by an overview row or edits the policy of
// the row.
void ClientPolicyDialog::OpenRow(QTreeWidgetItem* row) {
    if (row == nullptr) {
        return;
    }
    const QVariant id = row->data(0, kRowIdRole);
    if (!id.isValid()) {
        // An overview row opens its part.
        const int part = row->data(0, kRowPartRole).toInt();
        QTreeWidgetItem* root = tree_->topLevelItem(0);
        // The part is used as a child index, so it is checked against the tree before use.
        if (root != nullptr && part >= 0 && part < root->childCount()) {
            // This changes the current node and so runs FillList, which deletes the row passed in.
            // Nothing may touch row after this line.
            tree_->setCurrentItem(root->child(part));
        }
        return;
    }
    const auto policyId = static_cast<std::uint32_t>(id.toULongLong());
    const QTreeWidgetItem* node = tree_->currentItem();
    // On OK the editor has already stored into the working container, so the texts are read from
    // there. Updating this one row keeps the selection and scroll position; its place in the sort
    // order is worked out at the next FillList.
    if (ShowPolicyEditorDialog(this, logic_.Working(), policyId,
                               node != nullptr ? StdStr(node->text(0)) : std::string(),
                               StdStr(row->text(0)))) {
        row->setText(0, QStr(ClientPolicyCaption(policyId)));
        row->setText(1, QStr(ClientPolicyValueText(logic_.Working(), policyId)));
    }
}

// Walks through the parts in a fixed order without regard to the chosen node or the sorting.
// Moving through the tree therefore leaves the result unchanged, while an edited value whose text
// differs changes it.
QStringList ClientPolicyDialog::Values() const {
    QStringList values;
    for (std::size_t part = 0; part < kClientPolicyPartCount; ++part) {
        for (const std::uint32_t id : ClientPolicyRows(static_cast<ClientPolicyPart>(part))) {
            values << QStr(ClientPolicyValueText(logic_.Working(), id));
        }
    }
    return values;
}

void ClientPolicyDialog::Reset() {
    // Asks first, since the reset replaces the edits made so far in this dialog. Anything but OK,
    // including closing the box, leaves them as they are.
    if (QMessageBox::warning(this, windowTitle(), Tr("IDS_65"),
                             QMessageBox::Ok | QMessageBox::Cancel) != QMessageBox::Ok) {
        return;
    }
    logic_.Reset();
    Reload();
}

// The logic holds the edits until OK, when they go into the container. False means that nothing
// was stored and the caller has nothing to send.
bool ShowClientPolicyDialog(QWidget* parent, TPolicyContainer& container) {
    ClientPolicyDialogLogic logic(container);
    ClientPolicyDialog dialog(logic, parent);
    // The function captures the dialog by reference, so it must not be called once the dialog is
    // gone.
    new EditWatch(dialog, [&dialog] { return dialog.Values(); });
    if (dialog.exec() != QDialog::Accepted) {
        return false;
    }
    logic.Store(container);
    return true;
}

// ---- The value editor

PolicyEditorDialog::PolicyEditorDialog(PolicyValueEditor& editor, const std::string& group,
                                       const std::string& caption, QWidget* parent)
    : QDialog(parent), editor_(editor) {
    setObjectName(QStringLiteral("frmPolicyEditor"));
    SetHelpKeyword(this, QStringLiteral("policy-editor"));
    setWindowTitle(Tr("frmPolicyEditor"));
    auto* layout = new QVBoxLayout(this);
    auto* pages = new QTabWidget(this);
    auto* page = Named(new QWidget(pages), "tsGeneral");
    pages->addTab(page, QStr(group));
    auto* pageLayout = new QVBoxLayout(page);
    auto* label = Named(new QLabel(QStr(caption), page), "lblCaption");
    label->setWordWrap(true);
    pageLayout->addWidget(label);
    // A kind without a panel gives null; the page then shows just the caption.
    if (QWidget* panel = Panel()) {
        pageLayout->addWidget(panel);
    }
    pageLayout->addStretch(1);
    layout->addWidget(pages, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("btnOk"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("btnCancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    // Has to follow Panel(), which fills complexityRules_ and checkNumber_ for the kinds that use
    // them.
    ApplyEnables();
    resize(460, 320);
}

// Chooses the panel by the kind of value. Kinds that share a panel are told apart inside it, so a
// new kind added to a shared case needs a look at that panel too.
QWidget* PolicyEditorDialog::Panel() {
    switch (editor_.Kind()) {
        case PolicyEditorKind::Boolean:
        case PolicyEditorKind::EnabledOnly:
            return BooleanPanel();
        case PolicyEditorKind::Integer:
            return IntegerPanel();
        case PolicyEditorKind::Complexity:
            return ComplexityPanel();
        case PolicyEditorKind::OptionByte:
        case PolicyEditorKind::List:
        case PolicyEditorKind::EditableText:
            return ComboPanel();
        case PolicyEditorKind::CheckInteger:
            return CheckIntegerPanel();
        case PolicyEditorKind::None:
            break;
    }
    return nullptr;
}

QWidget* PolicyEditorDialog::BooleanPanel() {
    auto* panel = Named(new QWidget(this), "pnlBoolean");
    auto* layout = new QVBoxLayout(panel);
    auto* enabled = Named(new QRadioButton(Tr("strSEnabled"), panel), "rbEnabled");
    auto* disabled = Named(new QRadioButton(Tr("strSDisabled"), panel), "rbDisabled");
    enabled->setChecked(editor_.Fields().enabled);
    disabled->setChecked(!editor_.Fields().enabled);
    // For EnabledOnly the second button can't be chosen, though it still shows as checked when the
    // stored value is off.
    disabled->setEnabled(editor_.Kind() != PolicyEditorKind::EnabledOnly);
    layout->addWidget(enabled);
    layout->addWidget(disabled);
    // The buttons exclude each other, so following this one covers both choices. It is connected
    // after the initial state was set, so opening the editor writes nothing.
    connect(enabled, &QRadioButton::toggled, this,
            [this](bool on) { editor_.Fields().enabled = on; });
    return panel;
}

QWidget* PolicyEditorDialog::IntegerPanel() {
    auto* panel = Named(new QWidget(this), "pnlInteger");
    auto* layout = new QHBoxLayout(panel);
    auto* value = Named(new QSpinBox(panel), "seValue");
    // The range comes before the value: a new spin box accepts 0 to 99, and a stored 365 set first
    // would be cut to 99.
    value->setRange(editor_.Minimum(), editor_.Maximum());
    value->setValue(editor_.Fields().number);
    layout->addWidget(Named(new QLabel(QStr(editor_.Label()), panel), "lblInteger"));
    layout->addWidget(value);
    layout->addWidget(Named(new QLabel(QStr(editor_.Unit()), panel), "lblInteger2"));
    layout->addStretch(1);
    connect(value, &QSpinBox::valueChanged, this,
            [this](int number) { editor_.Fields().number = number; });
    return panel;
}

// One check box switches the rules as a whole; below it are the choice between two rules, the
// minimum number and the four symbol groups. The editor's fields are updated at each change.
QWidget* PolicyEditorDialog::ComplexityPanel() {
    auto* panel = Named(new QWidget(this), "pnlComplexity");
    auto* grid = new QGridLayout(panel);
    const PolicyEditorFields& f = editor_.Fields();
    auto* meet = Named(new QCheckBox(Tr("chkMasterPasswordMeetCompexity"), panel),
                       "chkMasterPasswordMeetCompexity");
    meet->setChecked(f.meetComplexity);
    grid->addWidget(meet, 0, 0, 1, 3);
    auto* include = Named(new QLabel(Tr("lblMustInclude"), panel), "lblMustInclude");
    grid->addWidget(include, 1, 0, 1, 3);
    auto* all = Named(new QRadioButton(Tr("rbAllSymbolGroups"), panel), "rbAllSymbolGroups");
    auto* atLeast = Named(new QRadioButton(Tr("rbAtLeastSymbols"), panel), "rbAtLeastSymbols");
    // Two radios that may both be off as the policy holds them.
    all->setAutoExclusive(false);
    atLeast->setAutoExclusive(false);
    all->setChecked(f.includeAll);
    atLeast->setChecked(f.includeAtLeast);
    minGroups_ = Named(new QSpinBox(panel), "upMinNumberGroups");
    minGroups_->setRange(1, 4);
    minGroups_->setValue(f.minGroups);
    auto* ofTypes = Named(new QLabel(Tr("lblOfSelectedTypes"), panel), "lblGroups");
    grid->addWidget(all, 2, 0, 1, 3);
    grid->addWidget(atLeast, 3, 0);
    grid->addWidget(minGroups_, 3, 1);
    grid->addWidget(ofTypes, 3, 2);
    // meet is left out, because it is the switch for these controls and would otherwise disable
    // itself for good.
    complexityRules_ = {include, all, atLeast, minGroups_, ofTypes};
    for (std::size_t i = 0; i < kSymbolGroups.size(); ++i) {
        auto* box = new QCheckBox(Tr(kSymbolKeys[i]), panel);
        box->setObjectName(QStr(kSymbolKeys[i]));
        box->setChecked((f.selectedGroups & kSymbolGroups[i]) != 0);
        grid->addWidget(box, 4 + static_cast<int>(i) / 2, static_cast<int>(i) % 2);
        const std::uint32_t symbol = kSymbolGroups[i];
        // The editor decides the result of a click, so the four boxes and the minimum are read
        // back from it. symbols_ is still being filled at this point, but is complete by the time
        // a click can arrive.
        connect(box, &QCheckBox::clicked, this, [this, symbol](bool checked) {
            editor_.ToggleSymbol(symbol, checked);
            for (std::size_t j = 0; j < kSymbolGroups.size(); ++j) {
                const QSignalBlocker blocker(symbols_[j]);
                symbols_[j]->setChecked((editor_.Fields().selectedGroups & kSymbolGroups[j]) != 0);
            }
            // Without it, valueChanged would write the number back to the editor, and the spin box
            // may have limited it to 1 to 4.
            const QSignalBlocker blocker(minGroups_);
            minGroups_->setValue(editor_.Fields().minGroups);
        });
        symbols_.push_back(box);
        complexityRules_.push_back(box);
    }
    connect(meet, &QCheckBox::toggled, this, [this](bool on) {
        editor_.Fields().meetComplexity = on;
        ApplyEnables();
    });
    // Choosing one rule clears the other, as one radio group does.
    connect(all, &QRadioButton::clicked, this, [this, all, atLeast] {
        // With auto-exclusion off, clicking a checked radio button would uncheck it. Setting it
        // again keeps a second click from leaving no rule chosen.
        all->setChecked(true);
        atLeast->setChecked(false);
        editor_.Fields().includeAll = true;
        editor_.Fields().includeAtLeast = false;
    });
    connect(atLeast, &QRadioButton::clicked, this, [this, all, atLeast] {
        atLeast->setChecked(true);
        all->setChecked(false);
        editor_.Fields().includeAtLeast = true;
        editor_.Fields().includeAll = false;
    });
    connect(minGroups_, &QSpinBox::valueChanged, this,
            [this](int value) { editor_.Fields().minGroups = value; });
    return panel;
}

// Serves three kinds: EditableText keeps what is typed, the other two keep the index of the chosen
// item. Items() must therefore list its entries in the order that the index refers to.
QWidget* PolicyEditorDialog::ComboPanel() {
    auto* panel = Named(new QWidget(this), "pnlByte");
    auto* layout = new QVBoxLayout(panel);
    auto* combo = Named(new QComboBox(panel), "cbByte");
    for (const std::string& item : editor_.Items()) {
        combo->addItem(QStr(item));
    }
    if (editor_.Kind() == PolicyEditorKind::EditableText) {
        // Must precede setEditText, as a combo box has no edit field to write to before it is
        // editable.
        combo->setEditable(true);
        combo->setEditText(QStr(editor_.Fields().text));
        connect(combo, &QComboBox::editTextChanged, this,
                [this](const QString& text) { editor_.Fields().text = StdStr(text); });
    } else {
        combo->setCurrentIndex(editor_.Fields().index);
        connect(combo, &QComboBox::currentIndexChanged, this,
                [this](int index) { editor_.Fields().index = index; });
    }
    layout->addWidget(combo);
    return panel;
}

// A check box with three states beside a number. The two are stored as separate fields, so
// changing the state leaves the number as it was.
QWidget* PolicyEditorDialog::CheckIntegerPanel() {
    auto* panel = Named(new QWidget(this), "pnlCheckInteger");
    auto* layout = new QHBoxLayout(panel);
    auto* check = Named(new QCheckBox(QStr(editor_.Label()), panel), "chkCheck");
    // Lets clicks reach the grey state as well; they go from unchecked to grey, then to checked,
    // and round again.
    check->setTristate(true);
    using Check = PolicyEditorFields::Check;
    const Check state = editor_.Fields().check;
    check->setCheckState(state == Check::Checked ? Qt::Checked
                         : state == Check::Grey  ? Qt::PartiallyChecked
                                                 : Qt::Unchecked);
    checkNumber_ = Named(new QSpinBox(panel), "seCheck");
    checkNumber_->setRange(editor_.Minimum(), editor_.Maximum());
    checkNumber_->setSingleStep(editor_.Step());
    checkNumber_->setValue(editor_.Fields().number);
    checkNumber_->setAlignment(Qt::AlignRight);
    checkUnit_ = Named(new QLabel(QStr(editor_.Unit()), panel), "lblCheck");
    layout->addWidget(check);
    layout->addWidget(checkNumber_);
    layout->addWidget(checkUnit_);
    layout->addStretch(1);
    connect(check, &QCheckBox::stateChanged, this, [this](int value) {
        editor_.Fields().check = value == Qt::Checked            ? Check::Checked
                                 : value == Qt::PartiallyChecked ? Check::Grey
                                                                 : Check::Unchecked;
        // The check state is stored first, since whether the number can be edited is asked of the
        // editor afterwards.
        ApplyEnables();
    });
    connect(checkNumber_, &QSpinBox::valueChanged, this,
            [this](int number) { editor_.Fields().number = number; });
    return panel;
}

// Works for each kind of panel: complexityRules_ is empty without the complexity panel, and
// checkNumber_ is null without the check box panel. checkUnit_ is created together with
// checkNumber_, so one null test covers both.
void PolicyEditorDialog::ApplyEnables() {
    for (QWidget* control : complexityRules_) {
        control->setEnabled(editor_.ComplexityRulesEnabled());
    }
    if (checkNumber_ != nullptr) {
        checkNumber_->setEnabled(editor_.NumberEnabled());
        checkUnit_->setEnabled(editor_.NumberEnabled());
    }
}

// Edits the policy with this id. The group and caption are just shown; on OK the value goes into
// the given container, and true tells the caller to refresh its display.
bool ShowPolicyEditorDialog(QWidget* parent, TPolicyContainer& container, std::uint32_t id,
                            const std::string& group, const std::string& caption) {
    PolicyValueEditor editor(container, id);
    PolicyEditorDialog dialog(editor, group, caption, parent);
    new EditWatch(dialog);
    if (dialog.exec() != QDialog::Accepted) {
        return false;
    }
    editor.Store(container);
    return true;
}

// acServerPolicies opens the server policies; any other action is taken as the client policies, so
// callers must pass just these two. In both branches data is sent only after the dialog was
// accepted.
void RunPolicyAction(ActionHost& host, MainAction action) {
    ConsoleClient& client = host.Client();
    ConsoleSession& session = client.Session();
    if (action == MainAction::acServerPolicies) {
        if (ShowServerPoliciesDialog(host.Window(), session)) {
            SetDefaultPolicy(client, PolicyRequestDocument(*session.policies.DefaultPolicy()));
        }
        return;
    }
    // Always the server's current container: another console may have
    // changed it since the last read.
    TPolicyContainer& localPolicy = host.LocalPolicy();
    // Loads into the host's own container through the reference, so the fresh policies stay there
    // even if the dialog is then cancelled.
    LoadLocalPolicy(localPolicy, GetLocalPolicyAdmin(client, GetCurrentUserSid()));
    // Handles events that queued up during the request before the modal dialog opens.
    QCoreApplication::processEvents();
    if (ShowClientPolicyDialog(host.Window(), localPolicy)) {
        // The dialog has already stored the edits in the container, so the bytes sent contain
        // them.
        SetLocalPolicy(client, LocalPolicyBytes(localPolicy));
    }
}

}  // namespace cv
