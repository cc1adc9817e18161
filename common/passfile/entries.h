#pragma once
// An ordered collection of items: one level of a database's tree (the
// database's entries, recycle bin and templates, a group's sub-items) or the
// history of an entry. It owns its items; its owner group and database are
// references only.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/passfile/entry.h"
#include "platform/datetime.h"
#include "platform/owned_collection.h"

namespace cv {

class TPassFile;

class TInfo2Items {
  public:
    using Items = TOwnedCollection<TInfo2Items, TInfo2Item>;

    // owner: the group whose sub-items these are, or none.
    explicit TInfo2Items(TInfo2Item* owner = nullptr, TPassFile* database = nullptr) noexcept
        : owner_(owner), database_(database) {}
    TInfo2Items(const TInfo2Items&) = delete;
    TInfo2Items& operator=(const TInfo2Items&) = delete;
    ~TInfo2Items();

    TInfo2Item* GetOwner() const noexcept { return owner_; }
    // The item that holds the collection: the group of its sub-items, or the
    // entry of its history; none for a database's collections.
    TInfo2Item* Holder() const noexcept { return holder_; }
    // Whether the collection lies in the item's tree (sub-items or history).
    bool IsWithin(const TInfo2Item& item) const noexcept;
    TPassFile* Database() const noexcept { return database_; }
    // The collection, its items and everything below them take the database.
    void SetDatabase(TPassFile* database) noexcept;
    bool IsTrash() const noexcept { return trash_; }
    bool IsTemplates() const noexcept { return templates_; }
    void SetTrash(bool trash) noexcept { trash_ = trash; }
    void SetTemplates(bool templates) noexcept { templates_ = templates; }

    std::size_t Count() const noexcept { return items_.Count(); }
    TInfo2Item& operator[](std::size_t index) { return items_[index]; }
    const TInfo2Item& operator[](std::size_t index) const { return items_[index]; }
    TInfo2Item& GetItems(std::size_t index) { return items_[index]; }
    // Copies the item into the one at index.
    void SetItems(std::size_t index, const TInfo2Item& item) { item.AssignTo(items_[index]); }
    Items::iterator begin() noexcept { return items_.begin(); }
    Items::iterator end() noexcept { return items_.end(); }
    Items::const_iterator begin() const noexcept { return items_.begin(); }
    Items::const_iterator end() const noexcept { return items_.end(); }
    std::ptrdiff_t IndexOf(const TInfo2Item* item) const noexcept { return items_.IndexOf(item); }

    // A new item at the end with a new fingerprint and the second password
    // of the group (or else the database) it is made in. It is not entered
    // in the database's fingerprint index.
    TInfo2Item& Add();
    // The same for an item read from a file: it takes the fingerprint the
    // file gives, and only draws a new one when the file gives none.
    TInfo2Item& AddLoaded(std::string_view fingerPrint);
    // The same at the position (0 .. Count()).
    TInfo2Item& Insert(std::size_t position);
    // Takes a free item (one made alone or detached) at the end.
    TInfo2Item& Adopt(std::unique_ptr<TInfo2Item>&& item);
    // The same at the position (0 .. Count()).
    TInfo2Item& Adopt(std::size_t position, std::unique_ptr<TInfo2Item>&& item);
    // Deleting frees the item with everything below it.
    void Delete(std::size_t index) { items_.Delete(index); }
    void Remove(TInfo2Item* item) { items_.Remove(item); }
    void Clear() noexcept { items_.Clear(); }
    // Replaces the items by copies of the source's (fingerprints included).
    void Assign(const TInfo2Items& source);

    // The rights of this level: the owner group's, else the database's.
    bool CanInsert() const;
    bool CanModify() const;

    // This level only: the first item named so (ASCII letters in any case).
    TInfo2Item* Find(std::string_view name) noexcept;
    // This level only: the first item changed at that time, to the millisecond.
    TInfo2Item* FindByDate(TDateTime t) noexcept;
    // Depth first, a group's items right after the group; histories are
    // never searched. Fingerprints compare with ASCII letters in any case.
    TInfo2Item* FindByFinger(std::string_view fingerPrint, bool recursive) noexcept;

    // Counts the groups, entries and documents of the whole tree below.
    void UpdateItemsCount();
    std::int32_t GroupsCount() const noexcept { return groupsCount_; }
    std::int32_t ItemsCount() const noexcept { return itemsCount_; }
    std::int32_t DocumentsCount() const noexcept { return documentsCount_; }

    // The owner's name, or "TInfo2Items" without owner (writing then does nothing).
    std::string GetID() const;
    void SetID(std::string_view id);

  private:
    friend class TInfo2Item;
    TInfo2Item& Prepare(TInfo2Item& item, std::string_view fingerPrint = {});

    TInfo2Item* owner_;
    TInfo2Item* holder_ = owner_;
    TPassFile* database_;
    bool trash_ = false;
    bool templates_ = false;
    std::int32_t groupsCount_ = 0;
    std::int32_t itemsCount_ = 0;
    std::int32_t documentsCount_ = 0;
    Items items_{this};
};

}  // namespace cv
