// One console, signed in to the real server, taken through the five
// languages without a restart: after each choice in the program options the
// main window, the audit log view, the server options, the directory import
// wizard and the permission editor are opened. With CV_SCREENSHOT_DIR set
// (run under Xvfb, scripts/console-screenshots.sh), each is saved at the
// size it opens at and at 1280x800, to be looked at for words left in
// another language and for cut-off captions.

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <cstdlib>
#include <string>

#include "common/model/policy_container.h"
#include "common/passfile/passfile.h"
#include "console/client/console_client.h"
#include "console/client/console_requests.h"
#include "console/client/console_session.h"
#include "console/client/database_requests.h"
#include "console/models/common/console_texts.h"
#include "console/models/shell/action_rules.h"
#include "console/models/shell/console_shell.h"
#include "console/models/shell/navigation_model.h"
#include "console/widgets/common/qt_texts.h"
#include "console/widgets/databases/databases_view.h"
#include "console/widgets/imports/ad_import_wizard.h"
#include "console/widgets/options/server_options_dialog.h"
#include "console/widgets/permissions/permission_dialogs.h"
#include "console/widgets/permissions/permissions_view.h"
#include "console/widgets/shell/main_window.h"
#include "console_widgets/console_stand_ins.h"
#include "console_widgets/live_console.h"
#include "platform/stream.h"

namespace cv::live_languages_test {
namespace {

using test::OnNextModalOf;

const struct {
    TextLanguage number;
    const char* code;
} kLanguages[] = {
    {TextLanguage::English, "en"}, {TextLanguage::German, "de"}, {TextLanguage::French, "fr"},
    {TextLanguage::Spanish, "es"}, {TextLanguage::Dutch, "nl"},
};

// Saves the widget as drawn, once at the size it has and once at 1280x800.
class Pictures {
  public:
    Pictures() {
        const char* folder = std::getenv("CV_SCREENSHOT_DIR");
        if (folder != nullptr && *folder != '\0') {
            folder_ = QString::fromLocal8Bit(folder) + QStringLiteral("/languages");
            QDir().mkpath(folder_);
        }
    }
    void Take(QWidget& widget, const char* code, const char* name) const {
        if (folder_.isEmpty()) {
            return;
        }
        test::LayOut();
        EXPECT_TRUE(
            widget.grab().save(QStringLiteral("%1/%2_%3_default.png").arg(folder_, code, name)));
        const QSize before = widget.size();
        widget.resize(1280, 800);
        test::LayOut();
        EXPECT_TRUE(
            widget.grab().save(QStringLiteral("%1/%2_%3_1280x800.png").arg(folder_, code, name)));
        widget.resize(before);
    }

  private:
    QString folder_;
};

class LiveLanguages : public test::LiveConsole {};

TEST_F(LiveLanguages, SwitchesWithoutARestartScreenshots) {
    ASSERT_NO_FATAL_FAILURE(StartServer());
    ConsoleShell shell;
    ConsoleSession session;
    TPolicyContainer policy;
    MainWindow window(shell, session, policy, nullptr);
    // The size the window opens at when no place was stored.
    window.resize(window.sizeHint().expandedTo(QSize(1000, 680)));
    window.show();
    shell.signedInName = "admin";
    ASSERT_NO_THROW(test::SignInTo(window.Client(), port_));
    ASSERT_TRUE(session.loggedIn);

    // A database for the permission editor.
    TPassFile data;
    TInfo2Item& folder = data.Passwords().Add();
    folder.ID = "Team";
    folder.IsGroup = true;
    folder.SubItems().Add().ID = "Router";
    MemoryStream plain;
    data.SaveToStream(plain, false, TKey256());
    ASSERT_NO_THROW(ConsoleRequests(window.Client()).UploadDatabase("Shared.crvx", plain.Bytes()));

    const Pictures pictures;
    for (const auto& language : kLanguages) {
        SCOPED_TRACE(language.code);
        // Chosen as a person does, in the program options.
        OnNextModalOf<QDialog>([&](QDialog* dialog) {
            dialog->findChild<QComboBox*>(QStringLiteral("cbLanguage"))
                ->setCurrentIndex(static_cast<int>(language.number) - 1);
            dialog->accept();
        });
        window.Action(MainAction::acProgramOptions)->trigger();
        ASSERT_EQ(GetConsoleLanguage(), language.number);
        ASSERT_TRUE(session.loggedIn);

        window.OpenSection(nsUsers);
        pictures.Take(window, language.code, "main_window");
        window.OpenSection(nsLog);
        pictures.Take(window, language.code, "audit_log");

        bool opened = false;
        OnNextModalOf<ServerOptionsDialog>([&](ServerOptionsDialog* dialog) {
            opened = true;
            pictures.Take(*dialog, language.code, "server_options");
            dialog->reject();
        });
        window.Action(MainAction::acServerOptions)->trigger();
        EXPECT_TRUE(opened);

        opened = false;
        OnNextModalOf<AdImportWizard>([&](AdImportWizard* wizard) {
            opened = true;
            pictures.Take(*wizard, language.code, "ad_wizard");
            static_cast<QDialog*>(wizard)->reject();
        });
        window.Action(MainAction::acImportADs)->trigger();
        EXPECT_TRUE(opened);

        window.OpenSection(nsDatabases);
        auto* databases = dynamic_cast<DatabasesView*>(window.ActiveView());
        ASSERT_NE(databases, nullptr);
        QTreeView* list = databases->GetListTree();
        ASSERT_GT(list->model()->rowCount(), 0);
        list->setCurrentIndex(list->model()->index(0, 0));
        window.Action(MainAction::acPermissions)->trigger();
        ASSERT_NE(dynamic_cast<PermissionsView*>(window.ActiveView()), nullptr);
        opened = false;
        OnNextModalOf<PermissionEditorDialog>([&](PermissionEditorDialog* editor) {
            opened = true;
            pictures.Take(*editor, language.code, "permission_editor");
            editor->reject();
        });
        window.Action(MainAction::acPermissionNew)->trigger();
        EXPECT_TRUE(opened);
    }
    window.Client().Disconnect();
    ApplyConsoleLanguage(TextLanguage::English);
}

}  // namespace
}  // namespace cv::live_languages_test
