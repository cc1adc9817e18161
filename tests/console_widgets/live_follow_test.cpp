// An administrator's day against the real server program, with a second
// client signed in as the user the permissions are for, and never a manual
// refresh except where the second client changed something: each open view
// shows what the server holds after every change made in this console, and
// the view on screen follows what a second console and the clients change
// (on the window's timer, when the console comes to the front, when a view
// is shown again), keeping the person's place in the list. With
// CV_SCREENSHOT_DIR set, the views are kept as pictures at the window's
// default size and at 1280 by 800.

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <chrono>
#include <functional>
#include <optional>

#include "common/model/request_documents.h"
#include "common/passfile/builtin_keys.h"
#include "common/passfile/passfile.h"
#include "common/passfile/utils.h"
#include "common/wire/packet.h"
#include "common/wire/request_codes.h"
#include "console/client/console_requests.h"
#include "console/models/common/console_lookups.h"
#include "console/models/common/console_texts.h"
#include "console/models/permissions/permission_rights.h"
#include "console/models/shell/action_rules.h"
#include "console/models/shell/dashboard_model.h"
#include "console/widgets/common/check_matrix.h"
#include "console/widgets/common/password_edit.h"
#include "console/widgets/common/qt_texts.h"
#include "console/widgets/common/session_list_view.h"
#include "console/widgets/databases/databases_view.h"
#include "console/widgets/permissions/permission_dialogs.h"
#include "console/widgets/permissions/permissions_view.h"
#include "console/widgets/policies/policy_dialogs.h"
#include "console/widgets/shell/session_views.h"
#include "console/widgets/users/user_dialogs.h"
#include "console_widgets/live_console.h"
#include "platform/stream.h"
#include "support/test_client.h"

namespace cv::live_follow_test {
namespace {

using test::Eventually;
using test::OnNextModal;
using test::SavePicture;
using test::SecondConsole;
using namespace std::chrono_literals;

constexpr std::string_view kReaderPassword = "Reader-Pass-4711";
constexpr int kFirstRightColumn = 4;
// The server policy dialog's row of "Export entries".
constexpr int kExportPolicyRow = 8;

class LiveViewsFollow : public test::LiveConsole {};

using test::SelectRowNamed;

std::string DatabaseId(const ConsoleSession& session, const std::string& name) {
    for (const TCRVFileObject& database : session.databases) {
        if (database.Name() == name) {
            return database.ID();
        }
    }
    return {};
}

std::string PlainDatabase(const std::vector<std::string>& entries) {
    TPassFile data;
    for (const std::string& name : entries) {
        data.Passwords().Add().ID = name;
    }
    MemoryStream plain;
    data.SaveToStream(plain, false, TKey256());
    return std::string(plain.Text());
}

// The view's header line ("PERMISSIONS - ...").
std::string Header(PermissionsView& view) {
    for (const QLabel* label : view.findChildren<QLabel*>()) {
        if (label->text().startsWith(QStringLiteral("PERMISSIONS"))) {
            return label->text().toStdString();
        }
    }
    return {};
}

// The names below the database row of the view's entry tree.
std::vector<std::string> EntryNames(PermissionsView& view) {
    std::vector<std::string> names;
    const QTreeWidgetItem* root = view.EntriesTree()->topLevelItem(0);
    for (int i = 0; root != nullptr && i < root->childCount(); ++i) {
        names.push_back(root->child(i)->text(0).toStdString());
    }
    return names;
}

// The rights the database row ticks.
std::uint32_t DatabaseTicks(PermissionsView& view) {
    std::uint32_t bits = 0;
    const QTreeWidgetItem* root = view.EntriesTree()->topLevelItem(0);
    for (std::size_t i = 0; root != nullptr && i < kDatabaseRightBits.size(); ++i) {
        // A deny shows its own mark, no tick.
        if (root->text(kFirstRightColumn + static_cast<int>(i)).startsWith(QChar(0x2713))) {
            bits |= kDatabaseRightBits[i];
        }
    }
    return bits;
}

// The rights text the server gives the signed-in client on the database.
std::string ClientRights(test::TestClient& client, const std::string& database) {
    const TCSDataPacket reply = client.Exchange(test::RequestPacket(rqGetDatabaseRights, ""));
    EXPECT_EQ(reply.dwResult, rcOK);
    const std::string lines = reply.GetDataText();
    const std::string prefix = database + "=";
    const std::size_t at = lines.find(prefix);
    if (at == std::string::npos) {
        return "(none)";
    }
    const std::size_t end = lines.find("\r\n", at);
    return lines.substr(at + prefix.size(), end - at - prefix.size());
}

void OpenPermissionsOf(test::ConsoleWindow& console, const std::string& databaseId) {
    console.window.OpenSection(nsDatabases);
    auto* databases = dynamic_cast<DatabasesView*>(console.window.ActiveView());
    ASSERT_NE(databases, nullptr);
    ASSERT_NO_FATAL_FAILURE(test::SelectShown(*databases, databaseId));
    console.window.Action(MainAction::acPermissions)->trigger();
}

TEST_F(LiveViewsFollow, EachOpenViewShowsWhatTheServerHoldsWithoutARefresh) {
    ASSERT_NO_FATAL_FAILURE(StartServer());
    test::ConsoleWindow console;
    ASSERT_NO_THROW(console.SignIn(port_));
    ConsoleSession& session = console.session;
    MainWindow& window = console.window;

    // The users view, left open, shows a user added from its own action.
    window.OpenSection(nsUsers);
    OnNextModal<UserPropsDialog>([](UserPropsDialog* dialog) {
        QTest::keyClicks(dialog->Edit(UserPropsLogic::Field::Login), "reader");
        QTest::keyClicks(dialog->Password(), QString::fromUtf8(kReaderPassword.data()));
        dialog->OkButton()->click();
    });
    window.Action(MainAction::acUserAdd)->trigger();
    auto* users = dynamic_cast<SessionListView*>(window.View(ConsoleView::Users));
    ASSERT_NE(users, nullptr);
    ASSERT_NE(session.users.FindByName("reader"), nullptr);
    bool listed = false;
    for (std::size_t i = 0; i < users->Rows().ShownCount(); ++i) {
        listed = listed || users->Rows().Shown(i).cells.at(0) == "reader";
    }
    EXPECT_TRUE(listed);

    // Two databases: Shared with an entry, Engineering empty.
    ConsoleRequests requests(window.Client());
    const std::string shared = PlainDatabase({"Wiki"});
    const std::string empty = PlainDatabase({});
    ASSERT_NO_THROW(requests.UploadDatabase(
        "Shared.crvx",
        std::span(reinterpret_cast<const std::uint8_t*>(shared.data()), shared.size())));
    ASSERT_NO_THROW(requests.UploadDatabase(
        "Engineering.crvx",
        std::span(reinterpret_cast<const std::uint8_t*>(empty.data()), empty.size())));
    // Sent outside an action: the list is read on the road the window takes
    // after one.
    ASSERT_NO_THROW(window.Client().FollowChanges(false));
    const std::string sharedId = DatabaseId(session, "Shared.crvx");
    const std::string engineeringId = DatabaseId(session, "Engineering.crvx");
    ASSERT_FALSE(sharedId.empty());
    ASSERT_FALSE(engineeringId.empty());

    // Shared's permissions, then Engineering's: the open view follows the
    // database selected, its name, list and tree.
    ASSERT_NO_FATAL_FAILURE(OpenPermissionsOf(console, sharedId));
    auto* view = dynamic_cast<PermissionsView*>(window.ActiveView());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(Header(*view), "PERMISSIONS - Shared.crvx");
    EXPECT_EQ(EntryNames(*view), (std::vector<std::string>{"Wiki"}));
    ASSERT_NO_FATAL_FAILURE(OpenPermissionsOf(console, engineeringId));
    ASSERT_EQ(window.ActiveView(), view);
    EXPECT_EQ(Header(*view), "PERMISSIONS - Engineering.crvx");
    EXPECT_EQ(view->EntriesTree()->topLevelItem(0)->text(0), QStringLiteral("Engineering.crvx"));
    EXPECT_TRUE(EntryNames(*view).empty());

    // New: the editor names Engineering and lists none of Shared's entries;
    // the reader may read and add.
    QString caption;
    int entryRows = -1;
    OnNextModal<PermissionEditorDialog>([&](PermissionEditorDialog* editor) {
        caption = editor->windowTitle();
        editor->LoadEntriesTree();
        entryRows = editor->EntriesTree()->topLevelItemCount();
        SelectRowNamed(editor->PrincipalList(), QStringLiteral("reader"));
        QTest::mouseClick(editor->RightsMatrix()->AllowBox(1), Qt::LeftButton);
        QTest::mouseClick(editor->RightsMatrix()->AllowBox(3), Qt::LeftButton);
        editor->OkButton()->click();
    });
    window.Action(MainAction::acPermissionNew)->trigger();
    EXPECT_TRUE(caption.startsWith(QStringLiteral("Engineering.crvx"))) << caption.toStdString();
    EXPECT_EQ(entryRows, 0);
    ASSERT_EQ(view->Rows().ShownCount(), 1u);
    SelectRowNamed(view->GetListTree(), QStringLiteral("reader"));

    test::TestClient second(port_, 5s);
    ASSERT_EQ(
        second.Exchange(test::LoginRequest(rqLoginWindows, "reader", kReaderPassword)).dwResult,
        rcOK);
    const std::uint32_t before = DatabaseTicks(*view);
    EXPECT_NE(before & arExport, 0u);
    EXPECT_EQ(ClientRights(second, "Engineering.crvx"), RightsToStr(before));

    // The second client adds an entry; the refresh shows it, though the
    // database was empty when first shown.
    TPassFile pack;
    pack.Passwords().Add().ID = "Build server";
    MemoryStream packed;
    pack.SaveToStream(packed, true, BuiltinKey());
    const TCSDataPacket added =
        second.Exchange(test::RequestPacket(rqAddEntry, "Engineering.crvx", packed.Text(), ""));
    ASSERT_EQ(added.dwResult, rcOK) << added.GetText();
    window.Action(MainAction::acRefresh)->trigger();
    EXPECT_EQ(EntryNames(*view), (std::vector<std::string>{"Build server"}));
    SavePicture(window, "follow_1_permissions_default.png");

    // The server policy takes Export from everyone: the open view's
    // effective rights follow at once, as the client's rights do.
    OnNextModal<ServerPoliciesDialog>([](ServerPoliciesDialog* dialog) {
        dialog->findChild<QComboBox*>(QStringLiteral("cbRight%1").arg(kExportPolicyRow))
            ->setCurrentIndex(2);
        dialog->findChild<QPushButton*>(QStringLiteral("btnOk"))->click();
    });
    window.Action(MainAction::acServerPolicies)->trigger();
    const std::uint32_t after = DatabaseTicks(*view);
    EXPECT_EQ(after, before & ~arExport);
    EXPECT_EQ(ClientRights(second, "Engineering.crvx"), RightsToStr(after));
    SavePicture(window, "follow_2_policy_default.png");

    // A permission change sent from elsewhere than the view's own actions
    // reaches the open view once the work has ended.
    const auto engineering = FindDatabaseByID(session, engineeringId);
    ASSERT_NE(engineering, nullptr);
    TCRVAccessRights changed;
    const TCRVAccessRights* readers =
        engineering->AccessUsers().FindByID(session.users.FindByName("reader")->ID());
    ASSERT_NE(readers, nullptr);
    readers->AssignTo(changed);
    changed.AttrDeny |= arRead;
    ASSERT_NO_THROW(requests.ModifyPermission(engineeringId, changed));
    EXPECT_TRUE(Eventually([&] { return (DatabaseTicks(*view) & arRead) == 0; }));
    EXPECT_EQ(ClientRights(second, "Engineering.crvx"), RightsToStr(DatabaseTicks(*view)));

    window.resize(1280, 800);
    SavePicture(window, "follow_3_permissions_1280x800.png");
    window.OpenSection(nsUsers);
    SavePicture(window, "follow_4_users_1280x800.png");
}

// Another administrator's console: a session and connection of its own,
// without a window.
constexpr std::string_view kDeputyPassword = "Deputy-Pass-0815";
constexpr std::string_view kClerkPassword = "Clerk-Pass-2024";
// Long enough that the timer never fires while a step checks something
// else; the steps that wait for it set a short one.
constexpr auto kNever = std::chrono::hours(1);
constexpr auto kShort = std::chrono::milliseconds(300);

void AddAccount(ConsoleClient& client, std::string_view name, std::uint32_t roles = 0,
                std::string_view password = {}) {
    TCRVUserObject user;
    user.SetName(name);
    user.SetAuthMode(amPassword);
    user.SetServerRoles(roles);
    if (!password.empty()) {
        user.SetPassword(password);
    }
    ConsoleRequests(client).AddUser(name, UserRequestDocument(user, UserSecrets::Sent));
}

// Counts the turns of the window's one repeating timer at the interval (the
// follow timer at the one a step set, the connection check at a second),
// each counted once the window's own handling of it has run: a step that
// expects nothing to happen waits for the turns that would make it happen.
class TimerTurns {
  public:
    TimerTurns(const MainWindow& window, std::chrono::milliseconds interval) {
        int timers = 0;
        for (QTimer* timer : window.findChildren<QTimer*>()) {
            if (timer->isActive() && !timer->isSingleShot() &&
                timer->intervalAsDuration() == interval) {
                ++timers;
                QObject::connect(timer, &QTimer::timeout, &counter_, [this] { ++turns_; });
            }
        }
        EXPECT_EQ(timers, 1) << interval.count() << " ms";
    }
    // Runs the event loop until the timer turned this many times more.
    bool Wait(int turns) {
        const int until = turns_ + turns;
        return Eventually([&] { return turns_ >= until; });
    }

  private:
    QObject counter_;
    int turns_ = 0;
};

std::optional<std::size_t> RowNamed(const SessionListView& view, std::string_view name) {
    for (std::size_t i = 0; i < view.Rows().ShownCount(); ++i) {
        if (view.Rows().Shown(i).cells.at(0) == name) {
            return i;
        }
    }
    return std::nullopt;
}

std::string CellOf(const SessionListView& view, std::string_view name, std::string_view column) {
    const auto row = RowNamed(view, name);
    const auto& columns = view.Rows().Columns();
    for (std::size_t c = 0; row && c < columns.size(); ++c) {
        if (columns[c].caption == ConsoleText(column)) {
            return view.Rows().Shown(*row).cells.at(c);
        }
    }
    return "(none)";
}

// The name in the row at the top of the list's window.
std::string TopName(QTreeView* tree) {
    return tree->indexAt(QPoint(0, 0)).siblingAtColumn(0).data().toString().toStdString();
}

void SelectNamed(SessionListView& view, std::initializer_list<std::string_view> names) {
    QTreeView* tree = view.GetListTree();
    tree->selectionModel()->clear();
    for (const std::string_view name : names) {
        const auto row = RowNamed(view, name);
        ASSERT_TRUE(row.has_value()) << name;
        tree->selectionModel()->setCurrentIndex(
            tree->model()->index(static_cast<int>(*row), 0),
            QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
}

// The status rows of the dashboard: caption and value.
std::string StatusValue(DashboardView& dashboard, std::string_view caption) {
    const QTreeWidget* tree = dashboard.StatusTree();
    for (int g = 0; g < tree->topLevelItemCount(); ++g) {
        const QTreeWidgetItem* group = tree->topLevelItem(g);
        for (int r = 0; r < group->childCount(); ++r) {
            if (group->child(r)->text(0).toStdString() == caption) {
                return group->child(r)->text(1).toStdString();
            }
        }
    }
    return "(none)";
}

bool WarnsOfWeakPassword(DashboardView& dashboard) {
    const QTreeWidget* tree = dashboard.StatusTree();
    for (int g = 0; g < tree->topLevelItemCount(); ++g) {
        const QTreeWidgetItem* group = tree->topLevelItem(g);
        for (int r = 0; r < group->childCount(); ++r) {
            if (IsWeakPasswordWarning(group->child(r)->text(0).toStdString())) {
                return true;
            }
        }
    }
    return false;
}

struct EnglishAfterwards {
    ~EnglishAfterwards() { ApplyConsoleLanguage(TextLanguage::English); }
};

TEST_F(LiveViewsFollow, WhatAnotherConsoleChangesReachesTheViewShownInItsPlace) {
    ASSERT_NO_FATAL_FAILURE(StartServer());
    const EnglishAfterwards english;
    test::ConsoleWindow console(1280, 560);
    ASSERT_NO_THROW(console.SignIn(port_));
    ConsoleSession& session = console.session;
    MainWindow& window = console.window;
    window.SetFollowInterval(kNever);
    ConsoleClient& mine = window.Client();
    ASSERT_NO_THROW(AddAccount(mine, "deputy", srServerAdmin, kDeputyPassword));
    ASSERT_NO_THROW(AddAccount(mine, "clerk", 0, kClerkPassword));
    for (int i = 0; i < 40; ++i) {
        ASSERT_NO_THROW(AddAccount(mine, "user" + std::to_string(10 + i)));
    }
    ASSERT_NO_THROW(mine.FollowChanges(false));
    ASSERT_NE(session.users.FindByName("user49"), nullptr);

    SecondConsole second;
    ASSERT_NO_THROW(test::SignInTo(second.client, port_, "deputy", kDeputyPassword));

    // The users view, sorted by name downwards, two rows selected and
    // scrolled to the end; the two columns of sign-in names hidden, so that
    // the state shows.
    window.OpenSection(nsUsers);
    auto* users = dynamic_cast<SessionListView*>(window.View(ConsoleView::Users));
    ASSERT_NE(users, nullptr);
    QTreeView* tree = users->GetListTree();
    tree->setColumnHidden(9, true);
    tree->setColumnHidden(10, true);
    tree->sortByColumn(0, Qt::DescendingOrder);
    ASSERT_NO_FATAL_FAILURE(SelectNamed(*users, {"user12", "user10"}));
    tree->scrollToBottom();
    const std::vector<std::string> selected = users->SelectedIds();
    ASSERT_EQ(selected.size(), 2u);
    const std::string top = TopName(tree);
    ASSERT_NE(top, "user49");
    ASSERT_GT(tree->verticalScrollBar()->value(), 0);
    // Read before deputy signed in.
    EXPECT_NE(CellOf(*users, "deputy", "colState"), ConsoleText("strSConnected"));
    SavePicture(window, "follow_5_users_before_en.png");

    // The second console adds an account that sorts above the row at the
    // top: on the timer it shows, and the place in the list stays.
    ASSERT_NO_THROW(AddAccount(second.client, "zora"));
    window.SetFollowInterval(kShort);
    ASSERT_TRUE(Eventually([&] { return RowNamed(*users, "zora").has_value(); }));
    window.SetFollowInterval(kNever);
    EXPECT_EQ(users->SelectedIds(), selected);
    EXPECT_EQ(StdStr(tree->currentIndex().siblingAtColumn(0).data().toString()), "user10");
    EXPECT_TRUE(tree->isColumnHidden(9));
    EXPECT_EQ(tree->header()->sortIndicatorSection(), 0);
    EXPECT_EQ(tree->header()->sortIndicatorOrder(), Qt::DescendingOrder);
    EXPECT_EQ(TopName(tree), top);
    // The account signed in from the second console shows as connected.
    EXPECT_EQ(CellOf(*users, "deputy", "colState"), ConsoleText("strSConnected"));
    SavePicture(window, "follow_6_users_after_en.png");

    // Coming back to the front from another program reads the view at once.
    // The connection check, which handles what the server sends unasked,
    // turns twice without reading the view.
    ASSERT_NO_THROW(AddAccount(second.client, "yann"));
    ASSERT_TRUE(TimerTurns(window, 1s).Wait(2));
    EXPECT_FALSE(RowNamed(*users, "yann").has_value()) << "read again without a cause";
    Q_EMIT qApp->applicationStateChanged(Qt::ApplicationActive);
    ASSERT_TRUE(Eventually([&] { return RowNamed(*users, "yann").has_value(); }));
    EXPECT_EQ(users->SelectedIds(), selected);

    // While a dialog is open nothing is read under it; once it closes, the
    // view follows.
    window.SetFollowInterval(std::chrono::milliseconds(100));
    QDialog modal(&window);
    bool readUnderTheDialog = true;
    QTimer::singleShot(0, &modal, [&] {
        EXPECT_NO_THROW(AddAccount(second.client, "xena"));
        EXPECT_TRUE(TimerTurns(window, std::chrono::milliseconds(100)).Wait(4));
        readUnderTheDialog = session.users.FindByName("xena") != nullptr;
        modal.accept();
    });
    modal.exec();
    EXPECT_FALSE(readUnderTheDialog);
    ASSERT_TRUE(Eventually([&] { return RowNamed(*users, "xena").has_value(); }));
    window.SetFollowInterval(kNever);

    // A view shown again whose list is older than the interval is read at
    // once, not on the next tick.
    window.OpenSection(nsAlerts);
    auto* alerts = dynamic_cast<SessionListView*>(window.View(ConsoleView::Alerts));
    ASSERT_NE(alerts, nullptr);
    ASSERT_NO_THROW(AddAccount(second.client, "walt"));
    ASSERT_TRUE(Eventually([&] {
        return std::chrono::steady_clock::now() -
                   ListsReadAt(session, KindsShownBy(ConsoleView::Users)) >
               700ms;
    }));
    window.SetFollowInterval(std::chrono::milliseconds(600));
    window.OpenSection(nsUsers);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_TRUE(RowNamed(*users, "walt").has_value());
    window.SetFollowInterval(kNever);

    // An alert added in the second console reaches the alerts view.
    window.OpenSection(nsAlerts);
    const std::size_t alertsBefore = alerts->Rows().RowCount();
    TCRVAlertObject alert;
    alert.SetAlertType(7);
    ASSERT_NO_THROW(second.requests.AddAlert("", AlertRequestDocument(alert)));
    window.SetFollowInterval(kShort);
    ASSERT_TRUE(Eventually([&] { return alerts->Rows().RowCount() == alertsBefore + 1; }))
        << alerts->Rows().RowCount();
    window.SetFollowInterval(kNever);

    // A permission the second console changes reaches the open permissions
    // view.
    const std::string ledger = PlainDatabase({"Till"});
    ASSERT_NO_THROW(ConsoleRequests(mine).UploadDatabase(
        "Ledger.crvx",
        std::span(reinterpret_cast<const std::uint8_t*>(ledger.data()), ledger.size())));
    ASSERT_NO_THROW(mine.FollowChanges(false));
    const std::string ledgerId = DatabaseId(session, "Ledger.crvx");
    ASSERT_FALSE(ledgerId.empty());
    const std::string clerkId = session.users.FindByName("clerk")->ID();
    TCRVAccessRights clerks;
    clerks.UserID = clerkId;
    clerks.Attr = arOpenDatabase | arRead;
    ASSERT_NO_THROW(ConsoleRequests(mine).AddPermission(ledgerId, clerks));
    ASSERT_NO_FATAL_FAILURE(OpenPermissionsOf(console, ledgerId));
    auto* permissions = dynamic_cast<PermissionsView*>(window.ActiveView());
    ASSERT_NE(permissions, nullptr);
    ASSERT_EQ(permissions->Rows().ShownCount(), 1u);
    ASSERT_NO_THROW(second.client.SendRefresh(nsDatabases));
    const auto theirs = second.session.databases.FindByID(ledgerId);
    ASSERT_NE(theirs, nullptr);
    const TCRVAccessRights* shared = theirs->AccessUsers().FindByID(clerkId);
    ASSERT_NE(shared, nullptr);
    TCRVAccessRights changed;
    shared->AssignTo(changed);
    changed.AttrDeny |= arRead;
    ASSERT_NO_THROW(second.requests.ModifyPermission(ledgerId, changed));
    const auto denied = [&] {
        const auto database = FindDatabaseByID(session, ledgerId);
        const TCRVAccessRights* held =
            database != nullptr ? database->AccessUsers().FindByID(clerkId) : nullptr;
        return held != nullptr && (held->AttrDeny & arRead) != 0;
    };
    EXPECT_FALSE(denied());
    window.SetFollowInterval(kShort);
    ASSERT_TRUE(Eventually([&] { return denied(); }));
    window.SetFollowInterval(kNever);

    // The same in German: the view follows in the language shown.
    window.OpenSection(nsUsers);
    ApplyConsoleLanguage(TextLanguage::German);
    ASSERT_NO_FATAL_FAILURE(SelectNamed(*users, {"user11"}));
    tree->scrollToBottom();
    const std::string germanTop = TopName(tree);
    SavePicture(window, "follow_7_users_before_de.png");
    ASSERT_NO_THROW(AddAccount(second.client, "zeno"));
    window.SetFollowInterval(kShort);
    ASSERT_TRUE(Eventually([&] { return RowNamed(*users, "zeno").has_value(); }));
    window.SetFollowInterval(kNever);
    EXPECT_EQ(users->SelectedIds(),
              std::vector<std::string>{session.users.FindByName("user11")->ID()});
    EXPECT_EQ(TopName(tree), germanTop);
    EXPECT_EQ(CellOf(*users, "deputy", "colState"), ConsoleText("strSConnected"));
    SavePicture(window, "follow_8_users_after_de.png");
}

TEST_F(LiveViewsFollow, TheDashboardAndTheDatabasesViewFollowTheServer) {
    ASSERT_NO_FATAL_FAILURE(StartServer());
    test::ConsoleWindow console;
    ASSERT_NO_THROW(console.SignIn(port_));
    ConsoleSession& session = console.session;
    MainWindow& window = console.window;
    window.SetFollowInterval(kNever);
    ConsoleClient& mine = window.Client();

    // Signed in, the dashboard warns of the first password and counts one
    // account.
    auto* dashboard = dynamic_cast<DashboardView*>(window.ActiveView());
    ASSERT_NE(dashboard, nullptr);
    EXPECT_TRUE(WarnsOfWeakPassword(*dashboard));
    EXPECT_EQ(StatusValue(*dashboard, ConsoleText("IDS_21")), "1");
    SavePicture(window, "follow_9_dashboard_before.png");

    // Five accounts and a new password for the built-in administrator, as
    // the window's road reads them after an action.
    for (const char* name : {"ann", "bob", "carol", "dave"}) {
        ASSERT_NO_THROW(AddAccount(mine, name));
    }
    ASSERT_NO_THROW(AddAccount(mine, "clerk", 0, kClerkPassword));
    TCRVUserObject admin;
    session.users.FindByName("admin")->AssignTo(admin);
    admin.SetPassword("Changed-Adm1n-Pass");
    ASSERT_NO_THROW(ConsoleRequests(mine).ModifyUser(
        admin.ID(), UserRequestDocument(admin, UserSecrets::Sent)));
    ASSERT_NO_THROW(mine.FollowChanges(false));
    EXPECT_FALSE(WarnsOfWeakPassword(*dashboard));
    EXPECT_EQ(StatusValue(*dashboard, ConsoleText("IDS_21")), "6");
    SavePicture(window, "follow_10_dashboard_after.png");

    // A client adds an entry: the databases view's figures follow.
    const std::string empty = PlainDatabase({});
    ASSERT_NO_THROW(ConsoleRequests(mine).UploadDatabase(
        "Ledger.crvx",
        std::span(reinterpret_cast<const std::uint8_t*>(empty.data()), empty.size())));
    ASSERT_NO_THROW(mine.FollowChanges(false));
    const std::string ledgerId = DatabaseId(session, "Ledger.crvx");
    ASSERT_FALSE(ledgerId.empty());
    TCRVAccessRights clerks;
    clerks.UserID = session.users.FindByName("clerk")->ID();
    clerks.Attr = arOpenDatabase | arRead | arInsert;
    ASSERT_NO_THROW(ConsoleRequests(mine).AddPermission(ledgerId, clerks));
    window.OpenSection(nsDatabases);
    auto* databases = dynamic_cast<SessionListView*>(window.View(ConsoleView::Databases));
    ASSERT_NE(databases, nullptr);
    EXPECT_EQ(CellOf(*databases, "Ledger.crvx", "DbColEntries"), "0");

    test::TestClient clerk(port_, 5s);
    ASSERT_EQ(clerk.Exchange(test::LoginRequest(rqLoginWindows, "clerk", kClerkPassword)).dwResult,
              rcOK);
    for (const char* name : {"Till", "Safe"}) {
        TPassFile pack;
        pack.Passwords().Add().ID = name;
        MemoryStream packed;
        pack.SaveToStream(packed, true, BuiltinKey());
        const TCSDataPacket added =
            clerk.Exchange(test::RequestPacket(rqAddEntry, "Ledger.crvx", packed.Text(), ""));
        ASSERT_EQ(added.dwResult, rcOK) << added.GetText();
    }
    window.SetFollowInterval(kShort);
    ASSERT_TRUE(Eventually([&] {
        return CellOf(*databases, "Ledger.crvx", "DbColEntries") == "2";
    })) << CellOf(*databases, "Ledger.crvx", "DbColEntries");
    window.SetFollowInterval(kNever);
    SavePicture(window, "follow_11_databases_after.png");
}

// A timed re-read the server refuses (another administrator took this
// account's roles meanwhile) raises no box on every tick: the view keeps
// what it shows, and the administrator's next action says why.
TEST_F(LiveViewsFollow, ATimedReReadTheServerRefusesRaisesNoBox) {
    ASSERT_NO_FATAL_FAILURE(StartServer());
    SecondConsole admin;
    ASSERT_NO_THROW(test::SignInTo(admin.client, port_));
    ASSERT_NO_THROW(AddAccount(admin.client, "deputy", srServerAdmin, kDeputyPassword));
    ASSERT_NO_THROW(admin.client.FollowChanges(false));
    const auto deputy = admin.session.users.FindByName("deputy");
    ASSERT_NE(deputy, nullptr);

    test::ConsoleWindow console;
    ASSERT_NO_THROW(console.SignIn(port_, "deputy", kDeputyPassword));
    MainWindow& window = console.window;
    window.SetFollowInterval(kNever);
    window.OpenSection(nsUsers);

    TCRVUserObject demoted;
    demoted.SetName("deputy");
    demoted.SetAuthMode(amPassword);
    demoted.SetServerRoles(0);
    ASSERT_NO_THROW(
        admin.requests.ModifyUser(deputy->ID(), UserRequestDocument(demoted, UserSecrets::Left)));

    // A box would open inside the timer's turn.
    window.SetFollowInterval(kShort);
    TimerTurns turns(window, kShort);
    const int boxes = test::ModalsWithin<QDialog>([&] { EXPECT_TRUE(turns.Wait(5)); },
                                                  [](QDialog* box) { box->reject(); });
    window.SetFollowInterval(kNever);
    EXPECT_EQ(boxes, 0);
    EXPECT_TRUE(console.session.loggedIn);
}

}  // namespace
}  // namespace cv::live_follow_test
