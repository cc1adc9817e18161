#pragma once
// An ordered collection that owns its items. Every item knows the collection
// it belongs to, the collection's owner and its own index, so code holding an
// item can reach its context. Removing an item from the collection destroys
// it; an item is never kept alive by anything but its collection.
//
//   class TField : public TCollectionItem<TEntry> { ... };
//   TOwnedCollection<TEntry, TField> fields{&entry};
//   TField& f = fields.Add();        // f.Owner() == &entry, f.Index() == 0
//   fields.Remove(&f);               // destroys f
//
// A class that is such a collection with members of its own derives from
// CollectionFacade, which forwards the common members to the collection:
//
//   class TFields : public CollectionFacade<TFields, TField> {
//     public:
//       TFields() : CollectionFacade(this) {}
//       TField* Find(std::string_view name);   // what TFields adds
//   };

#include <algorithm>
#include <compare>
#include <cstddef>
#include <iterator>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/exceptions.h"

namespace cv {

template <class OwnerT>
class TCollectionBase;

// Base of every item: the back-pointers, kept up to date by the collection.
template <class OwnerT>
class TCollectionItem {
  public:
    TCollectionItem() = default;
    virtual ~TCollectionItem() = default;
    TCollectionItem(const TCollectionItem&) = delete;
    TCollectionItem& operator=(const TCollectionItem&) = delete;

    TCollectionBase<OwnerT>* Collection() const noexcept { return collection_; }
    // The collection's owner; null while the item is not in a collection or
    // the collection has no owner.
    OwnerT* Owner() const noexcept {
        return collection_ != nullptr ? collection_->Owner() : nullptr;
    }
    std::size_t Index() const noexcept { return index_; }

  private:
    template <class, class>
    friend class TOwnedCollection;
    TCollectionBase<OwnerT>* collection_ = nullptr;
    std::size_t index_ = 0;
};

// What an item sees of its collection, independent of the item type.
template <class OwnerT>
class TCollectionBase {
  public:
    explicit TCollectionBase(OwnerT* owner) noexcept : owner_(owner) {}
    virtual ~TCollectionBase() = default;
    TCollectionBase(const TCollectionBase&) = delete;
    TCollectionBase& operator=(const TCollectionBase&) = delete;

    OwnerT* Owner() const noexcept { return owner_; }
    virtual std::size_t Count() const noexcept = 0;

  private:
    OwnerT* owner_;
};

template <class OwnerT, class Item>
class TOwnedCollection final : public TCollectionBase<OwnerT> {
    static_assert(std::is_base_of_v<TCollectionItem<OwnerT>, Item>,
                  "items derive from TCollectionItem<OwnerT>");
    using Items = std::vector<std::unique_ptr<Item>>;

  public:
    // Iterates the items in order as Item& (or const Item&).
    template <class Base, class Ref>
    class Iterator {
      public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = Item;
        using difference_type = std::ptrdiff_t;
        using pointer = std::remove_reference_t<Ref>*;
        using reference = Ref;

        Iterator() = default;
        explicit Iterator(Base it) : it_(it) {}
        Ref operator*() const { return **it_; }
        pointer operator->() const { return it_->get(); }
        Iterator& operator++() {
            ++it_;
            return *this;
        }
        Iterator operator++(int) { return Iterator(it_++); }
        Iterator& operator--() {
            --it_;
            return *this;
        }
        Iterator operator--(int) { return Iterator(it_--); }
        Iterator& operator+=(difference_type n) {
            it_ += n;
            return *this;
        }
        Iterator& operator-=(difference_type n) {
            it_ -= n;
            return *this;
        }
        friend Iterator operator+(Iterator i, difference_type n) { return i += n; }
        friend Iterator operator+(difference_type n, Iterator i) { return i += n; }
        friend Iterator operator-(Iterator i, difference_type n) { return i -= n; }
        friend difference_type operator-(const Iterator& a, const Iterator& b) {
            return a.it_ - b.it_;
        }
        Ref operator[](difference_type n) const { return *it_[n]; }
        friend bool operator==(const Iterator& a, const Iterator& b) { return a.it_ == b.it_; }
        friend auto operator<=>(const Iterator& a, const Iterator& b) { return a.it_ <=> b.it_; }

      private:
        Base it_{};
    };
    using iterator = Iterator<typename Items::iterator, Item&>;
    using const_iterator = Iterator<typename Items::const_iterator, const Item&>;

    explicit TOwnedCollection(OwnerT* owner = nullptr) noexcept : TCollectionBase<OwnerT>(owner) {}
    ~TOwnedCollection() override { Clear(); }

    std::size_t Count() const noexcept override { return items_.size(); }
    bool Empty() const noexcept { return items_.empty(); }

    Item& operator[](std::size_t index) { return *items_[Check(index, Count())]; }
    const Item& operator[](std::size_t index) const { return *items_[Check(index, Count())]; }

    // Creates an item (of Item or a type derived from it) at the end.
    template <class T = Item, class... Args>
    T& Add(Args&&... args) {
        return Insert<T>(Count(), std::forward<Args>(args)...);
    }
    // Creates an item at index (0 .. Count()); the items from there move up.
    template <class T = Item, class... Args>
    T& Insert(std::size_t index, Args&&... args) {
        static_assert(std::is_base_of_v<Item, T>, "T derives from Item");
        Check(index, Count() + 1);
        auto item = std::make_unique<T>(std::forward<Args>(args)...);
        T& ref = *item;
        items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(index), std::move(item));
        ref.collection_ = this;
        Renumber(index);
        return ref;
    }

    // Takes the item at index out without destroying it; the caller owns it
    // from then on and may hand it to another collection with Adopt.
    std::unique_ptr<Item> Extract(std::size_t index) {
        Check(index, Count());
        std::unique_ptr<Item> item = std::move(items_[index]);
        items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
        item->collection_ = nullptr;
        Renumber(index);
        return item;
    }
    // Puts an item that belongs to no collection at index (0 .. Count()); when
    // that fails the caller keeps the item.
    Item& Adopt(std::size_t index, std::unique_ptr<Item>&& item) {
        Check(index, Count() + 1);
        if (item == nullptr || item->collection_ != nullptr) {
            throw Exception("The item belongs to another collection.");
        }
        Item& ref = *item;
        items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(index), std::move(item));
        ref.collection_ = this;
        Renumber(index);
        return ref;
    }

    // Destroys the item at index; the items behind it move down.
    void Delete(std::size_t index) {
        Check(index, Count());
        // Take it out first, so the item's destructor sees a consistent collection.
        std::unique_ptr<Item> item = std::move(items_[index]);
        items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
        item->collection_ = nullptr;
        Renumber(index);
        item.reset();
    }
    // Destroys the item, which must belong to this collection.
    void Remove(Item* item) {
        if (item == nullptr || item->collection_ != this) {
            throw Exception("The item does not belong to this collection.");
        }
        Delete(item->index_);
    }
    // Destroys every item, last first.
    void Clear() noexcept {
        while (!items_.empty()) {
            std::unique_ptr<Item> item = std::move(items_.back());
            items_.pop_back();
            item->collection_ = nullptr;
            item.reset();
        }
    }

    // The item's index, or -1 when it is not in this collection.
    std::ptrdiff_t IndexOf(const Item* item) const noexcept {
        return item != nullptr && item->collection_ == this
                   ? static_cast<std::ptrdiff_t>(item->index_)
                   : -1;
    }
    // Moves the item at from to index to; the items in between shift by one.
    void Move(std::size_t from, std::size_t to) {
        Check(from, Count());
        Check(to, Count());
        if (from == to) {
            return;
        }
        std::unique_ptr<Item> item = std::move(items_[from]);
        items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(from));
        items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(to), std::move(item));
        Renumber(std::min(from, to));
    }

    iterator begin() noexcept { return iterator(items_.begin()); }
    iterator end() noexcept { return iterator(items_.end()); }
    const_iterator begin() const noexcept { return const_iterator(items_.begin()); }
    const_iterator end() const noexcept { return const_iterator(items_.end()); }

  private:
    static std::size_t Check(std::size_t index, std::size_t limit) {
        if (index >= limit) {
            throw Exception("List index out of bounds (" + std::to_string(index) + ")");
        }
        return index;
    }
    void Renumber(std::size_t from) noexcept {
        for (std::size_t i = from; i < items_.size(); ++i) {
            items_[i]->index_ = i;
        }
    }

    Items items_;
};

// The members every collection class shares, forwarded to the owned
// collection items_ that the derived class also uses for its own members.
// The owner is usually the derived object itself, passed by its constructor.
template <class OwnerT, class Item>
class CollectionFacade {
  public:
    using Items = TOwnedCollection<OwnerT, Item>;

    CollectionFacade(const CollectionFacade&) = delete;
    CollectionFacade& operator=(const CollectionFacade&) = delete;

    std::size_t Count() const noexcept { return items_.Count(); }
    bool Empty() const noexcept { return items_.Empty(); }
    Item& operator[](std::size_t index) { return items_[index]; }
    const Item& operator[](std::size_t index) const { return items_[index]; }
    Item& GetItems(std::size_t index) { return items_[index]; }
    Item& Add() { return items_.Add(); }
    void Delete(std::size_t index) { items_.Delete(index); }
    void Clear() noexcept { items_.Clear(); }

    typename Items::iterator begin() noexcept { return items_.begin(); }
    typename Items::iterator end() noexcept { return items_.end(); }
    typename Items::const_iterator begin() const noexcept { return items_.begin(); }
    typename Items::const_iterator end() const noexcept { return items_.end(); }

  protected:
    explicit CollectionFacade(OwnerT* owner) noexcept : items_(owner) {}
    ~CollectionFacade() = default;

    Items items_;
};

}  // namespace cv
