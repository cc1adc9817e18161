// The records kept for a fold: a mark hands over every record up to it and
// none after, a failed fold's records come again with the next mark, and a
// drop through a ticket, a fold's or a snapshot's, keeps exactly those after.

#include "server/store/commit/fold_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace cv::fold_records_test {
namespace {

std::span<const std::uint8_t> Bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::vector<std::string> Texts(const FoldRecords::Marked& marked) {
    std::vector<std::string> texts;
    marked.ForEachRecord(
        [&texts](const SecureBytes& record) { texts.emplace_back(record.begin(), record.end()); });
    return texts;
}

class KeptRecords : public ::testing::Test {
  protected:
    KeptRecords() { journal_.Open(Bytes("the full file"), key_); }

    std::uint64_t Add(std::string_view text) { return records_.Add(journal_, Bytes(text)); }

    test::TempFolder folder_;
    TKey256 key_{};
    StoreJournal journal_{folder_.Path() / "store.journal"};
    FoldRecords records_;
};

TEST_F(KeptRecords, AMarkHandsOverWhatCameBeforeItAndADropKeepsWhatCameAfter) {
    records_.Opened(journal_, {SecureBytes{'o'}});
    Add("a");
    Add("b");
    const FoldRecords::Marked first = records_.Mark(journal_);
    Add("c");
    EXPECT_EQ(Texts(first), (std::vector<std::string>{"o", "a", "b"}));
    // The fold failed: the next mark hands its records over again.
    const FoldRecords::Marked second = records_.Mark(journal_);
    EXPECT_EQ(Texts(second), (std::vector<std::string>{"o", "a", "b", "c"}));
    Add("d");
    records_.DropThrough(second.mark.ticket);
    EXPECT_EQ(Texts(records_.Mark(journal_)), std::vector<std::string>{"d"});
    // What a mark handed over stays readable after the drop.
    EXPECT_EQ(Texts(first), (std::vector<std::string>{"o", "a", "b"}));
}

TEST_F(KeptRecords, ADropThroughASnapshotsTicketKeepsTheRecordsAfterIt) {
    // Through a ticket within the open run (a snapshot's, taken where no
    // mark closed a run) and within a closed one.
    Add("a");
    const std::uint64_t b = Add("b");
    Add("c");
    records_.DropThrough(b);
    EXPECT_EQ(Texts(records_.Mark(journal_)), std::vector<std::string>{"c"});
    const std::uint64_t d = Add("d");
    Add("e");
    records_.Mark(journal_);
    records_.DropThrough(d);
    EXPECT_EQ(Texts(records_.Mark(journal_)), std::vector<std::string>{"e"});
    records_.Clear();
    EXPECT_TRUE(Texts(records_.Mark(journal_)).empty());
}

}  // namespace
}  // namespace cv::fold_records_test
