/*
 * Writes accounts to a CSV file and runs the two-card wizard that brings them in from one. On the
 * first card the user names a file; Next loads it into rows_ and turns to the second card, where a
 * tree shows those rows, and Next again sends them to the server. rows_ is the shared state, and
 * the tree is rebuilt from it after the load and again after the import. processingImport_ and
 * imported_ decide which buttons work, so UpdateActions has to run after they change.
 */
#include "console/widgets/imports/user_csv_wizard.h"

#include <QAction>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "console/client/console_session.h"
#include "console/models/common/console_lookups.h"
#include "console/models/common/console_texts.h"
#include "console/widgets/common/action_runner.h"
#include "console/widgets/common/help_keyword.h"
#include "console/widgets/common/qt_texts.h"
#include "console/widgets/common/status_notice.h"
#include "console/widgets/imports/wizard_buttons.h"

namespace cv {
namespace {

// The values are the page indexes in pages_, so the constructor must add the welcome page first
// and the users page second.
enum WizardCard : int { wcWelcome, wcUsers };

}  // namespace

QLabel* WizardTitle(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setBold(true);
    // Relative to the label's own font size: 10 points become 13.
    font.setPointSizeF(font.pointSizeF() * 1.3);
    label->setFont(font);
    return label;
}

bool ExportUsersToFile(QWidget* parent, const ConsoleSession& session,
                       std::span<const TCRVUserObject* const> users) {
    QString file =
        QFileDialog::getSaveFileName(parent, Tr("acExportUsers"), QString(), Tr("csvFileFilter"));
    if (file.isEmpty()) {
        return false;
    }
    // A name typed without a suffix gets one: accounts becomes accounts.csv, while accounts.txt is
    // kept as typed.
    if (QFileInfo(file).suffix().isEmpty()) {
        file += QStringLiteral(".csv");
    }
    try {
        const std::size_t written = ExportUsersCsv(users, session.groups, StdStr(file));
        ShowStatusNotice(parent, QStr(UsersExportedNotice(written, StdStr(file))));
    } catch (const std::exception& error) {
        ShowStatusNotice(parent, Tr("UsersNotExported").arg(QStr(error.what())), true);
        QMessageBox::warning(parent, Tr("AppTitle"), QStr(error.what()));
    }
    // A failed write also ends here: true means that a file was chosen, not that it was written.
    return true;
}

bool ShowImportUsersDialog(QWidget* parent, ConsoleSession& session, AccountRequests& requests,
                           WaitDialog& wait) {
    // Group names and the accounts' ids as the server has them now.
    requests.Refresh(nsGroups);
    ImportUsersWizard wizard(session, requests, wait, parent);
    return wizard.exec() == QDialog::Accepted && wizard.Imported();
}

ImportUsersWizard::ImportUsersWizard(ConsoleSession& session, AccountRequests& requests,
                                     WaitDialog& wait, QWidget* parent)
    : QDialog(parent), session_(session), requests_(requests), wait_(wait) {
    setObjectName(QStringLiteral("frmImportUsers"));
    SetHelpKeyword(this, QStringLiteral("users"));
    setWindowTitle(Tr("acImportUsers"));
    resize(820, 520);
    auto* layout = new QVBoxLayout(this);
    pages_ = new QStackedWidget(this);
    layout->addWidget(pages_, 1);

    auto* welcome = new QWidget(pages_);
    auto* w = new QVBoxLayout(welcome);
    w->addWidget(WizardTitle(Tr("csvTitle"), welcome));
    auto* intro = new QLabel(Tr("csvIntro"), welcome);
    intro->setWordWrap(true);
    w->addWidget(intro);
    auto* noteTitle = new QLabel(Tr("csvNoteTitle"), welcome);
    QFont bold = noteTitle->font();
    bold.setBold(true);
    noteTitle->setFont(bold);
    w->addWidget(noteTitle);
    auto* note = new QLabel(Tr("csvNote"), welcome);
    note->setWordWrap(true);
    w->addWidget(note);
    auto* format = new QLabel(Tr("csvFormatNote"), welcome);
    format->setObjectName(QStringLiteral("lblFormat"));
    format->setWordWrap(true);
    w->addWidget(format);
    w->addStretch(1);
    w->addWidget(new QLabel(Tr("csvSourceFile"), welcome));
    edtSource_ = new QLineEdit(welcome);
    edtSource_->setObjectName(QStringLiteral("edtSource"));
    QAction* browse = edtSource_->addAction(QIcon::fromTheme(QStringLiteral("document-open")),
                                            QLineEdit::TrailingPosition);
    w->addWidget(edtSource_);
    pages_->addWidget(welcome);

    auto* users = new QWidget(pages_);
    auto* u = new QVBoxLayout(users);
    u->addWidget(WizardTitle(Tr("csvUsersTitle"), users));
    subtitle_ = new QLabel(Tr("csvUsersSub"), users);
    subtitle_->setWordWrap(true);
    // It may quote a file's column names.
    subtitle_->setTextFormat(Qt::PlainText);
    u->addWidget(subtitle_);
    vtUsers_ = new QTreeWidget(users);
    vtUsers_->setObjectName(QStringLiteral("vtUsers"));
    vtUsers_->setRootIsDecorated(false);
    // FillTree sets its texts by column number, so the order here and there must match, from 0 for
    // the account to 9 for the status.
    vtUsers_->setHeaderLabels({Tr("colAccount"), Tr("impColObjectId"), Tr("colAuthentication"),
                               Tr("colRoles"), Tr("colFullName"), Tr("impColEmail"),
                               Tr("colDepartment"), Tr("colDescription"), Tr("impColMemberOf"),
                               Tr("colStatus")});
    u->addWidget(vtUsers_, 1);
    pages_->addWidget(users);

    const WizardButtons row = AddWizardButtons(*this, *layout);
    btnBack_ = row.back;
    btnNext_ = row.next;
    btnClose_ = row.close;

    // Connected once the buttons exist, because UpdateActions needs all three.
    connect(edtSource_, &QLineEdit::textChanged, this, [this] { UpdateActions(); });
    connect(browse, &QAction::triggered, this, [this] {
        const QString file = QFileDialog::getOpenFileName(this, Tr("csvSourceFileTitle"),
                                                          edtSource_->text(), Tr("csvFileFilter"));
        // A cancelled dialog gives an empty name and leaves the path as typed. Setting a new one
        // fires textChanged, which updates Next.
        if (!file.isEmpty()) {
            edtSource_->setText(file);
        }
    });
    UpdateActions();
}

int ImportUsersWizard::Card() const {
    return pages_->currentIndex();
}

// On the welcome card Next needs a path to an existing file and Back is off, so a new wizard with
// an empty path starts with Next disabled. On the users card Next and Back work until the import
// starts; after it has run just Close is left.
void ImportUsersWizard::UpdateActions() {
    const bool welcome = Card() == wcWelcome;
    btnNext_->setText(Tr(welcome ? "impNext" : "impImport"));
    btnNext_->setEnabled(welcome ? QFileInfo(edtSource_->text()).isFile()
                                 : !imported_ && !processingImport_);
    btnBack_->setEnabled(!welcome && !imported_ && !processingImport_);
    btnClose_->setEnabled(!processingImport_);
}

// The box is opened without waiting for an answer, so it lives on the heap and deletes itself on
// closing. The calling method goes on at once with the box still up.
void ImportUsersWizard::ShowError(const QString& title, const QString& text) {
    lastError_ = title + QStringLiteral("\n") + text;
    auto* box =
        new QMessageBox(QMessageBox::Warning, Tr("AppTitle"), title, QMessageBox::Close, this);
    box->setInformativeText(text);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void ImportUsersWizard::Next() {
    if (Card() == wcWelcome) {
        ReadCsvFile();
    } else {
        ImportUsers();
    }
    // ReadCsvFile may have changed the card and ImportUsers leaves the buttons disabled, so this
    // call brings them up to date, Close included.
    UpdateActions();
}

void ImportUsersWizard::Back() {
    // Back is public, so it checks the state itself and does not rely on the button being
    // disabled.
    if (!imported_ && !processingImport_) {
        pages_->setCurrentIndex(wcWelcome);
        UpdateActions();
    }
}

void ImportUsersWizard::ReadCsvFile() {
    std::vector<std::string> unknownColumns;
    try {
        // rows_ is replaced only when the load returns. After a cancel or an error it keeps its
        // former contents and the card does not change. The EAbort handler stands first so that a
        // cancel shows no error box.
        rows_ = LoadUsersCsv(StdStr(edtSource_->text()), session_.users, session_.groups, &wait_,
                             &unknownColumns);
    } catch (const EAbort&) {
        // Cancelled in the wait box: the wizard stays where it was.
        return;
    } catch (const std::exception& error) {
        ShowError(Tr("csvLoadError"), QStr(error.what()));
        return;
    }
    // Columns the file has but that are not read are said, not dropped
    // without a word.
    QString subtitle = Tr("csvUsersSub");
    // With the unread columns Phone and Floor, the text gains a second line made from "Phone,
    // Floor". Starting from the plain subtitle drops the names of a file read earlier.
    if (!unknownColumns.empty()) {
        QStringList names;
        for (const std::string& name : unknownColumns) {
            names << QStr(name);
        }
        subtitle += QStringLiteral("\n") +
                    QStr(ConsoleTextWith("csvUnknownColumns", StdStr(names.join(", "))));
    }
    subtitle_->setText(subtitle);
    FillTree();
    pages_->setCurrentIndex(wcUsers);
}

void ImportUsersWizard::FillTree() {
    vtUsers_->clear();
    // Each row must come with a user. The status text is read afresh, so a call after the import
    // shows how the rows went.
    for (const UserCsvRow& row : rows_) {
        const TCRVUserObject& user = *row.user;
        auto* item = new QTreeWidgetItem(vtUsers_);
        item->setText(0, QStr(user.Name()));
        item->setText(1, QStr(user.AzureId()));
        item->setText(2, QStr(AuthTypeToStr(user.AuthMode())));
        item->setText(3, QStr(GetRolesString(user)));
        item->setText(4, QStr(user.FullName()));
        item->setText(5, QStr(user.Email()));
        item->setText(6, QStr(user.Department()));
        item->setText(7, QStr(user.Description()));
        item->setText(8, QStr(session_.groups.GetMemberOfNames(user)));
        item->setText(9, QStr(row.status));
        QFont font = item->font(0);
        font.setBold(row.exists);
        for (int column = 0; column < vtUsers_->columnCount(); ++column) {
            item->setFont(column, font);
            if (user.Disabled()) {
                item->setForeground(column, palette().brush(QPalette::Disabled, QPalette::Text));
            }
        }
    }
    for (int column = 0; column < vtUsers_->columnCount(); ++column) {
        vtUsers_->resizeColumnToContents(column);
    }
}

void ImportUsersWizard::ImportUsers() {
    // Set before the import so that UpdateActions turns off the three buttons and a click handled
    // meanwhile cannot start a second run.
    processingImport_ = true;
    UpdateActions();
    UserImportResult result;
    try {
        result = ImportUsersCsv(rows_, session_, requests_, wait_);
    } catch (const std::exception& error) {
        // The connection is gone; the rows before it were sent.
        processingImport_ = false;
        // A broken import counts as run too: Next stays off, so the rows already sent cannot be
        // sent twice from this wizard.
        imported_ = true;
        FillTree();
        ShowError(Tr("csvImportError"), QStr(error.what()));
        return;
    }
    processingImport_ = false;
    imported_ = true;
    FillTree();
    if (result.cancelled) {
        subtitle_->setText(Tr("csvImportCancelled"));
    } else {
        subtitle_->setText(Tr("csvImportCompleted"));
    }
    // Single rows can fail in an import that otherwise completed, so the failures get a box of
    // their own, one per line. trimmed removes the last line break.
    if (!result.failures.empty()) {
        QString text;
        for (const std::string& failure : result.failures) {
            text += QStr(failure) + QStringLiteral("\n");
        }
        ShowError(Tr("csvImportError"), text.trimmed());
    }
}

}  // namespace cv
