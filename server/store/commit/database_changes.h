#pragma once
// What a request changed in a loaded database, written as one record of the
// database's journal, and the record applied to the database again at open.
//
// A request names the items it added, changed, moved or removed by their
// fingerprints (DatabaseChanges). The record is made under the database's
// lock once the request is done: each named item still in the database goes
// in with its place (tree, parent, position) and its own values in the form
// the database file holds them (the file's body with the item, without what
// lies below it); each named item no longer there goes in as removed. What
// lies below an item moves and goes with it, so only the item is named.
// Changes beyond items (the database's own properties, a new key) are not
// recorded: they make the database's next write a full one.
//
// Records are applied in the order they were made, each to exactly the
// state its request saw, so a place always exists when it is applied; one
// that does not marks the journal as damaged.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/secure.h"

namespace cv {

class TInfo2Item;
class TPassFile;

class DatabaseChanges {
  public:
    // The item was added, changed, moved or removed.
    void Touch(std::string_view fingerPrint);
    // The item and everything below it were added.
    void TouchTree(const TInfo2Item& item);
    // Something beyond the items changed: only a full write holds it.
    void TouchAll() noexcept { all_ = true; }
    void Merge(const DatabaseChanges& other);

    bool All() const noexcept { return all_; }
    bool Empty() const noexcept { return !all_ && fingerPrints_.empty(); }
    const std::vector<std::string>& FingerPrints() const noexcept { return fingerPrints_; }

  private:
    std::vector<std::string> fingerPrints_;
    std::unordered_set<std::string> seen_;  // upper-cased
    bool all_ = false;
};

// The record of the named items as the database holds them now. The caller
// holds the database object's lock.
SecureBytes MakeChangeRecord(TPassFile& database, const DatabaseChanges& changes);

// Applies a record made by MakeChangeRecord. Raises EInvalidFileFormat for a
// record that does not read or does not fit the database (a place that is
// not there); the database may then be partly changed: discard it.
void ApplyChangeRecord(TPassFile& database, std::span<const std::uint8_t> record);

}  // namespace cv
