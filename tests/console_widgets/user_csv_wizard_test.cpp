// The user import wizard offscreen: a file read into the users card, the
// accounts sent through the scripted requests, each row's outcome shown.

#include "console/widgets/imports/user_csv_wizard.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <cstdlib>

#include "console/client/console_session.h"
#include "console_widgets/console_stand_ins.h"
#include "support/scripted_requests.h"
#include "support/temp_folder.h"

namespace cv::user_csv_wizard_test {
namespace {

// Takes the import wizard from a chosen CSV file through the list of users to the finished import,
// calling Next for each move, and checks what it shows and which requests went out. The fixture's
// session already knows one group and one user that the file refers to, so the first row updates
// an account and the other two add one. Each test declares the fixture before the wizard, so the
// session, requests and temporary folder outlive it.
struct WizardFixture {
    // The order of the members matters: script, requests and wait are each built from a member
    // declared above them.
    ConsoleSession session;
    test::ScriptedRequests script{&session};
    test::ScriptedAccountRequests requests{script};
    test::RecordingWaitDialog wait{session};
    test::TempFolder folder{"cv_csvwizard"};

    WizardFixture() {
        TCRVGroupObject& group = session.groups.Add();
        group.SetID("G1");
        group.SetName("Sales team");
        TCRVUserObject& jdoe = session.users.Add();
        jdoe.SetID("U1");
        jdoe.SetName("jdoe");
        // Only jdoe carries a uuid, the U1 of the user added above; the other two leave it empty.
        // The passwd column is there to be reported as unknown.
        test::WriteTextFile(
            folder / "users.csv",
            "name;uuid;fullName;email;disabled;serverRoles;authMode;memberOf;passwd\r\n"
            "jdoe;U1;John Doe;jdoe@corp.example;0;32;1;\"\"\"Sales team\"\"\"\r\n"
            "taken;;Taken Name;;-1;0;1;\r\n"
            "newbie;;New Bie;newbie@corp.example;0;8;1;\r\n");
    }
};

TEST(ImportUsersWizard, ReadsTheFileThenImportsAndShowsEachOutcome) {
    WizardFixture f;
    // Calls are counted from one, so the second request fails, which is the one for "taken".
    f.script.FailCall(2, "The user already exists.");
    ImportUsersWizard wizard(f.session, f.requests, f.wait);
    EXPECT_FALSE(wizard.NextButton()->isEnabled());
    // A path to a file that does not exist keeps Next disabled; the existing file below enables
    // it.
    wizard.SourceBox()->setText(QString::fromStdString((f.folder / "nope.csv").string()));
    EXPECT_FALSE(wizard.NextButton()->isEnabled());
    wizard.SourceBox()->setText(QString::fromStdString((f.folder / "users.csv").string()));
    ASSERT_TRUE(wizard.NextButton()->isEnabled());
    wizard.Next();
    ASSERT_EQ(wizard.Card(), 1);
    EXPECT_EQ(wizard.NextButton()->text(), "Import");
    EXPECT_TRUE(wizard.BackButton()->isEnabled());
    QTreeWidget* tree = wizard.UsersTree();
    ASSERT_EQ(tree->topLevelItemCount(), 3);
    EXPECT_EQ(tree->topLevelItem(0)->text(0), "jdoe");
    EXPECT_TRUE(tree->topLevelItem(0)->font(0).bold());  // the server has it
    EXPECT_FALSE(tree->topLevelItem(2)->font(0).bold());
    // The groups the account will be in show, and a column not read is said.
    EXPECT_EQ(tree->headerItem()->text(8), "Member of");
    // The outer quotes in the file delimit the field and each doubled quote inside stands for one,
    // so the name keeps a single pair of quotes.
    EXPECT_EQ(tree->topLevelItem(0)->text(8), "\"Sales team\"");
    EXPECT_TRUE(wizard.Subtitle()->text().contains(
        "These columns of the file are not known and are not read: passwd."));

    // This second Next runs the import. The failure of the second row does not stop the third, and
    // afterwards both buttons are disabled, so the same list cannot be sent again from them.
    wizard.Next();
    EXPECT_TRUE(wizard.Imported());
    EXPECT_FALSE(wizard.NextButton()->isEnabled());
    EXPECT_FALSE(wizard.BackButton()->isEnabled());
    EXPECT_EQ(wizard.Subtitle()->text(), "Import completed");
    EXPECT_EQ(tree->topLevelItem(0)->text(9), "Updated successfully");
    EXPECT_EQ(tree->topLevelItem(1)->text(9), "The user already exists.");
    EXPECT_EQ(tree->topLevelItem(2)->text(9), "Added successfully");
    EXPECT_TRUE(wizard.LastError().contains("Line 3 (taken): The user already exists."));
    // Requests follow the order of the rows, and the failed one is recorded too.
    EXPECT_EQ(f.script.Lines(),
              (std::vector<std::string>{"ModifyUser U1", "AddUser taken", "AddUser newbie"}));
}

TEST(ImportUsersWizard, AFileThatDoesNotReadStaysOnTheWelcomeCard) {
    WizardFixture f;
    test::WriteTextFile(f.folder / "bad.csv", "name;uuid\r\nonly one field\r\n");
    ImportUsersWizard wizard(f.session, f.requests, f.wait);
    wizard.SourceBox()->setText(QString::fromStdString((f.folder / "bad.csv").string()));
    wizard.Next();
    EXPECT_EQ(wizard.Card(), 0);
    EXPECT_TRUE(wizard.LastError().startsWith("Error loading users from file.\nLine 2"));
    EXPECT_TRUE(f.script.Lines().empty());
}

TEST(ImportUsersWizard, Screenshots) {
    const char* folder = std::getenv("CV_SCREENSHOT_DIR");
    // An unset variable and an empty one both skip the test, so pictures are written only on
    // demand.
    if (folder == nullptr || *folder == '\0') {
        GTEST_SKIP() << "CV_SCREENSHOT_DIR names no folder";
    }
    QDir().mkpath(QString::fromLocal8Bit(folder));
    const QString base = QString::fromLocal8Bit(folder) + "/";
    WizardFixture f;
    ImportUsersWizard wizard(f.session, f.requests, f.wait);
    wizard.show();
    wizard.SourceBox()->setText(QString::fromStdString((f.folder / "users.csv").string()));
    // The layout is settled before each grab, so that the picture shows the card at its final
    // size.
    test::LayOut();
    EXPECT_TRUE(wizard.grab().save(base + "import_users_welcome.png"));
    wizard.Next();
    test::LayOut();
    EXPECT_TRUE(wizard.grab().save(base + "import_users_list.png"));
    wizard.Next();
    test::LayOut();
    EXPECT_TRUE(wizard.grab().save(base + "import_users_done.png"));
}

}  // namespace
}  // namespace cv::user_csv_wizard_test
