/*
 * Keeps one level of a tree of items and the rules for putting items into it. Items added,
 * inserted, adopted or copied in are given the collection's database; new ones also pass through
 * Prepare for fingerprint and Hash, adopted and copied ones do not. Rights are asked upward
 * through the owner, while the recursive search and the counts go downward through sub-items.
 */
#include "common/passfile/entries.h"

#include <cmath>

#include "common/passfile/passfile.h"
#include "common/passfile/utils.h"
#include "platform/exceptions.h"
#include "platform/text.h"

namespace cv {

namespace {

constexpr double kOneMillisecond = 1.0 / 86400000.0;

// Adds to the counters, so the caller must zero them first. A document counts as an entry too: a
// group holding one document and one other entry gives 1 group, 2 entries and 1 document.
void CountTree(const TInfo2Items& items, std::int32_t& groups, std::int32_t& entries,
               std::int32_t& documents) {
    for (const TInfo2Item& item : items) {
        if (item.IsGroup) {
            ++groups;
            CountTree(item.SubItems(), groups, entries, documents);
        } else {
            ++entries;
            if (item.InfoClass() == icDocument) {
                ++documents;
            }
        }
    }
}

}  // namespace

TInfo2Items::~TInfo2Items() = default;

void TInfo2Items::SetDatabase(TPassFile* database) noexcept {
    database_ = database;
    for (TInfo2Item& item : items_) {
        item.TakeDatabase(database);
    }
}

TInfo2Item& TInfo2Items::Prepare(TInfo2Item& item, std::string_view fingerPrint) {
    item.FingerPrint = fingerPrint.empty() ? GenerateGUID() : std::string(fingerPrint);
    // The nearest source wins: the owner's Hash, else the database's; with neither, the item's
    // Hash is left as it was made.
    if (owner_ != nullptr) {
        item.Hash = owner_->Hash;
    } else if (database_ != nullptr) {
        item.Hash = database_->Hash;
    }
    return item;
}

TInfo2Item& TInfo2Items::Add() {
    return Prepare(items_.Add(database_));
}

TInfo2Item& TInfo2Items::AddLoaded(std::string_view fingerPrint) {
    return Prepare(items_.Add(database_), fingerPrint);
}

TInfo2Item& TInfo2Items::Insert(std::size_t position) {
    return Prepare(items_.Insert(position, database_));
}

TInfo2Item& TInfo2Items::Adopt(std::unique_ptr<TInfo2Item>&& item) {
    return Adopt(Count(), std::move(item));
}

TInfo2Item& TInfo2Items::Adopt(std::size_t position, std::unique_ptr<TInfo2Item>&& item) {
    if (item == nullptr || item->Collection() != nullptr) {
        throw Exception("The item belongs to another collection.");
    }
    if (IsWithin(*item)) {
        throw Exception("An item cannot move into its own tree.");
    }
    // Both checks come first, so a refused item stays with the caller's pointer. This call needs
    // item, which the move on the next line gives away.
    item->TakeDatabase(database_);
    return items_.Adopt(position, std::move(item));
}

// Climbs from this collection to its holder, then to the collection that holder lies in, until a
// level has no holder or the holder lies in none.
bool TInfo2Items::IsWithin(const TInfo2Item& item) const noexcept {
    for (const TInfo2Items* c = this; c != nullptr;) {
        const TInfo2Item* holder = c->Holder();
        if (holder == &item) {
            return true;
        }
        c = holder != nullptr ? holder->Collection() : nullptr;
    }
    return false;
}

void TInfo2Items::Assign(const TInfo2Items& source) {
    // Clear would otherwise destroy the items about to be copied.
    if (&source == this) {
        return;
    }
    Clear();
    for (const TInfo2Item& item : source) {
        item.AssignTo(items_.Add(database_));
    }
}

bool TInfo2Items::CanInsert() const {
    if (owner_ != nullptr) {
        return owner_->CanInsert();
    }
    // A collection with neither owner nor database allows insertion.
    return database_ != nullptr ? database_->CanInsert : true;
}

bool TInfo2Items::CanModify() const {
    if (owner_ != nullptr) {
        return owner_->CanModify();
    }
    return database_ != nullptr ? database_->CanModify : true;
}

TInfo2Item* TInfo2Items::Find(std::string_view name) noexcept {
    for (TInfo2Item& item : items_) {
        if (SameText(item.ID, name)) {
            return &item;
        }
    }
    return nullptr;
}

TInfo2Item* TInfo2Items::FindByDate(TDateTime t) noexcept {
    for (TInfo2Item& item : items_) {
        if (std::fabs(item.CDate() - t) < kOneMillisecond) {
            return &item;
        }
    }
    return nullptr;
}

TInfo2Item* TInfo2Items::FindByFinger(std::string_view fingerPrint, bool recursive) noexcept {
    for (TInfo2Item& item : items_) {
        if (SameText(item.FingerPrint, fingerPrint)) {
            return &item;
        }
        if (recursive && item.IsGroup && item.FSubItems != nullptr) {
            if (TInfo2Item* found = item.FSubItems->FindByFinger(fingerPrint, true)) {
                return found;
            }
        }
    }
    return nullptr;
}

// The counts are a snapshot: later changes to the tree show only after the next call.
void TInfo2Items::UpdateItemsCount() {
    groupsCount_ = 0;
    itemsCount_ = 0;
    documentsCount_ = 0;
    CountTree(*this, groupsCount_, itemsCount_, documentsCount_);
}

std::string TInfo2Items::GetID() const {
    return owner_ != nullptr ? owner_->ID : std::string("TInfo2Items");
}

void TInfo2Items::SetID(std::string_view id) {
    if (owner_ != nullptr) {
        owner_->ID = id;
    }
}

}  // namespace cv
