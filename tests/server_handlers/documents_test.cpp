// Document contents on disk: a round trip byte for byte (also of several
// MiB), replacement, a missing content, and who may upload or download.

#include "server/handlers/documents.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/model/file_objects.h"
#include "common/model/server_settings_storage.h"
#include "common/model/sync_files.h"
#include "common/model/users.h"
#include "common/passfile/access_rights.h"
#include "common/passfile/entry.h"
#include "common/passfile/kdf.h"
#include "common/passfile/passfile.h"
#include "common/passfile/passfile_file.h"
#include "common/passfile/reencrypt_folder.h"
#include "platform/stream.h"
#include "platform/syserror.h"
#include "server/handlers/database_admin.h"
#include "server/handlers/handler_env.h"
#include "server/handlers/handler_kit.h"
#include "server/store/commit/store_journal.h"
#include "server/store/server_data.h"
#include "support/failure_of.h"
#include "support/handler_test_env.h"
#include "support/hosted_database.h"
#include "support/journal_faults.h"

namespace cv::documents_test {
namespace {

using test::FailureOf;

namespace fs = std::filesystem;

// A client that leaves seals to the server.
constexpr std::uint32_t kClient = 0;

std::vector<std::uint8_t> RandomBytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> bytes(size);
    for (std::uint8_t& byte : bytes) {
        byte = static_cast<std::uint8_t>(random());
    }
    return bytes;
}

class Documents : public ::testing::Test {
  protected:
    void SetUp() override {
        admin = AddUser("admin");
        admin->SetRoleServerAdmin(true);
        AuditFields audit;
        fileObj = admins.CreateDatabase(*admin, "Docs.crvx", {}, {}, false, audit);
        TInfo2Item& doc = fileObj->FileData()->Passwords().Add();
        doc.ID = "Contract";
        doc.FingerPrint = "{6F9619FF-8B86-D011-B42D-00C04FC964FF}";
        entryId = doc.FingerPrint;
        TInfo2Item& odd = fileObj->FileData()->Passwords().Add();
        odd.ID = "Odd";
        odd.FingerPrint = "../../escape";
    }
    std::shared_ptr<TCRVUserObject> AddUser(const char* name) {
        TCRVUserObject& user = env.Storage().Users().Add();
        user.SetName(name);
        return env.Storage().Users().FindByID(user.ID());
    }
    std::string Upload(const TCRVUserObject& user, const std::vector<std::uint8_t>& content,
                       const std::string& id = {}) {
        AuditFields audit;
        return FailureOf([&] {
            handlers.Upload(user, kClient, "docs.crvx", id.empty() ? entryId : id, content, audit);
        });
    }
    std::vector<std::uint8_t> Download(const TCRVUserObject& user) {
        AuditFields audit;
        const auto stream = handlers.Download(user, kClient, "Docs.crvx", entryId, audit);
        return {stream->Bytes().begin(), stream->Bytes().end()};
    }

    test::HandlerTestEnv env;
    HandlerKit kit{env.env};
    DocumentHandlers handlers{env.env, kit};
    DatabaseAdminHandlers admins{env.env, kit};
    std::shared_ptr<TCRVUserObject> admin;
    std::shared_ptr<TCRVFileObject> fileObj;
    std::string entryId;
};

TEST_F(Documents, ContentRoundTripsByteForByteAndIsReplacedWhole) {
    const auto user = AddUser("ann");
    test::Permit(*fileObj, *user, arOpenDatabase | arRead | arModify);
    const auto big = RandomBytes(5 * 1024 * 1024 + 17, 1);
    ASSERT_EQ(Upload(*user, big), "");
    const fs::path file = env.data.StorageDir() / "Docs.dbp" / "{6f9619ff8b86d011b42d00c04fc964ff}";
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(Download(*user), big);
    const auto small = RandomBytes(3, 2);
    ASSERT_EQ(Upload(*user, small), "");
    EXPECT_EQ(Download(*user), small);
    // Stored encrypted: the clear bytes are not in the file.
    EXPECT_NE(fs::file_size(file), small.size());
    EXPECT_EQ(Upload(*user, {}), "Wrong data size transferred.");
    EXPECT_EQ(Download(*user), small);
}

TEST_F(Documents, WhoMayUploadAndDownload) {
    // Nobody replaces what it may not download: a server administrator
    // without read fills in content that is not there yet (a database it
    // uploaded with its documents), but neither replaces nor reads it.
    EXPECT_EQ(Upload(*admin, RandomBytes(10, 3)), "");
    EXPECT_NE(Upload(*admin, RandomBytes(10, 5)), "");
    EXPECT_ANY_THROW(Download(*admin));
    const auto da = AddUser("da");
    da->SetRoleDBAdmin(true);
    EXPECT_NE(Upload(*da, RandomBytes(10, 4)), "");
    test::Permit(*fileObj, *da, 0x1000);
    EXPECT_NE(Upload(*da, RandomBytes(10, 4)), "");
    test::Permit(*fileObj, *da, arOpenDatabase | arRead);
    EXPECT_EQ(Upload(*da, RandomBytes(10, 4)), "");
    const auto reader = AddUser("reader");
    test::Permit(*fileObj, *reader, arOpenDatabase | arRead);
    EXPECT_NE(Upload(*reader, RandomBytes(10, 5)), "");
    EXPECT_EQ(Download(*reader), RandomBytes(10, 4));
    // An id that is no id never becomes a file name.
    test::Permit(*fileObj, *admin, arOpenDatabase | arRead);
    EXPECT_NE(Upload(*admin, RandomBytes(10, 6), "Odd"), "");
}

TEST_F(Documents, AMissingContentFails) {
    test::Permit(*fileObj, *admin, arOpenDatabase | arRead);
    EXPECT_ANY_THROW(Download(*admin));
}

}  // namespace
}  // namespace cv::documents_test

namespace cv::documents_test {
namespace {

class KeyChange : public Documents {
  protected:
    std::string Change(const std::string& json) {
        AuditFields audit;
        RequestCommit commit;
        return FailureOf(
            [&] { admins.ChangeDatabaseKey(*admin, fileObj->ID(), json, audit, commit); });
    }
    // The key the server data file on disk holds for the database; zeros
    // when it holds none.
    TKey256 SavedKey() {
        TCRVServerSettingsStorage saved;
        saved.LoadFromFile(env.data.DataFolder() / "crv_srv.cfg");
        const auto object = saved.FileObjects().FindByID(fileObj->ID());
        return object != nullptr ? object->Key() : TKey256{};
    }
    bool OpensWith(const TKey256& key) {
        try {
            FileStream stream(env.data.StorageDir() / "Docs.dbp" / "_database.crvf",
                              FileStream::Mode::OpenRead);
            return LoadPassFileFromStream(stream, key) != nullptr;
        } catch (const std::exception&) {
            return false;
        }
    }
};

TEST_F(KeyChange, DatabaseAndDocumentsMoveToTheNewKeyOnlyWithTheRightOldPassword) {
    test::Permit(*fileObj, *admin, arOpenDatabase | arRead | arModify);
    const auto content = RandomBytes(300 * 1024, 9);
    ASSERT_EQ(Upload(*admin, content), "");
    const TKey256 adminKey = fileObj->Key();

    // The console sends the key type as a string of digits.
    EXPECT_EQ(Change(R"({"oldpass":"any","newpass":"N3w-Pass","keytype":"1"})"), "");
    EXPECT_EQ(fileObj->KeyType(), 1);
    const TKey256 newKey = fileObj->Key();
    // The key the console derives from the password for the tree view.
    EXPECT_TRUE(SameKey(newKey, DeriveFileKey("N3w-Pass", nullptr, kdfLMD, {}, 4096)));
    EXPECT_FALSE(SameKey(newKey, adminKey));
    EXPECT_TRUE(OpensWith(newKey));
    EXPECT_FALSE(OpensWith(adminKey));
    EXPECT_EQ(Download(*admin), content);
    EXPECT_FALSE(fs::exists(env.data.StorageDir() / "Docs.dbp.rekey"));

    // Key type 1 asks for the old password.
    EXPECT_EQ(Change(R"({"oldpass":"wrong","newpass":"x","keytype":1})"), SysErrorMessage(1323));
    EXPECT_TRUE(OpensWith(newKey));
    EXPECT_NE(Change(R"({"oldpass":"N3w-Pass"})"), "");
    EXPECT_NE(Change(std::string(0x10000, ' ')), "");
    EXPECT_NE(Change(R"({"oldpass":"N3w-Pass","newpass":"","keytype":"0x"})"), "");
    EXPECT_TRUE(OpensWith(newKey));

    // Back to the administrator key.
    EXPECT_EQ(Change(R"({"oldpass":"N3w-Pass","newpass":"","keytype":0})"), "");
    EXPECT_EQ(fileObj->KeyType(), 0);
    EXPECT_TRUE(OpensWith(adminKey));
    EXPECT_EQ(Download(*admin), content);
}

// A request that runs under the shared storage lock and then locks the
// database (as every entry and document request does) arrives while the key
// change re-encrypts: neither may wait for the other, and the server data file
// must end up with the new key.
TEST_F(KeyChange, ARequestOnTheDatabaseDuringTheChangeWaitsAndTheNewKeyIsSaved) {
    test::Permit(*fileObj, *admin, arOpenDatabase | arRead | arModify);
    // Enough content that the re-encryption takes a while.
    std::vector<std::string> ids;
    for (int i = 0; i < 8; ++i) {
        TInfo2Item& doc = fileObj->FileData()->Passwords().Add();
        doc.ID = "Doc" + std::to_string(i);
        doc.FingerPrint = "{6F9619FF-8B86-D011-B42D-00C04FC964" + std::to_string(10 + i) + "}";
        ids.push_back(doc.FingerPrint);
        ASSERT_EQ(Upload(*admin, RandomBytes(512 * 1024, 20 + i), doc.FingerPrint), "");
    }
    const fs::path work = TFolderReencryption::WorkFolderFor(env.data.StorageDir() / "Docs.dbp");

    std::string changed;
    std::atomic<bool> done{false};
    // Joined on the way out too, should the upload below throw.
    std::jthread change([&] {
        changed = Change(R"({"oldpass":"","newpass":"Concurrent-1","keytype":"1"})");
        done = true;
    });
    for (int i = 0; i < 30000 && !fs::exists(work) && !done; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const auto late = RandomBytes(1000, 99);
    std::string uploaded;
    {
        // What the handler kit holds around a request of a shared row.
        const std::shared_lock storageLock(env.Storage());
        uploaded = Upload(*admin, late, ids[3]);
    }
    change.join();

    EXPECT_EQ(changed, "");
    EXPECT_EQ(uploaded, "");
    const TKey256 newKey = DeriveFileKey("Concurrent-1", nullptr, kdfLMD, {}, 4096);
    EXPECT_TRUE(SameKey(fileObj->Key(), newKey));
    EXPECT_TRUE(SameKey(SavedKey(), newKey));
    EXPECT_TRUE(OpensWith(newKey));
    AuditFields audit;
    const auto stream = handlers.Download(*admin, kClient, "Docs.crvx", ids[3], audit);
    EXPECT_EQ(std::vector<std::uint8_t>(stream->Bytes().begin(), stream->Bytes().end()), late);
}

// The server data file cannot be written (its name is taken by a folder):
// the change fails, and the database, its documents and the object stay
// under the old key, the one the file on disk still names.
// The mirror must receive the folder under its new key: every file the
// change rewrote is listed as changed again.
TEST_F(KeyChange, TheRewrittenFilesAreListedForTheMirror) {
    test::Permit(*fileObj, *admin, arOpenDatabase | arRead | arModify);
    ASSERT_EQ(Upload(*admin, RandomBytes(1024, 11)), "");
    const auto sync = env.data.SyncContainer();
    const std::vector<std::string> files = {"Docs.dbp\\_database.crvf",
                                            "Docs.dbp\\{6f9619ff8b86d011b42d00c04fc964ff}"};
    for (const std::string& name : files) {
        TSyncFileObject* item = sync->SyncFileObjects().Find(name);
        ASSERT_NE(item, nullptr) << name;
        item->FModified = 1;  // as if pushed long ago
    }
    ASSERT_EQ(Change(R"({"oldpass":"any","newpass":"N3w-Pass","keytype":"1"})"), "");
    for (const std::string& name : files) {
        const TSyncFileObject* item = sync->SyncFileObjects().Find(name);
        ASSERT_NE(item, nullptr) << name;
        EXPECT_EQ(item->FAction, saChanged) << name;
        EXPECT_GT(item->FModified, 1) << name;
    }
}

TEST_F(KeyChange, AFailedSaveOfTheServerDataPutsTheOldKeyBack) {
    test::Permit(*fileObj, *admin, arOpenDatabase | arRead | arModify);
    const auto content = RandomBytes(50 * 1024, 5);
    ASSERT_EQ(Upload(*admin, content), "");
    env.data.SetModified();
    env.data.SaveInfo();
    const TKey256 oldKey = fileObj->Key();
    ASSERT_TRUE(SameKey(SavedKey(), oldKey));
    const fs::path cfg = env.data.DataFolder() / "crv_srv.cfg";
    const fs::path kept = env.data.DataFolder() / "crv_srv.kept";
    fs::rename(cfg, kept);
    fs::create_directories(cfg / "taken");

    EXPECT_NE(Change(R"({"oldpass":"","newpass":"Lost-Key-1","keytype":"1"})"), "");

    fs::remove_all(cfg);
    fs::rename(kept, cfg);
    EXPECT_EQ(fileObj->KeyType(), 0);
    EXPECT_TRUE(SameKey(fileObj->Key(), oldKey));
    EXPECT_TRUE(SameKey(fileObj->FileInfo()->Key, oldKey));
    EXPECT_TRUE(OpensWith(oldKey));
    EXPECT_EQ(Download(*admin), content);
    EXPECT_FALSE(
        fs::exists(TFolderReencryption::WorkFolderFor(env.data.StorageDir() / "Docs.dbp")));
}

// The server data names the new key, but the journal cannot start anew on
// the re-keyed file, as when the program is killed just then: the journal on
// the disk has to continue the re-keyed file, or the database no longer opens.
TEST_F(KeyChange, AJournalThatDoesNotStartAnewOnTheRekeyedFileStillContinuesIt) {
    test::Permit(*fileObj, *admin, arOpenDatabase | arRead | arModify);
    // Only a document entry keeps its content when the database is loaded.
    const std::string deedId = "{6F9619FF-8B86-D011-B42D-00C04FC96401}";
    TInfo2Item& deed = fileObj->FileData()->Passwords().Add();
    deed.ID = "Deed";
    deed.SetInfoClass(icDocument);
    deed.FingerPrint = deedId;
    const auto content = RandomBytes(20 * 1024, 6);
    ASSERT_EQ(Upload(*admin, content, deedId), "");
    env.data.Databases().SaveFileObject(*fileObj, true);
    const fs::path dbFile = env.data.StorageDir() / "Docs.dbp" / "_database.crvf";
    ASSERT_TRUE(fs::exists(StoreJournal::PathFor(dbFile)));

    {
        const test::JournalFullAfterSettings full("Docs.dbp");
        ASSERT_EQ(Change(R"({"oldpass":"","newpass":"Full-Disk-2","keytype":"1"})"), "");
        ASSERT_TRUE(full.SettingsWritten());
    }
    const TKey256 newKey = DeriveFileKey("Full-Disk-2", nullptr, kdfLMD, {}, 4096);
    EXPECT_TRUE(SameKey(SavedKey(), newKey));
    EXPECT_TRUE(OpensWith(newKey));

    // Loaded again from the disk, as a start does.
    env.data.Databases().ReleaseDatabases();
    ASSERT_EQ(fileObj->FileData(), nullptr);
    EXPECT_EQ(FailureOf([&] { env.data.Databases().OpenFileObject(*fileObj); }), "");
    AuditFields audit;
    const auto stream = handlers.Download(*admin, kClient, "Docs.crvx", deedId, audit);
    EXPECT_EQ(std::vector<std::uint8_t>(stream->Bytes().begin(), stream->Bytes().end()), content);
    EXPECT_FALSE(fs::exists(StoreJournal::PathFor(dbFile).string() + ".unreadable"));
}

}  // namespace
}  // namespace cv::documents_test
