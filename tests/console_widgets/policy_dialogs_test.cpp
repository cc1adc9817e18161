// The policy dialogs offscreen: the server policies send back only what was
// changed and test a time server on a loopback port; the client policies
// work on a copy with one sort order for the run; the value editor's panels
// follow their value's kind.

#include "console/widgets/policies/policy_dialogs.h"
#include "common/model/request_documents.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <functional>

#include "common/model/policies.h"
#include "console/client/console_session.h"
#include "console/models/policies/policy_requests.h"
#include "console_widgets/console_stand_ins.h"
#include "support/sntp_responder.h"

namespace cv::policy_dialogs_test {
namespace {

// Runs the work on the next modal window, from inside its loop; one that
// does not open fails the test (see test::OnNextModalOf).
void OnNextModal(std::function<void(QWidget*)> work) {
    // QWidget is the base of every window, so the first modal one of whatever kind matches; work
    // that needs a certain kind casts the pointer itself. The call has to come before the action
    // that opens the window, because exec() does not return until the work has closed it.
    test::OnNextModalOf<QWidget>(std::move(work));
}

// Looks a control up by object name and type. A missing one is reported by name with EXPECT_NE,
// since gtest's ASSERT macros cannot be used in a function that returns a value.
template <class T>
T* Child(QWidget* parent, const char* name) {
    auto* child = parent->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
}

TEST(ServerPoliciesDialog, OkWithoutEditsKeepsThePolicyAndEditsAreSent) {
    ConsoleSession session;
    const auto policy = session.policies.DefaultPolicy();
    // 1001 is more than the box can show, so it displays 999 with the unit hours. OK must not
    // write that 999 back: the value was only clipped for display, not edited.
    policy->SetAccessLimitHours(1001);
    policy->SetInfoClasses(0x80000003);
    const std::string before = PolicyRequestDocument(*policy);
    OnNextModal([](QWidget* modal) {
        EXPECT_EQ(Child<QSpinBox>(modal, "nbAccessLimitHours")->value(), 999);
        EXPECT_EQ(Child<QComboBox>(modal, "cbAccessLimitHours")->currentIndex(), 0);
        Child<QPushButton>(modal, "btnOk")->click();
    });
    ASSERT_TRUE(ShowServerPoliciesDialog(nullptr, session));
    EXPECT_EQ(PolicyRequestDocument(*policy), before);

    OnNextModal([](QWidget* modal) {
        auto* dialog = dynamic_cast<ServerPoliciesDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->HelpKeyword(), "server-policies-permissions");
        dialog->Pages()->setCurrentIndex(1);
        EXPECT_EQ(dialog->HelpKeyword(), "server-policies-security");
        Child<QComboBox>(modal, "cbRight0")->setCurrentIndex(2);
        // Changing only the unit counts as an edit. The number shown, 999, is now taken as days
        // and stored as 999 * 24 = 23976 hours, and the former 1001 is gone.
        Child<QComboBox>(modal, "cbAccessLimitHours")->setCurrentIndex(1);
        // Clears bit 1 only: 0x80000003 becomes 0x80000001. Bit 31 has to come through untouched,
        // although this test uses no control for it.
        Child<QCheckBox>(modal, "chkEntryType1")->setChecked(false);
        Child<QPushButton>(modal, "btnOk")->click();
    });
    ASSERT_TRUE(ShowServerPoliciesDialog(nullptr, session));
    EXPECT_EQ(policy->Value(TPolicyValue::AllowRead), TVariant(false));
    EXPECT_EQ(policy->AccessLimitHours(), 999 * 24);
    EXPECT_EQ(policy->InfoClasses(), 0x80000001U);

    // Restore defaults, then Cancel: nothing changes.
    const std::string edited = PolicyRequestDocument(*policy);
    OnNextModal([](QWidget* modal) {
        Child<QPushButton>(modal, "btnRestoreDefault")->click();
        EXPECT_EQ(Child<QComboBox>(modal, "cbRight0")->currentIndex(), 0);
        Child<QPushButton>(modal, "btnCancel")->click();
    });
    EXPECT_FALSE(ShowServerPoliciesDialog(nullptr, session));
    EXPECT_EQ(PolicyRequestDocument(*policy), edited);
}

TEST(ServerPoliciesDialog, RulesEnableTheirControlsAndKeepOneSymbolType) {
    TCRVPolicyObject policy;
    policy.SetValue(TPolicyValue::PolicyForce, TVariant(true));
    // The rules start with one symbol type selected, 1 for lowercase, which makes it the last type
    // left when the test tries to clear it further down.
    policy.SetValue(TPolicyValue::PolicySelectedGroups, TVariant(std::int32_t{1}));
    ServerPolicyForm form(policy);
    // The dialog is used without exec(), so its controls can be set and read directly, and only a
    // box it opens itself runs a modal loop.
    ServerPoliciesDialog dialog(form, false);
    EXPECT_FALSE(Child<QSpinBox>(&dialog, "nbAccessLimitHours")->isEnabled());
    EXPECT_FALSE(Child<QPushButton>(&dialog, "btnTestTimeServer")->isEnabled());
    Child<QCheckBox>(&dialog, "chkAccessLimitHours")->setChecked(true);
    EXPECT_TRUE(Child<QSpinBox>(&dialog, "nbAccessLimitHours")->isEnabled());
    EXPECT_TRUE(Child<QSpinBox>(&dialog, "upMinPassLength")->isEnabled());
    Child<QCheckBox>(&dialog, "chkPolicyForce")->setChecked(false);
    EXPECT_FALSE(Child<QSpinBox>(&dialog, "upMinPassLength")->isEnabled());
    // Turning the password rules off disables the length but not the dictionary check, so the two
    // do not hang on the same switch.
    EXPECT_TRUE(Child<QCheckBox>(&dialog, "chkDictionary")->isEnabled());
    Child<QCheckBox>(&dialog, "chkPolicyForce")->setChecked(true);

    // The only type left: the box says so once and the type stays.
    int boxes = 0;
    OnNextModal([&boxes](QWidget* modal) {
        auto* box = dynamic_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->text(), "You must select at least one symbol type!");
        ++boxes;
        box->button(QMessageBox::Ok)->click();
    });
    // click() acts like a user's press and emits clicked(), which setChecked() does not. The
    // message box opens and is closed inside this call, so the handler above has to be in place
    // first.
    Child<QCheckBox>(&dialog, "chkboxLowercase")->click();
    EXPECT_EQ(boxes, 1);
    EXPECT_TRUE(Child<QCheckBox>(&dialog, "chkboxLowercase")->isChecked());
    EXPECT_EQ(Child<QSpinBox>(&dialog, "upMinNumberGroups")->value(), 1);

    ConsoleSession mirror;
    mirror.serverInfo.mirrorRole = 2;
    OnNextModal([](QWidget* modal) {
        EXPECT_TRUE(modal->windowTitle().endsWith(" - [Read-Only]"));
        EXPECT_FALSE(Child<QPushButton>(modal, "btnOk")->isEnabled());
        dynamic_cast<QDialog*>(modal)->reject();
    });
    EXPECT_FALSE(ShowServerPoliciesDialog(nullptr, mirror));
}

TEST(ServerPoliciesDialog, TimeServerTestShowsTheAnswerOrWhyNot) {
    struct Case {
        test::SntpReply reply;
        QMessageBox::Icon icon;
    };
    for (const Case c : {Case{test::SntpReply::Good, QMessageBox::Information},
                         Case{test::SntpReply::Silent, QMessageBox::Warning}}) {
        test::SntpResponder responder(c.reply);
        TCRVPolicyObject policy;
        ServerPolicyForm form(policy);
        ServerPoliciesDialog dialog(form, false);
        Child<QRadioButton>(&dialog, "rbTimeServer")->setChecked(true);
        Child<QComboBox>(&dialog, "cbTimeServer")
            ->setEditText(QString::fromStdString(responder.Address()));
        QString title;
        QString text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        // Title, text and icon are copied out while the box is open, because it is closed by the
        // time the click returns. Pressing its first button ends its loop.
        OnNextModal([&](QWidget* modal) {
            auto* box = dynamic_cast<QMessageBox*>(modal);
            ASSERT_NE(box, nullptr);
            title = box->windowTitle();
            text = box->text();
            icon = box->icon();
            box->buttons().front()->click();
        });
        QElapsedTimer clock;
        clock.start();
        Child<QPushButton>(&dialog, "btnTestTimeServer")->click();
        // The wait is 1 s; the bound only shows the check ends, on a loaded machine too.
        EXPECT_LT(clock.elapsed(), 10000);
        EXPECT_EQ(title, QString::fromStdString(responder.Address()));
        EXPECT_EQ(icon, c.icon) << text.toStdString();
        // The dialog stays as it was: nothing of the test reaches the policy.
        form.Store(policy);
        // The address typed into the dialog is stored in both cases, so a server that does not
        // answer can still be chosen.
        EXPECT_EQ(policy.TimeServer(), responder.Address());
    }

    // Blanks only: no question, no box.
    TCRVPolicyObject policy;
    ServerPolicyForm form(policy);
    ServerPoliciesDialog dialog(form, false);
    Child<QRadioButton>(&dialog, "rbTimeServer")->setChecked(true);
    Child<QComboBox>(&dialog, "cbTimeServer")->setEditText(QStringLiteral("   "));
    // A box would open inside the click.
    EXPECT_EQ(test::ModalsWithin<QDialog>(
                  [&] { Child<QPushButton>(&dialog, "btnTestTimeServer")->click(); },
                  [](QDialog* box) { box->reject(); }),
              0);
}

TEST(ClientPolicyDialog, SwitchOverviewSortAndEditOnTheCopy) {
    TPolicyContainer container;
    container.Active = false;
    container.OptionsPolicy.ClipDel = 0;
    {
        // The logic works on its own copy of the container. The block ends before the checks on
        // the container, so neither the dialog's edits nor its destruction may have written
        // anything back.
        ClientPolicyDialogLogic logic(container);
        ClientPolicyDialog dialog(logic);
        EXPECT_FALSE(dialog.Tree()->isEnabled());
        Child<QCheckBox>(&dialog, "chkActive")->setChecked(true);
        EXPECT_TRUE(dialog.Tree()->isEnabled() && dialog.List()->isEnabled());
        EXPECT_EQ(dialog.List()->topLevelItemCount(), 4);

        // The overview row opens its part.
        const auto found = dialog.List()->findItems("Action Policy", Qt::MatchExactly, 0);
        ASSERT_EQ(found.size(), 1);
        // OpenRow depends on the row: on the overview it moves the tree to the part named, while
        // on a value, as further down, it opens the editor and returns once that is closed.
        dialog.OpenRow(found.front());
        EXPECT_EQ(dialog.Tree()->currentItem()->text(0), "Action Policy");
        EXPECT_EQ(dialog.List()->topLevelItemCount(), 11);

        // A value through its editor: the row shows it at once.
        dialog.Tree()->setCurrentItem(dialog.Tree()->topLevelItem(0)->child(3));
        const auto clip =
            dialog.List()->findItems("Automatic cleaning of clipboard", Qt::MatchExactly, 0);
        ASSERT_EQ(clip.size(), 1);
        EXPECT_EQ(clip.front()->text(1), "Disabled");
        OnNextModal([](QWidget* modal) {
            EXPECT_EQ(modal->objectName(), "frmPolicyEditor");
            auto* check = Child<QCheckBox>(modal, "chkCheck");
            // The spin box follows the check box. Only the tick is set here and no number, so the
            // 60 seconds found afterwards come from the editor's own preset for a value that was
            // 0.
            EXPECT_FALSE(Child<QSpinBox>(modal, "seCheck")->isEnabled());
            check->setCheckState(Qt::Checked);
            EXPECT_TRUE(Child<QSpinBox>(modal, "seCheck")->isEnabled());
            Child<QPushButton>(modal, "btnOk")->click();
        });
        dialog.OpenRow(clip.front());
        // Read through the same item pointer as before the edit: the row is changed in place, and
        // rebuilding the list on OK would leave clip pointing at a deleted item.
        EXPECT_EQ(clip.front()->text(1), "60 seconds");
        EXPECT_EQ(logic.Working().OptionsPolicy.ClipDel, 60);

        // Sorted by the value, descending; the order outlives the dialog.
        dialog.List()->header()->sectionClicked(1);
        dialog.List()->header()->sectionClicked(1);
    }
    // The dialog was never accepted: the container is as it came.
    EXPECT_FALSE(container.Active);
    EXPECT_EQ(container.OptionsPolicy.ClipDel, 0);
    // The first dialog is gone; the order found below is held in ClientPolicySortState(), outside
    // any dialog.
    ClientPolicyDialogLogic logic(container);
    ClientPolicyDialog again(logic);
    again.Tree()->setCurrentItem(again.Tree()->topLevelItem(0)->child(2));
    EXPECT_EQ(again.List()->header()->sortIndicatorSection(), 1);
    EXPECT_EQ(again.List()->header()->sortIndicatorOrder(), Qt::DescendingOrder);
    const QTreeWidget* list = again.List();
    // Each row is compared with the one before it, hence the start at 1; equal texts are allowed,
    // so the bound is >= 0 and not > 0.
    for (int row = 1; row < list->topLevelItemCount(); ++row) {
        EXPECT_GE(list->topLevelItem(row - 1)->text(1).compare(list->topLevelItem(row)->text(1),
                                                               Qt::CaseInsensitive),
                  0);
    }
    // The sort state lives as long as the process, so it is put back here; otherwise later tests
    // would open the dialog already sorted by value.
    ClientPolicySortState() = {};

    // Reset asks first; OK then switches the policy off.
    logic.SetActive(true);
    OnNextModal([](QWidget* modal) {
        auto* box = dynamic_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        box->button(QMessageBox::Ok)->click();
    });
    Child<QPushButton>(&again, "btnReset")->click();
    EXPECT_FALSE(logic.Active());
    EXPECT_FALSE(again.Tree()->isEnabled());
}

TEST(PolicyEditorDialog, PanelsFollowTheValue) {
    TPolicyContainer container;
    // -1 means undefined, shown as a half-ticked box. The 300 in the disabled spin box is only a
    // preset: OK without a change must store -1 again, not 300.
    container.OptionsPolicy.CloseIdle = -1;
    container.AllowedLocations.ROZazava = false;
    container.MasterPassword.SelectedGroups = 4;

    OnNextModal([](QWidget* modal) {
        auto* check = Child<QCheckBox>(modal, "chkCheck");
        EXPECT_EQ(check->checkState(), Qt::PartiallyChecked);
        EXPECT_EQ(Child<QSpinBox>(modal, "seCheck")->value(), 300);
        EXPECT_FALSE(Child<QSpinBox>(modal, "seCheck")->isEnabled());
        Child<QPushButton>(modal, "btnOk")->click();
    });
    EXPECT_TRUE(ShowPolicyEditorDialog(nullptr, container, 0x50004, "Program Options", "idle"));
    EXPECT_EQ(container.OptionsPolicy.CloseIdle, -1);

    OnNextModal([](QWidget* modal) {
        // The container held false, yet the editor offers only Enabled, so this kind of value has
        // one possible setting and a plain OK writes true.
        EXPECT_TRUE(Child<QRadioButton>(modal, "rbEnabled")->isChecked());
        EXPECT_FALSE(Child<QRadioButton>(modal, "rbDisabled")->isEnabled());
        Child<QPushButton>(modal, "btnOk")->click();
    });
    EXPECT_TRUE(ShowPolicyEditorDialog(nullptr, container, 0x40003, "Storage", "server"));
    EXPECT_TRUE(container.AllowedLocations.ROZazava);

    OnNextModal([](QWidget* modal) {
        // Numbers is 4 and the only type selected, so the click that would clear it is undone.
        // Uppercase then adds 2 and the result is 4 + 2 = 6.
        Child<QCheckBox>(modal, "chkBoxNumbers")->click();
        EXPECT_TRUE(Child<QCheckBox>(modal, "chkBoxNumbers")->isChecked());
        Child<QCheckBox>(modal, "ChkBoxUppercase")->click();
        Child<QPushButton>(modal, "btnOk")->click();
    });
    EXPECT_TRUE(ShowPolicyEditorDialog(nullptr, container, 0x30001, "Password Policy", "c"));
    EXPECT_EQ(container.MasterPassword.SelectedGroups, 6U);

    OnNextModal([](QWidget* modal) {
        auto* combo = Child<QComboBox>(modal, "cbByte");
        EXPECT_EQ(combo->currentText(), "Undefined (Client can use any value)");
        // Another choice is made and then cancelled; Expiration stays at -1, the value the
        // container started with, which the combo shows as Undefined.
        combo->setCurrentIndex(4);
        Child<QPushButton>(modal, "btnCancel")->click();
    });
    EXPECT_FALSE(ShowPolicyEditorDialog(nullptr, container, 0x50016, "Program Options", "e"));
    EXPECT_EQ(container.OptionsPolicy.Expiration, -1);
}

}  // namespace
}  // namespace cv::policy_dialogs_test
