// Feeds arbitrary bytes to the reading of a database journal's record, as a
// start applies each over the database file the journal continues: here a
// small database of folders, entries, a recycle bin and a template
// (record_stores.h).
// What must hold: a record that is not one, or does not fit, is refused with
// the system's exception; one that is taken leaves a tree whose every item
// sits where its parent says and is found by its fingerprint, and a
// database that is written whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>

#include "common/passfile/passfile.h"
#include "platform/exceptions.h"
#include "platform/stream.h"
#include "record_stores.h"
#include "server/store/commit/database_changes.h"

namespace {

void Require(bool holds) {
    if (!holds) {
        std::abort();
    }
}

void CheckTree(cv::TPassFile& db, cv::TInfo2Items& items, const cv::TInfo2Item* parent) {
    for (cv::TInfo2Item& item : items) {
        Require(item.Collection() == &items && item.ParentItem() == parent);
        Require(item.Database() == &db && db.FindItem(item.FingerPrint) == &item);
        CheckTree(db, item.SubItems(), &item);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string file = cv::fuzz::SmallDatabaseFile();
    const std::unique_ptr<cv::TPassFile> db = cv::fuzz::LoadSmallDatabase(file);
    try {
        cv::ApplyChangeRecord(*db, std::span(data, size));
    } catch (const cv::Exception&) {
        return 0;
    }
    for (cv::TInfo2Items* tree : {&db->Passwords(), &db->TrashCan(), &db->InfoTemplates()}) {
        CheckTree(*db, *tree, nullptr);
    }
    cv::MemoryStream written;
    db->SaveToStream(written, false, cv::TKey256{});
    return 0;
}
