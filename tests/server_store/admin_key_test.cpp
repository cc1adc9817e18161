/*
 * Exercises the administrator key change on real database folders, first in process and then in
 * child processes that die partway. AdminKeyTest writes databases under the old administrator key
 * or a key of their own, runs ChangeAdminPassword through its own services, and compares file
 * bytes, keys, audit records and leftover work folders. AdminKeyCrashTest adds the restart: a
 * forked child runs the change and RecoverAndCheck replays the recovery from what is on the disk.
 * In both, the saved keys decide whether the old or the new state survives, so the save falls
 * between switching the folders and dropping their work folders.
 */
#include "server/store/admin_key.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/model/server_settings_storage.h"
#include "common/passfile/access_rights.h"
#include "common/passfile/cipher.h"
#include "common/passfile/curfile.h"
#include "common/passfile/file_kinds.h"
#include "common/passfile/kdf.h"
#include "common/passfile/passfile.h"
#include "common/passfile/passfile_file.h"
#include "common/passfile/reencrypt_folder.h"
#include "platform/exceptions.h"
#include "platform/random.h"
#include "platform/safe_write.h"
#include "platform/stream.h"
#include "server/core/audit_log.h"
#include "server/core/text_store.h"
#include "support/temp_folder.h"

namespace cv::admin_key_test {
namespace {

namespace fs = std::filesystem;

// A fresh folder for one test, in memory where the system has a tmpfs: the
// crash tests kill processes, not the machine, so flushes to a disk would
// only cost time.
class ScratchFolder {
  public:
    // The folder may exist without being writable for this user, so both are tested before falling
    // back to the system's temporary folder.
    ScratchFolder() {
        std::error_code ec;
        const fs::path base = fs::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0
                                  ? fs::path("/dev/shm")
                                  : fs::temp_directory_path();
        // mkdtemp replaces the six X in place, so it needs a buffer it can write to, and
        // afterwards the pattern is the name of the created folder.
        std::string pattern = (base / "cv_rekey_XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        path_ = pattern;
    }
    // The overload with an error code is used because an exception must not leave a destructor.
    ~ScratchFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    // Two copies would own the same folder, and the first to go would remove it under the other.
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    fs::path operator/(const fs::path& name) const { return path_ / name; }

  private:
    fs::path path_;
};

// A callable and not a plain string, because InitializeSettings takes the initial password in that
// form.
const auto kPassword = [] { return SecureString("initial-pw"); };

TKey256 RandomKey() {
    TKey256 key;
    RandomBytes(key.span());
    return key;
}

// Returns a copy of the bytes, as the stream that holds them ends with the function.
std::vector<std::uint8_t> Encrypted(std::string_view plain, const TKey256& key,
                                    TEncryptionType type) {
    MemoryStream source(plain);
    MemoryStream target;
    CompressEncryptStream(source, target, key, type);
    return {target.Bytes().begin(), target.Bytes().end()};
}

std::string Decrypted(const fs::path& file, const TKey256& key, TEncryptionType type) {
    FileStream source(file, FileStream::Mode::OpenRead);
    MemoryStream plain;
    DecryptDecompressStream(source, plain, key, type);
    return std::string(plain.Text());
}

// Database and number are both part of the text, so a document that ends up in the wrong folder or
// under the wrong name is noticed.
std::string DocumentText(const std::string& database, int index) {
    return "document " + std::to_string(index) + " of " + database;
}

// Every file of a folder with its bytes.
std::map<std::string, std::string> Snapshot(const fs::path& folder) {
    // Keyed by file name because a directory is listed in no fixed order. Comparing two such maps
    // catches a file that was added, lost or changed.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        files[entry.path().filename().string()] = test::ReadTextFile(entry.path());
    }
    return files;
}

// Work folders lie directly in the storage folder beside the databases and are told apart by their
// extension. One must exist while a change is undecided and none after it has ended or been
// recovered, and the tests check both.
bool HasWorkFolders(const fs::path& storage) {
    for (const auto& entry : fs::directory_iterator(storage)) {
        if (entry.path().extension() == kReencryptWorkExtension) {
            return true;
        }
    }
    return false;
}

// Holds its own strings, so a record can still be compared after the call to Audit has returned.
struct AuditRecord {
    int facility;
    int severity;
    std::uint16_t eventId;
    std::string reason;
    std::string user;
};

// A storage folder with databases under the administrator key and one with
// a key of its own, their objects in a server data file, and the server
// services the re-key uses.
class AdminKeyTest : public ::testing::Test {
  protected:
    AdminKeyTest() {
        fs::create_directories(storage_);
        // The old key comes into being here, so it can be read only afterwards; that is why
        // oldKey_ is not initialised with the other members.
        settings_.InitializeSettings(kPassword);
        oldKey_ = settings_.AdminKey();
    }

    // The extension is replaced, not appended: "alpha.crvx" gives the folder "alpha.dbp".
    fs::path FolderOf(const TCRVFileObject& object) const {
        return storage_ / fs::path(object.Name()).replace_extension(".dbp");
    }

    // Old databases: ECB, so the move to CBC shows.
    std::shared_ptr<TCRVFileObject> AddDatabase(const std::string& name, int documents,
                                                std::int32_t keyType = 0) {
        TCRVFileObject& object = settings_.FileObjects().Add();
        object.SetName(name + ".crvx");
        object.SetKeyType(keyType);
        // Type 0 ties a database to the administrator key, which the change must replace. Any
        // other type gets ownKey_ here, and such a folder has to come out untouched.
        object.SetKey(keyType == 0 ? oldKey_ : ownKey_);
        const fs::path folder = FolderOf(object);
        fs::create_directories(folder);
        TPassFile database;
        database.Comments = "content of " + name;
        database.EncType = etAES_ECB;
        database.SaveToFile(folder / "_database.crvf", true, object.Key());
        for (int i = 0; i < documents; ++i) {
            SafeWriteFile(folder / ("doc-" + std::to_string(i)),
                          Encrypted(DocumentText(name, i), object.Key(), etAES_ECB));
        }
        // Add returned a reference; the lookup yields the shared pointer that tests hold on to
        // across the change.
        return settings_.FileObjects().FindByName(name + ".crvx");
    }

    // Loads the database as the server's open does: FileInfo from the header,
    // the key of the object.
    void Open(TCRVFileObject& object) {
        // The change opens databases itself, also those a test has opened already. Loading again
        // would throw away what the test set on the data in memory, such as AccessPolicy or the
        // modified flag's reason.
        if (object.FileData() != nullptr) {
            return;
        }
        const std::lock_guard guard(object);
        const fs::path path = FolderOf(object) / "_database.crvf";
        auto info = std::make_shared<TCurFile>();
        info->LocalFileName = path.string();
        info->FileType = ftCRVF;
        info->GetInfoFromFile(path);
        // The header names the encryption type but cannot hold the key, so that comes from the
        // object.
        info->Key = object.Key();
        // A load that fails throws before either setter has run, so the object stays as not
        // opened.
        object.SetFileData(LoadPassFileFromFile(path, object.Key()));
        object.SetFileInfo(std::move(info));
    }

    // The fixture's databases, audit lines and saving lock; the save of the
    // server data is the test's.
    class Services final : public AdminKeyChangeServices {
      public:
        Services(AdminKeyTest& test, std::function<void()> save)
            : test_(test), save_(std::move(save)) {}
        TCRVServerSettingsStorage& Settings() override { return test_.settings_; }
        const TextStore& Texts() const override { return test_.texts_; }
        void OpenFileObject(TCRVFileObject& object) override {
            // failOpen_ is compared with the full object name, extension included. Throwing here
            // gives the change a database it cannot even read, as opposed to one that fails during
            // re-encryption.
            if (test_.failOpen_ == object.Name()) {
                throw Exception("cannot read it");
            }
            test_.Open(object);
        }
        fs::path DatabaseFolder(const TCRVFileObject& object) const override {
            return test_.FolderOf(object);
        }
        // The turning point of the change, left to the test: it can write the file, throw, or end
        // the process here.
        void SaveServerData() override { save_(); }
        // This fixture has no journal and no mirror list to keep in step, so both notices are
        // ignored.
        void Rekeying(const TCRVFileObject& /*object*/, const std::string& /*fileName*/,
                      std::span<const std::uint8_t> /*fileBytes*/,
                      const TKey256& /*key*/) override {}
        void Rekeyed(TCRVFileObject& /*object*/,
                     const TFolderReencryption& /*change*/) noexcept override {}
        void Audit(const AuditEvent& event) noexcept override {
            test_.audits_.push_back({event.facility, event.severity, event.eventId,
                                     std::string(event.reason), std::string(event.user)});
        }
        std::mutex& SavingFiles() override { return test_.saving_; }

      private:
        AdminKeyTest& test_;
        std::function<void()> save_;
    };

    // An empty function means the ordinary save into cfg_. A test passes its own to count the
    // saves or to let them fail.
    void Change(std::function<void()> save = {}) {
        if (!save) {
            save = [this] { settings_.SaveToFile(cfg_); };
        }
        Services services(*this, std::move(save));
        ChangeAdminPassword(services, "admin", "192.0.2.1", oldKey_, newKey_);
    }

    // Gives the path in the form in which the audit texts and error messages quote it.
    std::string PathOf(const std::string& name) const {
        return (storage_ / (name + ".dbp") / "_database.crvf").string();
    }

    // Each argument takes the first "%s" that is left, so they go in by order. With too few
    // placeholders find returns npos and replace throws, which fails the test and does not let a
    // wrong text pass.
    std::string Text(std::string_view key, std::initializer_list<std::string_view> args) const {
        std::string text = texts_.Text(key);
        for (const std::string_view arg : args) {
            text.replace(text.find("%s"), 2, arg);
        }
        return text;
    }

    // The files of the database open with the key, all under one encryption type.
    void ExpectFolderUnder(const std::string& name, int documents, const TKey256& key,
                           TEncryptionType type) {
        const fs::path folder = storage_ / (name + ".dbp");
        TCurFile info;
        info.FileType = ftCRVF;
        // Reads the header without a key, so the encryption type is checked apart from whether the
        // content opens.
        info.GetInfoFromFile(folder / "_database.crvf");
        EXPECT_EQ(info.EncType, type) << name;
        EXPECT_EQ(LoadPassFileFromFile(folder / "_database.crvf", key)->Comments,
                  "content of " + name);
        for (int i = 0; i < documents; ++i) {
            EXPECT_EQ(Decrypted(folder / ("doc-" + std::to_string(i)), key, type),
                      DocumentText(name, i));
        }
        // The documents plus the database file: for three documents four files. Anything else,
        // such as a leftover temporary file, breaks the count.
        EXPECT_EQ(Snapshot(folder).size(), static_cast<std::size_t>(documents) + 1) << name;
    }

    // Must stay the first member: the paths below are built from it, and being destroyed last it
    // removes the folder after everything else is gone.
    ScratchFolder temp_;
    // A folder of its own, so the data file and the crash tests' copies beside it are not taken
    // for databases.
    const fs::path storage_ = temp_ / "DB";
    const fs::path cfg_ = temp_ / "crv_srv.cfg";
    TextStore texts_;
    std::mutex saving_;
    TCRVServerSettingsStorage settings_;
    TKey256 oldKey_;
    const TKey256 newKey_ = RandomKey();
    const TKey256 ownKey_ = RandomKey();
    std::string failOpen_;
    std::vector<AuditRecord> audits_;
};

TEST_F(AdminKeyTest, RekeysAdminKeyDatabasesAndLeavesOwnKeysAlone) {
    const auto withDocuments = AddDatabase("alpha", 3);
    const auto empty = AddDatabase("beta", 0);
    AddDatabase("own", 2, 1);
    const auto ownBefore = Snapshot(storage_ / "own.dbp");
    // Only this database is opened beforehand. The other one has to be opened by the change, and
    // the loop below relies on that when it reads its FileInfo.
    Open(*withDocuments);
    withDocuments->FileData()->AccessPolicy = true;  // state prepared for a user
    withDocuments->FileData()->AccessAllow = {"X=1"};
    // Marks unsaved changes. The re-key writes the whole database, so the flag has to be down
    // afterwards.
    withDocuments->SetFileModified(true);
    int saves = 0;

    Change([&] {
        ++saves;
        settings_.SaveToFile(cfg_);
    });

    // One save covers all databases, which is what lets a single file decide the outcome for them
    // together.
    EXPECT_EQ(saves, 1);
    ExpectFolderUnder("alpha", 3, newKey_, etAES_CBC);
    ExpectFolderUnder("beta", 0, newKey_, etAES_CBC);
    EXPECT_EQ(Snapshot(storage_ / "own.dbp"), ownBefore);
    EXPECT_FALSE(HasWorkFolders(storage_));
    for (const auto& object : {withDocuments, empty}) {
        EXPECT_TRUE(SameKey(object->Key(), newKey_));
        EXPECT_TRUE(SameKey(object->FileInfo()->Key, newKey_));
        EXPECT_EQ(object->FileInfo()->EncType, etAES_CBC);
        EXPECT_EQ(object->FileData()->EncType, etAES_CBC);
        EXPECT_EQ(object->FileData()->KDFType, kdfLMD);
        EXPECT_EQ(object->KeyType(), 0);
        EXPECT_FALSE(object->FileModified());
    }
    // The rights prepared for one user must be gone from memory and must not have been written
    // into the re-keyed file.
    EXPECT_FALSE(withDocuments->FileData()->AccessPolicy);
    EXPECT_TRUE(LoadPassFileFromFile(PathOf("alpha"), newKey_)->AccessAllow.empty());

    // The saved server data holds the new keys.
    TCRVServerSettingsStorage saved;
    saved.LoadFromFile(cfg_);
    EXPECT_TRUE(SameKey(saved.FileObjects().FindByName("alpha.crvx")->Key(), newKey_));
    EXPECT_TRUE(SameKey(saved.FileObjects().FindByName("own.crvx")->Key(), ownKey_));

    // From the last object to the first, each announced and confirmed.
    const std::vector<std::pair<std::uint16_t, std::string>> expected = {
        {608, Text("IDS_261", {})},
        {605, Text("IDS_262", {PathOf("beta")})},
        {605, Text("IDS_262", {PathOf("alpha")})},
        {605, Text("IDS_288", {PathOf("beta")})},
        {605, Text("IDS_288", {PathOf("alpha")})},
        {608, Text("IDS_266", {})},
    };
    // Both announcements come before the first confirmation, because a database is confirmed only
    // once the common save has succeeded. The database with its own key gets no record at all.
    ASSERT_EQ(audits_.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(audits_[i].eventId, expected[i].first) << i;
        EXPECT_EQ(audits_[i].reason, expected[i].second) << i;
        EXPECT_EQ(audits_[i].facility, 4) << i;
        EXPECT_EQ(audits_[i].severity, 6) << i;
        EXPECT_EQ(audits_[i].user, "admin");
    }
    // The records above were compared with texts looked up by the same keys; these literals pin
    // down what the keys actually say.
    EXPECT_EQ(Text("IDS_262", {"x"}), "Saving \"x\" with the new administrator password...");
    EXPECT_EQ(Text("IDS_288", {"x"}), "Admin password for the database \"x\" has been changed.");
}

TEST_F(AdminKeyTest, DamagedDocumentKeepsThatDatabaseWholeUnderTheOldKey) {
    AddDatabase("good", 2);
    const auto bad = AddDatabase("bad", 3);
    // A document that does not decipher, beside ones that do.
    SafeWriteFile(storage_ / "bad.dbp" / "doc-2", std::vector<std::uint8_t>(40, 7));
    // Taken after the damage: the folder has to come back with these very bytes, the unreadable
    // document included.
    const auto before = Snapshot(storage_ / "bad.dbp");
    Open(*bad);
    // The changes in memory reach no file when the re-key fails, so the flag must still be up
    // afterwards, or they would be lost.
    bad->SetFileModified(true);

    try {
        // The exception comes at the end and does not cut the work short: the other database is
        // expected under the new key, and the closing record is still written.
        Change();
        FAIL() << "the failure must reach the caller";
    } catch (const Exception& e) {
        // rfind with position 0 looks at the start of the string only, so this is a test for a
        // prefix; the cause that follows it may vary.
        EXPECT_EQ(std::string(e.what()).rfind(
                      "Could not change admin password for the database \"" + PathOf("bad"), 0),
                  0u)
            << e.what();
    }

    EXPECT_EQ(Snapshot(storage_ / "bad.dbp"), before);
    EXPECT_TRUE(SameKey(bad->Key(), oldKey_));
    EXPECT_EQ(bad->FileInfo()->EncType, etAES_ECB);
    EXPECT_TRUE(bad->FileModified());
    ExpectFolderUnder("good", 2, newKey_, etAES_CBC);
    EXPECT_FALSE(HasWorkFolders(storage_));

    // Ordinary records carry severity 6, so the first one with 3 is the failure.
    const auto failure = std::find_if(audits_.begin(), audits_.end(),
                                      [](const AuditRecord& r) { return r.severity == 3; });
    ASSERT_NE(failure, audits_.end());
    EXPECT_EQ(failure->facility, 4);
    EXPECT_EQ(failure->eventId, 605);
    EXPECT_EQ(
        failure->reason.rfind(
            "Could not change admin password for the database \"" + PathOf("bad") + "\": ", 0),
        0u)
        << failure->reason;
    // Longer than the same text with an empty cause, so some cause must have been filled in.
    EXPECT_GT(failure->reason.size(), Text("IDS_289", {PathOf("bad"), ""}).size());
    EXPECT_EQ(audits_.back().reason, Text("IDS_266", {}));
}

TEST_F(AdminKeyTest, DatabaseThatCannotBeOpenedIsReportedAndTheNextOneHandled) {
    AddDatabase("first", 1);
    AddDatabase("broken", 1);
    // The files themselves stay intact; just the opening fails. So afterwards they must still be
    // readable under the old key.
    failOpen_ = "broken.crvx";

    EXPECT_THROW(Change(), Exception);

    // Objects are handled from the last to the first, so the broken database fails before this one
    // has had its turn.
    ExpectFolderUnder("first", 1, newKey_, etAES_CBC);
    ExpectFolderUnder("broken", 1, oldKey_, etAES_ECB);
    const auto failure = std::find_if(audits_.begin(), audits_.end(),
                                      [](const AuditRecord& r) { return r.severity == 3; });
    ASSERT_NE(failure, audits_.end());
    // Facility 1 here, where a failure during re-encryption is recorded under 4.
    EXPECT_EQ(failure->facility, 1);
    EXPECT_EQ(failure->eventId, 605);
    EXPECT_EQ(failure->reason, Text("IDS_265", {PathOf("broken")}) + " cannot read it");
}

TEST_F(AdminKeyTest, FailedSaveOfTheServerDataPutsEveryDatabaseBack) {
    const auto one = AddDatabase("one", 2);
    AddDatabase("two", 1);
    const auto before = Snapshot(storage_ / "one.dbp");

    // The save throws after both folders have been switched, so files and objects that already
    // carry the new key have to be put back.
    EXPECT_THROW(Change([] { throw Exception("disk full"); }), Exception);

    EXPECT_EQ(Snapshot(storage_ / "one.dbp"), before);
    ExpectFolderUnder("two", 1, oldKey_, etAES_ECB);
    EXPECT_TRUE(SameKey(one->Key(), oldKey_));
    // The change opened this object itself; its FileInfo must return to the old key too, or a
    // later save would use a key the file does not have.
    EXPECT_TRUE(SameKey(one->FileInfo()->Key, oldKey_));
    EXPECT_EQ(one->FileData()->EncType, etAES_ECB);
    EXPECT_FALSE(HasWorkFolders(storage_));
    int failures = 0;
    for (const AuditRecord& record : audits_) {
        if (record.severity == 3) {
            ++failures;
            EXPECT_EQ(record.facility, 1);
            EXPECT_NE(record.reason.find("disk full"), std::string::npos);
        }
        // No record may start like a confirmation, since no database kept the new key.
        EXPECT_NE(record.reason.rfind("Admin password for the database", 0), 0u);
    }
    // The save failed once, but each of the two databases gets its own failure record.
    EXPECT_EQ(failures, 2);
}

TEST_F(AdminKeyTest, ReencryptFolderIsAllOrNothing) {
    const auto object = AddDatabase("solo", 3);
    Open(*object);
    TCurFile target;
    // Describes the state wanted: the current key and type come from the object's FileInfo, the
    // new ones from here.
    target.Key = newKey_;
    target.EncType = etAES_CBC;
    std::string error;

    // Five bytes that do not decipher, placed between two good documents, so that a partly
    // converted folder would show.
    SafeWriteFile(storage_ / "solo.dbp" / "doc-1", std::vector<std::uint8_t>(5, 1));
    const auto before = Snapshot(storage_ / "solo.dbp");
    // A failure is reported through the return value and the text, not as an exception.
    EXPECT_FALSE(object->FileInfo()->ReencryptFolder(target, error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(Snapshot(storage_ / "solo.dbp"), before);
    EXPECT_FALSE(HasWorkFolders(storage_));

    // Puts a readable document back under the old key. The second attempt uses the same FileInfo,
    // so the failed one must not have altered it.
    SafeWriteFile(storage_ / "solo.dbp" / "doc-1",
                  Encrypted(DocumentText("solo", 1), oldKey_, etAES_ECB));
    ASSERT_TRUE(object->FileInfo()->ReencryptFolder(target, error)) << error;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(
            Decrypted(storage_ / "solo.dbp" / ("doc-" + std::to_string(i)), newKey_, etAES_CBC),
            DocumentText("solo", i));
    }
    // The database file is the caller's.
    EXPECT_EQ(LoadPassFileFromFile(PathOf("solo"), oldKey_)->Comments, "content of solo");
}

// A database of its own key moved to the administrator key, every new file in
// place but the server data not saved yet: the next start puts it back under
// its own key, which the server data still names.
TEST_F(AdminKeyTest, AnUnsavedMoveFromAnOwnKeyToTheAdministratorKeyIsUndone) {
    const auto object = AddDatabase("own", 2, 1);
    Open(*object);
    // A copy, so the object goes on describing the files under its own key while the target names
    // the new state.
    TCurFile target = *object->FileInfo();
    target.Key = oldKey_;
    target.EncType = etAES_CBC;
    const fs::path crashed = temp_ / "crashed";
    {
        TFolderReencryption change(*object->FileInfo(), target);
        change.PrepareDocuments();
        MemoryStream database;
        object->FileData()->SaveToStream(database, true, oldKey_);
        // Documents and the database file are prepared first, and Apply then switches them
        // together. The object in settings_ keeps its own key the whole time, which is what the
        // recovery will go by.
        change.PrepareDatabase(database.Bytes());
        change.Apply();
        // What a crash at this point leaves on the disk.
        fs::copy(storage_, crashed, fs::copy_options::recursive);
    }
    // The copy was taken while the change was still open. Putting it in place of the live folder
    // means that nothing done when the change object ended can hide the state a crash would leave.
    fs::remove_all(storage_);
    fs::rename(crashed, storage_);
    // Without a work folder the recovery would have nothing to do, and the checks below would
    // prove nothing.
    ASSERT_TRUE(HasWorkFolders(storage_));

    const auto results = RecoverInterruptedKeyChanges(
        storage_, settings_, [this](const TCRVFileObject& each) { return FolderOf(each); });
    ASSERT_EQ(results.size(), 1U);
    EXPECT_EQ(results[0].result, TReencryptRecovery::RolledBack);
    EXPECT_EQ(results[0].error, "");
    ExpectFolderUnder("own", 2, ownKey_, etAES_ECB);
    EXPECT_FALSE(HasWorkFolders(storage_));
}

// ---- Crashes. A child process runs the re-key on the files of the fixture,
// as the server would after its start, and dies. The server data file is
// stood in for by a small file with the keys it would hold (database keys and
// the administrator's), written by a safe write like the real one, which
// costs too much time to load and save in each of the many runs.

std::string KeyHex(const TKey256& key) {
    return TCRVFileObject::KeyToHex(key);
}

// Reads two digits for each byte, so text starting with "0aff" gives key[0] = 10 and key[1] = 255.
// Text that is too short makes substr or stoi throw, so a cut file does not pass as a key.
TKey256 KeyFromHex(std::string_view hex) {
    TKey256 key;
    for (std::size_t i = 0; i < key.size(); ++i) {
        key[i] =
            static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(2 * i, 2)), nullptr, 16));
    }
    return key;
}

class AdminKeyCrashTest : public AdminKeyTest {
  protected:
    static constexpr int kDocuments = 2;
    const std::vector<std::string> names_ = {"n1", "n2"};

    void SetUp() override {
        for (const std::string& name : names_) {
            AddDatabase(name, kDocuments);
        }
        AddDatabase("own", 1, 1);
        // The keys file has to exist before the copies are taken, because Reset puts folders and
        // keys back as a matching pair.
        SaveKeys(settings_);
        fs::copy(storage_, pristine_, fs::copy_options::recursive);
        fs::copy_file(keys_, pristineKeys_);
    }

    // Writes "admin=" and the key, then one line for each database with its name and key. The
    // administrator's key is read from the account, since that is where the child sets the new
    // one.
    void SaveKeys(TCRVServerSettingsStorage& settings) {
        std::string text = "admin=" + KeyHex(settings.Users().FindByID(AdminUserID)->Key()) + "\n";
        for (const TCRVFileObject& object : settings.FileObjects()) {
            text += object.Name() + "=" + KeyHex(object.Key()) + "\n";
        }
        // The test with random kills relies on this write leaving either the old list or the new
        // one, never a mixture.
        SafeWriteFile(keys_,
                      std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    }

    // The server's state after the next start, as far as the keys go.
    void LoadKeys(TCRVServerSettingsStorage& settings) {
        // Creates the administrator account, which the loop then gives the saved key.
        settings.InitializeSettings(kPassword);
        std::istringstream lines(test::ReadTextFile(keys_));
        std::string line;
        while (std::getline(lines, line)) {
            const std::size_t equals = line.find('=');
            const std::string name = line.substr(0, equals);
            const TKey256 key = KeyFromHex(line.substr(equals + 1));
            if (name == "admin") {
                settings.Users().FindByID(AdminUserID)->SetKey(key);
            } else {
                TCRVFileObject& object = settings.FileObjects().Add();
                object.SetName(name);
                object.SetKey(key);
                // The file does not record the key type, so it is told from the name; the recovery
                // and the check both work on these objects.
                object.SetKeyType(name == "own.crvx" ? 1 : 0);
            }
        }
        settings.InitializeSettings(kPassword);  // AdminKey from the loaded administrator
    }

    // Brings folders and keys back to the state after SetUp, so that each run starts under the old
    // key whatever the last one left.
    void Reset() {
        fs::remove_all(storage_);
        fs::copy(pristine_, storage_, fs::copy_options::recursive);
        fs::copy_file(pristineKeys_, keys_, fs::copy_options::overwrite_existing);
    }

    // In the child: the administrator's new key set by the request, then the
    // re-key. The hook runs before (false) and after (true) the data file is
    // written.
    [[noreturn]] void Child(int startPipe, const std::function<void(bool)>& hook) {
        // Each way out is an _exit: the child must not return into the test runner, nor run
        // destructors it shares by copy with the parent, one of which would delete the scratch
        // folder. Codes 2 and 3 tell a broken pipe from an exception.
        try {
            settings_.Users().FindByID(AdminUserID)->SetKey(newKey_);
            Services services(*this, [&] {
                hook(false);
                SaveKeys(settings_);
                hook(true);
            });
            // Room for the audit records is made before the start signal, so that growing the list
            // is no part of the measured time.
            audits_.reserve(64);
            // Tells the parent that the re-key begins now; its clock and the delay before the kill
            // start here and leave out the fork.
            if (::write(startPipe, "x", 1) != 1) {
                ::_exit(2);
            }
            ChangeAdminPassword(services, "admin", "192.0.2.1", oldKey_, newKey_);
            // Marks the end, which the parent uses to measure a run that was not killed.
            if (::write(startPipe, "y", 1) != 1) {
                ::_exit(2);
            }
            ::_exit(0);
        } catch (...) {
            ::_exit(3);
        }
    }

    // Runs the child; kills it killAfter after it started the re-key (never
    // when negative). Returns how long the re-key took when it was not killed.
    std::chrono::microseconds RunChild(
        std::chrono::microseconds killAfter, const std::function<void(bool)>& hook = [](bool) {}) {
        int fds[2];
        if (::pipe(fds) != 0) {
            throw std::runtime_error("pipe");
        }
        // Empties the stdio buffers first, so the child does not inherit output that has not been
        // written yet.
        std::fflush(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(fds[0]);
            Child(fds[1], hook);
        }
        ::close(fds[1]);
        // The parent has closed its writing end, so a read returns 0 as soon as the child is dead.
        // A child that dies early therefore cannot leave the parent waiting.
        char byte = 0;
        const bool started = ::read(fds[0], &byte, 1) == 1;
        const auto start = std::chrono::steady_clock::now();
        // Stays equal to start, for a result of zero, when the child was killed or died before it
        // reported its end.
        auto end = start;
        if (started && killAfter.count() >= 0) {
            std::this_thread::sleep_for(killAfter);
            ::kill(pid, SIGKILL);
        } else if (::read(fds[0], &byte, 1) == 1) {
            end = std::chrono::steady_clock::now();
        }
        ::close(fds[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(started);
        // A child ended by a signal is expected and not judged here. One that exited by itself
        // must have returned 0, so the codes 2, 3 and 4 all fail the test.
        if (WIFEXITED(status)) {
            EXPECT_EQ(WEXITSTATUS(status), 0);
        }
        return std::chrono::duration_cast<std::chrono::microseconds>(end - start);
    }

    // The next start: the saved keys, the recovery, then every database must
    // open with the key its object holds (or the administrator key, as the
    // server's open tries) and all its files must be under that key. Returns
    // how many databases are under the new key.
    int RecoverAndCheck(TReencryptRecovery* firstOutcome = nullptr) {
        // The child changed only its own copy of settings_. What it managed to save is read back
        // into a new storage, as a restarted server would do.
        TCRVServerSettingsStorage settings;
        LoadKeys(settings);
        const auto results = RecoverInterruptedKeyChanges(
            storage_, settings, [this](const TCRVFileObject& object) { return FolderOf(object); });
        for (const auto& result : results) {
            EXPECT_TRUE(result.error.empty()) << result.error;
        }
        // Left untouched when there was nothing to recover, so a caller must start with a value
        // that differs from the one it expects.
        if (firstOutcome != nullptr && !results.empty()) {
            *firstOutcome = results.front().result;
        }
        EXPECT_FALSE(HasWorkFolders(storage_));
        int moved = 0;
        for (const std::string& name : names_) {
            const auto object = settings.FileObjects().FindByName(name + ".crvx");
            // Tries the key of the object first and falls back to the administrator key. If
            // neither fits, the folder check below fails.
            const bool own = OpensWith(PathOf(name), object->Key());
            const TKey256& key = own ? object->Key() : settings.AdminKey();
            const bool isNew = SameKey(key, newKey_);
            EXPECT_TRUE(isNew || SameKey(key, oldKey_)) << name;
            // The encryption type must match the key: CBC with the new one, ECB with the old one.
            // A folder holding files from both states fails on one of them.
            ExpectFolderUnder(name, kDocuments, key, isNew ? etAES_CBC : etAES_ECB);
            moved += isNew ? 1 : 0;
        }
        // Neither the change nor the recovery may touch the database with a key of its own,
        // wherever the child died.
        ExpectFolderUnder("own", 1, ownKey_, etAES_ECB);
        return moved;
    }

    // Any failure to load counts as not opening, whatever its cause, since the caller just wants
    // to choose between two keys.
    static bool OpensWith(const std::string& path, const TKey256& key) {
        try {
            LoadPassFileFromFile(path, key);
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }

    const fs::path keys_ = temp_ / "keys";
    const fs::path pristine_ = temp_ / "pristine";
    const fs::path pristineKeys_ = temp_ / "pristine.keys";
};

TEST_F(AdminKeyCrashTest, CrashBeforeTheServerDataIsSavedRestoresTheOldKey) {
    // Every folder is under the new key, the data file still holds the old one.
    RunChild(std::chrono::microseconds(-1), [this](bool saved) {
        if (!saved) {
            // Exit code 4 shows that the child got here with no work folder, which would make this
            // crash meaningless; RunChild reports it. SIGKILL then ends the process with no
            // cleanup, leaving the files as they are.
            if (!HasWorkFolders(storage_)) {
                ::_exit(4);
            }
            ::raise(SIGKILL);
        }
    });
    // Starts as an outcome this test does not expect, so a recovery that finds nothing to do
    // cannot pass for a rollback.
    TReencryptRecovery outcome = TReencryptRecovery::Discarded;
    EXPECT_EQ(RecoverAndCheck(&outcome), 0);
    EXPECT_EQ(outcome, TReencryptRecovery::RolledBack);
}

TEST_F(AdminKeyCrashTest, CrashRightAfterTheServerDataIsSavedKeepsTheNewKey) {
    RunChild(std::chrono::microseconds(-1), [this](bool saved) {
        // The keys are written and the work folders are still there: the recovery has to recognise
        // the new keys and finish the cleanup, not go back.
        if (saved) {
            if (!HasWorkFolders(storage_)) {
                ::_exit(4);
            }
            ::raise(SIGKILL);
        }
    });
    TReencryptRecovery outcome = TReencryptRecovery::Discarded;
    EXPECT_EQ(RecoverAndCheck(&outcome), static_cast<int>(names_.size()));
    EXPECT_EQ(outcome, TReencryptRecovery::Completed);
}

TEST_F(AdminKeyCrashTest, KilledAtRandomPointsEveryDatabaseOpensWithOldOrNewKey) {
    // A run without a kill comes first, both to prove that the change works in the child and to
    // learn how long it takes.
    const auto full = RunChild(std::chrono::microseconds(-1));
    ASSERT_EQ(RecoverAndCheck(), static_cast<int>(names_.size()));
    // A tenth more than the measured time, so some kills come after the end: 20000 us gives 22001.
    // The added 1 keeps the range from being empty.
    const auto span = static_cast<std::uint32_t>(full.count() * 11 / 10 + 1);
    constexpr int kRuns = 50;
    int allNew = 0;
    int allOld = 0;
    // Stops after the first failing run, so its messages are not buried under those of later ones.
    for (int run = 0; run < kRuns && !HasFailure(); ++run) {
        Reset();
        RunChild(std::chrono::microseconds(RandomBelow(span)));
        const int moved = RecoverAndCheck();
        // One data file decides for all databases at once.
        EXPECT_TRUE(moved == 0 || moved == static_cast<int>(names_.size())) << moved;
        allNew += moved == static_cast<int>(names_.size()) ? 1 : 0;
        allOld += moved == 0 ? 1 : 0;
    }
    // The split is printed and not asserted, because where the kills land depends on the timing of
    // the machine.
    std::printf("re-key %lld us; %d runs ended under the old key, %d under the new one\n",
                static_cast<long long>(full.count()), allOld, allNew);
}

}  // namespace
}  // namespace cv::admin_key_test
