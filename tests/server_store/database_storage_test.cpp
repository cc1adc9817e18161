/*
 * Runs the data layer's database functions against real folders and compares three views of the
 * result: the object in memory, the files in the storage folder, and the log, audit or alert text.
 * A test usually lists an object, writes its file directly, and then lets OpenFileObject,
 * SaveFileObject or a neighbour work on it. Writing the file past the data layer is what lets a
 * test choose its key, its format or its absence. The restart tests stop the environment, arrange
 * folders as an interrupted change leaves them, start again and call SynchronizeOnDisk before
 * looking. The last two tests need no server and work on the container file and the entry tree
 * alone.
 */
#include "server/store/commit/database_storage.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <shared_mutex>

#include "common/model/groups.h"
#include "common/model/users.h"
#include "common/passfile/file_kinds.h"
#include "common/passfile/passfile_file.h"
#include "server/store/commit/settings_file.h"
#include "server/store/commit/store_journal.h"
#include "server/store/storage_scan.h"
#include "server/store/store_paths.h"
#include "store_fixture.h"

namespace cv::database_storage_test {
namespace {

namespace fs = std::filesystem;

// Keeps one environment per test together with the recorder the data layer reports to. The server
// is not started by the fixture itself, so a test can first set an option such as MirrorRole, or
// hand env_.Start an events object of its own.
class DatabaseStorageTest : public ::testing::Test {
  protected:
    // May be called again after env_.Stop(): the new server then works on the folders the previous
    // one left, which is how the restart tests look at leftovers.
    TServerData& Start() { return env_.Start(events_); }
    // A database on disk written with the key, and its object.
    std::shared_ptr<TCRVFileObject> MakeDatabase(TServerData& data, const std::string& name,
                                                 const TKey256* fileKey = nullptr,
                                                 const std::string& comments = {}) {
        // The object comes first because its key is the default key of the file. Passing fileKey
        // gives a file that the object's own key does not fit. The content is only written to disk
        // here; a test has to open the object before FileData() can be used.
        const auto fileObj = test::AddFileObject(*data.Storage(), name);
        TPassFile db;
        db.Comments = comments;
        db.Passwords().Add().ID = "first";
        // The folder takes the database's name with another extension, so Grow.crvx lives in
        // Grow.dbp and its content in _database.crvf inside it. Several tests spell these paths
        // out, which pins the layout on disk.
        const fs::path folder = DatabaseFolder(env_.StorageDir(), name);
        fs::create_directories(folder);
        SavePassFileToFile(folder / kDatabaseFileName, fileKey ? *fileKey : fileObj->Key(), db);
        return fileObj;
    }

    // Outlives the data layer that calls it.
    test::RecordingDataEvents events_;
    test::StoreEnv env_;
    // References into events_, so they show what is recorded later as well, and they have to stay
    // declared after it.
    std::vector<int>& stops_ = events_.stops;
    std::vector<std::string>& alerts_ = events_.alerts;
};

TEST_F(DatabaseStorageTest, ADatabaseThatOnlyTheAdministratorKeyOpensTakesThatKey) {
    TServerData& data = Start();
    const TKey256 adminKey = data.Storage()->AdminKey();
    // The file is written with the administrator key while the object keeps the key it was listed
    // with, so opening succeeds only if the server tries the other key too.
    const auto fileObj = MakeDatabase(data, "Lost.crvx", &adminKey);
    data.Databases().OpenFileObject(*fileObj);
    ASSERT_NE(fileObj->FileData(), nullptr);
    EXPECT_EQ(fileObj->KeyType(), 0);
    // All 32 bytes are compared: the object must have taken the administrator key over, not just
    // used it once to read the file.
    EXPECT_TRUE(std::equal(adminKey.data(), adminKey.data() + 32, fileObj->Key().data()));
    EXPECT_EQ(fileObj->EntriesCount(), 1);
}

TEST_F(DatabaseStorageTest, CommentsAndDescriptionAreReconciledOnOpen) {
    TServerData& data = Start();
    // Text in the file wins over the object's description, and an empty comment is filled from the
    // description. Both sides hold the same text afterwards: "from file" against "from object"
    // ends as "from file" in the object and in the file data.
    const struct {
        std::string comments, description, expected;
    } cases[] = {
        {"", "from object", "from object"},
        {"from file", "from object", "from file"},
        {"", "", ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        // The counter gives each case a database of its own, C0.crvx to C2.crvx, so no case opens
        // what an earlier one has already reconciled.
        const auto fileObj =
            MakeDatabase(data, "C" + std::to_string(n++) + ".crvx", nullptr, c.comments);
        // Has to precede the open, since that is when the two texts are brought together.
        fileObj->SetDescription(c.description);
        data.Databases().OpenFileObject(*fileObj);
        EXPECT_EQ(fileObj->Description(), c.expected);
        EXPECT_EQ(fileObj->FileData()->Comments, c.expected);
    }
}

TEST_F(DatabaseStorageTest, AMissingDatabaseFileIsAuditedAndLeavesTheObjectUnloaded) {
    TServerData& data = Start();
    // Only the object is listed; neither a folder nor a file is made for it.
    const auto fileObj = test::AddFileObject(*data.Storage(), "Gone.crvx");
    EXPECT_THROW(data.Databases().OpenFileObject(*fileObj), EOSError);
    EXPECT_EQ(fileObj->FileData(), nullptr);
    // The caller gets the exception, but the audit has to hold the failure too. The message is
    // matched word for word, so its wording does not depend on what the operating system calls a
    // missing file.
    const std::string audit = env_.AuditText();
    EXPECT_NE(audit.find("203"), std::string::npos);
    EXPECT_NE(audit.find("The system cannot find the file specified."), std::string::npos);
}

TEST_F(DatabaseStorageTest, AnOldSingleZipIsMigratedOnOpenAndAPlainOneStays) {
    TServerData& data = Start();
    const auto zipped = test::AddFileObject(*data.Storage(), "Old.crvx");
    {
        TPassFile db;
        db.Passwords().Add().ID = "zipped";
        // The old layout is one zip directly in the storage folder, under the database's own name
        // and without a folder. Opening it has to load the entry, write the folder form and remove
        // the zip, which the checks below follow in that order.
        SavePassFileToZip(env_.StorageDir() / "Old.crvx", zipped->Key(), db);
    }
    data.Databases().OpenFileObject(*zipped);
    EXPECT_EQ(test::EntryNames(*zipped->FileData()), std::vector<std::string>{"zipped"});
    EXPECT_FALSE(fs::exists(env_.StorageDir() / "Old.crvx"));
    EXPECT_TRUE(fs::exists(env_.StorageDir() / "Old.dbp" / "_database.crvf"));

    const auto plain = test::AddFileObject(*data.Storage(), "Plain.crvx");
    {
        TPassFile db;
        // Same place and same kind of name, but a plain file and not a zip. It does not count as
        // an old database: the open fails, and the file must still be there afterwards because
        // nothing has taken over its content.
        SavePassFileToFile(env_.StorageDir() / "Plain.crvx", plain->Key(), db);
    }
    EXPECT_ANY_THROW(data.Databases().OpenFileObject(*plain));
    EXPECT_TRUE(fs::exists(env_.StorageDir() / "Plain.crvx"));
}

TEST_F(DatabaseStorageTest, OpeningPrunesStalePermissions) {
    TServerData& data = Start();
    const auto storage = data.Storage();
    const auto fileObj = MakeDatabase(data, "Rights.crvx");
    TCRVUserObject& user = storage->Users().Add();
    TCRVGroupObject& group = storage->Groups().Add();
    // Date values count days with the time of day as the fraction, so cutting off the fraction
    // gives midnight today. The cases below are then whole days away from it, whatever the hour
    // the test runs at.
    const TDateTime today = static_cast<double>(static_cast<std::int64_t>(Now()));
    // A right of an unknown account goes whatever its expiry, and an expiry of 0 never runs out.
    // For a user, noon yesterday (today - 1 + 0.5) is still kept while midnight two days ago is
    // pruned. The group's expiry of 1.0 lies far in the past and its right stays all the same, so
    // the date alone does not remove a group's right.
    const struct {
        std::string userId;
        TDateTime expiry;
        bool stays;
    } cases[] = {
        {"unknown-user", 0, false},    {user.ID(), 0, true},
        {group.ID(), 1.0, true},       {user.ID(), today - 1 + 0.5, true},  // yesterday
        {user.ID(), today - 2, false},                                      // two days ago
    };
    // The rights are added before the open because the open itself does the pruning.
    for (const auto& c : cases) {
        TCRVAccessRights& p = fileObj->AccessUsers().Add();
        p.UserID = c.userId;
        p.ExpiryDate = c.expiry;
    }
    data.Databases().OpenFileObject(*fileObj);
    std::size_t kept = 0;
    for (const auto& c : cases) {
        // Counting from the table keeps the expectation in step with it: three of the five rows
        // stay.
        kept += c.stays ? 1 : 0;
    }
    ASSERT_EQ(fileObj->AccessUsers().Count(), kept);

    // Per-entry rights of entries that no longer exist go.
    const std::string entry = fileObj->FileData()->Passwords()[0].FingerPrint;
    TCRVAccessRights& p = fileObj->AccessUsers()[0];
    // An item right is written as the entry's fingerprint, an equals sign and a number. The stale
    // line stands last in the first list and first in the second, so pruning has to cope with
    // either position and must leave the line of the living entry as it was.
    p.ItemAllowRights = {entry + "=1", "00000000-0000-0000-0000-000000000000=1"};
    p.ItemDenyRights = {"11111111-0000-0000-0000-000000000000=4", entry + "=4"};
    // Called directly this time, as the database is already loaded. The reference p can still be
    // read afterwards because the right itself stays and only its lists shrink.
    data.Databases().PruneAccessRights(*fileObj);
    EXPECT_EQ(p.ItemAllowRights, std::vector<std::string>{entry + "=1"});
    EXPECT_EQ(p.ItemDenyRights, std::vector<std::string>{entry + "=4"});
}

TEST_F(DatabaseStorageTest, SizeChangesRaiseTheAlertFromTheSecondSave) {
    TServerData& data = Start();
    const auto fileObj = MakeDatabase(data, "Grow.crvx");
    data.Databases().OpenFileObject(*fileObj);
    // The first save raises nothing; it leaves the folder's size in Size(), and that is the figure
    // the second save is measured against.
    data.Databases().SaveFileObject(*fileObj);
    EXPECT_TRUE(alerts_.empty());
    const std::int64_t first = fileObj->Size();
    EXPECT_EQ(first, FolderSize(env_.StorageDir() / "Grow.dbp"));

    // Fifty entries on top of one make the growth large enough for an alert.
    for (int i = 0; i < 50; ++i) {
        fileObj->FileData()->Passwords().Add().ID = "entry " + std::to_string(i);
    }
    data.Databases().SaveFileObject(*fileObj);
    ASSERT_EQ(alerts_.size(), 1u);
    // The sizes on disk are not fixed numbers, so the expected percentage is worked out from the
    // two measured ones with the server's own function.
    const std::string percent = std::to_string(SizeChangePercent(first, fileObj->Size()));
    // The recorder joins the parts of an alert with bars. The percentage appears twice, inside the
    // sentence and as a value of its own.
    EXPECT_EQ(alerts_[0], "30|The size of database \"Grow.crvx\" has been increased by " + percent +
                              " %.|" + percent);
    // Masking with perms::all leaves the nine read, write and execute bits. They must be exactly
    // 0600, so the group and other accounts of the machine cannot read the file.
    EXPECT_EQ(fs::status(env_.StorageDir() / "Grow.dbp" / "_database.crvf").permissions() &
                  fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(DatabaseStorageTest, AFailedSizeAlertNamesTheSavedDatabase) {
    class FailingAlerts final : public TServerDataEvents {
      public:
        void RaiseAlert(std::int32_t, const std::string&, const std::shared_ptr<TCRVFileObject>&,
                        const std::string&, bool) override {
            // Raised in the middle of a save, this exception must end in the log. The save below
            // is called without a guard, so the test would fail if the exception got out of it.
            throw Exception("no mail server");
        }
    } failing;
    TServerData& data = env_.Start(failing);
    const auto fileObj = MakeDatabase(data, "Grow.crvx");
    data.Databases().OpenFileObject(*fileObj);
    data.Databases().SaveFileObject(*fileObj);
    for (int i = 0; i < 50; ++i) {
        fileObj->FileData()->Passwords().Add().ID = "entry " + std::to_string(i);
    }
    data.Databases().SaveFileObject(*fileObj);
    EXPECT_TRUE(env_.Logged("Error saving file \"Grow.crvx\" no mail server"));
    // A placeholder left in the log would mean that the name or the cause was never put into the
    // text.
    EXPECT_FALSE(env_.Logged("%s"));
}

// A database that cannot be written (a full disk) never stops the server:
// the change stays in memory, changes are refused with the cause, said once,
// and the first save that succeeds writes it and takes changes again.
TEST_F(DatabaseStorageTest, FailedSavesKeepServingAndRefuseChangesUntilASaveSucceeds) {
    TServerData& data = Start();
    const auto fileObj = MakeDatabase(data, "Stuck.crvx");
    data.Databases().OpenFileObject(*fileObj);
    const fs::path file = env_.StorageDir() / "Stuck.dbp" / "_database.crvf";
    const auto saveRound = [&] {
        // Set before each round so that the database is due for saving in every one of them.
        fileObj->SetFileModified(true);
        data.Databases().SaveFileObjects();
    };

    // Putting a directory in the file's place makes the write fail for any account, including one
    // that file permissions do not stop, and it can be undone by a single remove.
    fs::remove(file);
    fs::create_directory(file);  // nothing can be renamed over it
    // Eight failures in a row must neither ask for a stop nor repeat the message, hence the empty
    // list of stops and the count of exactly one below.
    for (int i = 0; i < 8; ++i) {
        saveRound();
    }
    EXPECT_TRUE(stops_.empty());
    EXPECT_TRUE(data.RefusesChanges());
    EXPECT_FALSE(data.RefusalCause().empty());
    // The cause goes along with refused changes, so it must not give away the server's folder
    // path.
    EXPECT_EQ(data.RefusalCause().find(env_.Base().string()), std::string::npos);
    EXPECT_EQ(env_.CountLogged("The server cannot save its data:"), 1u);
    // The flag has to survive a failed save: it is what makes the next round try this database
    // again.
    EXPECT_TRUE(fileObj->FileModified());

    // The round of the auto-save that writes everything takes changes again.
    fs::remove(file);
    data.AutoSave();
    EXPECT_FALSE(fileObj->FileModified());
    EXPECT_FALSE(data.RefusesChanges());
    EXPECT_TRUE(env_.Logged("changes are accepted"));
    EXPECT_TRUE(fs::is_regular_file(file));
}

TEST_F(DatabaseStorageTest, AMirrorSavesNoDatabase) {
    // Set before the start, so this server is a mirror from its first moment.
    env_.Settings().MirrorRole = 2;
    TServerData& data = Start();
    const auto fileObj = MakeDatabase(data, "Mirror.crvx");
    data.Databases().OpenFileObject(*fileObj);
    const auto before = fs::last_write_time(env_.StorageDir() / "Mirror.dbp" / "_database.crvf");
    fileObj->FileData()->Passwords().Add().ID = "not saved";
    fileObj->SetFileModified(true);
    data.Databases().SaveFileObjects();
    // The change was skipped and not saved, so the object must go on saying that it differs from
    // its file. The unchanged write time shows that the file was not even rewritten with its old
    // content.
    EXPECT_TRUE(fileObj->FileModified());
    EXPECT_EQ(fs::last_write_time(env_.StorageDir() / "Mirror.dbp" / "_database.crvf"), before);
}

TEST_F(DatabaseStorageTest, PrivateDatabaseNamesAreSanitizedAndReused) {
    TServerData& data = Start();
    const auto storage = data.Storage();
    // Private databases are made only while this option is on; the end of the test switches it off
    // and gets a null pointer even for an account that has one.
    storage->AutoCreatePrivateDB = true;
    TCRVUserObject& user = storage->Users().Add();
    user.SetName("a/b");
    const auto first = data.Databases().CreatePrivateDB(user);
    ASSERT_NE(first, nullptr);
    // The slash cannot be part of a file name and becomes an underscore, while the description
    // keeps the account's name as it is.
    EXPECT_EQ(first->Name(), "Private_DB_a_b.crvx");
    EXPECT_EQ(first->Description(), "Private DB for a/b");
    // The owner is granted every bit of the rights mask.
    EXPECT_EQ(first->AccessUsers()[0].Attr, 0xFFFFFFFFu);
    ASSERT_NE(first->FileData(), nullptr);

    // Made again (a directory synchronisation): the loaded database and its
    // unsaved change stay.
    first->FileData()->Passwords().Add().ID = "unsaved";
    first->SetFileModified(true);
    const auto again = data.Databases().CreatePrivateDB(user);
    // Shared pointers are compared here, so it has to be the very same object. One loaded anew
    // from disk would have lost the unsaved entry.
    EXPECT_EQ(again, first);
    EXPECT_EQ(storage->FileObjects().Count(), 1u);
    EXPECT_TRUE(again->FileModified());
    EXPECT_EQ(test::EntryNames(*again->FileData()), std::vector<std::string>{"unsaved"});

    // Another account whose name sanitizes alike never takes it over.
    TCRVUserObject& other = storage->Users().Add();
    // This name needs no sanitizing and comes out as "a_b", the same as the first account's "a/b".
    // The name is therefore taken, and the number 2 is appended.
    other.SetName("a_b");
    const auto second = data.Databases().CreatePrivateDB(other);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(second->Name(), "Private_DB_a_b_2.crvx");
    // Each account holds the ID of its own database, so a later call can tell the two apart
    // although their names sanitize alike.
    EXPECT_EQ(other.PrivateDB(), second->ID());
    EXPECT_EQ(user.PrivateDB(), first->ID());
    ASSERT_EQ(first->AccessUsers().Count(), 1u);
    EXPECT_EQ(first->AccessUsers()[0].UserID, user.ID());
    EXPECT_EQ(test::EntryNames(*first->FileData()), std::vector<std::string>{"unsaved"});
    EXPECT_EQ(data.Databases().CreatePrivateDB(other), second);  // and keeps its own

    // Nor one that grants something to another account: numbered names that
    // are taken, or whose folder exists, are passed over too.
    const auto shared = MakeDatabase(data, "Private_DB_c.crvx");
    TCRVAccessRights& grant = shared->AccessUsers().Add();
    grant.UserID = user.ID();
    // Only a folder, with no object listed for it. Private_DB_c is blocked by the grant and
    // Private_DB_c_2 by this folder, which leaves number 3 for the account "c".
    fs::create_directories(env_.StorageDir() / "Private_DB_c_2.dbp");
    TCRVUserObject& third = storage->Users().Add();
    third.SetName("c");
    EXPECT_EQ(data.Databases().CreatePrivateDB(third)->Name(), "Private_DB_c_3.crvx");
    EXPECT_EQ(shared->AccessUsers().Count(), 1u);

    // The account made again after its deletion has its database back.
    storage->Users().Remove(&user);
    TCRVUserObject& remade = storage->Users().Add();
    remade.SetName("a/b");
    EXPECT_EQ(data.Databases().CreatePrivateDB(remade), first);
    // The old grant has to be moved to the remade account's own ID, or the database would come
    // back without its owner being able to open it.
    EXPECT_EQ(first->AccessUsers()[0].UserID, remade.ID());

    storage->AutoCreatePrivateDB = false;
    EXPECT_EQ(data.Databases().CreatePrivateDB(remade), nullptr);
}

TEST_F(DatabaseStorageTest, NamesThatLeaveTheStorageFolderAreRefused) {
    TServerData& data = Start();
    // Built by hand and not added to the storage, so the refusal can only come from the two calls
    // themselves. Both creating and opening have to check the name before they touch the disk.
    auto fileObj = std::make_shared<TCRVFileObject>();
    fileObj->SetName("../outside.crvx");
    EXPECT_THROW(data.Databases().CreateEmptyDatabase(*fileObj), EInvalidDatabaseName);
    EXPECT_THROW(data.Databases().OpenFileObject(*fileObj), EInvalidDatabaseName);
    // Both lines name the place beside the storage folder. parent_path() only cuts the text of the
    // path, while ".." is followed by the file system, so the two could differ if the storage
    // folder were a symbolic link.
    EXPECT_FALSE(fs::exists(env_.StorageDir().parent_path() / "outside.dbp"));
    EXPECT_FALSE(fs::exists(env_.StorageDir() / ".." / "outside.dbp"));
}

TEST_F(DatabaseStorageTest, TheStreamForAClientIsFilteredAndLeavesNoUserState) {
    TServerData& data = Start();
    const auto storage = data.Storage();
    const auto fileObj = MakeDatabase(data, "Send.crvx");
    TCRVUserObject& user = storage->Users().Add();
    user.SetName("reader");
    TCRVAccessRights& permission = fileObj->AccessUsers().Add();
    permission.UserID = user.ID();
    permission.Attr = 0xFFFFFFFF;
    data.Databases().OpenFileObject(*fileObj);
    TInfo2Item& hidden = fileObj->FileData()->Passwords().Add();
    hidden.ID = "hidden";
    // The user holds every right on the database as a whole; this one line denies opening a single
    // entry, which has to be enough to keep it out of the stream.
    permission.ItemDenyRights = {hidden.FingerPrint + "=" + std::to_string(arOpenDatabase)};

    const auto stream = data.Databases().GetPasswordFile(user, 3, *fileObj);
    const auto sent = LoadPassFileFromStream(*stream, TKey256{});
    EXPECT_EQ(test::EntryNames(*sent), std::vector<std::string>{"first"});
    // Only the three bits that allow changes are looked at. They are all set for this user on a
    // normal server, and all cleared on a mirror, although the user's own grant has not changed.
    constexpr std::uint32_t kChanges = arModify | arInsert | arDelete;
    EXPECT_EQ(sent->AccessRights & kChanges, kChanges);

    // A mirror hands out databases that cannot be changed.
    env_.Settings().MirrorRole = 2;
    const auto mirrored = data.Databases().GetPasswordFile(user, 3, *fileObj);
    EXPECT_EQ(LoadPassFileFromStream(*mirrored, TKey256{})->AccessRights & kChanges, 0u);
    // The loaded database serves every reader, so preparing a stream must not leave its marks
    // there: the hidden entry is still present, and the policy, client type and export handler set
    // for one user are gone.
    const TPassFile& kept = *fileObj->FileData();
    EXPECT_EQ(test::EntryNames(kept), (std::vector<std::string>{"first", "hidden"}));
    EXPECT_FALSE(kept.AccessPolicy);
    EXPECT_EQ(kept.ClientType, 0u);
    EXPECT_FALSE(kept.OnExportItemEvent);
}

// What a kill between the steps of an addition or a deletion leaves, as the
// next start finds it: a folder set aside goes back where the settings list
// its database without a folder, and is removed everywhere else; a folder
// no database owns is taken in with a warning.
TEST_F(DatabaseStorageTest, FoldersSetAsideByAnInterruptedChangeAreSettledAtTheStart) {
    const fs::path staging = env_.StorageDir() / kStagingFolderName;
    // Copied out of the first run, because the storage that holds the keys ends with it and the
    // files below are written while no server runs.
    TKey256 backKey{};
    TKey256 adminKey{};
    {
        TServerData& data = Start();
        adminKey = data.Storage()->AdminKey();
        backKey = test::AddFileObject(*data.Storage(), "Back.crvx", 3)->Key();
        MakeDatabase(data, "Both.crvx");
        // The second start knows only what the settings file holds, so both listed databases must
        // have reached it before this run ends.
        data.SetModified();
        env_.Stop();
    }
    const auto write = [](const fs::path& folder, const TKey256& key, const std::string& entry) {
        TPassFile db;
        db.Passwords().Add().ID = entry;
        fs::create_directories(folder);
        SavePassFileToFile(folder / kDatabaseFileName, key, db);
    };
    // The entry names tell the copies apart. "staged" must turn up in Back, while Both has to keep
    // "first" from its own folder and not take "stale".
    write(staging / "Back.dbp", backKey, "staged");  // listed, folder missing
    write(staging / "Gone.dbp", backKey, "staged");  // not listed
    write(staging / "Both.dbp", backKey, "stale");   // listed, folder in place
    // No object in the settings holds a key for this folder, so it is written with the
    // administrator key, which the server can try on its own.
    write(env_.StorageDir() / "Dropped.dbp", adminKey, "dropped");

    TServerData& data = Start();
    SynchronizeOnDisk(data, env_.StorageDir());
    const auto storage = data.Storage();
    const auto back = storage->FileObjects().FindByName("Back.crvx");
    ASSERT_NE(back, nullptr);
    data.Databases().OpenFileObject(*back);
    EXPECT_EQ(test::EntryNames(*back->FileData()), std::vector<std::string>{"staged"});
    const auto both = storage->FileObjects().FindByName("Both.crvx");
    data.Databases().OpenFileObject(*both);
    EXPECT_EQ(test::EntryNames(*both->FileData()), std::vector<std::string>{"first"});
    EXPECT_EQ(storage->FileObjects().FindByName("Gone.crvx"), nullptr);
    EXPECT_FALSE(fs::exists(env_.StorageDir() / "Gone.dbp"));
    EXPECT_FALSE(fs::exists(staging));
    EXPECT_NE(storage->FileObjects().FindByName("Dropped.crvx"), nullptr);
    EXPECT_TRUE(env_.Logged("\"Back.crvx\" was listed in the settings without its folder"));
    // One for Gone and one for Both. Back's folder was moved into place and is reported by the
    // other message.
    EXPECT_EQ(env_.CountLogged("had set aside was removed"), 2u);
    EXPECT_TRUE(env_.Logged("\"Dropped.dbp\" had no database in the settings"));
}

// A rename reaches the settings file with its folder in place; a kill
// between its steps leaves the database whole under the name the settings
// file holds, whichever that is, and never removes its folder.
TEST_F(DatabaseStorageTest, ARenameKilledAtAnyStepLeavesTheDatabaseWholeUnderOneName) {
    const fs::path settingsFile = env_.Base() / "Data" / "crv_srv.cfg";
    const fs::path staging = env_.StorageDir() / kStagingFolderName;
    // Reads the settings file into a storage of its own, so it tells what a restart would find and
    // not what the running server has in memory. It returns an empty string when the ID is not
    // listed.
    const auto settingsName = [&](const std::string& id) {
        TCRVServerSettingsStorage onDisk;
        onDisk.LoadFromFile(settingsFile);
        const auto fileObj = onDisk.FileObjects().FindByID(id);
        return fileObj != nullptr ? fileObj->Name() : std::string();
    };
    std::string id;
    {
        TServerData& data = Start();
        SynchronizeOnDisk(data, env_.StorageDir());
        const auto fileObj = MakeDatabase(data, "Old.crvx");
        id = fileObj->ID();
        data.Databases().OpenFileObject(*fileObj);
        // Left unsaved across the rename on purpose: the later save must write it under the new
        // name and must not bring Old.dbp back.
        fileObj->FileData()->Passwords()[0].ID = "renamed";
        fileObj->SetFileModified(true);
        {
            // The caller of a rename holds the storage's exclusive lock and then the database's
            // own, in this order at each call here. The rename changes the list of databases as
            // well as the object, so neither may be read half-way.
            const std::unique_lock lock(*data.Storage());
            const std::lock_guard held(*fileObj);
            data.Databases().RenameDatabase(*fileObj, "New.crvx");
        }
        // Checked before any save has run, so the rename itself must have written the settings
        // file.
        EXPECT_EQ(settingsName(id), "New.crvx");
        EXPECT_TRUE(fs::exists(env_.StorageDir() / "New.dbp" / kDatabaseFileName));
        EXPECT_FALSE(fs::exists(env_.StorageDir() / "Old.dbp"));
        EXPECT_FALSE(fs::exists(staging));
        // The loaded database is written into its new folder.
        data.Databases().SaveFileObjects();
        EXPECT_FALSE(fs::exists(env_.StorageDir() / "Old.dbp"));
        env_.Stop();
    }

    // Where each kill leaves the settings file and the folder.
    struct Case {
        const char* what;
        const char* listed;  // the name in the settings file
    };
    // In both cases the folder lies set aside; only the name in the settings differs. With
    // "New.crvx" the rename had not reached the file and the old name holds. With "Newer.crvx" it
    // had, and the folder must come back under the new name.
    const Case cases[] = {
        {"killed once the folder was set aside", "New.crvx"},
        {"killed once the new name was in the settings file", "Newer.crvx"},
    };
    // The log is kept across the restarts, so the number of messages rises by one with each case,
    // to 1 and then 2.
    std::size_t putBack = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::create_directories(staging);
        // The set-aside folder carries the database's ID and not its name, so the start can find
        // its owner whichever name the settings hold.
        fs::rename(env_.StorageDir() / "New.dbp", staging / (id + ".renaming"));
        {
            TCRVServerSettingsStorage onDisk;
            onDisk.LoadFromFile(settingsFile);
            onDisk.FileObjects().FindByID(id)->SetName(c.listed);
            onDisk.SaveToFile(settingsFile);
            // Written as a restored file is: without the server's digest
            // and the journal of the file it replaced.
            fs::remove(DigestFileOf(settingsFile));
            fs::remove(StoreJournal::PathFor(settingsFile));
        }
        TServerData& data = Start();
        SynchronizeOnDisk(data, env_.StorageDir());
        const auto fileObj = data.Storage()->FileObjects().FindByID(id);
        ASSERT_NE(fileObj, nullptr);
        EXPECT_EQ(fileObj->Name(), c.listed);
        EXPECT_EQ(data.Storage()->FileObjects().Count(), 1u);
        data.Databases().OpenFileObject(*fileObj);
        ASSERT_NE(fileObj->FileData(), nullptr);
        EXPECT_EQ(test::EntryNames(*fileObj->FileData()), std::vector<std::string>{"renamed"});
        EXPECT_FALSE(fs::exists(staging));
        EXPECT_EQ(env_.CountLogged("an interrupted rename had set aside was put back"), ++putBack);
        // Back to the name the next case starts from.
        {
            const std::unique_lock lock(*data.Storage());
            const std::lock_guard held(*fileObj);
            // Only the second case ends under another name. Renaming it back gives New.dbp again,
            // both for the next case and for the check after the loop.
            if (fileObj->Name() != "New.crvx") {
                data.Databases().RenameDatabase(*fileObj, "New.crvx");
            }
        }
        env_.Stop();
    }

    // A set-aside folder whose database has its folder already stays where it
    // is: it may be the only copy of something.
    fs::create_directories(staging / (id + ".renaming"));
    TServerData& data = Start();
    SynchronizeOnDisk(data, env_.StorageDir());
    EXPECT_TRUE(fs::exists(staging / (id + ".renaming")));
    EXPECT_TRUE(env_.Logged("has no place to go"));
}

// The principal names a mirror's folders: a rename there moves nothing.
TEST_F(DatabaseStorageTest, AMirrorNeverMovesADatabaseFolder) {
    TServerData& data = Start();
    const auto fileObj = MakeDatabase(data, "Kept.crvx");
    env_.Settings().MirrorRole = 2;
    {
        const std::unique_lock lock(*data.Storage());
        const std::lock_guard held(*fileObj);
        // The refusal has to come before the first step of the rename, with both locks held as
        // usual: the name, the old folder and the missing new folder are all checked as they were.
        EXPECT_THROW(data.Databases().RenameDatabase(*fileObj, "Moved.crvx"), EOSError);
    }
    EXPECT_EQ(fileObj->Name(), "Kept.crvx");
    EXPECT_TRUE(fs::exists(env_.StorageDir() / "Kept.dbp" / kDatabaseFileName));
    EXPECT_FALSE(fs::exists(env_.StorageDir() / "Moved.dbp"));
}

TEST_F(DatabaseStorageTest, AnAdditionWhoseFolderCannotBeWrittenLeavesNothing) {
    TServerData& data = Start();
    auto fileObj = std::make_shared<TCRVFileObject>();
    fileObj->SetName("Half.crvx");
    // AddDatabase hands the callback a folder to fill. This one leaves a partly written database
    // file and then fails, so there is something to clear away. The stream is a temporary that
    // closes at the end of its statement, so the part is on disk before the exception is thrown.
    EXPECT_THROW(data.Databases().AddDatabase(fileObj,
                                              [](const fs::path& folder) {
                                                  std::ofstream(folder / kDatabaseFileName)
                                                      << "part";
                                                  throw Exception("disk full");
                                              }),
                 Exception);
    EXPECT_EQ(data.Storage()->FileObjects().Count(), 0u);
    // Neither the final folder nor the staging folder may keep the remains, or the next start
    // would find a folder to settle.
    EXPECT_FALSE(fs::exists(env_.StorageDir() / "Half.dbp"));
    EXPECT_FALSE(fs::exists(env_.StorageDir() / kStagingFolderName / "Half.dbp"));
}

TEST(DatabaseFiles, ZipWriteReplacesAPlainFile) {
    const test::TempFolder folder;
    const fs::path file = folder / "db.crvx";
    TKey256 key;
    key[0] = 1;
    TPassFile plain;
    plain.Passwords().Add().ID = "plain";
    SavePassFileToFile(file, key, plain);
    ASSERT_EQ(GetFileType(file), ftCRVF);

    TPassFile zipped;
    zipped.Passwords().Add().ID = "zipped";
    // The file at this path is no zip, so it cannot be added to and has to be replaced as a whole;
    // the plain entry must not survive.
    SavePassFileToZip(file, key, zipped);
    ASSERT_EQ(GetFileType(file), ftCRVX);
    EXPECT_EQ(test::EntryNames(*LoadPassFileFromZip(file, key)),
              std::vector<std::string>{"zipped"});
    // Into an existing container the entry is replaced.
    zipped.Passwords().Add().ID = "second";
    SavePassFileToZip(file, key, zipped);
    EXPECT_EQ(test::EntryNames(*LoadPassFileFromZip(file, key)),
              (std::vector<std::string>{"zipped", "second"}));
    // Exactly one file in the folder: neither the replacement nor the rewrite leaves a temporary
    // file behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.Path()), fs::directory_iterator()), 1);
}

TEST(DatabaseFiles, AFolderCannotMoveIntoItselfOrBelow) {
    TPassFile db;
    TInfo2Item& top = db.Passwords().Add();
    top.IsGroup = true;
    TInfo2Item& child = top.SubItems().Add();
    child.IsGroup = true;
    TInfo2Item& other = db.Passwords().Add();
    other.IsGroup = true;
    EXPECT_FALSE(CanMoveTo(top, db.Passwords()));  // its own collection
    EXPECT_FALSE(CanMoveTo(top, top.SubItems()));
    // Allowing this would hang the folder below its own child and cut both off from the rest of
    // the tree, so the check has to look further down than the direct sub-items.
    EXPECT_FALSE(CanMoveTo(top, child.SubItems()));
    EXPECT_TRUE(CanMoveTo(top, other.SubItems()));
    EXPECT_TRUE(CanMoveTo(child, db.Passwords()));  // up to its parent's level
    // Refused because the child is in that collection already, the same reason as for top in the
    // root collection.
    EXPECT_FALSE(CanMoveTo(child, top.SubItems()));
}

}  // namespace
}  // namespace cv::database_storage_test
