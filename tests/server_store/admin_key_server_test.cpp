// The administrator key change over the server's own data layer: the server
// data file is written with the new keys before the old files go, a failed
// write puts every database back, and requests on a database that arrive
// meanwhile wait for the change instead of blocking it.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "common/model/file_objects.h"
#include "common/model/server_settings_storage.h"
#include "common/model/sync_files.h"
#include "common/passfile/cipher.h"
#include "common/passfile/passfile.h"
#include "common/passfile/passfile_file.h"
#include "common/passfile/reencrypt_folder.h"
#include "platform/random.h"
#include "platform/safe_write.h"
#include "platform/stream.h"
#include "server/store/admin_key.h"
#include "server/store/commit/database_storage.h"
#include "server/store/commit/store_journal.h"
#include "server/store/server_data.h"
#include "server/store/store_paths.h"
#include "store_fixture.h"
#include "support/journal_faults.h"

namespace cv::admin_key_server_test {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kName = "Kept.crvx";
constexpr int kDocuments = 8;

class AdminKeyServer : public ::testing::Test {
  protected:
    void SetUp() override {
        TServerData& data = env.Start();
        oldKey = data.Storage()->AdminKey();
        RandomBytes(newKey.span());
        TCRVFileObject& object = data.Storage()->FileObjects().Add();
        object.SetName(kName);
        object.SetKeyType(0);
        object.SetKey(oldKey);
        folder = DatabaseFolder(env.StorageDir(), kName);
        fs::create_directories(folder);
        TPassFile db;
        db.Comments = "kept";
        db.EncType = etAES_ECB;
        db.SaveToFile(folder / kDatabaseFileName, true, oldKey);
        // Enough content that the re-encryption takes a while.
        std::vector<std::uint8_t> plain(512 * 1024);
        for (int i = 0; i < kDocuments; ++i) {
            RandomBytes(plain);
            MemoryStream source{std::span<const std::uint8_t>(plain)};
            MemoryStream target;
            CompressEncryptStream(source, target, oldKey, etAES_ECB);
            SafeWriteFile(folder / ("doc-" + std::to_string(i)), target.Bytes());
        }
        data.SetModified();
        env.Stop();
        // As after a start: nothing waits to be saved.
        env.Start();
        object_ = env.Data().Storage()->FileObjects().FindByName(kName);
        ASSERT_NE(object_, nullptr);
    }

    void Change() { ChangeAdminPassword(env.Data(), "admin", "192.0.2.1", oldKey, newKey); }

    TKey256 SavedKey() const {
        TCRVServerSettingsStorage saved;
        saved.LoadFromFile(env.Base() / "Data" / "crv_srv.cfg");
        const auto object = saved.FileObjects().FindByName(kName);
        return object != nullptr ? object->Key() : TKey256{};
    }
    bool OpensWith(const TKey256& key) const {
        try {
            return LoadPassFileFromFile(folder / kDatabaseFileName, key)->Comments == "kept";
        } catch (const std::exception&) {
            return false;
        }
    }

    test::StoreEnv env;
    TKey256 oldKey;
    TKey256 newKey;
    fs::path folder;
    std::shared_ptr<TCRVFileObject> object_;
};

TEST_F(AdminKeyServer, TheNewKeysAreSavedAtOnce) {
    Change();
    EXPECT_TRUE(SameKey(object_->Key(), newKey));
    EXPECT_TRUE(OpensWith(newKey));
    EXPECT_TRUE(SameKey(SavedKey(), newKey));
}

// The mirror must receive every re-keyed database under its new key. (The
// documents of this fixture belong to no entry, so opening the database
// drops them; the handlers' key change test covers documents.)
TEST_F(AdminKeyServer, TheRekeyedDatabaseFileIsListedForTheMirror) {
    const auto sync = env.Data().SyncContainer();
    const std::string name = SyncFileName(folder, kDatabaseFileName);
    TSyncFileObject* item = sync->SyncFileObjects().Find(name);
    ASSERT_NE(item, nullptr);
    item->FModified = 1;  // as if pushed long ago
    Change();
    item = sync->SyncFileObjects().Find(name);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->FAction, saChanged);
    EXPECT_GT(item->FModified, 1);
}

// A request runs under the shared storage lock and then locks the database.
TEST_F(AdminKeyServer, ARequestOnADatabaseDuringTheChangeWaitsAndTheNewKeysAreSaved) {
    env.Data().SetModified();  // another change waits for the save as well
    std::atomic<bool> done{false};
    std::string failure;
    std::thread change([&] {
        try {
            Change();
        } catch (const std::exception& e) {
            failure = e.what();
        }
        done = true;
    });
    const fs::path work = TFolderReencryption::WorkFolderFor(folder);
    for (int i = 0; i < 30000 && !fs::exists(work) && !done; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    bool sawNewKey = false;
    {
        const auto storage = env.Data().Storage();
        const std::shared_lock storageLock(*storage);
        const std::lock_guard lock(*object_);
        sawNewKey = SameKey(object_->Key(), newKey);
    }
    change.join();

    EXPECT_EQ(failure, "");
    EXPECT_TRUE(sawNewKey);
    EXPECT_TRUE(OpensWith(newKey));
    EXPECT_TRUE(SameKey(SavedKey(), newKey));
}

TEST_F(AdminKeyServer, AFailedSaveOfTheServerDataPutsTheOldKeysBack) {
    const fs::path cfg = env.Base() / "Data" / "crv_srv.cfg";
    const fs::path kept = env.Base() / "Data" / "crv_srv.kept";
    fs::rename(cfg, kept);
    fs::create_directories(cfg / "taken");

    EXPECT_ANY_THROW(Change());

    fs::remove_all(cfg);
    fs::rename(kept, cfg);
    EXPECT_TRUE(SameKey(object_->Key(), oldKey));
    EXPECT_TRUE(OpensWith(oldKey));
    EXPECT_TRUE(SameKey(SavedKey(), oldKey));
    EXPECT_FALSE(fs::exists(TFolderReencryption::WorkFolderFor(folder)));
}

// The server data names the new keys, but the journal cannot start anew on
// the re-keyed file, as when the program is killed just then: the journal on
// the disk has to continue the re-keyed file, or the database no longer opens.
TEST_F(AdminKeyServer, AJournalThatDoesNotStartAnewOnTheRekeyedFileStillContinuesIt) {
    env.Data().Databases().OpenFileObject(*object_);
    env.Data().Databases().SaveFileObject(*object_, true);
    ASSERT_TRUE(fs::exists(StoreJournal::PathFor(folder / kDatabaseFileName)));

    {
        const test::JournalFullAfterSettings full("Kept.dbp");
        ASSERT_NO_THROW(Change());
        ASSERT_TRUE(full.SettingsWritten());
    }
    EXPECT_TRUE(SameKey(SavedKey(), newKey));
    EXPECT_TRUE(OpensWith(newKey));

    // Loaded again from the disk, as a start does.
    env.Data().Databases().ReleaseDatabases();
    ASSERT_EQ(object_->FileData(), nullptr);
    EXPECT_NO_THROW(env.Data().Databases().OpenFileObject(*object_));
    ASSERT_NE(object_->FileData(), nullptr);
    EXPECT_EQ(object_->FileData()->Comments, "kept");
}

}  // namespace
}  // namespace cv::admin_key_server_test
