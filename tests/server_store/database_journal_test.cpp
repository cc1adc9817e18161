// A database's answered changes go into its journal, and a start after a
// kill finds them there, whatever moment of an append or a fold the kill hit.

#include "server/store/commit/database_journal.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/passfile/passfile.h"
#include "common/passfile/passfile_file.h"
#include "platform/exceptions.h"
#include "platform/safe_write.h"
#include "platform/stream.h"
#include "server/store/commit/database_changes.h"
#include "server/store/commit/database_storage.h"
#include "server/store/store_paths.h"
#include "store_fixture.h"

namespace cv::database_journal_test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kName = "Team.crvx";

class DatabaseJournalTest : public ::testing::Test {
  protected:
    // The database "Team.crvx" with the entry "first", on disk and in the
    // settings, opened.
    void SetUp() override {
        TServerData& data = env_.Start(events_);
        const auto fileObj = test::AddFileObject(*data.Storage(), kName);
        TPassFile db;
        db.Passwords().Add().ID = "first";
        fs::create_directories(Folder());
        SavePassFileToFile(File(), fileObj->Key(), db);
        data.SetModified();
        data.SaveInfo();
        data.Databases().OpenFileObject(*fileObj);
    }

    fs::path Folder() { return DatabaseFolder(env_.StorageDir(), kName); }
    fs::path File() { return Folder() / kDatabaseFileName; }
    fs::path Journal() { return StoreJournal::PathFor(File()); }
    std::shared_ptr<TCRVFileObject> Database() {
        return env_.Data().Storage()->FileObjects().FindByName(kName);
    }

    // An entry added as a request adds it: changed under the lock, its
    // record noted there, and durable before the answer.
    void Add(const std::string& name) { test::AddEntryDurably(env_.Data(), *Database(), name); }

    // A start without a stop, as after a kill: the entries' names, in order.
    std::vector<std::string> NamesAfterKill() {
        TServerData& data = env_.Start(events_);
        const auto fileObj = Database();
        data.Databases().OpenFileObject(*fileObj);
        std::vector<std::string> names;
        const std::lock_guard lock(*fileObj);
        for (const TInfo2Item& item : fileObj->FileData()->Passwords()) {
            names.push_back(item.ID);
        }
        return names;
    }

    static std::string Bytes(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    static void Put(const fs::path& file, const std::string& bytes) {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    }

    test::RecordingDataEvents events_;
    test::StoreEnv env_;
};

TEST_F(DatabaseJournalTest, AnAnsweredChangeGoesIntoTheJournalNotTheFileAndAStartAppliesIt) {
    const std::string file = Bytes(File());
    Add("second");
    Add("third");
    // The change costs its record, not the whole database.
    EXPECT_EQ(Bytes(File()), file);
    EXPECT_GT(fs::file_size(Journal()), 0u);
    EXPECT_EQ(NamesAfterKill(), (std::vector<std::string>{"first", "second", "third"}));
    // Changes go on after such a start, into the same journal.
    Add("fourth");
    EXPECT_EQ(NamesAfterKill(), (std::vector<std::string>{"first", "second", "third", "fourth"}));
}

TEST_F(DatabaseJournalTest, ATornLastRecordIsDroppedAndADamagedOneBeforeItRefusesTheDatabase) {
    Add("second");
    const auto afterFirst = test::ReadWrittenPart(Journal()).size();
    Add("third");
    const std::string journal = test::ReadWrittenPart(Journal());

    // A kill in the middle of an append: the record was never answered.
    Put(Journal(), journal.substr(0, journal.size() - 3));
    EXPECT_EQ(NamesAfterKill(), (std::vector<std::string>{"first", "second"}));

    // A record that fails its checksum before the last one: the database is
    // not served (the opening fails and is audited, as for a damaged file),
    // and neither its file nor its journal is written over.
    std::string damaged = journal;
    damaged[afterFirst - 3] = static_cast<char>(damaged[afterFirst - 3] ^ 0x55);
    Put(Journal(), damaged);
    const std::string file = Bytes(File());
    TServerData& data = env_.Start(events_);
    EXPECT_THROW(data.Databases().OpenFileObject(*Database()), EJournalDamaged);
    EXPECT_EQ(Database()->FileData(), nullptr);
    data.Databases().SaveFileObjects();
    EXPECT_EQ(Bytes(Journal()), damaged);
    EXPECT_EQ(Bytes(File()), file);
    EXPECT_NE(env_.AuditText().find(" 203 "), std::string::npos);
}

// A record whose frame is whole but which names an entry twice, as only a
// forged or damaged journal could hold, is damage like a failed checksum:
// the database is not served and nothing of it is written over.
TEST_F(DatabaseJournalTest, ARecordNamingAnEntryTwiceRefusesTheDatabase) {
    Add("second");
    const TKey256 key = Database()->Key();
    std::string second;
    {
        const std::lock_guard lock(*Database());
        second = Database()->FileData()->Passwords()[1].FingerPrint;
    }
    env_.Kill();

    // The record of the entry's removal ("CVDR", version, one name, no
    // places, a body of nothing), made to name it twice.
    TPassFile none;
    DatabaseChanges changes;
    changes.Touch(second);
    SecureBytes record = MakeChangeRecord(none, changes);
    constexpr std::size_t kNames = 9;
    const std::size_t nameEnd = kNames + 2 + second.size();
    ASSERT_EQ(record[5], 1);
    record[5] = 2;
    const SecureBytes name(record.begin() + kNames, record.begin() + nameEnd);
    record.insert(record.begin() + nameEnd, name.begin(), name.end());
    {
        DatabaseJournal journal(File());
        journal.Open(ReadFileBytes(File()), key);
        journal.Queue(1, record);
        journal.Commit(1);
    }
    const std::string file = Bytes(File());
    const std::string written = Bytes(Journal());

    TServerData& data = env_.Start(events_);
    EXPECT_THROW(data.Databases().OpenFileObject(*Database()), EJournalDamaged);
    EXPECT_EQ(Database()->FileData(), nullptr);
    data.Databases().SaveFileObjects();
    EXPECT_EQ(Bytes(Journal()), written);
    EXPECT_EQ(Bytes(File()), file);
    EXPECT_NE(env_.AuditText().find(" 203 "), std::string::npos);
}

// The auto-save leaves a journal that holds every change to it until the
// journal is as large as the file; a mirror push and a stop fold it.
TEST_F(DatabaseJournalTest, TheAutoSaveLeavesAJournalThatHoldsEveryChange) {
    const std::string file = Bytes(File());
    Add("second");
    env_.Data().AutoSave();
    EXPECT_EQ(Bytes(File()), file);
    env_.Data().Databases().SaveFileObjects();
    EXPECT_NE(Bytes(File()), file);
    fs::remove(Journal());
    EXPECT_EQ(NamesAfterKill(), (std::vector<std::string>{"first", "second"}));
}

// Both ways a fold builds the file: from the file and the journal's records,
// or from a snapshot of memory once a change without a record (here the
// description, named as a change of everything) is in it.
// The journal as a fold leaves it when the new file is written, about to take
// the old one's place: naming that file too.
struct JournalAtFileWrite {
    fs::path file;
    std::string journal;
};
JournalAtFileWrite* g_atFileWrite = nullptr;

int KeepJournalAtFileWrite(const fs::path& target) noexcept {
    try {
        if (g_atFileWrite != nullptr && target == g_atFileWrite->file) {
            std::ifstream in(StoreJournal::PathFor(target), std::ios::binary);
            g_atFileWrite->journal.assign(std::istreambuf_iterator<char>(in),
                                          std::istreambuf_iterator<char>());
        }
    } catch (const std::exception&) {
    }
    return 0;
}

class DatabaseFold : public DatabaseJournalTest, public ::testing::WithParamInterface<bool> {
  protected:
    void ChangeWithoutRecord() {
        const auto fileObj = Database();
        const std::lock_guard lock(*fileObj);
        fileObj->FileData()->Comments = "described";
        DatabaseChanges changes;
        changes.TouchAll();
        env_.Data().Databases().NoteChange(*fileObj, changes);
    }
    void Fold() {
        if (GetParam()) {
            ChangeWithoutRecord();
        }
        const std::lock_guard saving(env_.Data().Databases().SavingFiles());
        env_.Data().Databases().SaveFileObject(*Database());
    }
};

INSTANTIATE_TEST_SUITE_P(FromRecordsOrMemory, DatabaseFold, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                             return param.param ? "FromMemory" : "FromRecords";
                         });

// A fold writes the file whole, then starts the journal anew: a kill at each
// step leaves a file and a journal that together hold every answered change,
// once.
TEST_P(DatabaseFold, AKillAtEachStepOfAFoldLosesNothingAnswered) {
    Add("second");
    Add("third");
    const std::string fileBefore = Bytes(File());
    const std::string journalBefore = Bytes(Journal());
    JournalAtFileWrite atFileWrite{File(), {}};
    g_atFileWrite = &atFileWrite;
    SetSafeWritePlaceHook(KeepJournalAtFileWrite);
    Fold();
    SetSafeWritePlaceHook(nullptr);
    g_atFileWrite = nullptr;
    const std::string fileAfter = Bytes(File());
    const std::string journalAfter = Bytes(Journal());
    ASSERT_NE(fileAfter, fileBefore);
    ASSERT_LT(journalAfter.size(), journalBefore.size());
    ASSERT_FALSE(atFileWrite.journal.empty());

    const struct {
        const char* step;
        const std::string& file;
        const std::string& journal;
    } steps[] = {
        {"the new file not yet named in the journal", fileBefore, journalBefore},
        {"the new file written, not yet in place", fileBefore, atFileWrite.journal},
        {"the new file in place, the journal not yet started anew", fileAfter, atFileWrite.journal},
        {"the journal started anew", fileAfter, journalAfter},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.step);
        Put(File(), step.file);
        Put(Journal(), step.journal);
        EXPECT_EQ(NamesAfterKill(), (std::vector<std::string>{"first", "second", "third"}));
        // What follows such a start survives the next kill too.
        Add("later");
        EXPECT_EQ(NamesAfterKill(),
                  (std::vector<std::string>{"first", "second", "third", "later"}));
    }
}

// The database file and its journal as a kill would leave them, taken by the
// write hook while a fold writes: a change is made and answered as the file
// is about to be written, on a thread of its own, since a fold that held the
// database would keep it waiting.
struct DuringFold {
    fs::path file;
    fs::path journal;
    std::function<void()> change;
    std::thread changer;
    bool asked = false;
    bool answered = false;
    bool fileWritten = false;
    std::vector<std::pair<std::string, std::string>> kills;  // file, journal
};
DuringFold* g_fold = nullptr;

std::string BytesOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int ChangeWhileFolding(const fs::path& target) noexcept {
    DuringFold& fold = *g_fold;
    try {
        if (target == fold.file && !fold.asked) {
            fold.asked = true;
            auto answered = std::make_shared<std::promise<bool>>();
            std::future<bool> answer = answered->get_future();
            fold.changer = std::thread([answered, &fold] {
                try {
                    fold.change();
                    answered->set_value(true);
                } catch (const std::exception&) {
                    // Kept waiting past the database lock's time by the fold.
                    answered->set_value(false);
                }
            });
            fold.answered = answer.wait_for(std::chrono::seconds(5)) == std::future_status::ready &&
                            answer.get();
            // A kill right after that answer, before the file is written.
            fold.kills.emplace_back(BytesOf(fold.file), BytesOf(fold.journal));
            fold.fileWritten = true;
        } else if (target == fold.journal && fold.fileWritten) {
            // The new file in place, the journal not yet started anew on it.
            fold.kills.emplace_back(BytesOf(fold.file), BytesOf(fold.journal));
            fold.fileWritten = false;
        }
    } catch (const std::exception&) {
    }
    return 0;
}

int DiskFull(const fs::path&) noexcept {
    return ENOSPC;
}

// A database loaded without its journal (a renamed one, say) starts one with
// its next full write; when the disk refuses that write, its next change is
// still answered and kept.
TEST_F(DatabaseJournalTest, AFirstWriteTheDiskRefusedLeavesNoJournalBehind) {
    const auto fileObj = Database();
    env_.Data().Databases().ReleaseDatabases();
    fileObj->SetFileData(LoadPassFileFromFile(File(), fileObj->Key()));
    SetSafeWriteFault(DiskFull);
    {
        const std::lock_guard saving(env_.Data().Databases().SavingFiles());
        EXPECT_ANY_THROW(env_.Data().Databases().SaveFileObject(*fileObj));
    }
    SetSafeWriteFault(nullptr);
    EXPECT_NO_THROW(Add("kept"));
    EXPECT_NO_THROW(Add("kept too"));
    EXPECT_EQ(NamesAfterKill(), (std::vector<std::string>{"first", "kept", "kept too"}));
}

// The writes of one file, counted by the write hook.
struct WritesOf {
    fs::path file;
    int count = 0;
};
WritesOf* g_writes = nullptr;

int CountWrites(const fs::path& target) noexcept {
    if (target == g_writes->file) {
        ++g_writes->count;
    }
    return 0;
}

// A database put in place by an upload (its file alone) or a restore (its
// file and a journal that holds records) is read, changed and auto-saved
// without its file written whole: the change goes into the journal, and a
// kill right after it keeps it.
TEST_F(DatabaseJournalTest, AnUploadedOrRestoredDatabaseIsNotWrittenWholeForItsFirstChanges) {
    const struct {
        const char* what;
        bool restored;
    } cases[] = {{"uploaded", false}, {"restored with records", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> names{"first"};
        fs::remove(Journal());
        if (c.restored) {
            TPassFile db;
            db.Passwords().Add().ID = "first";
            SavePassFileToFile(File(), Database()->Key(), db);
            env_.Start(events_).Databases().OpenFileObject(*Database());
            Add("restored");
            names.emplace_back("restored");
        }
        // Started on those files, read, auto-saved, changed and auto-saved.
        env_.Start(events_);
        WritesOf writes{File()};
        g_writes = &writes;
        SetSafeWriteFault(CountWrites);
        env_.Data().Databases().OpenFileObject(*Database());
        env_.Data().AutoSave();
        Add("after");
        env_.Data().AutoSave();
        SetSafeWriteFault(nullptr);
        g_writes = nullptr;
        EXPECT_EQ(writes.count, 0);
        names.emplace_back("after");
        EXPECT_EQ(NamesAfterKill(), names);
    }
}

// The fold from the file and the journal's records: a change after its mark
// goes on into the journal. (After a change without a record, every change
// waits for the full write that holds it.)
TEST_F(DatabaseJournalTest, AChangeAnsweredWhileAFoldWritesTheFileIsKeptAtEveryStep) {
    Add("second");
    DuringFold fold;
    fold.file = File();
    fold.journal = Journal();
    fold.change = [this] { Add("during"); };
    g_fold = &fold;
    SetSafeWriteFault(ChangeWhileFolding);
    {
        const std::lock_guard saving(env_.Data().Databases().SavingFiles());
        env_.Data().Databases().SaveFileObject(*Database());
    }
    SetSafeWriteFault(nullptr);
    if (fold.changer.joinable()) {
        fold.changer.join();
    }
    g_fold = nullptr;
    // Neither the database nor its journal waited for the fold's write.
    ASSERT_TRUE(fold.answered);
    fold.kills.emplace_back(Bytes(File()), Bytes(Journal()));
    ASSERT_EQ(fold.kills.size(), 3u);

    for (std::size_t step = 0; step < fold.kills.size(); ++step) {
        SCOPED_TRACE("kill " + std::to_string(step));
        Put(File(), fold.kills[step].first);
        Put(Journal(), fold.kills[step].second);
        EXPECT_EQ(NamesAfterKill(), (std::vector<std::string>{"first", "second", "during"}));
        Add("later");
        EXPECT_EQ(NamesAfterKill(),
                  (std::vector<std::string>{"first", "second", "during", "later"}));
    }
}

// A file written straight to the disk is named by the tag its bytes would
// have, however it was written in pieces.
TEST(TaggingStream, TagsWhatPassesAsTheBytesWouldBeTagged) {
    std::string bytes;
    for (int i = 0; i < 20000; ++i) {
        bytes += static_cast<char>('a' + i % 23);
    }
    for (const std::size_t piece : {std::size_t{1}, std::size_t{4096}, bytes.size()}) {
        MemoryStream out;
        TaggingStream tagged(out);
        for (std::size_t at = 0; at < bytes.size(); at += piece) {
            tagged.WriteText(std::string_view(bytes).substr(at, piece));
        }
        const FileTag tag = tagged.Finish();
        EXPECT_EQ(out.Text(), bytes);
        EXPECT_EQ(tag.size, bytes.size());
        EXPECT_EQ(tag.tag, DatabaseJournal::TagOf(out.Bytes())) << piece;
        EXPECT_THROW(tagged.WriteText("late"), EWriteError);
    }
}

}  // namespace
}  // namespace cv::database_journal_test
