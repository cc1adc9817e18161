// The console's database administration over a real storage folder: names
// that would leave the storage folder, name clashes, private databases,
// renames and deletion.

#include "server/handlers/database_admin.h"

#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <cctype>
#include <filesystem>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "common/model/file_objects.h"
#include "common/model/server_settings_storage.h"
#include "common/model/users.h"
#include "common/passfile/access_rights.h"
#include "common/passfile/builtin_keys.h"
#include "common/passfile/entry.h"
#include "common/passfile/kdf.h"
#include "common/passfile/passfile.h"
#include "platform/stream.h"
#include "platform/syserror.h"
#include "server/handlers/client_request.h"
#include "server/handlers/handler_env.h"
#include "server/handlers/handler_kit.h"
#include "server/store/commit/database_storage.h"
#include "server/store/server_data.h"
#include "server/store/store_paths.h"
#include "support/failure_of.h"
#include "support/handler_test_env.h"
#include "support/settings_on_disk.h"

namespace cv::database_admin_test {
namespace {

using test::FailureOf;

namespace fs = std::filesystem;

// Builds the bytes of an upload in memory: a database with the comment "uploaded" and one entry,
// Mail, saved under the built-in key. The install test later looks for both values, the comment as
// the description and the entry in the stored file. The result is a string used as a byte buffer,
// so it may contain zero bytes and must be passed with its size.
std::string Packed() {
    TPassFile db;
    db.Comments = "uploaded";
    db.Passwords().Add().ID = "Mail";
    MemoryStream stream;
    db.SaveToStream(stream, true, BuiltinKey());
    return std::string(stream.Text());
}

// Runs the administration handlers against a storage folder on disk, so tests can compare the
// object list with the folders. Handlers report failure by throwing. FailureOf turns that into a
// message, and an empty message means the call succeeded.
class DatabaseAdmin : public ::testing::Test {
  protected:
    std::shared_ptr<TCRVUserObject> AddUser(const char* name, bool dbAdmin) {
        TCRVUserObject& user = env.Storage().Users().Add();
        user.SetName(name);
        user.SetRoleDBAdmin(dbAdmin);
        return env.Storage().Users().FindByID(user.ID());
    }
    fs::path Storage() { return env.data.StorageDir(); }
    // The server administrator who sends the requests.
    const TCRVUserObject& Caller() {
        // Made on first use, so tests that do not ask for a caller have no extra user. Later calls
        // return the same user, which the issuer checks rely on when they compare ids.
        if (caller == nullptr) {
            caller = AddUser("sender", false);
            caller->SetRoleServerAdmin(true);
        }
        return *caller;
    }
    // Makes a shared (not private) database with the description "comments" and no permissions. A
    // failure leaves as an exception, so a test that expects one wraps the call in FailureOf.
    std::shared_ptr<TCRVFileObject> Create(const std::string& name) {
        AuditFields audit;
        return handlers.CreateDatabase(Caller(), name, "comments", {}, false, audit);
    }
    // Returns the failure text of the change, or an empty string when it was accepted.
    std::string Modify(const TCRVUserObject& user, const std::string& id, const std::string& xml) {
        AuditFields audit;
        return FailureOf([&] { handlers.ModifyDatabase(user, id, xml, audit); });
    }

    // The order of these members matters: the kit is built from the environment and the handlers
    // from both, and destruction runs the other way.
    test::HandlerTestEnv env;
    HandlerKit kit{env.env};
    DatabaseAdminHandlers handlers{env.env, kit};
    std::shared_ptr<TCRVUserObject> caller;
};

TEST_F(DatabaseAdmin, NamesThatLeaveTheStorageFolderAreRefusedEverywhere) {
    const auto admin = AddUser("admin", true);
    const auto target = Create("Target.crvx");
    const std::string packed = Packed();
    // The span does not own the bytes, so the string must outlive each install call that uses it.
    const std::span<const std::uint8_t> bytes{reinterpret_cast<const std::uint8_t*>(packed.data()),
                                              packed.size()};
    // Covers parent steps with either slash, a subfolder, an absolute path, a drive prefix,
    // control characters, the two dot names and the empty name. The backslash forms are refused
    // even where the file system would take a backslash as an ordinary character.
    const std::vector<std::string> names = {"../x.crvx", "..\\x.crvx",
                                            "a/b.crvx",  "/tmp/abs.crvx",
                                            "C:x.crvx",  "ctl\x01.crvx",
                                            "nl\n.crvx", ".",
                                            "..",        ""};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        AuditFields audit;
        EXPECT_FALSE(FailureOf([&] {
                         handlers.CreateDatabase(Caller(), name, {}, {}, false, audit);
                     }).empty());
        EXPECT_FALSE(
            FailureOf([&] { handlers.InstallDatabase(*admin, name, bytes, {}, audit); }).empty());
        // The document is built with pugixml rather than by joining strings, so control characters
        // and line breaks in a name are escaped and the attribute stays well formed.
        pugi::xml_document doc;
        auto node = doc.append_child("FileObject");
        node.append_attribute("Name") = name.c_str();
        std::ostringstream xml;
        doc.save(xml);
        EXPECT_FALSE(Modify(*admin, target->ID(), xml.str()).empty());
        EXPECT_EQ(target->Name(), "Target.crvx");
    }
    EXPECT_EQ(env.Storage().FileObjects().Count(), 1U);
    // Nothing was made beside the storage folder or the target's folder.
    std::size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(Storage())) {
        // The folder name is the database name with .crvx replaced by .dbp. Since this is the sole
        // entry, the refused calls left no staging folder behind either.
        EXPECT_EQ(entry.path().filename(), "Target.dbp");
        ++entries;
    }
    EXPECT_EQ(entries, 1U);
    // This is where "../x.crvx" would have landed, one level above the storage folder.
    EXPECT_FALSE(fs::exists(Storage().parent_path() / "x.dbp"));
}

// A database is named as accounts and groups are: no invisible or
// direction-changing character, no look-alike mix of scripts, and no name
// that reads as another database's; on create, install and rename alike.
TEST_F(DatabaseAdmin, NamesFollowTheRuleOfAccountNames) {
    const auto admin = AddUser("admin", true);
    const auto target = Create("Target.crvx");
    // The name that three rows of the table imitate: in Cyrillic letters, in fullwidth letters and
    // in capitals. Without it those rows would have nothing to clash with.
    Create("ceo.crvx");
    const std::string packed = Packed();
    const std::span<const std::uint8_t> bytes{reinterpret_cast<const std::uint8_t*>(packed.data()),
                                              packed.size()};
    // The bytes are UTF-8 written as hex escapes. An escape takes in as many hex digits as follow
    // it, so a letter from a to f directly after one would become part of it. Split the literal
    // there when adding a row.
    const struct {
        const char* what;
        std::string name;
    } refused[] = {
        {"a right-to-left override", "Sales\xe2\x80\xae.crvx"},
        {"a zero-width space", "Sa\xe2\x80\x8bles.crvx"},
        {"a Hangul filler", "Sales\xe3\x85\xa4.crvx"},
        {"a Cyrillic letter among Latin ones", "Sal\xd0\xb5s.crvx"},
        {"all Cyrillic, read as another's", "\xd1\x81\xd0\xb5\xd0\xbe.crvx"},
        {"fullwidth, read as another's", "\xef\xbd\x83\xef\xbd\x85\xef\xbd\x8f.crvx"},
        {"another letter case", "CEO.crvx"},
        {"the extension alone", ".crvx"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        AuditFields audit;
        EXPECT_FALSE(FailureOf([&] {
                         handlers.CreateDatabase(Caller(), c.name, {}, {}, false, audit);
                     }).empty());
        EXPECT_FALSE(
            FailureOf([&] { handlers.InstallDatabase(*admin, c.name, bytes, {}, audit); }).empty());
        pugi::xml_document doc;
        doc.append_child("FileObject").append_attribute("Name") = c.name.c_str();
        std::ostringstream xml;
        doc.save(xml);
        // Sent by the server administrator, who needs no permission on the target. The refusal
        // therefore comes from the name and not from a missing right.
        EXPECT_FALSE(Modify(Caller(), target->ID(), xml.str()).empty());
        EXPECT_EQ(target->Name(), "Target.crvx");
    }
    // Target.crvx and ceo.crvx; no refused create or install left an object behind.
    EXPECT_EQ(env.Storage().FileObjects().Count(), 2U);
    // A name in one script other than the extension's is a name.
    EXPECT_EQ(Create("\xd0\x9f\xd1\x80\xd0\xbe\xd0\xb4\xd0\xb0\xd0\xb6\xd0\xb8.crvx")->Name(),
              "\xd0\x9f\xd1\x80\xd0\xbe\xd0\xb4\xd0\xb0\xd0\xb6\xd0\xb8.crvx");
    // The same caller and target as in the loop, now with an acceptable name, so the rename itself
    // is shown to work.
    EXPECT_EQ(Modify(Caller(), target->ID(), R"(<FileObject Name="Target2"/>)"), "");
}

TEST_F(DatabaseAdmin, CreateMakesTheDatabaseOnceAndPrivateOnesNameTheirOwner) {
    const auto fileObj = Create("Sales.crvx");
    // Creation writes the file at once, in a folder named after the database, and also leaves the
    // data loaded in the object.
    EXPECT_TRUE(fs::exists(Storage() / "Sales.dbp" / kDatabaseFileName));
    EXPECT_NE(fileObj->FileData(), nullptr);
    EXPECT_GT(fileObj->Size(), 0);
    EXPECT_EQ(fileObj->Description(), "comments");
    // Names are compared without letter case, so SALES.crvx clashes with Sales.crvx and the count
    // stays at one.
    EXPECT_EQ(FailureOf([&] { Create("SALES.crvx"); }).empty(), false);
    EXPECT_EQ(env.Storage().FileObjects().Count(), 1U);

    const auto owner = AddUser("olga", false);
    AuditFields audit;
    // With the private flag set, the third argument is the owner's id instead of a description.
    // The handler links the database to the owner through PrivateDB and writes a description that
    // contains the owner's name. The root element of the permission document is named x here and
    // otherwise elsewhere, so its name does not matter.
    const auto mine = handlers.CreateDatabase(Caller(), "Olga.crvx", owner->ID(),
                                              R"(<x><AccessRights><Client UserId=")" + owner->ID() +
                                                  R"(" Attr="8193"/></AccessRights></x>)",
                                              true, audit);
    EXPECT_EQ(owner->PrivateDB(), mine->ID());
    EXPECT_NE(mine->Description().find("olga"), std::string::npos);
    ASSERT_EQ(mine->AccessUsers().Count(), 1U);
    EXPECT_EQ(mine->AccessUsers()[0].Attr, 8193U);
    // A permission sent without an id gets one: it can be changed and deleted.
    EXPECT_TRUE(IsGuidShaped(mine->AccessUsers()[0].ID));
    // An unknown owner id does not make the call fail. The database is still created, with an
    // empty description because there is no owner to name.
    const auto orphan =
        handlers.CreateDatabase(Caller(), "Nobody.crvx", "no-such-id", {}, true, audit);
    EXPECT_EQ(orphan->Description(), "");
}

TEST_F(DatabaseAdmin, InstallStoresTheUploadUnderTheAdministratorKey) {
    const auto both = AddUser("both", true);
    const auto serverOnly = AddUser("server", false);
    const std::string packed = Packed();
    const std::span<const std::uint8_t> bytes{reinterpret_cast<const std::uint8_t*>(packed.data()),
                                              packed.size()};
    AuditFields audit;
    const auto first = handlers.InstallDatabase(*both, "One.crvx", bytes, {}, audit);
    // The installer has the database administrator role, so the handler adds a permission for them
    // with all 32 bits set, although the call sent none.
    ASSERT_EQ(first->AccessUsers().Count(), 1U);
    EXPECT_EQ(first->AccessUsers()[0].Attr, 0xFFFFFFFFU);
    // The description is taken from the comment stored inside the uploaded file.
    EXPECT_EQ(first->Description(), "uploaded");
    const auto second = handlers.InstallDatabase(*serverOnly, "Two.crvx", bytes, {}, audit);
    // This installer lacks the database administrator role, so no permission is added on their
    // behalf.
    EXPECT_EQ(second->AccessUsers().Count(), 0U);
    // The console's install form names only the holder, as "Id"; two
    // permissions sent with one id get two.
    const std::string holders = R"(<x><AccessRights><Client Id=")" + serverOnly->ID() +
                                R"(" Attr="1"/><Client Id="P" UserId=")" + both->ID() +
                                R"("/><Client Id="P" UserId=")" + both->ID() +
                                R"("/></AccessRights></x>)";
    const auto third = handlers.InstallDatabase(*both, "Three.crvx", bytes, holders, audit);
    // One for the installer plus the three sent. The first sent one has no UserId, so its Id is
    // read as the holder and a new id is made. The second keeps "P". The third also asks for "P",
    // which is taken by then, and gets a new one.
    ASSERT_EQ(third->AccessUsers().Count(), 4U);  // the installer's own first
    EXPECT_EQ(third->AccessUsers()[1].UserID, serverOnly->ID());
    EXPECT_TRUE(IsGuidShaped(third->AccessUsers()[1].ID));
    EXPECT_EQ(third->AccessUsers()[2].ID, "P");
    EXPECT_TRUE(IsGuidShaped(third->AccessUsers()[3].ID));
    // Opens the installed database through the store and looks for the entry that Packed() put in,
    // so the upload is shown to be readable from where it was placed.
    env.data.Databases().OpenFileObject(*second);
    ASSERT_NE(second->FileData(), nullptr);
    EXPECT_NE(second->FileData()->Passwords().Find("Mail"), nullptr);
}

TEST_F(DatabaseAdmin, ModifyRenamesTheFolderAndKeepsTheKey) {
    const auto admin = AddUser("admin", false);
    admin->SetRoleServerAdmin(true);
    const auto fileObj = Create("Old.crvx");
    // Set to a nonzero value first, so that a rename which reset the key type would show below.
    fileObj->SetKeyType(1);
    // An open-file entry is the database name, an equals sign and a number. The lower case
    // spelling checks that the rename finds the entry whatever its letter case.
    admin->CurrentFiles().push_back("old.crvx=46000.5");
    EXPECT_EQ(Modify(*admin, fileObj->ID(), R"(<FileObject Name="New" Description="renamed"/>)"),
              "");
    // The document said "New"; the extension is added when it is missing.
    EXPECT_EQ(fileObj->Name(), "New.crvx");
    EXPECT_EQ(fileObj->KeyType(), 1);
    EXPECT_EQ(fileObj->Description(), "renamed");
    EXPECT_TRUE(fs::exists(Storage() / "New.dbp" / kDatabaseFileName));
    EXPECT_FALSE(fs::exists(Storage() / "Old.dbp"));
    // Only the name part is rewritten, to the new stored spelling. The number after the equals
    // sign is kept, so the user's open database is still recognised after the rename.
    EXPECT_EQ(admin->CurrentFiles().front(), "New.crvx=46000.5");
    // Another letter case is the same folder.
    EXPECT_EQ(Modify(*admin, fileObj->ID(), R"(<FileObject Name="NEW.crvx"/>)"), "");
    // The object takes the new spelling, while the folder made by the earlier rename can still be
    // found under its old one.
    EXPECT_TRUE(fs::exists(Storage() / "New.dbp"));
    // Never over another database.
    const auto other = Create("Other.crvx");
    EXPECT_NE(Modify(*admin, fileObj->ID(), R"(<FileObject Name="Other.crvx"/>)"), "");
    // A folder that no database in the list owns. The rename must be refused for it too, so
    // checking names against the list is not enough: the disk has to be checked as well.
    fs::create_directories(Storage() / "Stray.dbp");
    EXPECT_NE(Modify(*admin, fileObj->ID(), R"(<FileObject Name="Stray.crvx"/>)"), "");
    // Both refused renames left the object and its folder as they were, with neither half changed
    // alone.
    EXPECT_EQ(fileObj->Name(), "NEW.crvx");
    EXPECT_TRUE(fs::exists(Storage() / "New.dbp" / kDatabaseFileName));
}

TEST_F(DatabaseAdmin, DatabaseAdministratorsNeedTheAdministrationRight) {
    const auto da = AddUser("da", true);
    const auto fileObj = Create("Team.crvx");
    // The document changes nothing, yet it is refused: the role of database administrator does not
    // suffice without a permission on this database.
    EXPECT_NE(Modify(*da, fileObj->ID(), R"(<FileObject Name="Team.crvx"/>)"), "");
    TCRVAccessRights& p = fileObj->AccessUsers().Add();
    p.UserID = da->ID();
    // The administration right, 0x1000, is 4096 in decimal. The document below sends Attr="4096",
    // so the sender holds the same right after the change as before.
    p.Attr = 0x1000;
    EXPECT_EQ(Modify(*da, fileObj->ID(),
                     R"(<FileObject Name="Team.crvx"><AccessRights><Client UserId=")" + da->ID() +
                         R"(" Attr="4096"/></AccessRights></FileObject>)"),
              "");
    // An unknown id is reported as a failure, even for a user who may administer another database.
    EXPECT_EQ(Modify(*da, "no-such-id", R"(<FileObject Name="Team.crvx"/>)").empty(), false);
}

TEST_F(DatabaseAdmin, DeleteRemovesTheFilesWhileHoldersKeepTheObject) {
    const auto fileObj = Create("Gone.crvx");
    const std::weak_ptr<TCRVFileObject> weak = fileObj;
    AuditFields audit;
    handlers.DeleteDatabase(fileObj->ID(), audit);
    EXPECT_FALSE(fs::exists(Storage() / "Gone.dbp"));
    EXPECT_EQ(env.Storage().FileObjects().Count(), 0U);
    // Deletion takes the object out of the list and its folder off the disk, but the object lives
    // as long as someone holds a shared pointer to it. A request still using it finds its data
    // loaded.
    EXPECT_NE(fileObj->FileData(), nullptr);
    // The id is no longer in the list, so a second deletion fails instead of passing silently.
    EXPECT_NE(FailureOf([&] { handlers.DeleteDatabase(fileObj->ID(), audit); }), "");
}

// A kill right after the answer finds the settings file as it is written
// then: it must list a made database with its key and permissions, and no
// longer list a deleted one.
TEST_F(DatabaseAdmin, MadeAndDeletedDatabasesReachTheSettingsFileBeforeTheAnswer) {
    const auto holder = AddUser("holder", false);
    // As a start reads it: the file and its journal.
    const auto onDisk = [&] { return test::SettingsOnDisk(env.data.DataFolder()); };
    const std::string permission = R"(<x><AccessRights><Client UserId=")" + holder->ID() +
                                   R"(" Attr="8193"/></AccessRights></x>)";
    const std::string packed = Packed();
    const std::span<const std::uint8_t> bytes{reinterpret_cast<const std::uint8_t*>(packed.data()),
                                              packed.size()};
    AuditFields audit;
    // The elements of a braced list are evaluated in order, so Made.crvx is created before
    // Uploaded.crvx is installed. Index 0 is the one deleted later.
    const std::shared_ptr<TCRVFileObject> made[] = {
        handlers.CreateDatabase(Caller(), "Made.crvx", "", permission, false, audit),
        handlers.InstallDatabase(*holder, "Uploaded.crvx", bytes, permission, audit)};
    // Taken once, after both calls have returned and with no explicit save in between. What it
    // lists was therefore written by the handlers themselves.
    const auto saved = onDisk();
    for (const auto& fileObj : made) {
        SCOPED_TRACE(fileObj->Name());
        const auto listed = saved->FileObjects().FindByName(fileObj->Name());
        ASSERT_NE(listed, nullptr);
        // Without the matching key in the settings, the file on disk could not be opened after a
        // restart.
        EXPECT_TRUE(SameKey(listed->Key(), fileObj->Key()));
        // One permission in both cases. The installer is not a database administrator here, so the
        // install adds none beyond the one sent.
        ASSERT_EQ(listed->AccessUsers().Count(), 1U);
        EXPECT_EQ(listed->AccessUsers()[0].UserID, holder->ID());
        EXPECT_TRUE(fs::exists(DatabaseFolder(Storage(), fileObj->Name()) / kDatabaseFileName));
    }
    // The permission refers to its holder by id, so the account must be in the saved settings too.
    EXPECT_NE(saved->Users().FindByID(holder->ID()), nullptr);
    // Nothing stays set aside once the database is in place.
    EXPECT_FALSE(fs::exists(Storage() / kStagingFolderName / "Made.dbp"));

    handlers.DeleteDatabase(made[0]->ID(), audit);
    EXPECT_EQ(onDisk()->FileObjects().FindByName("Made.crvx"), nullptr);
    // Deleting one database must not drop the other from the saved list.
    EXPECT_NE(onDisk()->FileObjects().FindByName("Uploaded.crvx"), nullptr);
    EXPECT_FALSE(fs::exists(Storage() / "Made.dbp"));
    // A deleted database must not linger in the staging folder either, where its file would remain
    // on disk.
    EXPECT_FALSE(fs::exists(Storage() / kStagingFolderName / "Made.dbp"));
}

// The issuer of a permission may change its seal: every permission a
// document adds is issued by the one who sends it, and one it keeps keeps
// its issuer, whatever the document says.
TEST_F(DatabaseAdmin, PermissionsADocumentAddsAreIssuedByItsSender) {
    const auto holder = AddUser("holder", true);
    const auto other = AddUser("other", false);
    // Two permissions for the same user, one claiming a made-up issuer and one with an empty
    // issuer. Neither value may survive: both must end up with the sender's id.
    const std::string permissions = R"(<x><AccessRights><Client UserId=")" + other->ID() +
                                    R"(" Attr="8193" Issuer="claimed"/><Client UserId=")" +
                                    other->ID() + R"(" Attr="1" Issuer=""/></AccessRights></x>)";
    const std::string packed = Packed();
    const std::span<const std::uint8_t> bytes{reinterpret_cast<const std::uint8_t*>(packed.data()),
                                              packed.size()};
    AuditFields audit;
    const auto made = handlers.CreateDatabase(Caller(), "Made.crvx", "", permissions, false, audit);
    ASSERT_EQ(made->AccessUsers().Count(), 2U);
    for (const TCRVAccessRights& p : made->AccessUsers()) {
        EXPECT_EQ(p.Issuer, Caller().ID());
    }
    const auto uploaded = handlers.InstallDatabase(*holder, "Up.crvx", bytes, permissions, audit);
    // The two sent plus the one the handler adds because the installer is a database
    // administrator. That one is issued by the installer as well.
    ASSERT_EQ(uploaded->AccessUsers().Count(), 3U);
    for (const TCRVAccessRights& p : uploaded->AccessUsers()) {
        EXPECT_EQ(p.Issuer, holder->ID());
    }

    // Sent back with the sender as issuer of the kept one and a new one
    // with none.
    const std::string keptId = made->AccessUsers()[0].ID;
    // Changes the stored issuer to somebody other than the sender. Otherwise a kept issuer and a
    // newly stamped one would be the same id and the test could not tell them apart.
    made->AccessUsers()[0].Issuer = other->ID();
    // Both entries carry the id of the kept permission. The first matches it and claims the caller
    // as issuer, which is ignored. The second finds the id already used, so it counts as a new
    // permission. The other permission the database had is not mentioned and is therefore dropped.
    const std::string document =
        R"(<ROZazavaInfo Name="Made.crvx"><AccessRights><Client Id=")" + keptId + R"(" UserId=")" +
        other->ID() + R"(" Attr="8193" Issuer=")" + Caller().ID() + R"("/><Client Id=")" + keptId +
        R"(" UserId=")" + other->ID() + R"(" Attr="1" Issuer=""/></AccessRights></ROZazavaInfo>)";
    EXPECT_EQ(Modify(Caller(), made->ID(), document), "");
    // One kept and one new. The kept one still has its id and its stored issuer, while the new one
    // has a fresh id and the sender as issuer.
    ASSERT_EQ(made->AccessUsers().Count(), 2U);
    EXPECT_EQ(made->AccessUsers()[0].ID, keptId);
    EXPECT_EQ(made->AccessUsers()[0].Issuer, other->ID());
    EXPECT_NE(made->AccessUsers()[1].ID, keptId);
    EXPECT_EQ(made->AccessUsers()[1].Issuer, Caller().ID());
}

// A deny written in another form than a decimal number would be read as
// none: the document is refused and the permissions stay.
TEST_F(DatabaseAdmin, APermissionNumberThatIsNoDecimalNumberIsRefused) {
    const auto made = Create("Numbers.crvx");
    TCRVAccessRights& kept = made->AccessUsers().Add();
    kept.UserID = Caller().ID();
    // A deny value that is not zero, so a refused document that still changed the permission would
    // be noticed. The reference is read again in each round, which relies on the list staying
    // untouched.
    kept.AttrDeny = 8;
    // A parser that stops at the first character that is not a digit would read these as 0, 4, 1,
    // 0 and 1. For the first, a deny of all 32 bits would turn into no deny at all.
    for (const char* deny : {"0xFFFFFFFF", "4.2e9", "1e3", "0x10", "1.5"}) {
        SCOPED_TRACE(deny);
        const std::string document =
            R"(<ROZazavaInfo Name="Numbers.crvx"><AccessRights><Client Id=")" + kept.ID +
            R"(" UserId=")" + Caller().ID() + R"(" AttrDeny=")" + deny +
            R"("/></AccessRights></ROZazavaInfo>)";
        // The exact message is compared, so a failure for some other reason, such as a malformed
        // document, would not pass.
        EXPECT_EQ(Modify(Caller(), made->ID(), document), SysErrorMessage(13));
        ASSERT_EQ(made->AccessUsers().Count(), 1u);
        EXPECT_EQ(made->AccessUsers()[0].AttrDeny, 8u);
        AuditFields audit;
        EXPECT_NE(FailureOf([&] {
                      handlers.CreateDatabase(Caller(), "Other.crvx", {}, document, false, audit);
                  }),
                  "");
        // Creating with the same permissions is refused as a whole: no database is left in the
        // list without the permissions it was meant to have.
        EXPECT_EQ(env.Storage().FileObjects().FindByName("Other.crvx"), nullptr);
    }
}

}  // namespace
}  // namespace cv::database_admin_test

namespace cv::database_admin_test {
namespace {

// Mail (kind 0, user and URL), Empty folder, Web { Card (kind 1, nothing) }.
class DatabaseTree : public DatabaseAdmin {
  protected:
    void SetUp() override {
        admin = AddUser("admin", false);
        admin->SetRoleServerAdmin(true);
        fileObj = Create("Tree.crvx");
        // The entries are added to the loaded data of the object and not saved. The tree handler
        // is thus tested on what is in memory.
        TPassFile& db = *fileObj->FileData();
        TInfo2Item& mail = db.Passwords().Add();
        // Contains characters that XML reserves, to check that element text is escaped.
        mail.ID = "Mail & <co>";
        mail.FingerPrint = "{M}";
        mail.SetLogin("ann");
        mail.SetURL("https://mail.example");
        // The password and the comment are the two values that must not turn up in the tree.
        mail.SetPass("hunter2-secret");
        mail.SetComment("comment-secret");
        TInfo2Item& empty = db.Passwords().Add();
        empty.ID = "Empty";
        empty.IsGroup = true;
        // Written raw into the fingerprint attribute, this would close it and start a new element.
        // The expected text has the quotes and angle brackets as entities.
        empty.FingerPrint = "\"><x y=\"";
        TInfo2Item& web = db.Passwords().Add();
        web.ID = "Web";
        web.IsGroup = true;
        web.FingerPrint = "{W}";
        TInfo2Item& card = web.SubItems().Add();
        card.ID = "Card";
        card.SetInfoClass(icCreditCard);
        card.FingerPrint = "{C}";
    }
    // Returns the failure text of a tree request with the given key, or an empty string when the
    // tree was delivered.
    std::string TreeFailure(const TCRVUserObject& user, const std::string& key) {
        AuditFields audit;
        return FailureOf([&] { handlers.DatabaseTree(user, fileObj->ID(), key, audit); });
    }

    std::shared_ptr<TCRVUserObject> admin;
    std::shared_ptr<TCRVFileObject> fileObj;
};

TEST_F(DatabaseTree, WritesNamesKindsUsersAndUrlsButNoSecrets) {
    AuditFields audit;
    // The database still has the key type it was created with, so the key that was sent is not
    // checked and any text will do.
    const auto view = handlers.DatabaseTree(*admin, fileObj->ID(), "ignored", audit);
    // The whole text is compared, so an added field or a changed order fails the test. An entry of
    // kind 0 gets no type element, and empty user and URL fields are left out, as Card shows. An
    // empty group is still written with both its tags.
    EXPECT_EQ(view.tree,
              "<passwordfile xmlns=\"https://www.corvane.com/schemas/passwordfile/17.0/"
              "passwordfile.xsd\"><data><passwords>"
              "<item><description>Mail &amp; &lt;co&gt;</description><username>ann</username>"
              "<url>https://mail.example</url><fingerprint>{M}</fingerprint></item>"
              "<group name=\"Empty\" fingerprint=\"&quot;&gt;&lt;x y=&quot;\"></group>"
              "<group name=\"Web\" fingerprint=\"{W}\"><item><description>Card</description>"
              "<type>1</type><fingerprint>{C}</fingerprint></item></group>"
              "</passwords></data></passwordfile>");
    pugi::xml_document properties;
    ASSERT_TRUE(properties.load_string(view.properties.c_str()));
    EXPECT_STREQ(properties.document_element().attribute("Name").value(), "Tree.crvx");
    EXPECT_TRUE(properties.document_element().child("AccessRights"));
    // The properties describe the database to the administrator but must not carry its key in
    // hexadecimal form.
    EXPECT_EQ(view.properties.find(TCRVFileObject::KeyToHex(fileObj->Key())), std::string::npos);
}

TEST_F(DatabaseTree, AnOwnKeyMustBeSentAndDatabaseAdministratorsNeedTheRight) {
    TKey256 key{};
    // A byte with letters in its hexadecimal form. With zeros alone, the lower case step below
    // would change nothing and would not show that letter case is ignored.
    key[0] = 0xAB;
    fileObj->SetKey(key);
    fileObj->SetKeyType(1);
    std::string hex = TCRVFileObject::KeyToHex(key);
    for (char& c : hex) {
        // The cast to unsigned char is needed because std::tolower is undefined for negative
        // values, which a plain char may hold.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    EXPECT_EQ(TreeFailure(*admin, hex), "");
    EXPECT_EQ(TreeFailure(*admin, ""), "Invalid database password.");
    // The key has 32 bytes, so its text has 64 digits and index 63 is the last. The final byte is
    // zero, so the digit turns from 0 to 1, and a key that differs in that one place is refused.
    hex[63] = hex[63] == '0' ? '1' : '0';
    EXPECT_EQ(TreeFailure(*admin, hex), "Invalid database password.");
    EXPECT_EQ(TreeFailure(*admin, "zz" + hex.substr(2)), "Invalid database password.");

    // With key type 0 no key has to be sent, so the remaining checks depend on the permission
    // alone.
    fileObj->SetKeyType(0);
    const auto da = AddUser("da", true);
    EXPECT_NE(TreeFailure(*da, ""), "");
    TCRVAccessRights& p = fileObj->AccessUsers().Add();
    p.UserID = da->ID();
    // The administration right again. The same request from the same user was refused just before,
    // and adding this permission is what makes it pass.
    p.Attr = 0x1000;
    EXPECT_EQ(TreeFailure(*da, ""), "");
}

}  // namespace
}  // namespace cv::database_admin_test
