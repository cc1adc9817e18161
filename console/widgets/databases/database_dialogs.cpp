/*
 * Builds the modal dialogs for adding a database, showing its properties, changing its key and
 * asking for its password. The larger dialogs keep their rules in a form object: control values
 * are copied into the form, the form decides what is enabled or whether OK may close, and its
 * answer goes back to the controls. The add and properties dialogs only fill an output for the
 * caller to act on, while the key dialog stores its change itself before returning. Handlers
 * capture locals by reference, which holds because exec() blocks until the dialog closes and the
 * dialog is the context of those connections.
 */
#include "console/widgets/databases/database_dialogs.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStandardPaths>
#include <QStyle>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "common/model/file_objects.h"
#include "console/client/account_requests.h"
#include "console/client/console_session.h"
#include "console/models/common/console_dates.h"
#include "console/models/common/console_lookups.h"
#include "console/models/common/console_texts.h"
#include "console/models/databases/database_forms.h"
#include "console/widgets/common/action_runner.h"
#include "console/widgets/common/edit_conflict_box.h"
#include "console/widgets/common/edit_guard.h"
#include "console/widgets/common/help_keyword.h"
#include "console/widgets/common/password_edit.h"
#include "console/widgets/common/qt_texts.h"
#include "console/widgets/common/text_fit.h"
#include "platform/datetime.h"

namespace cv {

namespace {

// Wires up Cancel only. Each caller has to connect accepted itself, because most of them check the
// input first and may keep the dialog open; without that connection OK does nothing.
QDialogButtonBox* DbOkCancel(QDialog* dialog) {
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("btnOK"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("btnCancel"));
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return buttons;
}

void DbWarnBox(QWidget* parent, std::string_view text) {
    QMessageBox::warning(parent, QApplication::applicationDisplayName(), QStr(text));
}

QString DbCaption(std::string_view key, std::string_view value) {
    return QStr(ConsoleTextWith(key, value));
}

}  // namespace

// Writes to password only on OK, so after Cancel the caller's value is untouched and the false
// result is the only sign. The edit is wiped on both ways out, after the secret has been taken
// from it.
bool QtDatabasePrompts::AskDatabasePassword(SecureString& password) {
    QDialog dialog(parent_);
    dialog.setObjectName(QStringLiteral("frmAskPassword"));
    SetHelpKeyword(&dialog, QStringLiteral("databases"));
    dialog.setWindowTitle(Tr("DbPasswordRequired"));
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel(Tr("DbPasswordLabel"), &dialog));
    auto* edit = new PasswordEdit(&dialog);
    edit->setObjectName(QStringLiteral("edtPassword"));
    layout->addWidget(edit);
    auto* buttons = DbOkCancel(&dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    layout->addWidget(buttons);
    // expandedTo takes the larger value of each dimension, so a hint of 250 x 110 becomes 320 x
    // 110: at least 320 wide, with the height left to the layout.
    dialog.setFixedSize(dialog.sizeHint().expandedTo(QSize(320, 0)));
    const bool ok = dialog.exec() == QDialog::Accepted;
    if (ok) {
        password = edit->Secret();
    }
    edit->Wipe();
    return ok;
}

void QtDatabasePrompts::Warn(std::string_view text) {
    DbWarnBox(parent_, text);
}

void QtDatabasePrompts::Inform(std::string_view text) {
    QMessageBox::information(parent_, QApplication::applicationDisplayName(), QStr(text));
}

ConflictAnswer QtDatabasePrompts::AnswerConflict(const EditConflict& conflict) {
    return AskEditConflict(parent_, conflict);
}

// ---- Add a database.

bool ShowAddDatabaseDialog(QWidget* parent, AddDatabaseInput& result) {
    // The form outlives every handler below and is the one place the input is judged. result is
    // written only when the dialog was accepted, so a cancelled dialog leaves the caller's input
    // as it was.
    AddDatabaseForm form;
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("frmAddFile"));
    SetHelpKeyword(&dialog, QStringLiteral("databases"));
    dialog.setWindowTitle(Tr("DbAddCaption"));
    auto* layout = new QVBoxLayout(&dialog);
    auto* pages = new QTabWidget(&dialog);
    pages->setObjectName(QStringLiteral("PageControl"));
    layout->addWidget(pages);

    auto* existing = new QWidget(pages);
    auto* existingForm = new QFormLayout(existing);
    auto* fileName = new QLineEdit(existing);
    fileName->setObjectName(QStringLiteral("edFileName"));
    auto* browse = new QPushButton(Tr("DbBrowse"), existing);
    browse->setObjectName(QStringLiteral("btBrowse"));
    auto* fileRow = new QHBoxLayout;
    fileRow->addWidget(fileName, 1);
    fileRow->addWidget(browse);
    existingForm->addRow(Tr("DbFileName"), fileRow);
    auto* password = new PasswordEdit(existing);
    password->setObjectName(QStringLiteral("edtPassword"));
    // The fallback icon from the style is used where the icon theme has no matching entry, so that
    // the action is still visible.
    QAction* eye = password->addAction(
        QIcon::fromTheme(QStringLiteral("view-reveal-symbolic"),
                         dialog.style()->standardIcon(QStyle::SP_FileDialogContentsView)),
        QLineEdit::TrailingPosition);
    eye->setObjectName(QStringLiteral("acShowPassword"));
    eye->setCheckable(true);
    // Checked means shown, hence the negation for SetMasked. If the theme lacks the new icon, the
    // current one is passed as fallback and simply stays.
    QObject::connect(eye, &QAction::toggled, password, [password, eye](bool shown) {
        password->SetMasked(!shown);
        eye->setIcon(QIcon::fromTheme(shown ? QStringLiteral("view-conceal-symbolic")
                                            : QStringLiteral("view-reveal-symbolic"),
                                      eye->icon()));
    });
    existingForm->addRow(Tr("DbMasterPassword"), password);
    auto* existingNote = new QLabel(Tr("DbExistingNote"), existing);
    existingNote->setWordWrap(true);
    existingForm->addRow(existingNote);
    // This tab has to be added first: recompute casts the tab index straight to
    // AddDatabaseForm::Page, so index 0 stands for the existing file and index 1 for the new one.
    // Reordering the tabs means changing the enum too.
    pages->addTab(existing, Tr("DbAddExisting"));

    auto* created = new QWidget(pages);
    auto* createdForm = new QFormLayout(created);
    auto* newName = new QLineEdit(created);
    newName->setObjectName(QStringLiteral("edtFileNameNew"));
    createdForm->addRow(Tr("DbFileName"), newName);
    auto* comments = new QPlainTextEdit(created);
    // Tab moves on to the next control, as from every other field.
    comments->setTabChangesFocus(true);
    comments->setObjectName(QStringLiteral("memComments"));
    createdForm->addRow(Tr("DbComments"), comments);
    auto* newNote = new QLabel(Tr("DbNewNote"), created);
    newNote->setWordWrap(true);
    createdForm->addRow(newNote);
    pages->addTab(created, Tr("DbCreateNew"));
    // The action is "New database": it opens on the page that makes one.
    pages->setCurrentWidget(created);
    newName->setFocus();

    auto* buttons = DbOkCancel(&dialog);
    layout->addWidget(buttons);
    QPushButton* ok = buttons->button(QDialogButtonBox::Ok);

    // Copies the controls into the form and lets the form decide whether OK is enabled. It runs on
    // each text change and on a page switch, since the page is part of what the form judges. The
    // comments are left out here and read once after OK.
    const auto recompute = [&] {
        form.page = static_cast<AddDatabaseForm::Page>(pages->currentIndex());
        form.fileName = StdStr(fileName->text());
        form.password = password->Secret();
        form.newName = StdStr(newName->text());
        ok->setEnabled(form.OkEnabled());
    };
    QObject::connect(fileName, &QLineEdit::textChanged, &dialog, recompute);
    QObject::connect(password, &QLineEdit::textChanged, &dialog, recompute);
    QObject::connect(newName, &QLineEdit::textChanged, &dialog, recompute);
    QObject::connect(pages, &QTabWidget::currentChanged, &dialog, recompute);
    QObject::connect(browse, &QPushButton::clicked, &dialog, [&] {
        QStringList patterns;
        for (const std::string& p : DatabaseFilePatterns()) {
            patterns << QStr(p);
        }
        // Builds a Qt name filter, a label followed by the patterns in parentheses and parted by
        // spaces, so patterns *.a and *.b give "Label (*.a *.b)". Qt reads the patterns from the
        // parentheses, so the label's translation can change freely but this shape cannot.
        const QString chosen = QFileDialog::getOpenFileName(
            &dialog, Tr("DbAddExisting"),
            QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation),
            Tr("DbFilter") + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) +
                QLatin1Char(')'));
        // A cancelled file dialog returns an empty string; a name typed before is then kept.
        if (!chosen.isEmpty()) {
            fileName->setText(chosen);
        }
        recompute();
    });
    // OK is not tied to accept() directly. The form is brought up to date, then asked for a reason
    // not to close; if there is one it is shown and the dialog stays open with everything typed
    // still in place.
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, [&] {
        recompute();
        if (const auto error = form.CloseError()) {
            DbWarnBox(&dialog, *error);
            return;
        }
        dialog.accept();
    });
    // Sets the first state of OK, since no change signal has reached recompute yet.
    recompute();
    dialog.resize(480, dialog.sizeHint().height());
    new EditWatch(dialog);
    const bool accepted = dialog.exec() == QDialog::Accepted;
    if (accepted) {
        // Result() is taken only now because it needs the comments, which recompute does not
        // track. It must also come before the password is cleared below.
        form.comments = StdStr(comments->toPlainText());
        result = form.Result();
    }
    // Both the edit and the form hold the password, so both are emptied, on OK and on Cancel
    // alike. What result received is left for the caller to clear.
    password->Wipe();
    form.password.clear();
    return accepted;
}

// ---- The key dialog.

bool ShowChangeDatabaseKeyDialog(QWidget* parent, ConsoleSession& session, DatabaseActions& actions,
                                 std::string_view id) {
    // Looked up again by id rather than passed in as an object, so a database that has meanwhile
    // left the session ends here with a message before any dialog is shown.
    const auto database = FindDatabaseByID(session, id);
    if (database == nullptr) {
        throw Exception(ConsoleText("DbGone"));
    }
    // An own copy of the id, as the parameter is only a view. StoreDatabaseKey gets this id after
    // the dialog has closed, not the object found above.
    const std::string databaseId = database->ID();
    DatabaseKeyForm form(database->KeyType());
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("frmChangePassword"));
    SetHelpKeyword(&dialog, QStringLiteral("databases"));
    dialog.setWindowTitle(DbCaption("DbKeyCaption", database->Name()));
    auto* layout = new QVBoxLayout(&dialog);
    auto* heading = new QLabel(Tr("DbKeyHeading"), &dialog);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    layout->addWidget(heading);
    auto* fields = new QFormLayout;
    auto* keyType = new QComboBox(&dialog);
    keyType->setObjectName(QStringLiteral("cbKeyType"));
    // The position in this list is the key type number handed to ChooseType, so the order of the
    // two entries must not change.
    keyType->addItems({Tr("DbKeyType0"), Tr("DbKeyType1")});
    fields->addRow(Tr("DbEncryptWith"), keyType);
    auto* oldPassword = new PasswordEdit(&dialog);
    oldPassword->setObjectName(QStringLiteral("edtOldPassword"));
    auto* newPassword = new PasswordEdit(&dialog);
    newPassword->setObjectName(QStringLiteral("edtNewPassword"));
    auto* confirm = new PasswordEdit(&dialog);
    confirm->setObjectName(QStringLiteral("edtConfirmPassword"));
    fields->addRow(Tr("DbOldPassword"), oldPassword);
    fields->addRow(Tr("DbNewPassword"), newPassword);
    fields->addRow(Tr("DbConfirmPassword"), confirm);
    layout->addLayout(fields);
    auto* warning = new QLabel(Tr("DbKeyWarning"), &dialog);
    warning->setWordWrap(true);
    layout->addWidget(warning);
    auto* buttons = DbOkCancel(&dialog);
    layout->addWidget(buttons);

    // Set once: whether the old password can be typed follows from the form as built from the
    // current key type, and typeChanged below does not touch it.
    oldPassword->setEnabled(form.OldEnabled());
    fields->labelForField(oldPassword)->setEnabled(form.OldEnabled());
    // Passes the chosen type to the form, then enables or disables both new password fields
    // together with their labels. When the type takes no new password the two fields are wiped, so
    // nothing typed for the other type is left behind a disabled field to be read on OK.
    const auto typeChanged = [&](int index) {
        form.ChooseType(index);
        for (QWidget* field :
             {static_cast<QWidget*>(newPassword), static_cast<QWidget*>(confirm)}) {
            field->setEnabled(form.NewEnabled());
            fields->labelForField(field)->setEnabled(form.NewEnabled());
        }
        if (!form.NewEnabled()) {
            newPassword->Wipe();
            confirm->Wipe();
        }
    };
    keyType->setCurrentIndex(form.ChosenType());
    // Called by hand because the signal is connected only afterwards. Even with the connection in
    // place a form starting at type 0 would send nothing, as the combo box already stands at index
    // 0 once its items are added.
    typeChanged(form.ChosenType());
    QObject::connect(keyType, &QComboBox::currentIndexChanged, &dialog, typeChanged);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, [&] {
        // The secrets enter the form only when OK is pressed, so Validate judges exactly what the
        // fields hold at that moment.
        form.oldPassword = oldPassword->Secret();
        form.newPassword = newPassword->Secret();
        form.confirmPassword = confirm->Secret();
        // A failed check keeps the dialog open and moves the focus to the field concerned: the old
        // password if the check names it, otherwise the new one, which also covers a wrong
        // confirmation.
        if (const auto check = form.Validate()) {
            DbWarnBox(&dialog, check->message);
            (check->focus == DatabaseKeyForm::Focus::OldPassword ? oldPassword : newPassword)
                ->setFocus();
            return;
        }
        dialog.accept();
    });
    bool changed = false;
    new EditWatch(dialog);
    // The change is stored after the dialog has closed, and the form still has to hold the
    // passwords for it; the clearing therefore follows below. Cancel leaves changed at false, and
    // after OK it is whatever StoreDatabaseKey reports.
    if (dialog.exec() == QDialog::Accepted) {
        changed = StoreDatabaseKey(actions, session, databaseId, form);
    }
    for (PasswordEdit* edit : {oldPassword, newPassword, confirm}) {
        edit->Wipe();
    }
    form.oldPassword.clear();
    form.newPassword.clear();
    form.confirmPassword.clear();
    return changed;
}

// ---- The properties dialog.

bool ShowDatabasePropertiesDialog(QWidget* parent, ConsoleSession& session,
                                  DatabaseActions& actions, DatabaseRequests& requests,
                                  AccountRequests& users, std::string_view id,
                                  TCRVFileObject& opened) {
    // The form is loaded before any control exists, so a database that cannot be found ends in an
    // exception and not in an empty dialog. Afterwards the controls are filled from form.Item()
    // only, by load.
    DatabasePropsForm form(session, id);
    if (!form.Load()) {
        throw Exception(ConsoleText("DbNotFound"));
    }
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("frmFileProps"));
    SetHelpKeyword(&dialog, QStringLiteral("databases"));
    auto* layout = new QVBoxLayout(&dialog);
    auto* pages = new QTabWidget(&dialog);
    layout->addWidget(pages);

    auto* general = new QWidget(pages);
    auto* generalForm = new QFormLayout(general);
    auto* name = new QLineEdit(general);
    name->setObjectName(QStringLiteral("edtName"));
    name->setReadOnly(true);
    name->setMaxLength(64);
    generalForm->addRow(Tr("colName") + QLatin1Char(':'), name);
    generalForm->addRow(Tr("DbFileType"), new QLabel(Tr("DbFileTypeValue"), general));
    auto* size = new QLabel(general);
    size->setObjectName(QStringLiteral("lblSize"));
    generalForm->addRow(Tr("DbSize"), size);
    auto* modified = new QLabel(general);
    modified->setObjectName(QStringLiteral("lblModified"));
    generalForm->addRow(Tr("DbModified"), modified);
    auto* comments = new QPlainTextEdit(general);
    // Tab moves on to the next control, as from every other field.
    comments->setTabChangesFocus(true);
    comments->setObjectName(QStringLiteral("memComments"));
    comments->setMaximumHeight(80);
    generalForm->addRow(Tr("DbComments"), comments);
    auto* connectedLabel = new QLabel(general);
    generalForm->addRow(connectedLabel);
    auto* connected = new QTreeWidget(general);
    connected->setObjectName(QStringLiteral("lvWriteBy"));
    // Refresh reads it again from the server: no edit of the person's.
    ShowsOnly(*connected);
    connected->setRootIsDecorated(false);
    connected->setHeaderLabels({Tr("colName"), Tr("DbColType"), Tr("DbColDepartment"),
                                Tr("colDescription"), Tr("DbColTime")});
    generalForm->addRow(connected);
    auto* connectedButtons = new QHBoxLayout;
    auto* refresh = new QPushButton(Tr("DbRefresh"), general);
    refresh->setObjectName(QStringLiteral("btnRefresh"));
    auto* disconnect = new QPushButton(Tr("DbDisconnect"), general);
    disconnect->setObjectName(QStringLiteral("btnDisconnect"));
    disconnect->setEnabled(false);
    connectedButtons->addStretch();
    connectedButtons->addWidget(refresh);
    connectedButtons->addWidget(disconnect);
    generalForm->addRow(connectedButtons);
    pages->addTab(general, Tr("DbGeneral"));

    auto* advanced = new QWidget(pages);
    auto* advancedLayout = new QVBoxLayout(advanced);
    auto* logAccess = new QCheckBox(Tr("DbLogAccess"), advanced);
    logAccess->setObjectName(QStringLiteral("chkLogAccess"));
    auto* reasonDelete = new QCheckBox(Tr("DbReasonDelete"), advanced);
    reasonDelete->setObjectName(QStringLiteral("chkReasonDelete"));
    advancedLayout->addWidget(logAccess);
    advancedLayout->addWidget(reasonDelete);
    advancedLayout->addWidget(new QLabel(Tr("DbSecurity"), advanced));
    advancedLayout->addWidget(new QLabel(Tr("DbEncryptWith"), advanced));
    auto* keyType = new QComboBox(advanced);
    keyType->setObjectName(QStringLiteral("cbKeyType"));
    keyType->addItems({Tr("DbKeyType0"), Tr("DbKeyType1")});
    // Shows the current type only. It is changed through the button below, which opens the key
    // dialog.
    keyType->setEnabled(false);
    advancedLayout->addWidget(keyType);
    auto* changeKey = new QPushButton(Tr("DbChangeSettings"), advanced);
    changeKey->setObjectName(QStringLiteral("btnChangeKey"));
    advancedLayout->addWidget(changeKey, 0, Qt::AlignLeft);
    advancedLayout->addStretch();
    pages->addTab(advanced, Tr("DbAdvanced"));

    auto* buttons = DbOkCancel(&dialog);
    layout->addWidget(buttons);

    // Set while load fills the controls. Without it, opening a database that logs access would
    // tick the box, send toggled(true) and ask the user to confirm a setting that is already on.
    bool loading = false;
    // Fills every control from the form's item, at the start and again after a successful refresh.
    // The connected users are cleared first, so a refresh replaces the rows and does not add to
    // them.
    const auto load = [&] {
        loading = true;
        const TCRVFileObject& item = form.Item();
        dialog.setWindowTitle(DbCaption("DbPropsCaption", item.Name()));
        name->setText(QStr(item.Name()));
        size->setText(Tr("DbSizeValue").arg(item.Size()));
        modified->setText(QStr(ConsoleDateTime(item.LastModified())));
        comments->setPlainText(QStr(item.Description()));
        connectedLabel->setText(DbCaption("DbConnectedTo", item.Name()));
        logAccess->setChecked(item.LogAccess());
        reasonDelete->setChecked(item.ReasonDelete());
        // Type 1 selects the second entry and everything else the first, so an unexpected number
        // such as 5 still gives a valid index.
        keyType->setCurrentIndex(item.KeyType() == 1 ? 1 : 0);
        connected->clear();
        for (const ConnectedUserRow& row : form.ConnectedUsers()) {
            auto* line = new QTreeWidgetItem(connected,
                                             {QStr(row.name), QStr(row.type), QStr(row.department),
                                              QStr(row.description), QStr(row.time)});
            // The account id travels hidden in column 0; the disconnect handler reads it back from
            // there, because the visible texts do not identify an account.
            line->setData(0, Qt::UserRole, QStr(row.id));
        }
        // Comes after the rows are in, as the widths are to follow their texts.
        WidenColumnsToTexts(*connected);
        loading = false;
    };
    load();
    // Only switching the log on needs a confirmation. Switching it off, and changes made by load,
    // return at once.
    QObject::connect(logAccess, &QCheckBox::toggled, &dialog, [&](bool on) {
        if (loading || !on) {
            return;
        }
        if (QMessageBox::question(&dialog, QApplication::applicationDisplayName(),
                                  Tr("DbLogAccessConfirm")) != QMessageBox::Yes) {
            // Blocks the signal while the tick is taken back, so refusing does not send a second
            // toggled for a change the user did not make.
            const QSignalBlocker block(logAccess);
            logAccess->setChecked(false);
        }
    });
    QObject::connect(connected, &QTreeWidget::itemSelectionChanged, &dialog,
                     [&] { disconnect->setEnabled(!connected->selectedItems().isEmpty()); });
    QObject::connect(refresh, &QPushButton::clicked, &dialog, [&] {
        RunAction(&dialog, [&] {
            dialog.setEnabled(false);
            // Enables the dialog again in its destructor, whichever way the lambda is left:
            // normally, or through an exception from the request or the throw below. Without it a
            // failed refresh would leave a dialog that takes no input.
            struct Enable {
                QDialog& d;
                ~Enable() { d.setEnabled(true); }
            } enable{dialog};
            requests.Refresh(nsDatabases);
            // The refresh may have removed the database from the session, so its presence is
            // checked before more is asked about it.
            if (!form.Present()) {
                throw Exception(ConsoleText("DbGone"));
            }
            // The controls are filled again only if the metadata arrived and the form could load
            // from it; otherwise they keep what they showed.
            if (actions.GetDatabaseMetadata(form.Id()) && form.Load()) {
                load();
            }
        });
    });
    // Collects the ids of the selected rows first, then lets the form turn them into the accounts
    // to disconnect and sends one request for each. Anyone but an administrator gets no request at
    // all.
    QObject::connect(disconnect, &QPushButton::clicked, &dialog, [&] {
        if (!session.isAdmin) {
            return;
        }
        std::vector<std::string> selected;
        for (const QTreeWidgetItem* line : connected->selectedItems()) {
            selected.push_back(StdStr(line->data(0, Qt::UserRole).toString()));
        }
        RunAction(&dialog, [&] {
            for (const std::string& target : form.DisconnectTargets(selected)) {
                users.DisconnectUser(target);
            }
        });
    });
    QObject::connect(changeKey, &QPushButton::clicked, &dialog, [&] {
        RunAction(&dialog, [&] {
            // The key dialog stores its change on its own, so Cancel in this dialog does not take
            // it back.
            if (ShowChangeDatabaseKeyDialog(&dialog, session, actions, form.Id())) {
                // Looked up anew to get the type now in force. If the database is no longer found,
                // the form's own type is kept, so the combo box stays as it was.
                const auto database = FindDatabaseByID(session, form.Id());
                form.KeyTypeChanged(database ? database->KeyType() : form.Item().KeyType());
                keyType->setCurrentIndex(form.Item().KeyType() == 1 ? 1 : 0);
            }
        });
    });
    // Store puts the edited values into the database; when it fails, the user is told that the
    // database is gone and the dialog stays open. On success the form's Opened() state is copied
    // out before closing, because the form ends with this function and the caller needs that state
    // for sending.
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, [&] {
        if (!form.Store(logAccess->isChecked(), reasonDelete->isChecked(),
                        StdStr(comments->toPlainText()))) {
            DbWarnBox(&dialog, ConsoleText("DbGone"));
            return;
        }
        form.Opened().AssignTo(opened);
        dialog.accept();
    });
    dialog.resize(560, 520);
    new EditWatch(dialog);
    return dialog.exec() == QDialog::Accepted;
}

}  // namespace cv
