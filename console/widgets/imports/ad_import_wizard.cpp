/*
 * Runs the Active Directory import as a dialog of stacked pages over an AdWizard model, which
 * holds the settings, directory tree, search rows and outcome. Items the user can check or set an
 * action on carry the index of their model entry in Qt::UserRole; edits reach the model by that
 * index, and the Fill methods redraw from it. Next hands the login fields to the model, lets it
 * advance, then refills what the new page shows. filling_ is raised while code writes to the check
 * trees, so their itemChanged handlers ignore those writes.
 */
#include "console/widgets/imports/ad_import_wizard.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "console/client/console_session.h"
#include "console/widgets/common/action_runner.h"
#include "console/widgets/common/check_menu.h"
#include "console/widgets/common/filter_keys.h"
#include "console/widgets/common/help_keyword.h"
#include "console/widgets/common/qt_texts.h"
#include "console/widgets/common/text_fit.h"
#include "console/widgets/imports/wizard_buttons.h"
#include "platform/machine_settings.h"

namespace cv {
namespace {

// Hands the page's layout back through the reference so the caller can append its own widgets. The
// title is item 0 and the subtitle item 1; ProgressPage looks the subtitle up by that position, so
// the order must hold.
QWidget* TitledPage(const QString& title, const QString& subtitle, QWidget* parent,
                    QVBoxLayout*& layout) {
    auto* page = new QWidget(parent);
    layout = new QVBoxLayout(page);
    auto* label = new QLabel(title, page);
    QFont font = label->font();
    font.setBold(true);
    // The title scales with the label's own font: 10 points become 13.
    font.setPointSizeF(font.pointSizeF() * 1.3);
    label->setFont(font);
    layout->addWidget(label);
    auto* sub = new QLabel(subtitle, page);
    sub->setWordWrap(true);
    layout->addWidget(sub);
    return page;
}

// Unchecked leaves the switch for the final return, so a value outside the three cases would also
// show as unchecked. With no default label, a compiler that warns about switches can point out a
// new enumerator.
Qt::CheckState QtCheck(AdCheck check) {
    switch (check) {
        case AdCheck::Checked:
            return Qt::Checked;
        case AdCheck::Mixed:
            return Qt::PartiallyChecked;
        case AdCheck::Unchecked:
            break;
    }
    return Qt::Unchecked;
}

// The choice of "Use SSL" lasts for the console session.
bool g_adUseSsl = false;

}  // namespace

// Returns whether an import run was reached, whatever became of saving the settings. The settings
// are written back after the dialog closes even if nothing was imported; they hold what the last
// Next on the login page read, or the starting values if Next was never pressed there. With a null
// registry nothing is loaded or saved, and only the SSL choice carries over to the next call.
bool ShowImportADDialog(QWidget* parent, ConsoleSession& session, ImportRequests& requests,
                        WaitDialog& wait, AdDirectoryFactory& factory,
                        const MachineSettingsStore* registry) {
    // Matches are made against the server's accounts as they are now.
    requests.Refresh(nsGroups);
    const bool conversion = AdWizard::ConversionRequired(session);
    // These values count only without a registry. With one, LoadAdSettings replaces the whole
    // struct and gets the conversion flag and the SSL choice as arguments instead.
    AdSettings settings;
    settings.recursive = conversion;
    settings.useSsl = g_adUseSsl;
    if (registry != nullptr) {
        settings = LoadAdSettings(*registry, conversion, g_adUseSsl);
    }
    AdWizard model(session, requests, wait, factory, std::move(settings));
    bool imported = false;
    {
        // The wizard keeps a reference to the model, so the model must outlive it. The block ends
        // the dialog before its settings are read back and saved.
        AdImportWizard wizard(model, parent);
        wizard.exec();
        imported = wizard.Imported();
    }
    g_adUseSsl = model.Settings().useSsl;
    // A failed save is reported but does not change the result, because the import itself has
    // already been decided by then.
    try {
        if (registry != nullptr) {
            SaveAdSettings(*registry, model.Settings());
        }
    } catch (const std::exception& error) {
        QMessageBox::warning(parent, Tr("AppTitle"), QStr(error.what()));
    }
    return imported;
}

AdImportWizard::AdImportWizard(AdWizard& model, QWidget* parent) : QDialog(parent), model_(model) {
    setObjectName(QStringLiteral("frmImportAD"));
    SetHelpKeyword(this, QStringLiteral("active-directory-synch"));
    setWindowTitle(Tr("adTitle"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    auto* layout = new QVBoxLayout(this);
    pages_ = new QStackedWidget(this);
    layout->addWidget(pages_, 1);
    // ShowPage casts the model's AdPage to an index into this stack, so the pages must be added in
    // the order of the enum's values. A new page needs its place in both.
    pages_->addWidget(LoginPage());
    pages_->addWidget(ExplorerPage());
    pages_->addWidget(SearchPage());
    pages_->addWidget(NotFoundPage());
    pages_->addWidget(ProgressPage());

    const WizardButtons row = AddWizardButtons(*this, *layout);
    btnBack_ = row.back;
    btnNext_ = row.next;
    btnClose_ = row.close;
    // Must come after all pages and buttons exist: it goes through UpdateActions, which reads the
    // selection of lvUsers_ and sets the action buttons whichever page is in front.
    ShowPage();
    // Roomy where the screen has room; on a small one within it, so that
    // Back, Next and Close stay in reach.
    SizeToContent(*this, {960, 720});
}

// Builds the page from the model's settings. Nothing typed here reaches the model until ReadLogin
// copies it at Next, though the explorer page reads the recursive box directly when it expands a
// node.
QWidget* AdImportWizard::LoginPage() {
    QVBoxLayout* layout = nullptr;
    QWidget* page = TitledPage(Tr("adWelcome"), Tr("adWelcomeSub"), pages_, layout);
    const AdSettings& s = model_.Settings();
    auto* form = new QFormLayout();
    auto* pathRow = new QHBoxLayout();
    cbCatalog_ = new QComboBox(page);
    cbCatalog_->addItems({QStringLiteral("LDAP://"), QStringLiteral("GC://")});
    cbCatalog_->setCurrentIndex(s.catalog == 1 ? 1 : 0);
    cbConnection_ = new QComboBox(page);
    cbConnection_->setEditable(true);
    for (const std::string& item : s.history) {
        cbConnection_->addItem(QStr(item));
    }
    // Set after the history is added, since the first item put into an empty combo box becomes
    // current and would replace the text.
    cbConnection_->setEditText(QStr(s.path));
    cbConnection_->setToolTip(Tr("adPathExample"));
    cbConnection_->lineEdit()->setPlaceholderText(QStringLiteral("DC=mydomain,DC=com"));
    pathRow->addWidget(cbCatalog_);
    pathRow->addWidget(cbConnection_, 1);
    form->addRow(Tr("adLdapPath"), pathRow);
    rbCurrentUser_ = new QRadioButton(Tr("adCurrentUser"), page);
    rbUseThisAccount_ = new QRadioButton(Tr("adUseAccount"), page);
    (s.useThisAccount ? rbUseThisAccount_ : rbCurrentUser_)->setChecked(true);
    form->addRow(rbCurrentUser_);
    form->addRow(rbUseThisAccount_);
    edtUsername_ = new QLineEdit(QStr(s.userName), page);
    // Starts empty each time the dialog opens, unlike the user name, which is filled from the
    // settings.
    edtPassword_ = new QLineEdit(page);
    edtPassword_->setEchoMode(QLineEdit::Password);
    form->addRow(Tr("upUserName"), edtUsername_);
    form->addRow(Tr("upPassword"), edtPassword_);
    chkRecursive_ = new QCheckBox(Tr("adRecursive"), page);
    chkRecursive_->setChecked(s.recursive);
    chkScanDeleted_ = new QCheckBox(Tr("impCheckDeleted"), page);
    chkScanDeleted_->setChecked(s.scanDeleted);
    chkUseSsl_ = new QCheckBox(Tr("adUseSsl"), page);
    chkUseSsl_->setChecked(s.useSsl);
    form->addRow(chkRecursive_);
    form->addRow(chkScanDeleted_);
    form->addRow(chkUseSsl_);
    // The authority that issued the directory's certificate, for a directory
    // whose certificate the system's trusted authorities do not vouch for.
    auto* caRow = new QHBoxLayout();
    edtCAFile_ = new QLineEdit(QStr(s.caFile), page);
    edtCAFile_->setObjectName(QStringLiteral("edtCAFile"));
    edtCAFile_->setPlaceholderText(Tr("adCAFileSystem"));
    btnCAFile_ = new QPushButton(Tr("certBrowse"), page);
    btnCAFile_->setObjectName(QStringLiteral("btnCAFile"));
    caRow->addWidget(edtCAFile_, 1);
    caRow->addWidget(btnCAFile_);
    form->addRow(Tr("adCAFile"), caRow);
    connect(btnCAFile_, &QPushButton::clicked, this, [this] {
        const QString chosen = QFileDialog::getOpenFileName(
            this, Tr("adCAFile"), edtCAFile_->text(), Tr("adCAFileFilter"));
        // A cancelled file dialog returns an empty string; the path already entered is then kept.
        if (!chosen.isEmpty()) {
            edtCAFile_->setText(chosen);
        }
    });
    // Turning SSL off only disables the certificate field. Its text stays, and ReadLogin still
    // stores it, so turning SSL on again brings the same path back.
    const auto sslClick = [this] {
        edtCAFile_->setEnabled(chkUseSsl_->isChecked());
        btnCAFile_->setEnabled(chkUseSsl_->isChecked());
    };
    connect(chkUseSsl_, &QCheckBox::toggled, this, sslClick);
    // The box was set before the signal was connected, so the starting state has to be applied by
    // hand.
    sslClick();
    // Radio buttons with the same parent exclude each other by default. The group separates the
    // mode pair from the account pair on this page; without it, choosing a mode would clear the
    // account choice.
    auto* modes = new QButtonGroup(page);
    rbExplorer_ = new QRadioButton(Tr("adExplorerMode"), page);
    rbSearch_ = new QRadioButton(Tr("adSearchMode"), page);
    modes->addButton(rbExplorer_);
    modes->addButton(rbSearch_);
    (s.searchMode ? rbSearch_ : rbExplorer_)->setChecked(true);
    auto* modeRow = new QHBoxLayout();
    modeRow->addWidget(rbExplorer_);
    modeRow->addWidget(rbSearch_);
    modeRow->addStretch(1);
    form->addRow(modeRow);
    layout->addLayout(form);
    layout->addStretch(1);
    const auto accountClick = [this] {
        const bool account = rbUseThisAccount_->isChecked();
        edtUsername_->setEnabled(account);
        edtPassword_->setEnabled(account);
    };
    // One connection is enough: toggled fires both when this button is chosen and when the other
    // one takes its place.
    connect(rbUseThisAccount_, &QRadioButton::toggled, this, accountClick);
    accountClick();
    return page;
}

// Builds the tree and attribute views empty. FillTree puts in the root after the login, and deeper
// levels are added as nodes are expanded.
QWidget* AdImportWizard::ExplorerPage() {
    QVBoxLayout* layout = nullptr;
    QWidget* page = TitledPage(Tr("adExplorerTitle"), Tr("adExplorerSub"), pages_, layout);
    edtFilter_ = new QLineEdit(page);
    edtFilter_->setPlaceholderText(Tr("edtSearch"));
    edtFilter_->setClearButtonEnabled(true);
    layout->addWidget(edtFilter_);
    auto* split = new QSplitter(page);
    vtDirectory_ = new QTreeWidget(split);
    vtDirectory_->setObjectName(QStringLiteral("vtDirectory"));
    vtDirectory_->setHeaderHidden(true);
    vtAttributes_ = new QTreeWidget(split);
    vtAttributes_->setObjectName(QStringLiteral("vtAttributes"));
    vtAttributes_->setRootIsDecorated(false);
    vtAttributes_->setHeaderLabels({Tr("adAttribute"), Tr("colValue")});
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);
    layout->addWidget(split, 1);
    filterTimer_ = new QTimer(this);
    filterTimer_->setSingleShot(true);
    filterTimer_->setInterval(200);
    // Each keystroke restarts the single-shot timer, so the filter runs once, 200 ms after the
    // last change, and not for every letter.
    connect(edtFilter_, &QLineEdit::textChanged, this, [this] { filterTimer_->start(); });
    new FilterKeys(edtFilter_, vtDirectory_, filterTimer_, nullptr);
    connect(filterTimer_, &QTimer::timeout, this, [this] {
        if (AdExplorer* explorer = model_.Explorer()) {
            explorer->ApplyFilter(StdStr(edtFilter_->text()));
            // items_ runs parallel to the explorer's nodes: items_[i] shows Nodes()[i]. A null
            // entry is a node that has no tree item yet, so there is nothing to hide.
            for (std::size_t i = 0; i < items_.size(); ++i) {
                if (items_[i] != nullptr) {
                    items_[i]->setHidden(!explorer->Nodes()[i].visible);
                }
            }
        }
    });
    // Loads a node's children the first time it is opened. The loaded test matters because
    // AddItems creates a new item for every child, so running it again for the same node would
    // show the children twice.
    connect(vtDirectory_, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) {
        AdExplorer* explorer = model_.Explorer();
        const int node = item->data(0, Qt::UserRole).toInt();
        if (explorer == nullptr || explorer->Nodes()[static_cast<std::size_t>(node)].loaded) {
            return;
        }
        RunAction(this, [&] {
            const std::string error = explorer->Expand(node, chkRecursive_->isChecked());
            // Items are added before the error is looked at, so children the model did get are
            // shown even when the expansion failed part way. AddItems also corrects the node's
            // expand arrow.
            AddItems(node);
            if (!error.empty()) {
                ShowError(Tr("AppTitle"), QStr(error));
            }
        });
    });
    // itemChanged also fires for check marks and fonts set by code. Without the filling_ test,
    // RefreshChecks below would set off this handler again for the items it changes.
    connect(vtDirectory_, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int) {
        if (filling_ || model_.Explorer() == nullptr) {
            return;
        }
        // A partly checked state counts as checked here. One change can alter the state of other
        // nodes in the model, so all items are redrawn from it and not just the one clicked.
        model_.Explorer()->SetChecked(item->data(0, Qt::UserRole).toInt(),
                                      item->checkState(0) != Qt::Unchecked);
        RefreshChecks();
        UpdateActions();
    });
    connect(vtDirectory_, &QTreeWidget::currentItemChanged, this, [this] { ShowAttributes(); });
    vtDirectory_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(vtDirectory_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        AdExplorer* explorer = model_.Explorer();
        if (explorer == nullptr) {
            return;
        }
        // Every node, the collapsed ones too: the model holds them all.
        switch (ExecCheckMenu(vtDirectory_, at)) {
            case CheckMenuChoice::CheckAll:
                explorer->CheckAll();
                break;
            case CheckMenuChoice::UncheckAll:
                explorer->UncheckAll();
                break;
            case CheckMenuChoice::Invert:
                explorer->Invert();
                break;
            case CheckMenuChoice::None:
                return;
        }
        // The menu changed the model alone; the items on screen still show the old marks until
        // this call.
        RefreshChecks();
        UpdateActions();
    });
    return page;
}

QWidget* AdImportWizard::SearchPage() {
    QVBoxLayout* layout = nullptr;
    QWidget* page = TitledPage(Tr("adSearchTitle"), Tr("adSearchSub"), pages_, layout);
    auto* form = new QFormLayout();
    edtName_ = new QLineEdit(page);
    edtDescription_ = new QLineEdit(page);
    form->addRow(Tr("gpName"), edtName_);
    form->addRow(Tr("gpDescription"), edtDescription_);
    auto* row = new QHBoxLayout();
    chkUsers_ = new QCheckBox(Tr("IDS_96"), page);
    chkUsers_->setChecked(true);
    chkGroups_ = new QCheckBox(Tr("IDS_93"), page);
    btnSearch_ = new QPushButton(Tr("acSearch"), page);
    auto* clear = new QPushButton(Tr("impClear"), page);
    row->addWidget(chkUsers_);
    row->addWidget(chkGroups_);
    row->addStretch(1);
    row->addWidget(btnSearch_);
    row->addWidget(clear);
    form->addRow(row);
    layout->addLayout(form);
    layout->addWidget(new QLabel(Tr("adSearchResults"), page));
    vtSearch_ = new QTreeWidget(page);
    vtSearch_->setObjectName(QStringLiteral("vtSearch"));
    vtSearch_->setRootIsDecorated(false);
    vtSearch_->setHeaderLabels({Tr("colName"), Tr("colType"), Tr("colDescription")});
    vtSearch_->setSortingEnabled(true);
    layout->addWidget(vtSearch_, 1);
    connect(btnSearch_, &QPushButton::clicked, this,
            [this] { RunAction(this, [&] { Search(); }); });
    connect(clear, &QPushButton::clicked, this, [this] {
        edtName_->clear();
        edtDescription_->clear();
        // The model's rows must go first, since FillSearch rebuilds the list from them and would
        // bring the old results back.
        model_.SearchRows().clear();
        FillSearch();
        edtName_->setFocus();
    });
    connect(vtSearch_, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int) {
        if (filling_) {
            return;
        }
        // The index comes from the item and not from its place on screen, because the user can
        // sort the columns while the model's rows keep their order.
        const auto index = static_cast<std::size_t>(item->data(0, Qt::UserRole).toInt());
        if (index < model_.SearchRows().size()) {
            model_.SearchRows()[index].checked = item->checkState(0) == Qt::Checked;
        }
        UpdateActions();
    });
    vtSearch_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(vtSearch_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        const CheckMenuChoice choice = ExecCheckMenu(vtSearch_, at);
        if (choice == CheckMenuChoice::None) {
            return;
        }
        for (AdSearchRow& searchRow : model_.SearchRows()) {
            // Check all gives true for every row, uncheck all fails both tests and gives false,
            // and invert takes the opposite: checked, unchecked, checked becomes unchecked,
            // checked, unchecked.
            searchRow.checked = choice == CheckMenuChoice::CheckAll ||
                                (choice == CheckMenuChoice::Invert && !searchRow.checked);
        }
        FillSearch();
        UpdateActions();
    });
    return page;
}

QWidget* AdImportWizard::NotFoundPage() {
    QVBoxLayout* layout = nullptr;
    QWidget* page = TitledPage(Tr("adNotFoundTitle"), Tr("adNotFoundSub"), pages_, layout);
    lvUsers_ = new QTreeWidget(page);
    lvUsers_->setObjectName(QStringLiteral("lvUsers"));
    lvUsers_->setRootIsDecorated(false);
    lvUsers_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lvUsers_->setHeaderLabels({Tr("colName"), Tr("colType"), Tr("colDepartment"),
                               Tr("colDescription"), Tr("impColAction")});
    // One width for each of the five headers above. The loop is bounded by kNotFoundColumns, which
    // must not exceed the number of entries here.
    const int widths[] = {225, 150, 150, 225, 150};
    for (int i = 0; i < kNotFoundColumns; ++i) {
        lvUsers_->setColumnWidth(i, widths[i]);
    }
    lvUsers_->header()->setSectionsClickable(true);
    layout->addWidget(lvUsers_, 1);
    auto* row = new QHBoxLayout();
    // The position of a caption is the number SetAction casts to NotFoundAction, so this order
    // must match the enum's values. Moving a caption alone would make its button set another
    // action.
    const std::string_view captions[] = {"impIgnore", "impDisable", "acUserDelete"};
    for (int i = 0; i < 3; ++i) {
        btnActions_[i] = new QPushButton(Tr(captions[i]), page);
        row->addWidget(btnActions_[i]);
        // The index is captured by value; the loop variable is gone by the time a button is
        // clicked.
        connect(btnActions_[i], &QPushButton::clicked, this, [this, i] { SetAction(i); });
    }
    row->addStretch(1);
    layout->addLayout(row);
    layout->addWidget(new QLabel(Tr("adClickImport"), page));
    // Sorting reorders the model's entries, which makes the indexes stored in the items stale. The
    // list is therefore rebuilt at once, and the selection is lost with the old items.
    connect(lvUsers_->header(), &QHeaderView::sectionClicked, this, [this](int column) {
        model_.SortNotFound(column);
        FillNotFound();
    });
    connect(lvUsers_, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateActions(); });
    return page;
}

QWidget* AdImportWizard::ProgressPage() {
    QVBoxLayout* layout = nullptr;
    QWidget* page = TitledPage(Tr("impResultsTitle"), Tr("adResultsSub"), pages_, layout);
    // Takes the subtitle label that TitledPage put at position 1; FillResults later replaces its
    // text with the counts of the run.
    resultText_ = qobject_cast<QLabel*>(layout->itemAt(1)->widget());
    vtImport_ = new QTreeWidget(page);
    vtImport_->setObjectName(QStringLiteral("vtImport"));
    vtImport_->setRootIsDecorated(false);
    vtImport_->setHeaderLabels(
        {Tr("colName"), Tr("colType"), Tr("colDescription"), Tr("colStatus")});
    layout->addWidget(vtImport_, 1);
    return page;
}

// Copies the login page into the model, which must happen before the model's Next uses it. The
// password goes to the model's own Password() and not into AdSettings, the struct that
// ShowImportADDialog passes on for saving.
void AdImportWizard::ReadLogin() {
    AdSettings& s = model_.Settings();
    s.catalog = cbCatalog_->currentIndex();
    s.path = StdStr(cbConnection_->currentText());
    s.useThisAccount = rbUseThisAccount_->isChecked();
    s.userName = StdStr(edtUsername_->text());
    s.recursive = chkRecursive_->isChecked();
    s.scanDeleted = chkScanDeleted_->isChecked();
    s.useSsl = chkUseSsl_->isChecked();
    s.caFile = StdStr(edtCAFile_->text().trimmed());
    s.searchMode = rbSearch_->isChecked();
    const QByteArray password = edtPassword_->text().toUtf8();
    // The length is that of the UTF-8 bytes, not of the characters typed: a password of the single
    // letter é is stored as two bytes.
    model_.Password().assign(password.constData(), static_cast<std::size_t>(password.size()));
}

// Advances the model by one page. The page is noted before the model moves, because the later
// steps depend on which page was left as well as on which one was reached.
void AdImportWizard::Next() {
    const AdPage page = model_.Page();
    if (page == AdPage::Login) {
        ReadLogin();
    }
    // True when this press begins the import: from the not-found page, or from the explorer or
    // search page when there are no not-found entries. With three such entries, Next on the
    // explorer page does not count as a start, and the delete question waits until the not-found
    // page is left.
    const bool starts =
        page == AdPage::NotFound ||
        ((page == AdPage::Explorer || page == AdPage::Search) && model_.NotFound().empty());
    // Asked before the model is touched, so a No leaves the wizard on the same page with every
    // choice intact.
    if (starts && model_.PendingDeletes() > 0 && !ConfirmDeletes(model_.PendingDeletes())) {
        return;
    }
    // The window takes no input while the model works, so a second click cannot start another
    // step. It is enabled again on both ways out, since an exception would otherwise leave the
    // dialog dead.
    setEnabled(false);
    std::string error;
    try {
        error = model_.Next();
    } catch (...) {
        setEnabled(true);
        throw;
    }
    setEnabled(true);
    if (page == AdPage::Login) {
        // The history as the model keeps it, the path typed still shown.
        const QString typed = cbConnection_->currentText();
        // Clearing the combo box also empties its edit field, and the first item added fills it
        // again, so the typed path is saved before and restored after.
        cbConnection_->clear();
        for (const std::string& item : model_.Settings().history) {
            cbConnection_->addItem(QStr(item));
        }
        cbConnection_->setEditText(typed);
        if (!error.empty()) {
            ShowError(Tr("IDS_211"), QStr(error));
        }
        // Runs after a failed login too: with no explorer in the model the tree is simply left
        // empty, and no nodes of an earlier connection remain.
        FillTree();
    } else if (!error.empty()) {
        ShowError(Tr("AppTitle"), QStr(error));
    }
    if (model_.Page() == AdPage::Progress && starts) {
        // Set on reaching the progress page, without looking at the outcome, so a run that lands
        // there cancelled also counts as imported.
        imported_ = true;
        FillResults();
    }
    if (model_.Page() == AdPage::NotFound) {
        FillNotFound();
    }
    ShowPage();
}

void AdImportWizard::Back() {
    model_.Back();
    ShowPage();
}

bool AdImportWizard::ConfirmDeletes(std::size_t count) {
    return QMessageBox::question(this, Tr("AppTitle"),
                                 Tr("adConfirmDeletes").arg(static_cast<qulonglong>(count))) ==
           QMessageBox::Yes;
}

// Covers closing by the window frame. While the model does not allow it, the event is ignored and
// the dialog stays open.
void AdImportWizard::closeEvent(QCloseEvent* event) {
    if (!model_.MayClose()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

// Escape calls reject without a close event, so the same question has to be asked here as in
// closeEvent.
void AdImportWizard::reject() {
    if (model_.MayClose()) {
        QDialog::reject();
    }
}

// Brings the stack, the Next caption and the buttons in line with the model's page. Call it after
// every page change, as the model does not move the dialog itself.
void AdImportWizard::ShowPage() {
    pages_->setCurrentIndex(static_cast<int>(model_.Page()));
    btnNext_->setText(QStr(model_.NextCaption()));
    if (model_.Page() == AdPage::Search) {
        edtName_->setFocus();
    }
    UpdateActions();
}

// The model decides which buttons are live; the one fact it needs from the dialog is whether any
// not-found row is selected. Call this after each change to checks or selection.
void AdImportWizard::UpdateActions() {
    const AdButtons b = model_.Buttons(!lvUsers_->selectedItems().isEmpty());
    btnBack_->setEnabled(b.back);
    btnNext_->setEnabled(b.next);
    btnClose_->setEnabled(b.close);
    for (QPushButton* button : btnActions_) {
        button->setEnabled(b.actions);
    }
}

// Rebuilds the tree after a login. Clearing the tree deletes its items, so items_ is emptied along
// with it and no pointer to a deleted item is left behind.
void AdImportWizard::FillTree() {
    filling_ = true;
    vtDirectory_->clear();
    vtAttributes_->clear();
    items_.clear();
    filling_ = false;
    const AdExplorer* explorer = model_.Explorer();
    if (explorer == nullptr || explorer->Nodes().empty()) {
        return;
    }
    items_.assign(explorer->Nodes().size(), nullptr);
    filling_ = true;
    const AdNode& root = explorer->Nodes()[0];
    // The root is made by hand because AddItems hangs children under an item that must already
    // exist.
    auto* item = new QTreeWidgetItem(vtDirectory_, {QStr(root.name)});
    item->setData(0, Qt::UserRole, 0);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(0, QtCheck(root.check));
    items_[0] = item;
    filling_ = false;
    AddItems(0);
    // Expanding emits itemExpanded, whose handler loads the root's children if the model does not
    // hold them yet.
    item->setExpanded(true);
    vtDirectory_->setCurrentItem(item);
}

// Adds items for the children of a node, then for those below any child that is already loaded.
// The node must have an item in items_, and its children must have none yet.
void AdImportWizard::AddItems(int node) {
    const AdExplorer* explorer = model_.Explorer();
    const auto& nodes = explorer->Nodes();
    // An expansion may have added nodes to the model. Growing the list keeps the existing pointers
    // in place and gives the new nodes null entries.
    items_.resize(nodes.size(), nullptr);
    filling_ = true;
    QTreeWidgetItem* parent = items_[static_cast<std::size_t>(node)];
    for (const int child : nodes[static_cast<std::size_t>(node)].children) {
        const AdNode& n = nodes[static_cast<std::size_t>(child)];
        auto* item = new QTreeWidgetItem(parent, {QStr(n.name)});
        item->setData(0, Qt::UserRole, child);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(0, QtCheck(n.check));
        QFont font = item->font(0);
        font.setBold(n.check == AdCheck::Checked);
        item->setFont(0, font);
        if (n.disabled) {
            item->setForeground(0, palette().brush(QPalette::Disabled, QPalette::Text));
        }
        // Qt would show no arrow on an item without children. An expandable node gets one anyway,
        // as opening it is what loads them.
        item->setChildIndicatorPolicy(n.expandable ? QTreeWidgetItem::ShowIndicator
                                                   : QTreeWidgetItem::DontShowIndicator);
        items_[static_cast<std::size_t>(child)] = item;
    }
    // Set again after loading, because a node that was expected to have children may turn out to
    // have none.
    parent->setChildIndicatorPolicy(nodes[static_cast<std::size_t>(node)].expandable
                                        ? QTreeWidgetItem::ShowIndicator
                                        : QTreeWidgetItem::DontShowIndicator);
    filling_ = false;
    // A second pass, since filling_ is a plain flag: a nested call clears it on return, which
    // inside the first loop would let the handler react to the remaining items.
    for (const int child : nodes[static_cast<std::size_t>(node)].children) {
        if (nodes[static_cast<std::size_t>(child)].loaded) {
            AddItems(child);
        }
    }
}

// Redraws marks and bold type from the model, bold meaning fully checked and not mixed. The
// callers make sure an explorer exists.
void AdImportWizard::RefreshChecks() {
    const AdExplorer* explorer = model_.Explorer();
    filling_ = true;
    for (std::size_t i = 0; i < items_.size(); ++i) {
        if (items_[i] != nullptr) {
            const AdCheck check = explorer->Nodes()[i].check;
            items_[i]->setCheckState(0, QtCheck(check));
            QFont font = items_[i]->font(0);
            font.setBold(check == AdCheck::Checked);
            items_[i]->setFont(0, font);
        }
    }
    filling_ = false;
}

void AdImportWizard::ShowAttributes() {
    vtAttributes_->clear();
    const QTreeWidgetItem* item = vtDirectory_->currentItem();
    if (item == nullptr || model_.Explorer() == nullptr) {
        return;
    }
    for (const auto& [name, value] :
         model_.Explorer()->Attributes(item->data(0, Qt::UserRole).toInt())) {
        new QTreeWidgetItem(vtAttributes_, {QStr(name), QStr(value)});
    }
    vtAttributes_->resizeColumnToContents(0);
}

void AdImportWizard::Search() {
    setEnabled(false);
    const std::string error =
        model_.Search(StdStr(edtName_->text()), StdStr(edtDescription_->text()),
                      chkUsers_->isChecked(), chkGroups_->isChecked());
    setEnabled(true);
    // The list is refilled even after an error, so it always matches the rows the model now holds.
    FillSearch();
    if (!error.empty()) {
        ShowError(Tr("AppTitle"), QStr(error));
    }
    UpdateActions();
}

// Each item stores its position in the model's rows, which is how a later click finds its row.
// filling_ is raised because setting the check state emits itemChanged, whose handler would
// otherwise run for each row being added.
void AdImportWizard::FillSearch() {
    filling_ = true;
    vtSearch_->setSortingEnabled(false);
    vtSearch_->clear();
    const auto& rows = model_.SearchRows();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const AdSearchRow& row = rows[i];
        auto* item = new QTreeWidgetItem(
            vtSearch_, {QStr(row.name), QStr(AdClassText(row.objClass)), QStr(row.description)});
        item->setData(0, Qt::UserRole, static_cast<int>(i));
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(0, row.checked ? Qt::Checked : Qt::Unchecked);
        if (row.disabled) {
            for (int c = 0; c < 3; ++c) {
                item->setForeground(c, palette().brush(QPalette::Disabled, QPalette::Text));
            }
        }
    }
    for (int c = 0; c < 3; ++c) {
        vtSearch_->resizeColumnToContents(c);
    }
    filling_ = false;
}

// The number is the position of the button pressed. Only the action column, number 4, is rewritten
// in place, so the selection survives and the user can try another action on the same rows.
void AdImportWizard::SetAction(int action) {
    for (QTreeWidgetItem* item : lvUsers_->selectedItems()) {
        const auto index = static_cast<std::size_t>(item->data(0, Qt::UserRole).toInt());
        if (index < model_.NotFound().size()) {
            model_.NotFound()[index].action = static_cast<NotFoundAction>(action);
            item->setText(4, QStr(NotFoundText(model_.Session(), model_.NotFound()[index], 4)));
        }
    }
}

// Rebuilds the list in the model's current order and stores each entry's position, which SetAction
// relies on.
void AdImportWizard::FillNotFound() {
    lvUsers_->clear();
    const auto& entries = model_.NotFound();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        QStringList texts;
        for (int c = 0; c < kNotFoundColumns; ++c) {
            texts << QStr(NotFoundText(model_.Session(), entries[i], c));
        }
        auto* item = new QTreeWidgetItem(lvUsers_, texts);
        item->setData(0, Qt::UserRole, static_cast<int>(i));
    }
}

void AdImportWizard::FillResults() {
    vtImport_->clear();
    // Without a run the list stays empty, but the counts below are still shown from the outcome.
    if (const ImportRun* run = model_.Run()) {
        for (const ImportRow& row : run->Rows()) {
            new QTreeWidgetItem(vtImport_, {QStr(row.name), QStr(row.typeText),
                                            QStr(row.description), QStr(row.status)});
        }
    }
    for (int c = 0; c < 4; ++c) {
        vtImport_->resizeColumnToContents(c);
    }
    const ImportOutcome& outcome = model_.Outcome();
    // Each arg call fills the lowest-numbered marker left in the text, so the count read must come
    // before the count written.
    QString text = Tr("impObjectsReadWritten")
                       .arg(static_cast<qulonglong>(outcome.read))
                       .arg(static_cast<qulonglong>(outcome.written));
    if (outcome.cancelled) {
        text += Tr("adImportCancelled");
    }
    resultText_->setText(text);
    if (!outcome.notFoundError.empty()) {
        ShowError(Tr("AppTitle"), QStr(outcome.notFoundError));
    }
}

// The box is opened without waiting for an answer, so Next goes on to refill and show its page
// beneath it. That is why it lives on the heap and deletes itself on closing; a local one would
// vanish on return.
void AdImportWizard::ShowError(const QString& title, const QString& text) {
    lastError_ = title + QStringLiteral("\n") + text;
    auto* box = new QMessageBox(QMessageBox::Warning, title, text, QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

}  // namespace cv
