/*
 * Round-trip and exact-text checks for the XML documents that carry one object per request. A case
 * fills an object, encodes it, parses the text with pugixml and gives the document element to the
 * matching reader; the two objects are then compared through the XML that SavedXml yields. Users
 * and groups are read by their own LoadFromXML, while alerts, policies, tenants and providers have
 * separate Read functions, of which the last two also report which secrets arrived. The final test
 * compares complete strings, so a changed attribute order or declaration is noticed even when
 * writer and reader still agree.
 */
#include "common/model/request_documents.h"

#include <gtest/gtest.h>

#include <functional>
#include <pugixml.hpp>
#include <string>
#include <string_view>

#include "common/model/alerts.h"
#include "common/model/azure_tenants.h"
#include "common/model/database_document.h"
#include "common/model/file_objects.h"
#include "common/model/groups.h"
#include "common/model/oidc_providers.h"
#include "common/model/policies.h"
#include "common/model/users.h"
#include "common/passfile/access_rights.h"
#include "support/model_test_util.h"

namespace cv::request_documents_test {
namespace {

using testing_model::SavedXml;

// What the server does with a request's text: the document element goes to
// the object's reader.
template <class T>
void ReadAsServer(T& object, const std::string& text) {
    pugi::xml_document document;
    // The ASSERT macros return from this helper only, not from the test that called it. After a
    // failure here the test goes on and compares an object that was never loaded.
    ASSERT_TRUE(document.load_buffer(text.data(), text.size()));
    // A text without a root gives a null element, whose name pugixml reports as an empty string,
    // so this check covers that case too.
    ASSERT_STREQ(document.document_element().name(), "ROZazavaInfo");
    object.LoadFromXML(document.document_element());
}

// Uses EXPECT because an ASSERT cannot leave a function that returns a value. Callers must keep
// the result in a named variable while they read from it: pugixml nodes are only handles into the
// document's memory.
pugi::xml_document ParseRequest(const std::string& text) {
    pugi::xml_document document;
    EXPECT_TRUE(document.load_buffer(text.data(), text.size()));
    EXPECT_STREQ(document.document_element().name(), "ROZazavaInfo");
    return document;
}

// Sets all three secrets, so that the reader has to report each of them as carried. The quote,
// ampersand and less-than sign in the client secret only survive if the writer escapes them.
void FillTenant(TAzureTenant& tenant) {
    tenant.SetTenantId("T-1");
    tenant.SetClientId("app-1");
    tenant.SetClientSecret("s3cret\"&<");
    tenant.SetAccessToken("at");
    tenant.SetRefreshToken("rt");
    tenant.SetDisplayName("Corp");
    // The half makes a lost fraction visible: rounding to a whole number would change the saved
    // XML.
    tenant.SetLastAccessed(45000.5);
}

void FillProvider(TOidcProvider& provider) {
    provider.FId = "P-1";
    provider.FDiscoveryEndpoint = "https://id.corp.example/.well-known/openid-configuration";
    provider.FDisplayName = "Corp ID";
    provider.FUserIdClaim = "oid";
    provider.FClientId = "console";
    provider.FClientSecret = SecureString("s3cret\"&<");
    provider.FRedirectURI = "http://127.0.0.1:8400/";
    provider.FUserNameClaim = "preferred_username";
    provider.FBaseAPI = "https://api.corp.example";
    provider.FScopes = {"openid", "email"};
    // The field is a set of bits indexed by the enumerator, so a single response type is 1 shifted
    // by rtCode, not rtCode itself.
    provider.FResponseTypes = 1u << rtCode;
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
    // Must be made from the same text as the password above. The tests check password and hash
    // separately, each against s3cret<>.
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
    // The comparison above only shows that both objects save alike. These getters pin real values,
    // so a field that SavedXml dropped on both sides would still fail here.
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
    // Searches for the attribute names and not for their values, so even an empty Password or
    // PassHash attribute fails the test.
    EXPECT_EQ(text.find("Password="), std::string::npos);
    EXPECT_EQ(text.find("PassHash="), std::string::npos);

    // The stored copy starts with just a name and other credentials. Whatever else matches at the
    // end must therefore have come out of the document.
    TCRVUserObject stored;
    stored.SetName("jdoe");
    stored.SetPassword("old");
    stored.SetPassHash(PassHashOf("old"));
    ReadAsServer(stored, text);
    EXPECT_EQ(stored.GetPassword(), "old");
    EXPECT_TRUE(stored.CheckPassHash(PassHashOf("old")));

    // With the two withheld fields made equal by hand, the saved XML has to match in full, which
    // shows that the document left out nothing else.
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
    // Compared as a vector, so the order of the administrators has to survive as well as their
    // ids.
    EXPECT_EQ(back.Admins(), (std::vector<std::string>{"U-1", "U-2"}));
}

// Each document as the console writes it and the server's reader takes it
// back: the object saves to the same XML on both sides.
TEST(RequestDocuments, ObjectsReadBackWhole) {
    // Each case turns both of its objects into text itself, because object types and readers
    // differ. The loop below then needs only one comparison.
    struct Case {
        const char* name;
        std::function<void(std::string& sent, std::string& back)> run;
    };
    const Case cases[] = {
        {"alert",
         [](std::string& sent, std::string& back) {
             TCRVAlertObject alert;
             alert.SetName("3");
             alert.SetAlertType(7);
             alert.SetParams("a=1;b=<2>");
             alert.SetWriteJournal(true);
             alert.SetUseSelFiles(true);
             alert.SetUseSelEntries(true);
             alert.Recipients() = {"ops@corp.example", "sec@corp.example"};
             // The lists get different contents, so a reader that mixed up two of them would
             // produce different XML.
             alert.SelectedFiles() = {"D-1"};
             alert.SelectedUsers() = {"U-1", "G-1"};
             // Add returns a reference to the entry inside the alert's collection; filling it here
             // changes the alert that is sent.
             TCRVAlertEntry& entry = alert.SelectedEntries().Add();
             entry.SetID("E-1");
             entry.SetName("Mail & Web");
             entry.SetIsGroup(true);
             entry.SetDB("Team.crvx");
             TCRVAlertObject read;
             const pugi::xml_document document = ParseRequest(AlertRequestDocument(alert));
             ReadAlertRequestDocument(document.document_element(), read);
             sent = SavedXml(alert);
             back = SavedXml(read);
         }},
        {"policy",
         [](std::string& sent, std::string& back) {
             using V = TPolicyValue;
             TCRVPolicyObject policy;
             policy.SetValue(V::PolicyMinLength, TVariant(std::int32_t{14}));
             policy.SetValue(V::AllowPrint, TVariant(false));
             policy.SetValue(V::AllowShare, TVariant(true));
             // 0x15 sets bits 0, 2 and 4. The gaps between them make a shifted or cut mask show
             // up.
             policy.SetInfoClasses(0x15);
             policy.SetTimeServer("time.corp.example");
             policy.SetAccessLimitHours(8);
             TCRVPolicyObject read;
             const pugi::xml_document document = ParseRequest(PolicyRequestDocument(policy));
             ReadPolicyRequestDocument(document.document_element(), read);
             sent = SavedXml(policy);
             back = SavedXml(read);
             // Pins the values themselves, since two policies that both lost a setting would still
             // save to equal XML.
             EXPECT_EQ(read.IntValue(V::PolicyMinLength), 14);
             EXPECT_FALSE(read.BoolValue(V::AllowPrint));
         }},
        {"tenant",
         [](std::string& sent, std::string& back) {
             TAzureTenant tenant;
             FillTenant(tenant);
             TAzureTenant read;
             const pugi::xml_document document = ParseRequest(TenantRequestDocument(tenant));
             const CarriedSecrets carried =
                 ReadTenantRequestDocument(document.document_element(), read);
             // All three secrets were set by FillTenant, so one flag missing is enough to fail.
             EXPECT_TRUE(carried.clientSecret && carried.accessToken && carried.refreshToken);
             sent = SavedXml(tenant);
             back = SavedXml(read);
         }},
        {"provider",
         [](std::string& sent, std::string& back) {
             TOidcProvider provider;
             FillProvider(provider);
             TOidcProvider read;
             const pugi::xml_document document = ParseRequest(ProviderRequestDocument(provider));
             // The call inside this check is also what fills the object, so it has to stay ahead
             // of the SavedXml call on it.
             EXPECT_TRUE(
                 ReadProviderRequestDocument(document.document_element(), read).clientSecret);
             sent = SavedXml(provider);
             back = SavedXml(read);
         }},
        {"database with its first permission",
         [](std::string& sent, std::string& back) {
             TCRVFileObject database;
             database.SetName("Team & Co.crvx");
             database.SetLogAccess(true);
             database.RWUsers() = {"U-1"};
             TCRVAccessRights& permission = database.AccessUsers().Add();
             permission.UserID = "G-1";
             // The top bit is set: as an unsigned number this is 4294045695, above the signed
             // 32-bit maximum of 2147483647. Writer and reader must both keep all 32 bits.
             permission.Attr = 0xFFF1EFFF;
             permission.AttrDeny = 0x10;
             const pugi::xml_document document =
                 ParseRequest(EncodeDatabaseDocument(database, DatabaseDocumentWriter::Console));
             const pugi::xml_node root = document.document_element();
             TCRVFileObject read;
             read.LoadFromXML(root);
             TCRVAccessRights readPermission;
             // The permission lies two levels below the root, in AccessRights/Client, and is
             // loaded into an object of its own.
             readPermission.LoadFromXML(root.child("AccessRights").child("Client"));
             // Joining the two texts lets the single comparison in the loop cover the database and
             // its permission.
             sent = SavedXml(database) + SavedXml(permission);
             back = SavedXml(read) + SavedXml(readPermission);
         }},
    };
    for (const Case& c : cases) {
        // The trace also reaches checks inside ParseRequest, whose own position would not tell
        // which object failed.
        SCOPED_TRACE(c.name);
        std::string sent;
        std::string back;
        c.run(sent, back);
        EXPECT_EQ(back, sent);
    }
}

// A console that never held a secret leaves it out; the reader says so, so
// that the server keeps the one it stored.
TEST(RequestDocuments, SecretsLeftOutAreReportedMissing) {
    TAzureTenant tenant;
    tenant.SetTenantId("T-1");
    TAzureTenant readTenant;
    const pugi::xml_document tenantDocument = ParseRequest(TenantRequestDocument(tenant));
    const CarriedSecrets tenantCarried =
        ReadTenantRequestDocument(tenantDocument.document_element(), readTenant);
    // The flags are joined before the negation, so a single secret wrongly reported as present
    // fails the test.
    EXPECT_FALSE(tenantCarried.clientSecret || tenantCarried.accessToken ||
                 tenantCarried.refreshToken);

    TOidcProvider provider;
    TOidcProvider readProvider;
    const pugi::xml_document providerDocument = ParseRequest(ProviderRequestDocument(provider));
    EXPECT_FALSE(ReadProviderRequestDocument(providerDocument.document_element(), readProvider)
                     .clientSecret);
}

// The exact text: the console's dialogs and the directory import send the
// declaration, the user file import does not.
TEST(RequestDocuments, TextIsPinned) {
    TCRVUserObject user;
    user.SetName("a");
    user.SetID("U-1");
    // Set although two of the user texts below lack it: only UserSecrets::Sent may bring the hash
    // into the document. The password stays unset, and even the Sent text then has no Password
    // attribute.
    user.SetPassHash("h");
    TCRVGroupObject group;
    group.SetName("g");
    group.SetID("G-1");
    TAzureTenant tenant;
    tenant.SetTenantId("T-1");
    TCRVFileObject database;
    database.SetName("d");
    database.SetID("D-1");
    // Has the same name and id as the database above, so the permission is what adds the nested
    // elements to the longer text.
    TCRVFileObject withPermission;
    withPermission.SetName("d");
    withPermission.SetID("D-1");
    TCRVAccessRights& permission = withPermission.AccessUsers().Add();
    permission.ID = "R-1";
    permission.UserID = "U-1";
    permission.Attr = 5;
    struct Case {
        // Owns its string because the document functions return temporaries. The expected side can
        // be a view, since literals last for the whole run.
        std::string text;
        std::string_view expected;
    };
    // In the short texts a field the test did not set has no attribute. The permission differs:
    // its Issuer and three empty list elements are written although nothing here sets them.
    const Case cases[] = {
        {GroupRequestDocument(group), R"(<?xml version="1.0"?><ROZazavaInfo Name="g" Id="G-1"/>)"},
        {UserRequestDocument(user, UserSecrets::Left),
         R"(<?xml version="1.0"?><ROZazavaInfo Name="a" Id="U-1"/>)"},
        {UserRequestDocument(user, UserSecrets::Left, XmlProlog::Omitted),
         R"(<ROZazavaInfo Name="a" Id="U-1"/>)"},
        {UserRequestDocument(user, UserSecrets::Sent, XmlProlog::Omitted),
         R"(<ROZazavaInfo Name="a" Id="U-1" PassHash="h"/>)"},
        {TenantRequestDocument(tenant), R"(<?xml version="1.0"?><ROZazavaInfo TenantId="T-1"/>)"},
        {DatabaseRequestDocument(database),
         R"(<?xml version="1.0"?><ROZazavaInfo Name="d" Id="D-1"/>)"},
        {EncodeDatabaseDocument(withPermission, DatabaseDocumentWriter::Console),
         R"(<?xml version="1.0"?><ROZazavaInfo Name="d" Id="D-1"><AccessRights>)"
         R"(<Client Id="R-1" UserId="U-1" Attr="5" Issuer="E42CE4C5-6444-420D-B078-19F2ECFF1542">)"
         R"(<ItemsAllow/><ItemsDeny/><Approvers/></Client></AccessRights></ROZazavaInfo>)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.text, c.expected);
    }
}

}  // namespace
}  // namespace cv::request_documents_test
