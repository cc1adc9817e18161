// The journal beside a store: records come back whole and in order, a torn
// last record is dropped and cut off, damage refuses the start, and a write
// the disk refuses leaves nothing behind.

#include "server/store/commit/store_journal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "platform/safe_write.h"
#include "platform/stream.h"
#include "support/temp_folder.h"

namespace cv::store_journal_test {
namespace {

namespace fs = std::filesystem;

// Number, length and its complement in front of each record's cipher text.
constexpr std::size_t kFrameHead = journal_format::kFrameHead;

std::span<const std::uint8_t> Bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string Text(const SecureBytes& bytes) {
    return {bytes.begin(), bytes.end()};
}

std::vector<std::string> Texts(const StoreJournal::Opened& opened) {
    std::vector<std::string> texts;
    for (const SecureBytes& record : opened.records) {
        texts.push_back(Text(record));
    }
    return texts;
}

std::vector<std::uint8_t> ReadAll(const fs::path& file) {
    FileStream stream(file, FileStream::Mode::OpenRead);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(stream.Size()));
    stream.ReadBuffer(bytes);
    return bytes;
}

void WriteAll(const fs::path& file, std::span<const std::uint8_t> bytes) {
    FileStream stream(file, FileStream::Mode::Create);
    stream.WriteBuffer(bytes);
}

TKey256 KeyOf(std::uint8_t seed) {
    TKey256 key;
    for (std::size_t i = 0; i < key.size(); ++i) {
        key[i] = static_cast<std::uint8_t>(seed + i);
    }
    return key;
}

int DiskFull(const fs::path&) noexcept {
    return ENOSPC;
}

// A change made on another thread while a fold writes its journal anew, as
// the place hook of that write starts it: whether its record was queued
// while the write went on, or had to wait for it.
struct DuringRewrite {
    StoreJournal& journal;
    std::string record;
    std::future<std::uint64_t> ticket;
    std::jthread changer;
    bool queuedMeanwhile = false;
};
DuringRewrite* g_duringRewrite = nullptr;

int ChangeDuringRewrite(const fs::path& target) noexcept {
    DuringRewrite& during = *g_duringRewrite;
    if (target != during.journal.File() || during.changer.joinable()) {
        return 0;
    }
    std::promise<std::uint64_t> added;
    during.ticket = added.get_future();
    during.changer = std::jthread([&during, added = std::move(added)]() mutable {
        added.set_value(during.journal.Add(Bytes(during.record)));
    });
    // Bounded only so that a change held up fails the test instead of
    // hanging it: the record is queued at once or not before the write ends.
    during.queuedMeanwhile =
        during.ticket.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    return 0;
}

// A change made on another thread as a fold starts to write its journal
// anew, as the fault check of that write starts it: whether it was answered
// (durable) while the fold went on, or had to wait for the fold's end.
struct DuringFold {
    StoreJournal& journal;
    std::string record;
    std::atomic<bool> started = false;
    std::jthread changer;
    bool answeredMeanwhile = false;
};
DuringFold* g_duringFold = nullptr;

int AnswerDuringFold(const fs::path& target) noexcept {
    DuringFold& during = *g_duringFold;
    // The change's own append asks too.
    if (target != during.journal.File() || during.started.exchange(true)) {
        return 0;
    }
    std::promise<void> answered;
    std::future<void> done = answered.get_future();
    during.changer = std::jthread([&during, answered = std::move(answered)]() mutable {
        during.journal.Append(Bytes(during.record));
        answered.set_value();
    });
    // Bounded only so that a change held up fails the test instead of
    // hanging it.
    during.answeredMeanwhile = done.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    return 0;
}

// A key change naming its new full file while a fold frames its journal
// anew, as the fault check of that framing starts it. Its slot belongs in
// the journal the fold puts in place, not in the one it replaces: whether
// its own write began while the fold was still under way.
struct ReplacingDuringFold {
    StoreJournal& journal;
    TKey256 newKey;
    std::atomic<bool> started = false;
    std::atomic<bool> slotNamed = false;
    std::promise<void> slot;
    std::jthread replacer;
    bool slotWrittenMeanwhile = false;
};
ReplacingDuringFold* g_replacingDuringFold = nullptr;
constexpr std::string_view kWrittenWhole = "digest of a full file written whole";

int ReplaceDuringFold(const fs::path& target) noexcept {
    ReplacingDuringFold& during = *g_replacingDuringFold;
    if (target != during.journal.File()) {
        return 0;
    }
    if (during.started.exchange(true)) {
        // The key change's own slot write.
        if (!during.slotNamed.exchange(true)) {
            during.slot.set_value();
        }
        return 0;
    }
    std::future<void> slot = during.slot.get_future();
    during.replacer =
        std::jthread([&during] { during.journal.Replacing(Bytes(kWrittenWhole), during.newKey); });
    // The slot must wait for the fold, which waits here: a write that has not
    // begun in this long is taken to wait, and one that has fails the test.
    during.slotWrittenMeanwhile =
        slot.wait_for(std::chrono::seconds(1)) == std::future_status::ready;
    return 0;
}

class Journal : public ::testing::Test {
  protected:
    ~Journal() override {
        SetSafeWriteFault(nullptr);
        SetSafeWritePlaceHook(nullptr);
    }

    // A journal of the three records, closed; the offsets where each begins
    // and where the last ends.
    std::vector<std::uint64_t> WriteThree() {
        StoreJournal journal(file_);
        journal.Open(Bytes(kTag), key_);
        std::vector<std::uint64_t> starts;
        for (const std::string& record : kRecords) {
            starts.push_back(journal.Size());
            journal.Append(Bytes(record));
        }
        starts.push_back(journal.Size());
        return starts;
    }

    StoreJournal::Opened Reopen(const TKey256& key) {
        StoreJournal journal(file_);
        return journal.Open(Bytes(kTag), key);
    }

    static constexpr std::string_view kTag = "digest of the full file";
    static constexpr std::string_view kFolded = "digest of a folded full file";

    // A journal opened, a record the folded file holds, the fold's mark, a
    // record after it, and the folded file named: ready for Folded.
    StoreJournal::FoldMark FoldUnderWay(StoreJournal& journal) {
        journal.Open(Bytes(kTag), key_);
        journal.Append(Bytes("in the folded file"));
        const StoreJournal::FoldMark mark = journal.FoldPoint();
        journal.Append(Bytes("after the snapshot"));
        journal.Continue(Bytes(kFolded), mark);
        return mark;
    }

    // The records a start finds after the folded file.
    std::vector<std::string> AfterTheFold() {
        StoreJournal journal(file_);
        return Texts(journal.Open(Bytes(kFolded), key_));
    }
    static constexpr std::string_view kNext = "digest of the next full file";
    const std::vector<std::string> kRecords = {"first: the password Hunter2-secret",
                                               std::string(5000, 'x'), "third"};
    test::TempFolder folder_{"cv_journal"};
    const fs::path file_ = StoreJournal::PathFor(folder_ / "crv_srv.cfg");
    const TKey256 key_ = KeyOf(7);
};

TEST_F(Journal, GivesBackTheRecordsInOrderAndKeepsNoSecretInTheClear) {
    EXPECT_EQ(file_.filename(), "crv_srv.cfg.journal");
    WriteThree();
    const std::vector<std::uint8_t> bytes = ReadAll(file_);
    EXPECT_EQ(std::search(bytes.begin(), bytes.end(), kRecords[0].begin() + 20, kRecords[0].end()),
              bytes.end());
    const StoreJournal::Opened opened = Reopen(key_);
    EXPECT_EQ(Texts(opened), kRecords);
    EXPECT_FALSE(opened.tornTail);
    EXPECT_EQ(ReadAll(file_), bytes);
}

TEST_F(Journal, DropsAndCutsOffATornLastRecord) {
    struct Case {
        const char* name;
        // What a kill in the middle of the last append left, from the
        // intact file and the offsets of its records.
        std::function<void(std::vector<std::uint8_t>&, const std::vector<std::uint64_t>&)> tear;
    };
    const std::vector<Case> cases = {
        {"a few bytes of the length",
         [](auto& bytes, const auto& starts) { bytes.resize(starts[2] + 3); }},
        {"the head without the cipher text",
         [](auto& bytes, const auto& starts) { bytes.resize(starts[2] + kFrameHead); }},
        {"half the cipher text",
         [](auto& bytes, const auto& starts) {
             bytes.resize(starts[2] + kFrameHead + (starts[3] - starts[2] - kFrameHead) / 2);
         }},
        {"the whole length but zeros for the rest",
         [](auto& bytes, const auto& starts) {
             std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(starts[2]) + 8, bytes.end(), 0);
         }},
        {"its last bytes as zeros",
         [](auto& bytes, const auto& starts) {
             std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(starts[3]) - 20, bytes.end(), 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(file_);
        const std::vector<std::uint64_t> starts = WriteThree();
        std::vector<std::uint8_t> bytes = ReadAll(file_);
        c.tear(bytes, starts);
        WriteAll(file_, bytes);

        {
            StoreJournal journal(file_);
            const StoreJournal::Opened opened = journal.Open(Bytes(kTag), key_);
            EXPECT_TRUE(opened.tornTail);
            EXPECT_EQ(Texts(opened), std::vector(kRecords.begin(), kRecords.begin() + 2));
            // Read without a write; the first append cuts the torn record
            // off, and what follows the cut is read as the next record, not
            // as damage.
            EXPECT_EQ(ReadAll(file_), bytes);
            journal.Append(Bytes("after the kill"));
        }
        const StoreJournal::Opened again = Reopen(key_);
        EXPECT_FALSE(again.tornTail);
        EXPECT_EQ(Texts(again),
                  (std::vector<std::string>{kRecords[0], kRecords[1], "after the kill"}));
    }
}

// The file's size is written once for many appends, not by each one's sync;
// a start finds the records' end in those zeros and appends after it.
TEST_F(Journal, AppendsGoIntoZerosMadeReadyAheadOfThem) {
    const std::vector<std::uint64_t> starts = WriteThree();
    const auto size = fs::file_size(file_);
    EXPECT_GT(size, starts[3]);
    const std::vector<std::uint8_t> bytes = ReadAll(file_);
    EXPECT_TRUE(std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(starts[3]), bytes.end(),
                            [](std::uint8_t b) { return b == 0; }));
    {
        StoreJournal journal(file_);
        const StoreJournal::Opened opened = journal.Open(Bytes(kTag), key_);
        EXPECT_FALSE(opened.tornTail);
        EXPECT_EQ(journal.Size(), starts[3]);
        journal.Append(Bytes("after a start"));
    }
    EXPECT_EQ(fs::file_size(file_), size);
    std::vector<std::string> expected = kRecords;
    expected.push_back("after a start");
    EXPECT_EQ(Texts(Reopen(key_)), expected);

    // Past the zeros made ready, the next ones are written with the record
    // that needs them.
    {
        StoreJournal journal(file_);
        journal.Open(Bytes(kTag), key_);
        const std::string large(static_cast<std::size_t>(size), 'y');
        journal.Append(Bytes(large));
        journal.Append(Bytes("last"));
        expected.push_back(large);
        expected.push_back("last");
    }
    EXPECT_GT(fs::file_size(file_), 2 * size);
    EXPECT_EQ(Texts(Reopen(key_)), expected);
}

TEST_F(Journal, RefusesDamageBeforeTheLastRecordAndLeavesTheFileAsItIs) {
    struct Case {
        const char* name;
        std::function<void(std::vector<std::uint8_t>&, const std::vector<std::uint64_t>&)> damage;
        std::uint8_t keySeed = 7;
    };
    const std::vector<Case> cases = {
        {"a byte of the first record's cipher text",
         [](auto& bytes, const auto& starts) { bytes[starts[0] + kFrameHead + 20] ^= 0x01; }},
        {"a byte of the second record's checksum",
         [](auto& bytes, const auto& starts) { bytes[starts[1] + 8] ^= 0x80; }},
        {"the second record's length",
         [](auto& bytes, const auto& starts) { bytes[starts[1]] ^= 0x10; }},
        {"the head", [](auto& bytes, const auto&) { bytes[3] ^= 0x01; }},
        {"the head's tag", [](auto& bytes, const auto&) { bytes[14] ^= 0x01; }},
        {"nothing, but the key is another", [](auto&, const auto&) {}, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(file_);
        const std::vector<std::uint64_t> starts = WriteThree();
        std::vector<std::uint8_t> bytes = ReadAll(file_);
        c.damage(bytes, starts);
        WriteAll(file_, bytes);

        EXPECT_THROW(Reopen(KeyOf(c.keySeed)), EJournalDamaged);
        EXPECT_EQ(ReadAll(file_), bytes);
    }
}

// A journal whose head names neither full file may hold answered changes
// the file lacks: refused and left as it is, naming the file it continues.
// One named by Replacing continues the file written whole, records and all.
TEST_F(Journal, AJournalOfAnotherFullFileIsRefusedUnlessItNamedThatFileAsWrittenWhole) {
    WriteThree();
    const std::vector<std::uint8_t> bytes = ReadAll(file_);
    try {
        StoreJournal(file_).Open(Bytes("a newer full file"), key_);
        ADD_FAILURE() << "a journal of another full file was taken";
    } catch (const EJournalOfOtherFile& e) {
        EXPECT_EQ(e.Tag(), kTag);
        EXPECT_NE(e.Written().find(" UTC"), std::string::npos) << e.Written();
    }
    EXPECT_EQ(ReadAll(file_), bytes);

    const TKey256 newKey = KeyOf(60);
    {
        StoreJournal journal(file_);
        journal.Open(Bytes(kTag), key_);
        journal.Replacing(Bytes("written whole"), newKey);
    }
    // A kill before Reset: the old file finds its records, the new one none.
    EXPECT_EQ(Texts(Reopen(key_)), kRecords);
    StoreJournal journal(file_);
    EXPECT_TRUE(journal.Open(Bytes("written whole"), newKey).records.empty());
    journal.Append(Bytes("on the new file"));
    EXPECT_EQ(Texts(StoreJournal(file_).Open(Bytes("written whole"), newKey)),
              std::vector<std::string>{"on the new file"});
}

TEST_F(Journal, ResetStartsAnEmptyJournalUnderTheNewTagAndKey) {
    const TKey256 newKey = KeyOf(40);
    {
        StoreJournal journal(file_);
        journal.Open(Bytes(kTag), key_);
        journal.Append(Bytes("folded"));
        // Queued, not written: the full file written before Reset holds it.
        const std::uint64_t queued = journal.Add(Bytes("queued before the fold"));
        journal.Reset(Bytes("the folded file"), newKey);
        journal.WaitDurable(queued);
        journal.Append(Bytes("after the fold"));
    }
    StoreJournal journal(file_);
    EXPECT_EQ(Texts(journal.Open(Bytes("the folded file"), newKey)),
              std::vector<std::string>{"after the fold"});
}

TEST_F(Journal, AChangeIsQueuedWhileAFoldWritesTheJournalAnew) {
    {
        StoreJournal journal(file_);
        const StoreJournal::FoldMark mark = FoldUnderWay(journal);
        DuringRewrite during{journal, "while the journal is written anew", {}, {}};
        g_duringRewrite = &during;
        SetSafeWritePlaceHook(ChangeDuringRewrite);
        journal.Folded(Bytes(kFolded), key_, mark);
        SetSafeWritePlaceHook(nullptr);
        g_duringRewrite = nullptr;
        during.changer.join();
        EXPECT_TRUE(during.queuedMeanwhile) << "the change waited for the journal's write";
        journal.WaitDurable(during.ticket.get());
        journal.Append(Bytes("after the fold"));
    }
    EXPECT_EQ(AfterTheFold(),
              (std::vector<std::string>{"after the snapshot", "while the journal is written anew",
                                        "after the fold"}));
}

TEST_F(Journal, AChangeIsAnsweredWhileAFoldFramesTheRecordsMadeMeanwhile) {
    {
        StoreJournal journal(file_);
        const StoreJournal::FoldMark mark = FoldUnderWay(journal);
        DuringFold during{journal, "answered during the fold", {}, {}, {}};
        g_duringFold = &during;
        SetSafeWriteFault(AnswerDuringFold);
        journal.Folded(Bytes(kFolded), key_, mark);
        SetSafeWriteFault(nullptr);
        g_duringFold = nullptr;
        during.changer.join();
        EXPECT_TRUE(during.answeredMeanwhile) << "the change waited for the fold";
        journal.Append(Bytes("after the fold"));
    }
    EXPECT_EQ(AfterTheFold(),
              (std::vector<std::string>{"after the snapshot", "answered during the fold",
                                        "after the fold"}));
}

TEST_F(Journal, AFileNamedWhileAFoldFramesItsJournalAnewIsNamedByTheJournalPutInPlace) {
    const TKey256 newKey = KeyOf(40);
    {
        StoreJournal journal(file_);
        const StoreJournal::FoldMark mark = FoldUnderWay(journal);
        ReplacingDuringFold during{journal, newKey, {}, {}, {}, {}, {}};
        g_replacingDuringFold = &during;
        SetSafeWriteFault(ReplaceDuringFold);
        journal.Folded(Bytes(kFolded), key_, mark);
        during.replacer.join();
        SetSafeWriteFault(nullptr);
        g_replacingDuringFold = nullptr;
        EXPECT_FALSE(during.slotWrittenMeanwhile)
            << "the slot went into the journal the fold was replacing";
    }
    // A kill before the file written whole is in place, and one after it:
    // the journal continues either.
    EXPECT_EQ(AfterTheFold(), std::vector<std::string>{"after the snapshot"});
    StoreJournal journal(file_);
    EXPECT_TRUE(journal.Open(Bytes(kWrittenWhole), newKey).records.empty());
}

// Folds while changers append without pause, so that a fold frames the
// records made meanwhile in several rounds: the journal a start reads holds
// every answered record after the last fold's point, in order.
TEST_F(Journal, FoldsAmongChangersKeepEveryAnsweredRecordInOrder) {
    constexpr int kChangers = 8;
    constexpr int kFolds = 3;
    // Records of a kilobyte, so that what a fold catches up on is many
    // rounds' worth.
    const std::string filler(1000, 'x');
    std::mutex mutex;
    std::condition_variable answeredMore;
    std::vector<std::pair<std::uint64_t, std::string>> answered;
    std::atomic<bool> stop = false;
    StoreJournal::FoldMark last;
    {
        StoreJournal journal(file_);
        journal.Open(Bytes(kTag), key_);
        std::vector<std::jthread> changers;
        for (int c = 0; c < kChangers; ++c) {
            changers.emplace_back([&, c] {
                for (int i = 0; !stop; ++i) {
                    const std::string record = std::to_string(c) + ":" + std::to_string(i) + filler;
                    const std::uint64_t ticket = journal.Add(Bytes(record));
                    journal.WaitDurable(ticket);
                    const std::lock_guard lock(mutex);
                    answered.emplace_back(ticket, record);
                    answeredMore.notify_all();
                }
            });
        }
        const auto answeredMoreBy = [&](std::size_t more) {
            std::unique_lock lock(mutex);
            const std::size_t count = answered.size() + more;
            ASSERT_TRUE(answeredMore.wait_for(lock, std::chrono::minutes(2),
                                              [&] { return answered.size() >= count; }));
        };
        for (int fold = 0; fold < kFolds; ++fold) {
            const std::string tag = "fold " + std::to_string(fold);
            last = journal.FoldPoint();
            answeredMoreBy(400);
            journal.Continue(Bytes(tag), last);
            answeredMoreBy(400);
            journal.Folded(Bytes(tag), key_, last);
        }
        answeredMoreBy(100);
        stop = true;
    }
    std::vector<std::pair<std::uint64_t, std::string>> expected;
    for (const auto& [ticket, record] : answered) {
        if (ticket > last.ticket) {
            expected.emplace_back(ticket, record);
        }
    }
    std::ranges::sort(expected);
    std::vector<std::string> records;
    for (const auto& entry : expected) {
        records.push_back(entry.second);
    }
    StoreJournal journal(file_);
    const std::vector<std::string> texts =
        Texts(journal.Open(Bytes("fold " + std::to_string(kFolds - 1)), key_));
    // Every answered record is there, in the order of its ticket.
    EXPECT_EQ(texts, records);
}

TEST_F(Journal, ManyCommittersEachGetTheirRecordDurable) {
    constexpr int kThreads = 8;
    constexpr int kEach = 25;
    {
        StoreJournal journal(file_);
        journal.Open(Bytes(kTag), key_);
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&journal, t] {
                for (int i = 0; i < kEach; ++i) {
                    journal.Append(Bytes(std::to_string(t) + ":" + std::to_string(i)));
                }
            });
        }
    }
    std::vector<std::string> texts = Texts(Reopen(key_));
    ASSERT_EQ(texts.size(), static_cast<std::size_t>(kThreads * kEach));
    // Each committer's records in its order.
    for (int t = 0; t < kThreads; ++t) {
        int next = 0;
        for (const std::string& text : texts) {
            if (text.starts_with(std::to_string(t) + ":")) {
                EXPECT_EQ(text, std::to_string(t) + ":" + std::to_string(next++));
            }
        }
        EXPECT_EQ(next, kEach);
    }
}

TEST_F(Journal, AFullDiskRefusesTheRecordAndEveryOneAfterItUntilReset) {
    StoreJournal journal(file_);
    journal.Open(Bytes(kTag), key_);
    journal.Append(Bytes("kept"));
    const std::uint64_t sizeBefore = journal.Size();

    SetSafeWriteFault(DiskFull);
    try {
        journal.Append(Bytes("refused"));
        ADD_FAILURE() << "an append on a full disk succeeded";
    } catch (const EOSError& e) {
        EXPECT_NE(e.Code(), 0u) << e.what();
    }
    SetSafeWriteFault(nullptr);
    EXPECT_TRUE(journal.Refuses());
    // The disk takes writes again, but what the refused record's change
    // built on is not on it: refused until the full file is written.
    EXPECT_THROW(journal.Append(Bytes("after the refusal")), EOSError);
    EXPECT_EQ(journal.Size(), sizeBefore);
    EXPECT_EQ(fs::file_size(file_), sizeBefore);
    EXPECT_EQ(Texts(Reopen(key_)), std::vector<std::string>{"kept"});

    journal.Reset(Bytes("the full file after the refusal"), key_);
    EXPECT_FALSE(journal.Refuses());
    journal.Append(Bytes("taken again"));
    StoreJournal again(file_);
    EXPECT_EQ(Texts(again.Open(Bytes("the full file after the refusal"), key_)),
              std::vector<std::string>{"taken again"});
}

// A start reads the journal and writes nothing, whatever state a kill or a
// restore left it in, so that a store is read from a disk that takes no
// writes. The first write readies the file (made, cut after a torn record,
// written anew from its second slot) and, refused by the disk, leaves it as
// the start found it; taken, it keeps every record the start read.
TEST_F(Journal, AStartWritesNothingAndTheFirstWriteReadiesTheJournal) {
    struct State {
        const char* name;
        // Leaves the journal as a start finds it; returns the tag it is read
        // with.
        std::function<std::string_view()> make;
        std::vector<std::string> records;
    };
    const std::vector<State> states = {
        {"missing", [] { return kTag; }, {}},
        {"whole",
         [this] {
             WriteThree();
             return kTag;
         },
         kRecords},
        {"torn",
         [this] {
             const std::vector<std::uint64_t> starts = WriteThree();
             std::vector<std::uint8_t> bytes = ReadAll(file_);
             bytes.resize(starts[2] + kFrameHead);
             WriteAll(file_, bytes);
             return kTag;
         },
         {kRecords[0], kRecords[1]}},
        {"continued from its second slot",
         [this] {
             StoreJournal journal(file_);
             journal.Open(Bytes(kTag), key_);
             journal.Append(Bytes(kRecords[0]));
             const StoreJournal::FoldMark mark = journal.FoldPoint();
             journal.Append(Bytes(kRecords[1]));
             journal.Continue(Bytes(kFolded), mark);
             return kFolded;
         },
         {kRecords[1]}},
    };
    struct FirstWrite {
        const char* name;
        std::function<void(StoreJournal&)> write;
        // An append of "the change"; else the naming of the next full file,
        // which holds every record so far.
        bool appends;
    };
    const std::vector<FirstWrite> writes = {
        {"an append", [](StoreJournal& journal) { journal.Append(Bytes("the change")); }, true},
        {"a fold's naming of its file",
         [](StoreJournal& journal) { journal.Continue(Bytes(kNext), journal.FoldPoint()); }, false},
        {"a whole write's naming of its file",
         [this](StoreJournal& journal) { journal.Replacing(Bytes(kNext), key_); }, false},
    };
    const auto onDisk = [this] {
        return fs::exists(file_) ? ReadAll(file_) : std::vector<std::uint8_t>{};
    };
    for (const State& state : states) {
        for (const FirstWrite& first : writes) {
            SCOPED_TRACE(std::string(state.name) + ", " + first.name);
            fs::remove(file_);
            const std::string_view tag = state.make();
            const std::vector<std::uint8_t> before = onDisk();
            {
                StoreJournal journal(file_);
                EXPECT_EQ(Texts(journal.Open(Bytes(tag), key_)), state.records);
                EXPECT_EQ(onDisk(), before);
                SetSafeWriteFault(DiskFull);
                EXPECT_THROW(first.write(journal), EOSError);
                SetSafeWriteFault(nullptr);
                EXPECT_EQ(onDisk(), before);
                EXPECT_EQ(fs::exists(file_), !before.empty());
            }
            {
                StoreJournal journal(file_);
                EXPECT_EQ(Texts(journal.Open(Bytes(tag), key_)), state.records);
                first.write(journal);
            }
            std::vector<std::string> held = state.records;
            if (first.appends) {
                held.emplace_back("the change");
            } else {
                // A kill after the new file took the old one's place.
                EXPECT_TRUE(StoreJournal(file_).Open(Bytes(kNext), key_).records.empty());
            }
            // A kill before it, or after the append.
            EXPECT_EQ(Texts(StoreJournal(file_).Open(Bytes(tag), key_)), held);
        }
    }
}

}  // namespace
}  // namespace cv::store_journal_test
