#pragma once
// The history of a database's former master passwords, as SHA-1 digests, so
// that client policies can refuse a reused password and measure its age.
// Unsalted SHA-1 is weak, but every client of the format writes and compares
// this form.

#include <cstddef>
#include <string>
#include <string_view>

#include "common/passfile/properties.h"
#include "platform/datetime.h"
#include "platform/owned_collection.h"

namespace cv {

class TMPHistoryItems;

class TMPHistoryItem : public TCollectionItem<TMPHistoryItems>, public TPersistent {
  public:
    TMPHistoryItem() = default;

    static const TClassInfo& StaticClassInfo();
    const TClassInfo& ClassInfo() const noexcept override { return StaticClassInfo(); }

    std::string Hash;  // 40 lower-case hexadecimal digits
    TDateTime Created = 0;
};

class TMPHistoryItems : public CollectionFacade<TMPHistoryItems, TMPHistoryItem> {
  public:
    TMPHistoryItems() : CollectionFacade(this) {}

    TMPHistoryItem& GetItem(std::size_t index) { return items_[index]; }
    void SetItem(std::size_t index, const TMPHistoryItem& item);

    // SHA-1 of the password's UTF-8 bytes as 40 lower-case hexadecimal digits.
    static std::string GetHash(std::string_view password);
    // Records the password now and keeps only the newest `most` items (at
    // least one). The empty password records nothing and gives none.
    TMPHistoryItem* AddNew(std::string_view password, int most);
    // The first item with that digest, hexadecimal digits in any case.
    TMPHistoryItem* FindByHash(std::string_view hash) noexcept;
    // When the newest password was recorded; 0 for an empty history.
    TDateTime GetPassAge() const noexcept;
};

}  // namespace cv
