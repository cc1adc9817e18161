/*
 * Tests the XML text that carries a database object and its permissions between console and
 * server. Objects are encoded with either writer and decoded again, hand-written texts are decoded
 * directly, and the result is compared field by field or as saved XML. The decoder updates an
 * object the caller already holds, so most tests start from a filled one and check what stays,
 * what is replaced and what a refused text leaves alone. The last test also carries permissions
 * through the server's settings storage.
 */
#include "common/model/database_document.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "common/model/file_objects.h"
#include "common/model/object_xml.h"
#include "common/model/server_settings_storage.h"
#include "common/passfile/access_rights.h"
#include "common/wire/packet.h"
#include "platform/exceptions.h"
#include "platform/stream.h"
#include "support/model_test_util.h"

namespace cv::database_document_test {
namespace {

using testing_model::SavedXml;

// Joins the saved XML of the permissions in list order, so two results are equal only when the
// same permissions stand in the same sequence.
std::string Permissions(const TCRVFileObject& database) {
    std::string out;
    for (const TCRVAccessRights& permission : database.AccessUsers()) {
        out += SavedXml(permission, "P");
    }
    return out;
}

// Sample object for the tests below, which rely on its name, its description and its two
// permissions. The name and description hold &, <, > and quotes, which XML has to escape. The
// first permission sets many fields; the second sets only its two IDs, so defaults make the round
// trip too.
void Fill(TCRVFileObject& database) {
    database.SetName("Finance & <Ops>.crvx");
    database.SetID("F-1");
    database.SetDescription("quarterly \"close\"");
    database.SetSize(4096);
    database.SetEntriesCount(7);
    database.SetLogAccess(true);
    database.SetKeyType(1);
    database.RWUsers() = {"U-9=46000,5"};
    TCRVAccessRights& first = database.AccessUsers().Add();
    first.ID = "P-1";
    first.UserID = "U-1";
    // 4294045695 in decimal, above the signed 32-bit maximum of 2147483647, so reading it back as
    // a signed number would lose it.
    first.Attr = 0xFFF1EFFF;
    first.AttrDeny = 0x1000;
    first.ItemAllowRights = {"{E1}=3"};
    first.ValidFrom = 46000;
    first.SealStatus = ssSealed;
    first.Approvers = {"U-2"};
    TCRVAccessRights& second = database.AccessUsers().Add();
    second.ID = "P-2";
    second.UserID = "G-1";
}

// What either side writes, the other reads back whole: the console's create
// request into the server's fresh object, the server's view into the
// console's copy, which already holds other permissions.
TEST(DatabaseDocument, EachSideReadsWhatTheOtherWrites) {
    TCRVFileObject sent;
    Fill(sent);
    for (const DatabaseDocumentWriter writer :
         {DatabaseDocumentWriter::Console, DatabaseDocumentWriter::Server}) {
        SCOPED_TRACE(static_cast<int>(writer));
        TCRVFileObject read;
        // This entry must be gone after decoding: the count below would be 3 if the two sent
        // permissions were appended instead of replacing the list.
        read.AccessUsers().Add().UserID = "stale";
        DecodeDatabaseDocument(EncodeDatabaseDocument(sent, writer), read);
        EXPECT_EQ(SavedXml(read, "F"), SavedXml(sent, "F"));
        EXPECT_EQ(Permissions(read), Permissions(sent));
        EXPECT_EQ(read.AccessUsers().Count(), 2U);
    }
}

// The bytes each side has always sent: the console with the declaration and
// "Client", the server without it and with "client"; "AccessRights" also
// when there is no permission.
TEST(DatabaseDocument, TextIsPinned) {
    TCRVFileObject database;
    database.SetName("Team.crvx");
    database.SetID("D-1");
    // The empty element matters to the reader: its presence clears the receiver's permissions,
    // while leaving it out would keep them.
    EXPECT_EQ(EncodeDatabaseDocument(database, DatabaseDocumentWriter::Server),
              R"(<ROZazavaInfo Name="Team.crvx" Id="D-1"><AccessRights/></ROZazavaInfo>)");
    TCRVAccessRights& permission = database.AccessUsers().Add();
    permission.ID = "P-1";
    permission.UserID = "U-1";
    permission.Attr = 8193;
    // An empty issuer must still be written as Issuer="", because a missing attribute reads back
    // as AdminUserID.
    permission.Issuer.clear();
    const std::string rights = R"(Id="P-1" UserId="U-1" Attr="8193" Issuer=""><ItemsAllow/>)"
                               R"(<ItemsDeny/><Approvers/>)";
    EXPECT_EQ(EncodeDatabaseDocument(database, DatabaseDocumentWriter::Console),
              R"(<?xml version="1.0"?><ROZazavaInfo Name="Team.crvx" Id="D-1"><AccessRights>)"
              R"(<Client )" +
                  rights + R"(</Client></AccessRights></ROZazavaInfo>)");
    EXPECT_EQ(EncodeDatabaseDocument(database, DatabaseDocumentWriter::Server),
              R"(<ROZazavaInfo Name="Team.crvx" Id="D-1"><AccessRights><client )" + rights +
                  R"(</client></AccessRights></ROZazavaInfo>)");
}

// Without "AccessRights" the permissions and the attributes not sent stay;
// with it the sent ones replace them, also after an attribute that does not
// convert (which ends the object's own reading).
TEST(DatabaseDocument, PermissionsAreReplacedOnlyWhenSent) {
    TCRVFileObject database;
    Fill(database);
    DecodeDatabaseDocument(R"(<ROZazavaInfo Name="Renamed.crvx"/>)", database);
    EXPECT_EQ(database.Name(), "Renamed.crvx");
    EXPECT_EQ(database.Description(), "quarterly \"close\"");
    EXPECT_EQ(database.AccessUsers().Count(), 2U);

    // Neither the root's name nor the names of the permission elements matter here: "any" and
    // "Other" each become a permission, while the text and the XML comment between them are
    // skipped, giving a count of 2.
    DecodeDatabaseDocument(R"(<x Size="big"><AccessRights>text<any UserId="U-7"/><!-- c -->)"
                           R"(<Other Id="U-8"/></AccessRights></x>)",
                           database);
    ASSERT_EQ(database.AccessUsers().Count(), 2U);
    EXPECT_EQ(database.AccessUsers()[0].UserID, "U-7");
    // The old first permission had the ID "P-1"; an empty one shows that entries are built anew,
    // not merged with those at the same position.
    EXPECT_EQ(database.AccessUsers()[0].ID, "");
    EXPECT_EQ(database.AccessUsers()[1].ID, "U-8");
    EXPECT_EQ(database.AccessUsers()[1].Issuer, AdminUserID);

    DecodeDatabaseDocument(R"(<x><AccessRights/></x>)", database);
    EXPECT_EQ(database.AccessUsers().Count(), 0U);
}

TEST(DatabaseDocument, ATextThatIsNoDocumentIsRefusedAndChangesNothing) {
    // Returns the given number of elements inside one another: 2 gives <n><n></n></n>. The <x> put
    // around it adds one more level.
    const auto nested = [](std::size_t depth) {
        std::string text;
        for (std::size_t i = 0; i < depth; ++i) {
            text += "<n>";
        }
        for (std::size_t i = 0; i < depth; ++i) {
            text += "</n>";
        }
        return text;
    };
    const std::string longName(kMaxPacketData2, 'a');
    // The number cases would slip through a lenient conversion: 4294967296 is one above the 32-bit
    // maximum and would wrap to 0, and 258 cut to eight bits would become 2.
    const std::string cases[] = {
        "",
        "   ",
        "<x><AccessRights></x>",
        "not xml",
        "<?xml version=\"1.0\"?><!-- no element -->",
        "<x>" + nested(kXmlDocumentDepthLimit) + "</x>",
        "<x Name=\"" + longName + "\"/>",
        // Permission numbers that are no decimal number in their range.
        R"(<x><AccessRights><Client AttrDeny="0xFFFFFFFF"/></AccessRights></x>)",
        R"(<x><AccessRights><Client Attr="1e3"/></AccessRights></x>)",
        R"(<x><AccessRights><Client Attr="4.2e9"/></AccessRights></x>)",
        R"(<x><AccessRights><Client Attr="4294967296"/></AccessRights></x>)",
        R"(<x><AccessRights><Client SealStatus="258"/></AccessRights></x>)",
        R"(<x><AccessRights><Client><ItemsDeny>F=0x10</ItemsDeny></Client></AccessRights></x>)",
        R"(<x><AccessRights><Client><ItemsAllow>F=1.5</ItemsAllow></Client></AccessRights></x>)",
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text.substr(0, 60));
        TCRVFileObject database;
        // Filled anew for each case, so the checks after the catch see only what this text did.
        // The last cases fail inside a permission, when the old list must not have been lost
        // already.
        Fill(database);
        try {
            DecodeDatabaseDocument(text, database);
            // Records the failure without throwing, so the checks on the object still run for a
            // text that was wrongly accepted.
            ADD_FAILURE() << "accepted";
        } catch (const EOSError& e) {
            EXPECT_EQ(e.Code(), 13U);
        }
        EXPECT_EQ(database.Name(), "Finance & <Ops>.crvx");
        EXPECT_EQ(database.AccessUsers().Count(), 2U);
    }
    // Just inside both limits.
    TCRVFileObject database;
    // One level less than the refused case: <x> plus limit - 1 nested elements is exactly
    // kXmlDocumentDepthLimit deep.
    DecodeDatabaseDocument("<x>" + nested(kXmlDocumentDepthLimit - 1) + "</x>", database);
    // The markup around the name takes 12 characters, 9 for <x Name=" and 3 for "/>, so the whole
    // text is exactly kMaxPacketData2 long.
    const std::string name(kMaxPacketData2 - 12, 'a');
    DecodeDatabaseDocument("<x Name=\"" + name + "\"/>", database);
    EXPECT_EQ(database.Name(), name);
}

// An issuer may change a permission's seal: it reads back as it was written,
// through the document both ways and through the settings file a restart
// reads; only an issuer the document leaves out is the built-in
// administrator.
TEST(DatabaseDocument, AnIssuerSurvivesTheDocumentAndTheSettingsFileAsItWas) {
    // Each attribute text starts with its own space because it is glued straight onto
    // UserId="U-1".
    const struct {
        const char* what;
        const char* attribute;
        std::string issuer;
    } cases[] = {
        {"absent", "", std::string(AdminUserID)},
        {"empty", R"( Issuer="")", ""},
        {"a user", R"( Issuer="U-9")", "U-9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TCRVFileObject sent;
        DecodeDatabaseDocument(std::string(R"(<x><AccessRights><Client Id="P-1" UserId="U-1")") +
                                   c.attribute + "/></AccessRights></x>",
                               sent);
        ASSERT_EQ(sent.AccessUsers().Count(), 1U);
        EXPECT_EQ(sent.AccessUsers()[0].Issuer, c.issuer);
        for (const auto writer :
             {DatabaseDocumentWriter::Console, DatabaseDocumentWriter::Server}) {
            TCRVFileObject back;
            DecodeDatabaseDocument(EncodeDatabaseDocument(sent, writer), back);
            // Encodes the decoded object again and reads it into itself. The text is complete
            // before decoding changes the object, and the count stays 1 because the list is
            // replaced.
            DecodeDatabaseDocument(EncodeDatabaseDocument(back, writer), back);
            ASSERT_EQ(back.AccessUsers().Count(), 1U);
            EXPECT_EQ(back.AccessUsers()[0].Issuer, c.issuer);
        }
        TCRVServerSettingsStorage storage;
        auto kept = std::make_shared<TCRVFileObject>();
        kept->SetName("Team.crvx");
        sent.AccessUsers()[0].AssignTo(kept->AccessUsers().Add());
        storage.FileObjects().Append(kept);
        // The second round saves what the first one loaded, so a value altered by loading shows up
        // as well.
        for (int restart = 0; restart < 2; ++restart) {
            MemoryStream file;
            storage.SaveToStream(file);
            // Saving leaves the position at the end of the data; loading has to start from the
            // beginning.
            file.SetPosition(0);
            storage.LoadFromStream(file);
        }
        const auto loaded = storage.FileObjects().FindByName("Team.crvx");
        ASSERT_NE(loaded, nullptr);
        ASSERT_EQ(loaded->AccessUsers().Count(), 1U);
        EXPECT_EQ(loaded->AccessUsers()[0].Issuer, c.issuer);
    }
}

}  // namespace
}  // namespace cv::database_document_test
