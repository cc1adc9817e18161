// A language chosen in the program options applies at once: the title bar,
// the menus, the navigation, the side panels and the lists' columns follow
// it without a restart, and in every language the shell's captions fit the
// room they get.

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>
#include <algorithm>
#include <memory>
#include <string>

#include "common/model/policy_container.h"
#include "console/client/console_session.h"
#include "console/models/common/console_texts.h"
#include "console/models/shell/action_rules.h"
#include "console/models/shell/console_shell.h"
#include "console/models/shell/navigation_model.h"
#include "console/widgets/common/qt_texts.h"
#include "console/widgets/common/session_list_view.h"
#include "console/widgets/groups/groups_view.h"
#include "console/widgets/permissions/permissions_view.h"
#include "console/widgets/shell/list_sources.h"
#include "console/widgets/shell/main_window.h"
#include "console/widgets/shell/session_views.h"
#include "console/widgets/users/user_dialogs.h"
#include "console_widgets/console_stand_ins.h"

namespace cv::language_change_test {
namespace {

struct Language {
    TextLanguage number;
    const char* code;
    // Texts a person sees, written out so that a key shown in the wrong
    // language cannot pass by reading the same table.
    const char* manage;
    const char* users;
    const char* newUser;
    const char* fullName;
    const char* logOut;
};

const Language kLanguages[] = {
    {TextLanguage::German, "de", "Verwalten", "Benutzer", "Neuer Benutzer",
     "Vollst\xC3\xA4ndiger Name", "Abmelden"},
    {TextLanguage::French, "fr",
     "G\xC3\xA9"
     "rer",
     "Utilisateurs", "Nouvel utilisateur", "Nom complet",
     "Se d\xC3\xA9"
     "connecter"},
    {TextLanguage::Spanish, "es", "Administrar", "Usuarios", "Nuevo usuario", "Nombre completo",
     "Cerrar sesi\xC3\xB3n"},
    {TextLanguage::Dutch, "nl", "Beheren", "Gebruikers", "Nieuwe gebruiker", "Volledige naam",
     "Afmelden"},
    {TextLanguage::English, "en", "Manage", "Users", "New user", "Full name", "Log Out"},
};

QString Plain(QString text) {
    return text.remove(QLatin1Char('&')).trimmed();
}

void ExpectCaptionsWhole(const QHeaderView& header) {
    const QFontMetrics metrics(header.font());
    for (int c = 0; c < header.count(); ++c) {
        if (header.isSectionHidden(c)) {
            continue;
        }
        const QString caption = header.model()->headerData(c, Qt::Horizontal).toString();
        EXPECT_GE(header.sectionSize(c), metrics.horizontalAdvance(caption))
            << caption.toStdString();
    }
}

class LanguageChange : public testing::Test {
  protected:
    void SetUp() override {
        window_ = test::ShowOfflineWindow(shell_, session_, policy_);
        // Offline, the once-a-second connection check finds no server and
        // signs out; the languages take longer than that to go through.
        for (QTimer* timer : window_->findChildren<QTimer*>()) {
            if (timer->interval() == 1000) {
                timer->stop();
            }
        }
        session_.loggedIn = true;
        session_.SetRoles(0xFF);
        session_.serverName = "VAULT";
        shell_.signedInName = "admin";
        shell_.sidePanelOpen = true;
        for (const char* name : {"anna", "bert"}) {
            TCRVUserObject& user = session_.users.Add();
            user.SetID(std::string("id-") + name);
            user.SetName(name);
            user.SetFullName(std::string(name) + " example");
        }
        TCRVGroupObject& group = session_.groups.Add();
        group.SetID("g0");
        group.SetName("staff");
        window_->BuildNavigation();
        window_->RefreshStatus();
    }
    void TearDown() override {
        ApplyConsoleLanguage(TextLanguage::English);
        window_.reset();
    }

    // Chooses the language in the program options dialog, as a person does.
    void Choose(TextLanguage language) {
        test::OnNextModalOf<QDialog>([language](QDialog* dialog) {
            dialog->findChild<QComboBox*>(QStringLiteral("cbLanguage"))
                ->setCurrentIndex(static_cast<int>(language) - 1);
            dialog->accept();
        });
        window_->Action(MainAction::acProgramOptions)->trigger();
    }

    QToolButton* SideButton(BaseListView* view, MainAction action) const {
        for (QToolButton* button : view->findChildren<QToolButton*>()) {
            if (button->defaultAction() == window_->Action(action)) {
                return button;
            }
        }
        return nullptr;
    }

    ConsoleShell shell_;
    ConsoleSession session_;
    TPolicyContainer policy_;
    std::unique_ptr<test::OfflineWindow> window_;
};

TEST_F(LanguageChange, EveryShownTextFollowsWithoutARestart) {
    // Views made in English before the change must follow it too.
    window_->OpenSection(nsGroups);
    window_->OpenSection(nsUsers);
    auto* users = dynamic_cast<SessionListView*>(window_->ActiveView());
    ASSERT_NE(users, nullptr);
    auto* groups = window_->View(ConsoleView::Groups);
    ASSERT_NE(groups, nullptr);
    auto* manage = window_->findChild<QToolButton*>(QStringLiteral("btnManage"));
    ASSERT_NE(manage, nullptr);
    QTreeView* list = users->GetListTree();
    int fullNameColumn = -1;
    for (int c = 0; c < list->model()->columnCount(); ++c) {
        if (list->model()->headerData(c, Qt::Horizontal).toString() == "Full name") {
            fullNameColumn = c;
        }
    }
    ASSERT_GE(fullNameColumn, 0);

    for (const Language& language : kLanguages) {
        SCOPED_TRACE(language.code);
        Choose(language.number);
        ASSERT_EQ(GetConsoleLanguage(), language.number);
        EXPECT_EQ(window_->windowTitle(), "Corvane Server Manager 18");
        EXPECT_EQ(Plain(manage->text()), QString::fromUtf8(language.manage));
        // Each menu item keeps a key of its own in the new words.
        EXPECT_EQ(Plain(window_->Action(MainAction::acServerOptions)->text()),
                  Tr("acServerOptions"));
        EXPECT_TRUE(window_->Action(MainAction::acServerOptions)->text().contains('&'));
        EXPECT_EQ(Plain(window_->LoginButton()->text()), QString::fromUtf8(language.logOut));
        EXPECT_EQ(window_->NavigationTree()->currentIndex().data().toString(),
                  QString::fromUtf8(language.users));
        QToolButton* newUser = SideButton(users, MainAction::acUserAdd);
        ASSERT_NE(newUser, nullptr);
        EXPECT_EQ(Plain(newUser->text()), QString::fromUtf8(language.newUser));
        EXPECT_EQ(list->model()->headerData(fullNameColumn, Qt::Horizontal).toString(),
                  QString::fromUtf8(language.fullName));
        // The sort menu lists the columns by their new names.
        EXPECT_EQ(users->SortMenu()->actions().value(fullNameColumn)->text(),
                  QString::fromUtf8(language.fullName));
        EXPECT_EQ(groups->GetListTree()->model()->headerData(0, Qt::Horizontal).toString(),
                  Tr("colName"));
        EXPECT_EQ(users->SearchBox()->placeholderText(), Tr("edtSearch"));
        // The sign-in card's hints, made before the change.
        auto* dashboard = window_->View(ConsoleView::Dashboard);
        ASSERT_NE(dashboard, nullptr);
        for (const char* hint : {"edPassword", "edLogin", "edServer"}) {
            auto* edit = dashboard->findChild<QLineEdit*>(QString::fromLatin1(hint));
            ASSERT_NE(edit, nullptr) << hint;
            EXPECT_EQ(edit->placeholderText(), Tr(hint)) << hint;
        }
    }
}

TEST_F(LanguageChange, CaptionsFitTheirRoomInEveryLanguage) {
    window_->OpenSection(nsUsers);
    auto* users = dynamic_cast<SessionListView*>(window_->ActiveView());
    ASSERT_NE(users, nullptr);
    for (const Language& language : kLanguages) {
        SCOPED_TRACE(language.code);
        ApplyConsoleLanguage(language.number);
        test::LayOut();

        // No column header of the users list is cut off.
        ExpectCaptionsWhole(*users->GetListTree()->header());
        // The open side panel shows each button's caption whole.
        for (const QToolButton* button : users->findChildren<QToolButton*>()) {
            if (button->defaultAction() != nullptr && button->isVisible() &&
                button->toolButtonStyle() == Qt::ToolButtonTextBesideIcon) {
                EXPECT_GE(button->width(), button->sizeHint().width())
                    << button->text().toStdString();
            }
        }

        // The effective rights' columns show the rights' names whole.
        PermissionsView permissions(ListSourceOf(ConsoleView::Permissions), session_,
                                    shell_.sidePanelOpen);
        auto* rights = permissions.findChild<QTreeWidget*>(QStringLiteral("vtPasswords"));
        ASSERT_NE(rights, nullptr);
        ExpectCaptionsWhole(*rights->header());

        // The user dialog shows all its tabs whole, without scroll arrows.
        UserPropsLogic logic(session_, {session_.users.FindByName("anna")}, false);
        UserPropsDialog dialog(session_, logic, window_.get());
        dialog.show();
        test::LayOut();
        auto* pages = dialog.findChild<QTabWidget*>(QStringLiteral("PageControl1"));
        ASSERT_NE(pages, nullptr);
        EXPECT_FALSE(pages->usesScrollButtons());
        EXPECT_GE(pages->tabBar()->width(), pages->tabBar()->sizeHint().width());
        for (int t = 0; t < pages->count(); ++t) {
            EXPECT_GE(pages->tabBar()->tabRect(t).width(),
                      pages->tabBar()->fontMetrics().horizontalAdvance(pages->tabText(t)))
                << pages->tabText(t).toStdString();
        }
    }
}

// Qt's own file dialog opens cramped, its columns cut to a few letters; the
// console's windows open it with room for names and every column's caption,
// in each language, whose captions come from the console's table.
TEST_F(LanguageChange, FileDialogsOpenWithTheirColumnsWhole) {
    ConsoleQtTranslator translator;
    QCoreApplication::installTranslator(&translator);
    const QString home = QDir::tempPath();
    for (const Language& language : kLanguages) {
        SCOPED_TRACE(language.code);
        ApplyConsoleLanguage(language.number);
        // As the audit log view asks for a log file to open.
        QFileDialog dialog(window_.get(), Tr("acLogOpen"), home, Tr("logOpenFilter"));
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.setViewMode(QFileDialog::Detail);
        dialog.show();
        test::LayOut();
        const QSize room = window_->screen()->availableGeometry().size();
        EXPECT_GE(dialog.width(), std::min(900, room.width() - 16));
        EXPECT_GE(dialog.height(), std::min(560, room.height() - 48));
        int headers = 0;
        for (const QHeaderView* header : dialog.findChildren<QHeaderView*>()) {
            if (header->orientation() == Qt::Horizontal && header->isVisible()) {
                ++headers;
                ExpectCaptionsWhole(*header);
            }
        }
        EXPECT_GT(headers, 0);
        test::KeepPicture(&dialog, QStringLiteral("file-dialog-%1.png").arg(language.code));
    }
    QCoreApplication::removeTranslator(&translator);
}

}  // namespace
}  // namespace cv::language_change_test
