/*
 * Pins the XML form of alert objects and the reading of password entry trees from XML. The alert
 * tests compare saved text with exact strings, load it back, and start some loads from an object
 * that already holds values, which shows what a reader keeps, replaces or clears. The entry-tree
 * tests go through ReadTree, where a null result stands for refused input.
 */
#include "common/model/alerts.h"

#include <gtest/gtest.h>

#include <string>

#include "common/passfile/entries.h"
#include "common/passfile/entry.h"
#include "common/passfile/passfile.h"
#include "support/model_test_util.h"

namespace cv::alerts_test {
namespace {

using testing_model::LoadXml;
using testing_model::SavedXml;

TEST(AlertObject, XmlFormIsPinned) {
    TCRVAlertObject alert;
    alert.SetName("Logins");
    alert.SetID("A-1");
    alert.SetAlertType(3);
    alert.SetParams("7");
    alert.SetWriteJournal(true);
    alert.Recipients() = {"ops@corp.example", ""};
    alert.SetUseSelFiles(true);
    alert.SelectedFiles() = {"F-1"};
    alert.SelectedUsers() = {"U-1", "U-2"};
    TCRVAlertEntry& entry = alert.SelectedEntries().Add();
    entry.SetID("E-1");
    entry.SetName("Bank");
    entry.SetIsGroup(true);
    alert.SetUseSelEntries(true);
    // Attribute and element order are part of the expected text. UseSelUsers is false although two
    // users are listed, so a list is saved whatever its flag says, and an empty recipient or DB
    // value is still written. The bare alert below shows that empty lists produce no element.
    const std::string golden =
        R"(<Alert Name="Logins" Id="A-1" AlertType="3" Params="7" WriteJournal="true" )"
        R"(UseSelFiles="true" UseSelUsers="false" UseSelEntries="true">)"
        R"(<Recipients><Recipient Email="ops@corp.example"/><Recipient Email=""/></Recipients>)"
        R"(<SelectedFiles><SelFile Id="F-1"/></SelectedFiles>)"
        R"(<SelectedUsers><SelUser Id="U-1"/><SelUser Id="U-2"/></SelectedUsers>)"
        R"(<SelectedEntries><SelEntry Id="E-1" Name="Bank" IsGroup="true" DB=""/>)"
        R"(</SelectedEntries></Alert>)";
    EXPECT_EQ(SavedXml(alert, "Alert"), golden);

    TCRVAlertObject copy;
    LoadXml(copy, golden);
    EXPECT_EQ(SavedXml(copy, "Alert"), golden);

    TCRVAlertObject bare;
    bare.SetID("A-2");
    EXPECT_EQ(SavedXml(bare, "Alert"),
              R"(<Alert Name="" Id="A-2" AlertType="0" Params="" WriteJournal="false" )"
              R"(UseSelFiles="false" UseSelUsers="false" UseSelEntries="false"/>)");
}

TEST(AlertObject, ReadingStopsSilentlyAtABadValue) {
    TCRVAlertObject alert;
    alert.SetAlertType(4);
    alert.SetParams("old");
    alert.Recipients() = {"keep@x"};
    // Attributes are taken in a fixed order and the bad AlertType ends the load without raising.
    // Name comes before it and is already replaced; Params, WriteJournal and the recipients come
    // after it and keep their old values.
    LoadXml(alert, R"(<Alert Name="n" AlertType="x" Params="new" WriteJournal="true">)"
                   R"(<Recipients><R Email="new@x"/></Recipients></Alert>)");
    EXPECT_EQ(alert.Name(), "n");
    EXPECT_EQ(alert.AlertType(), 4);
    EXPECT_EQ(alert.Params(), "old");
    EXPECT_FALSE(alert.WriteJournal());
    EXPECT_EQ(alert.Recipients(), (std::vector<std::string>{"keep@x"}));
}

TEST(AlertObject, ReaderDefaults) {
    TCRVAlertObject alert;
    alert.SetAlertType(4);
    alert.SetUseSelUsers(true);
    alert.SelectedUsers() = {"U"};
    alert.SelectedEntries().Add();
    // A missing attribute keeps the old value, but a missing list is emptied, as SelectedUsers
    // shows. A list that is present replaces the old one, so the entry added above is gone and the
    // count is 1. The child's element name is not checked, and IsGroup accepts 1 as true.
    LoadXml(alert, R"(<Alert><Recipients><Recipient/></Recipients>)"
                   R"(<SelectedEntries><X Id="e" IsGroup="1"/></SelectedEntries></Alert>)");
    EXPECT_EQ(alert.AlertType(), 4);  // missing: kept
    EXPECT_TRUE(alert.UseSelUsers());
    EXPECT_EQ(alert.Recipients(), (std::vector<std::string>{""}));
    EXPECT_TRUE(alert.SelectedUsers().empty());
    ASSERT_EQ(alert.SelectedEntries().Count(), 1u);
    EXPECT_EQ(alert.SelectedEntries()[0].ID(), "e");
    EXPECT_TRUE(alert.SelectedEntries()[0].IsGroup());
    EXPECT_EQ(alert.SelectedEntries()[0].DB(), "");
}

TEST(AlertObject, AssignCopiesTheListsAndFindEntryIgnoresCase) {
    TCRVAlertObject source;
    source.Recipients() = {"a@x"};
    source.SelectedEntries().Add().SetID("Entry-1");
    TCRVAlertObject dest;
    // Present before Assign so that the test can tell replacing the entries from appending to
    // them.
    dest.SelectedEntries().Add().SetID("stale");
    dest.Assign(source);
    EXPECT_EQ(SavedXml(dest), SavedXml(source));
    EXPECT_EQ(dest.SelectedEntries().FindEntry("ENTRY-1"), 0);
    EXPECT_EQ(dest.SelectedEntries().FindEntry("stale"), -1);
    EXPECT_EQ(TCRVAlertObject().SelectedEntries().FindEntry("x"), -1);
}

TEST(AlertObjects, CollectionXml) {
    TCRVAlertObjects alerts;
    alerts.Add().SetAlertType(1);
    alerts.Add().SetAlertType(2);
    pugi::xml_document doc;
    pugi::xml_node root = doc.append_child("R");
    alerts.SaveToXML(root);
    EXPECT_EQ(std::string(root.first_child().first_child().name()), "Alert");
    TCRVAlertObjects read;
    // Loading takes the same parent node that saving was given, not the list element created
    // beneath it.
    read.LoadFromXML(root);
    ASSERT_EQ(read.Count(), 2u);
    EXPECT_EQ(read[1].AlertType(), 2);
}

std::unique_ptr<TPassFile> ReadTree(std::string_view text) {
    MemoryStream stream(text);
    return PassFileFromEntryXml(stream);
}

TEST(EntryTree, ReadsGroupsAndEntries) {
    // A group takes its ID from the name attribute and an entry from its description element; the
    // fingerprint may be an attribute or a child element. Type 1 maps to icCreditCard, while the
    // unknown 99 falls back to icPassword instead of spoiling the load.
    const auto db = ReadTree(
        "<crvf><data><passwords>"
        "<group name=\"Bank\" fingerprint=\"F-1\">"
        "<item><description>Online</description><type>1</type><username>alice</username>"
        "<url>https://bank.example</url><fingerprint>F-2</fingerprint></item>"
        "<item><description>Odd</description><type>99</type></item>"
        "</group>"
        "<item name=\"Empty\" fingerprint=\"F-3\"/>"
        "</passwords></data></crvf>");
    ASSERT_NE(db, nullptr);
    const TInfo2Items& top = db->Passwords();
    ASSERT_EQ(top.Count(), 2u);
    const TInfo2Item& bank = top[0];
    EXPECT_TRUE(bank.IsGroup);
    EXPECT_EQ(bank.ID, "Bank");
    EXPECT_EQ(bank.FingerPrint, "F-1");
    ASSERT_EQ(bank.SubItems().Count(), 2u);
    const TInfo2Item& online = bank.SubItems()[0];
    EXPECT_FALSE(online.IsGroup);
    EXPECT_EQ(online.ID, "Online");
    EXPECT_EQ(online.InfoClass(), icCreditCard);
    EXPECT_EQ(online.GetLogin(), "alice");
    EXPECT_EQ(online.GetURL(), "https://bank.example");
    EXPECT_EQ(online.FingerPrint, "F-2");
    EXPECT_EQ(bank.SubItems()[1].InfoClass(), icPassword);
    EXPECT_TRUE(top[1].IsGroup);  // an "item" with a name is a group
    EXPECT_EQ(top[1].ID, "Empty");
}

TEST(EntryTree, RefusalsGiveNoResult) {
    const auto empty = ReadTree("<crvf><data><passwords/></data></crvf>");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->Passwords().Count(), 0u);
    // An empty passwords element above is a valid file with no entries, whereas a file lacking
    // that element gives null. Callers can therefore tell an empty tree from unusable input.
    for (const char* text : {"", "not xml", "<crvf/>", "<crvf><header/></crvf>",
                             "<crvf><data><other/></data></crvf>"}) {
        EXPECT_EQ(ReadTree(text), nullptr) << text;
    }
}

}  // namespace
}  // namespace cv::alerts_test
