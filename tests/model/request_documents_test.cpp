#include "common/model/request_documents.h"

#include <gtest/gtest.h>

#include <pugixml.hpp>
#include <string>
#include <string_view>

#include "common/model/groups.h"
#include "common/model/users.h"
#include "support/model_test_util.h"

namespace cv::request_documents_test {
namespace {

using testing_model::SavedXml;

// What the server does with a request's text: the document element goes to
// the object's reader.
template <class T>
void ReadAsServer(T& object, const std::string& text) {
    pugi::xml_document document;
    ASSERT_TRUE(document.load_buffer(text.data(), text.size()));
    ASSERT_STREQ(document.document_element().name(), "ROZazavaInfo");
    object.LoadFromXML(document.document_element());
}

void FillUser(TCRVUserObject& user) {
    user.SetName("jdoe");
    user.SetID("U-1");
    user.SetDescription("night shift");
    user.AddMemberOf("G-1");
    user.SetAdsPath("LDAP://dc1/CN=jdoe,DC=corp");
    user.SetFullName("John \"J\" Doe & Co");
    user.SetSam("CORP\\jdoe");
    user.SetUpn("jdoe@corp.example");
    user.SetPassword("s3cret<>");
    user.SetPassHash(PassHashOf("s3cret<>"));
    user.SetNeedVerifyIP(true);
    user.SetIPRangeLow("10.0.0.1");
    user.SetIPRangeHigh("10.0.0.9");
    user.SetMustChangePass(true);
    user.SetWinAuth(true);
    user.SetRoleUserAdmin(true);
    user.SetTwoFactorMode(tfmTotp);
    user.SetAzureUpn("jdoe@tenant.example");
}

TEST(RequestDocuments, UserWithSecretsReadsBackWhole) {
    TCRVUserObject user;
    FillUser(user);
    const std::string text = UserRequestDocument(user, UserSecrets::Sent);

    TCRVUserObject back;
    ReadAsServer(back, text);
    EXPECT_EQ(SavedXml(back), SavedXml(user));
    EXPECT_EQ(back.GetPassword(), "s3cret<>");
    EXPECT_TRUE(back.CheckPassHash(PassHashOf("s3cret<>")));
    EXPECT_EQ(back.IPRangeHigh(), "10.0.0.9");
    EXPECT_EQ(back.TwoFactorMode(), tfmTotp);
}

// Without the secrets the server's copy keeps its password while every other
// field is taken from the document.
TEST(RequestDocuments, UserWithoutSecretsKeepsTheStoredPassword) {
    TCRVUserObject edited;
    FillUser(edited);
    const std::string text = UserRequestDocument(edited, UserSecrets::Left);
    EXPECT_EQ(text.find("Password="), std::string::npos);
    EXPECT_EQ(text.find("PassHash="), std::string::npos);

    TCRVUserObject stored;
    stored.SetName("jdoe");
    stored.SetPassword("old");
    stored.SetPassHash(PassHashOf("old"));
    ReadAsServer(stored, text);
    EXPECT_EQ(stored.GetPassword(), "old");
    EXPECT_TRUE(stored.CheckPassHash(PassHashOf("old")));

    stored.SetPassword("s3cret<>");
    stored.SetPassHash(PassHashOf("s3cret<>"));
    EXPECT_EQ(SavedXml(stored), SavedXml(edited));
}

TEST(RequestDocuments, GroupReadsBackWhole) {
    TCRVGroupObject group;
    group.SetName("Sales & Support");
    group.SetID("G-1");
    group.SetDescription("team");
    group.AddMemberOf("P-1");
    group.SetEmail("sales@corp.example");
    group.SetAdsSync(true);
    group.SetAdsPath("LDAP://dc1/CN=Sales,DC=corp");
    group.SetAuthMode(amWindows);
    group.Admins() = {"U-1", "U-2"};
    const std::string text = GroupRequestDocument(group);

    TCRVGroupObject back;
    ReadAsServer(back, text);
    EXPECT_EQ(SavedXml(back, "Group"), SavedXml(group, "Group"));
    EXPECT_EQ(back.Admins(), (std::vector<std::string>{"U-1", "U-2"}));
}

// The exact text: the console's dialogs and the directory import send the
// declaration, the user file import does not.
TEST(RequestDocuments, TextIsPinned) {
    TCRVUserObject user;
    user.SetName("a");
    user.SetID("U-1");
    user.SetPassHash("h");
    TCRVGroupObject group;
    group.SetName("g");
    group.SetID("G-1");
    struct Case {
        std::string text;
        std::string_view expected;
    };
    const Case cases[] = {
        {GroupRequestDocument(group), R"(<?xml version="1.0"?><ROZazavaInfo Name="g" Id="G-1"/>)"},
        {UserRequestDocument(user, UserSecrets::Left),
         R"(<?xml version="1.0"?><ROZazavaInfo Name="a" Id="U-1"/>)"},
        {UserRequestDocument(user, UserSecrets::Left, XmlProlog::Omitted),
         R"(<ROZazavaInfo Name="a" Id="U-1"/>)"},
        {UserRequestDocument(user, UserSecrets::Sent, XmlProlog::Omitted),
         R"(<ROZazavaInfo Name="a" Id="U-1" PassHash="h"/>)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.text, c.expected);
    }
}

}  // namespace
}  // namespace cv::request_documents_test
