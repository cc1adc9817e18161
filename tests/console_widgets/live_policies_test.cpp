// The policy dialogs against the real server program: the administrator
// changes the default server policy and a client policy value through the
// dialogs, and a second console reads both back. With CV_SCREENSHOT_DIR set,
// the three dialogs are saved as pictures.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <functional>

#include "common/model/policies.h"
#include "console/models/shell/action_rules.h"
#include "console/widgets/policies/policy_dialogs.h"
#include "console_widgets/live_console.h"

namespace cv::live_policies_test {
namespace {

// Runs the work on the next modal window of the type, once.
using test::OnNextModal;

class LivePolicies : public test::LiveConsole {};

TEST_F(LivePolicies, DefaultPolicyAndClientValueReadBackFromASecondConsole) {
    ASSERT_NO_FATAL_FAILURE(StartServer());

    test::ConsoleWindow first(1280, 720);
    ASSERT_NO_THROW(first.SignIn(port_));

    // The server policy: printing switched off, offline use limited to 3 days.
    bool serverDialog = false;
    OnNextModal<ServerPoliciesDialog>([&](ServerPoliciesDialog* dialog) {
        serverDialog = true;
        dialog->findChild<QComboBox*>("cbRight7")->setCurrentIndex(2);
        test::SavePicture(*dialog, "server_policies_dialog.png");
        dialog->Pages()->setCurrentIndex(1);
        dialog->findChild<QCheckBox*>("chkAccessLimitHours")->setChecked(true);
        dialog->findChild<QSpinBox*>("nbAccessLimitHours")->setValue(3);
        dialog->findChild<QComboBox*>("cbAccessLimitHours")->setCurrentIndex(1);
        test::SavePicture(*dialog, "server_policies_security.png");
        dialog->findChild<QPushButton*>("btnOk")->click();
    });
    first.window.Action(MainAction::acServerPolicies)->trigger();
    ASSERT_TRUE(serverDialog);

    // A client policy value: five backup copies, through the value editor.
    bool clientDialog = false;
    OnNextModal<ClientPolicyDialog>([&](ClientPolicyDialog* dialog) {
        clientDialog = true;
        dialog->findChild<QCheckBox*>("chkActive")->setChecked(true);
        dialog->Tree()->setCurrentItem(dialog->Tree()->topLevelItem(0)->child(3));
        const auto rows =
            dialog->List()->findItems("Number of stored backup copies", Qt::MatchExactly, 0);
        ASSERT_EQ(rows.size(), 1);
        dialog->List()->setCurrentItem(rows.front());
        OnNextModal<PolicyEditorDialog>([&](PolicyEditorDialog* editor) {
            editor->findChild<QSpinBox*>("seValue")->setValue(5);
            test::SavePicture(*editor, "policy_editor.png");
            editor->findChild<QPushButton*>("btnOk")->click();
        });
        dialog->OpenRow(rows.front());
        EXPECT_EQ(rows.front()->text(1), "5");
        test::SavePicture(*dialog, "client_policies_dialog.png");
        dialog->findChild<QPushButton*>("btnOk")->click();
    });
    first.window.Action(MainAction::acLocalPolicy)->trigger();
    ASSERT_TRUE(clientDialog);

    // A second console sees both. The server keeps one console session per
    // account and address, so the second's sign-in ends the first's; the
    // first leaves now rather than find its session gone at some later turn
    // of the event loop and close every modal window of this process, the
    // second console's dialog too.
    first.window.Client().Disconnect();
    test::ConsoleWindow second;
    ASSERT_NO_THROW(second.SignIn(port_));
    const auto policy = second.session.policies.DefaultPolicy();
    EXPECT_EQ(policy->Value(TPolicyValue::AllowPrint).AsText(), "false");
    EXPECT_EQ(policy->AccessLimitHours(), 72);
    bool readBack = false;
    OnNextModal<ClientPolicyDialog>([&](ClientPolicyDialog* dialog) {
        readBack = true;
        EXPECT_TRUE(dialog->findChild<QCheckBox*>("chkActive")->isChecked());
        dialog->Tree()->setCurrentItem(dialog->Tree()->topLevelItem(0)->child(3));
        const auto rows =
            dialog->List()->findItems("Number of stored backup copies", Qt::MatchExactly, 0);
        ASSERT_EQ(rows.size(), 1);
        EXPECT_EQ(rows.front()->text(1), "5");
        dialog->reject();
    });
    // The window enables its actions for the signed-in roles on a later turn
    // of the event loop, which a loaded machine may take long to reach; a
    // disabled action's trigger would open nothing.
    QAction* const localPolicy = second.window.Action(MainAction::acLocalPolicy);
    ASSERT_TRUE(test::Eventually([&] { return localPolicy->isEnabled(); }));
    localPolicy->trigger();
    ASSERT_TRUE(readBack);
    EXPECT_EQ(second.session.localPolicy.OptionsPolicy.NumberOfBackups, 5);
}

}  // namespace
}  // namespace cv::live_policies_test
