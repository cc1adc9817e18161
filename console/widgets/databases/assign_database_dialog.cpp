/*
 * Lets the person pick accounts, a target database and permissions, then carries out the
 * assignment. The dialog keeps no choices of its own: each control writes to the shared logic
 * object as it changes, and the logic decides whether OK is enabled and whether the dialog may
 * close. Controls are filled before their signals are connected, so filling them writes nothing
 * back. Once the dialog is accepted, the same logic object goes to the flow that runs the batch,
 * and its outcome is reported in the main window.
 */
#include "console/widgets/databases/assign_database_dialog.h"
#include "console/client/console_requests.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "common/model/groups.h"
#include "common/model/users.h"
#include "console/client/console_client.h"
#include "console/client/console_session.h"
#include "console/widgets/common/check_matrix.h"
#include "console/widgets/common/help_keyword.h"
#include "console/widgets/common/icons.h"
#include "console/widgets/common/qt_texts.h"
#include "console/widgets/common/status_notice.h"
#include "console/widgets/common/wait_dialog_qt.h"

namespace cv {

// The logic is held by reference and written to from the signal handlers, so it must outlive the
// dialog.
AssignDatabaseDialog::AssignDatabaseDialog(AssignDatabaseLogic& logic, QWidget* parent)
    : QDialog(parent), logic_(logic) {
    setObjectName(QStringLiteral("frmAssignFile"));
    SetHelpKeyword(this, QStringLiteral("assign-database"));
    setWindowTitle(QStr(logic.Caption()));
    auto* layout = new QVBoxLayout(this);
    auto* pages = new QTabWidget(this);

    auto* page = new QWidget(pages);
    auto* grid = new QGridLayout(page);
    grid->addWidget(new QLabel(Tr("asSelectedAccounts"), page), 0, 0, 1, 2);
    accounts_ = new QListWidget(page);
    accounts_->setObjectName(QStringLiteral("lvItems"));
    // Rows are added in the order of Accounts(), and the change handler below finds an account by
    // its row number. Sorting or filtering this list would tick the wrong accounts.
    for (const AssignAccount& account : logic.Accounts()) {
        auto* item = new QListWidgetItem(QStr(account.name), accounts_);
        // Without the selectable flag a row can be ticked but not selected, so the check mark is
        // the only choice it shows.
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        item->setCheckState(account.checked ? Qt::Checked : Qt::Unchecked);
        item->setIcon(QIcon::fromTheme(account.group ? QStringLiteral("system-users")
                                                     : QStringLiteral("avatar-default")));
    }
    grid->addWidget(accounts_, 1, 0, 1, 2);
    existing_ = new QRadioButton(Tr("rbExistingFile"), page);
    existing_->setObjectName(QStringLiteral("rbExistingFile"));
    databases_ = new QComboBox(page);
    databases_->setObjectName(QStringLiteral("cbExistingFile"));
    // The combo box's index doubles as the index into Databases(), so every database needs its
    // entry, in the same order.
    for (const auto& database : logic.Databases()) {
        databases_->addItem(QStr(database.name));
    }
    databases_->setCurrentIndex(logic.database);
    newFile_ = new QRadioButton(Tr("rbNewFile"), page);
    newFile_->setObjectName(QStringLiteral("rbNewFile"));
    newName_ = new QLineEdit(QStr(logic.newName), page);
    newName_->setObjectName(QStringLiteral("edtNewFile"));
    comments_ = new QPlainTextEdit(page);
    // Tab moves on to the next control, as from every other field.
    comments_->setTabChangesFocus(true);
    comments_->setObjectName(QStringLiteral("memComments"));
    comments_->setMaximumHeight(60);
    autoFile_ = new QRadioButton(Tr("rbAutoFile"), page);
    autoFile_->setObjectName(QStringLiteral("rbAutoFile"));
    prefix_ = new QLineEdit(QStr(logic.prefix), page);
    prefix_->setObjectName(QStringLiteral("edtAutoName"));
    grid->addWidget(existing_, 2, 0, 1, 2);
    grid->addWidget(databases_, 3, 0, 1, 2);
    grid->addWidget(newFile_, 4, 0, 1, 2);
    grid->addWidget(newName_, 5, 0, 1, 2);
    grid->addWidget(new QLabel(Tr("asComments"), page), 6, 0, 1, 2);
    grid->addWidget(comments_, 7, 0, 1, 2);
    grid->addWidget(autoFile_, 8, 0, 1, 2);
    grid->addWidget(prefix_, 9, 0);
    grid->addWidget(new QLabel(Tr("lblAutoName"), page), 9, 1);
    // The three radio buttons share a parent, which makes them exclusive. This one is checked
    // before the handlers are connected, so the logic's target is not written here, and the first
    // ApplyEnables goes by the value the logic already holds.
    existing_->setChecked(true);
    newFile_->setEnabled(logic.NewTargetsOffered());
    autoFile_->setEnabled(logic.NewTargetsOffered());
    pages->addTab(page, Tr("asPageDatabase"));

    auto* rights = new QWidget(pages);
    auto* rightsLayout = new QVBoxLayout(rights);
    auto* heads = new QHBoxLayout;
    heads->addWidget(new QLabel(Tr("asPermissions"), rights), 1);
    heads->addWidget(new QLabel(Tr("asAllow"), rights));
    heads->addWidget(new QLabel(Tr("asDeny"), rights));
    rightsLayout->addLayout(heads);
    matrix_ = new CheckMatrix(logic.Matrix(), rights);
    rightsLayout->addWidget(matrix_, 1);
    pages->addTab(rights, Tr("asPagePermissions"));
    layout->addWidget(pages, 1);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    ok_ = buttons->button(QDialogButtonBox::Ok);
    ok_->setObjectName(QStringLiteral("btOK"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("btCancel"));
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &AssignDatabaseDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    connect(accounts_, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
        // row() gives -1 for an item that is not in the list, which the cast to an unsigned index
        // would turn into a huge number. The signal also comes for changes other than the check
        // mark; writing the same state again does no harm.
        const int row = accounts_->row(item);
        if (row >= 0 && row < static_cast<int>(logic_.Accounts().size())) {
            logic_.Accounts()[static_cast<std::size_t>(row)].checked =
                item->checkState() == Qt::Checked;
        }
    });
    // A switch sends toggled twice, from the button going off and from the one going on. The
    // target is therefore read from the buttons' states and not from the signal, and both calls
    // end at the same result.
    for (QRadioButton* radio : {existing_, newFile_, autoFile_}) {
        connect(radio, &QRadioButton::toggled, this, [this] {
            logic_.target = newFile_->isChecked()    ? AssignTarget::New
                            : autoFile_->isChecked() ? AssignTarget::Private
                                                     : AssignTarget::Existing;
            ApplyEnables();
        });
    }
    connect(databases_, &QComboBox::currentIndexChanged, this, [this](int index) {
        logic_.database = index;
        ApplyEnables();
    });
    connect(newName_, &QLineEdit::textChanged, this, [this](const QString& text) {
        logic_.newName = StdStr(text);
        ApplyEnables();
    });
    connect(comments_, &QPlainTextEdit::textChanged, this,
            [this] { logic_.comments = StdStr(comments_->toPlainText()); });
    connect(prefix_, &QLineEdit::textChanged, this,
            [this](const QString& text) { logic_.prefix = StdStr(text); });
    // After the matrix's own handling: the grant row's warning, once.
    for (int row = 0; row < logic.Matrix().Count(); ++row) {
        // Qt runs slots in the order they were connected, so anything the matrix connected to this
        // box when it was built has run by now. The clicked signal comes from the person's own
        // clicks and not from setChecked, so boxes set by code raise no warning. Every row asks,
        // and the logic decides which click is due one.
        connect(matrix_->AllowBox(row), &QCheckBox::clicked, this, [this] {
            if (logic_.TakeGrantWarning()) {
                QMessageBox::information(this, windowTitle(), Tr("asGrantWarning"));
            }
        });
    }
    // No handler has run yet, so the controls need this call to start in line with the logic.
    ApplyEnables();
    resize(520, 560);
}

// Only the inputs of the chosen target stay open: with New, the name and the comments are enabled
// while the database list and the prefix are not. OK is worked out again too, so a handler whose
// value can change the logic's answer has to call this.
void AssignDatabaseDialog::ApplyEnables() {
    databases_->setEnabled(logic_.target == AssignTarget::Existing);
    newName_->setEnabled(logic_.target == AssignTarget::New);
    comments_->setEnabled(logic_.target == AssignTarget::New);
    prefix_->setEnabled(logic_.target == AssignTarget::Private);
    ok_->setEnabled(logic_.OkEnabled());
}

void AssignDatabaseDialog::accept() {
    // On an error the base class's accept is not reached, so the dialog stays open with everything
    // entered still in place.
    if (const std::string error = logic_.CloseError(); !error.empty()) {
        QMessageBox box(QMessageBox::Critical, windowTitle(), QStr(error), QMessageBox::Close,
                        this);
        box.exec();
        return;
    }
    QDialog::accept();
}

// The result tells whether the person confirmed, not whether the batch succeeded: false means the
// dialog was cancelled and nothing was run, while true also covers a batch that failed or was
// stopped.
bool ShowAssignDatabaseDialog(QWidget* parent, ConsoleClient& client, ConsoleSession& session,
                              std::vector<AssignAccount> accounts) {
    // Declared before the dialog, so that it is destroyed after it, and kept afterwards because
    // the flow and the notice read the choices from it.
    AssignDatabaseLogic logic(session, std::move(accounts));
    AssignDatabaseDialog dialog(logic, parent);
    if (dialog.exec() != QDialog::Accepted) {
        return false;
    }
    ConsoleRequests requests(client);
    // The wait dialog sits over the parent, since the assignment dialog has already closed. It
    // shares the session with the flow, and that is where a press of Cancel is recorded.
    QtWaitDialog wait(parent, session);
    // One requests object fills two of the flow's roles, so it is passed twice.
    AssignDatabaseFlow flow(session, requests, requests, wait);
    const BatchOutcome outcome = flow.Run(logic);
    const AssignNotice notice = AssignOutcomeNotice(logic, outcome);
    // The notice is set before the warning box opens, because the box holds this function until it
    // is closed. Every outcome gets a notice, but the box appears only when the batch has a
    // summary to show.
    ShowStatusNotice(parent, QStr(notice.text), notice.failure);
    if (const std::string summary = BatchSummary(outcome); !summary.empty()) {
        QMessageBox::warning(parent, QStr(logic.Caption()), QStr(summary));
    }
    return true;
}

}  // namespace cv
