// The Active Directory wizard offscreen over an in-memory directory: the
// pages in their order with their buttons, the explorer's checks reaching
// the model, a confirmation before accounts are deleted, and Close refused
// while an import runs. With CV_SCREENSHOT_DIR set, each page is kept as a
// picture.

#include "console/widgets/imports/ad_import_wizard.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <algorithm>
#include <cstdlib>
#include <functional>

#include "console/client/console_session.h"
#include "console/widgets/common/qt_texts.h"
#include "console_widgets/console_stand_ins.h"
#include "support/ad_world.h"
#include "support/fake_ad_directories.h"
#include "support/scripted_requests.h"

namespace cv::ad_import_wizard_test {
namespace {

test::AdWorld Domain() {
    test::AdWorld world = test::CycleDomain();
    world.AddDeleted("carol", 20);
    return world;
}

// Counts the confirmations and answers them as told.
class TestWizard final : public AdImportWizard {
  public:
    using AdImportWizard::AdImportWizard;
    bool answer = true;
    std::size_t asked = 0;

  protected:
    bool ConfirmDeletes(std::size_t count) override {
        asked = count;
        return answer;
    }
};

struct Fixture {
    test::AdWorld world = Domain();
    test::FakeAdDirectories directories{world};
    ConsoleSession session;
    test::ScriptedRequests script{&session};
    test::ScriptedImportRequests requests{script};
    test::RecordingWaitDialog wait{session};
    AdWizard model;
    TestWizard wizard{model};

    explicit Fixture(bool searchMode = false)
        : model(session, requests, wait, directories, Settings(searchMode)) {
        // carol was imported once; her object is deleted since.
        TCRVUserObject& carol = session.users.Add();
        carol.SetID("U-CAROL");
        carol.SetName("carol");
        carol.SetGUID(OctetStringToHex(test::AdTestGuid(20)));
        carol.SetAdsSync(true);
        session.options.ADSyncAction = 2;
    }
    static AdSettings Settings(bool searchMode) {
        AdSettings s;
        s.history = {"dc1/DC=corp,DC=test"};
        s.path = "dc1/DC=corp,DC=test";
        s.searchMode = searchMode;
        return s;
    }
    QTreeWidgetItem* Item(const QString& name) const {
        const auto found =
            wizard.DirectoryTree()->findItems(name, Qt::MatchExactly | Qt::MatchRecursive);
        return found.isEmpty() ? nullptr : found.front();
    }
};

TEST(AdImportWizard, ExplorerNotFoundAndResultsInTheirOrder) {
    Fixture f;
    // Roomy on a screen with room for it; a smaller one keeps it within.
    EXPECT_EQ(f.wizard.size(), QSize(960, 720));
    f.wizard.show();
    EXPECT_EQ(f.wizard.NextButton()->text(), "Sign In");
    test::SavePicture(f.wizard, "ad_wizard_1_sign_in.png");

    f.wizard.Next();
    ASSERT_EQ(f.wizard.Page(), AdPage::Explorer) << f.wizard.LastError().toStdString();
    // carol is offered on the next page, so Next is not yet Import.
    EXPECT_EQ(f.wizard.NextButton()->text(), "Next >");
    QTreeWidgetItem* users = f.Item("CN=Users");
    ASSERT_NE(users, nullptr);
    users->setExpanded(true);
    QTreeWidgetItem* sales = f.Item("CN=Sales");
    ASSERT_NE(sales, nullptr);
    sales->setExpanded(true);
    f.wizard.DirectoryTree()->setCurrentItem(f.Item("CN=alice"));
    EXPECT_GT(f.wizard.AttributeView()->topLevelItemCount(), 5);
    sales->setCheckState(0, Qt::Checked);
    EXPECT_EQ(users->checkState(0), Qt::PartiallyChecked);
    test::SavePicture(f.wizard, "ad_wizard_2_explorer.png");

    f.wizard.Next();
    ASSERT_EQ(f.wizard.Page(), AdPage::NotFound);
    ASSERT_EQ(f.wizard.NotFoundList()->topLevelItemCount(), 1);
    EXPECT_EQ(f.wizard.NotFoundList()->topLevelItem(0)->text(4), "Delete");
    EXPECT_EQ(f.wizard.NextButton()->text(), "Import");
    test::SavePicture(f.wizard, "ad_wizard_4_not_found.png");

    // Refused: nothing is sent, the page stays.
    f.wizard.answer = false;
    f.wizard.Next();
    EXPECT_EQ(f.wizard.asked, 1u);
    EXPECT_EQ(f.wizard.Page(), AdPage::NotFound);
    EXPECT_TRUE(f.script.Lines().empty());

    f.wizard.answer = true;
    f.wizard.Next();
    ASSERT_EQ(f.wizard.Page(), AdPage::Progress);
    EXPECT_EQ(f.script.Lines(),
              (std::vector<std::string>{"AddGroup Sales", "AddGroup Ops", "AddUser alice",
                                        "AddUser x*)(|(cn*", "ModifyGroup S-Sales",
                                        "DeleteUser U-CAROL"}));
    EXPECT_EQ(f.wizard.Results()->topLevelItemCount(), 5);
    EXPECT_TRUE(f.wizard.Imported());
    test::SavePicture(f.wizard, "ad_wizard_5_results.png");
}

TEST(AdImportWizard, SearchPageChecksRowsIntoTheModel) {
    Fixture f(true);
    f.wizard.resize(960, 720);
    f.wizard.show();
    f.wizard.Next();
    ASSERT_EQ(f.wizard.Page(), AdPage::Search);
    EXPECT_FALSE(f.wizard.NextButton()->isEnabled());
    f.wizard.NameBox()->setText(QStringLiteral("a"));
    f.wizard.Search();
    ASSERT_EQ(f.wizard.SearchResults()->topLevelItemCount(), 1);
    f.wizard.SearchResults()->topLevelItem(0)->setCheckState(0, Qt::Checked);
    EXPECT_TRUE(f.model.SearchRows()[0].checked);
    EXPECT_TRUE(f.wizard.NextButton()->isEnabled());
    EXPECT_EQ(f.wizard.NextButton()->text(), "Import");
    test::SavePicture(f.wizard, "ad_wizard_3_search.png");

    f.wizard.Next();
    EXPECT_EQ(f.script.Lines(), (std::vector<std::string>{"AddUser alice"}));
}

// Opens a tree's popup menu and picks its entry of the index once it shows;
// the captions it offered are returned.
QStringList PickFromCheckMenu(QTreeWidget* tree, int index) {
    QStringList captions;
    QTimer poll;
    int tries = 0;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (menu == nullptr) {
            // Never shown: close whatever blocks so that the test fails.
            if (++tries > 200) {
                poll.stop();
                if (QWidget* popup = QApplication::activePopupWidget()) {
                    popup->close();
                }
            }
            return;
        }
        poll.stop();
        for (const QAction* action : menu->actions()) {
            captions << action->text();
        }
        // As a user picks it: trigger() alone would not end the menu's loop.
        menu->setActiveAction(menu->actions().at(index));
        QTest::keyClick(menu, Qt::Key_Return);
    });
    poll.start(10);
    emit tree->customContextMenuRequested(QPoint(4, 4));
    return captions;
}

// Items in all, and those checked.
std::pair<int, int> CountItems(QTreeWidget* tree) {
    std::pair<int, int> n;
    for (QTreeWidgetItemIterator it(tree); *it != nullptr; ++it) {
        ++n.first;
        n.second += (*it)->checkState(0) == Qt::Checked ? 1 : 0;
    }
    return n;
}

TEST(AdImportWizard, PopupMenuChecksUnchecksAndInvertsBothTrees) {
    for (const bool searchMode : {false, true}) {
        SCOPED_TRACE(searchMode ? "search" : "explorer");
        Fixture f(searchMode);
        f.wizard.show();
        f.wizard.Next();
        QTreeWidget* tree = nullptr;
        // Checked objects as the model holds them, and how many it holds.
        std::function<std::pair<int, int>()> model;
        if (searchMode) {
            ASSERT_EQ(f.wizard.Page(), AdPage::Search);
            f.wizard.Search();
            tree = f.wizard.SearchResults();
            model = [&] {
                const auto& rows = f.model.SearchRows();
                return std::pair{
                    static_cast<int>(rows.size()),
                    static_cast<int>(std::count_if(rows.begin(), rows.end(),
                                                   [](const auto& r) { return r.checked; }))};
            };
        } else {
            ASSERT_EQ(f.wizard.Page(), AdPage::Explorer);
            f.Item("CN=Users")->setExpanded(true);
            tree = f.wizard.DirectoryTree();
            model = [&] {
                const auto& nodes = f.model.Explorer()->Nodes();
                return std::pair{
                    static_cast<int>(nodes.size()),
                    static_cast<int>(std::count_if(nodes.begin(), nodes.end(), [](const auto& n) {
                        return n.check == AdCheck::Checked;
                    }))};
            };
        }
        ASSERT_GT(CountItems(tree).first, 2);

        EXPECT_EQ(PickFromCheckMenu(tree, 0),
                  (QStringList{Tr("CheckMenuCheckAll"), Tr("CheckMenuUncheckAll"),
                               Tr("acInvertSelection")}));
        EXPECT_EQ(CountItems(tree).second, CountItems(tree).first);
        EXPECT_EQ(model().second, model().first) << "collapsed nodes too";
        EXPECT_TRUE(f.wizard.NextButton()->isEnabled());

        PickFromCheckMenu(tree, 2);
        EXPECT_EQ(CountItems(tree).second, 0);
        EXPECT_EQ(model().second, 0);

        PickFromCheckMenu(tree, 0);
        PickFromCheckMenu(tree, 1);
        EXPECT_EQ(CountItems(tree).second, 0);
        EXPECT_EQ(model().second, 0);
    }
}

TEST(AdImportWizard, AFailedConnectStaysOnTheSignInPage) {
    Fixture f;
    f.wizard.ConnectionBox()->setEditText(QStringLiteral("dc1/CN=nobody,DC=corp,DC=test"));
    f.wizard.Next();
    EXPECT_EQ(f.wizard.Page(), AdPage::Login);
    EXPECT_TRUE(f.wizard.LastError().startsWith("Error accessing Active Directory.\n"));
    EXPECT_TRUE(f.wizard.LastError().endsWith(" 80072030")) << f.wizard.LastError().toStdString();
}

// A directory whose certificate the system's authorities do not vouch for
// is reached by naming its authority on the first page, for LDAPS only; the
// bind takes it and the next start offers it again.
TEST(AdImportWizard, TheCaFileIsChosenOnTheFirstPageForLdaps) {
    Fixture f;
    auto* caFile = f.wizard.findChild<QLineEdit*>(QStringLiteral("edtCAFile"));
    auto* useSsl = f.wizard.findChild<QCheckBox*>();
    ASSERT_NE(caFile, nullptr);
    EXPECT_FALSE(caFile->isEnabled());
    EXPECT_EQ(caFile->placeholderText(), Tr("adCAFileSystem"));
    for (QCheckBox* box : f.wizard.findChildren<QCheckBox*>()) {
        if (box->text() == Tr("adUseSsl")) {
            useSsl = box;
        }
    }
    ASSERT_NE(useSsl, nullptr);
    useSsl->setChecked(true);
    EXPECT_TRUE(caFile->isEnabled());
    caFile->setText(QStringLiteral(" /etc/corp/directory-ca.pem "));
    f.wizard.Next();
    EXPECT_EQ(f.model.Settings().caFile, "/etc/corp/directory-ca.pem");
    EXPECT_EQ(f.directories.asked.caFile, "/etc/corp/directory-ca.pem");
    EXPECT_TRUE(f.directories.asked.useTls);
}

}  // namespace
}  // namespace cv::ad_import_wizard_test
