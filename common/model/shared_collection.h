#pragma once
// An ordered collection whose items are shared: the collection holds each item
// by std::shared_ptr, and anyone who must keep an item past a change of the
// collection (a connection holding its account or database, a directory
// synchronisation holding its tenant) takes a shared_ptr to it. Removing an
// item from the collection then only drops the collection's share.
//
// The collection itself is not synchronised; the server guards each of its
// collections with the settings storage's lock.

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/exceptions.h"

namespace cv {

template <class T>
class TSharedCollection {
  protected:
    using Items = std::vector<std::shared_ptr<T>>;

  public:
    // Iterates the items in order as Ref (T&, const T&, or a reference to a
    // class derived from T that every item is).
    template <class Base, class Ref>
    class Iterator {
      public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = std::remove_cvref_t<Ref>;
        using difference_type = std::ptrdiff_t;
        using pointer = std::remove_reference_t<Ref>*;
        using reference = Ref;

        Iterator() = default;
        explicit Iterator(Base it) : it_(it) {}
        Ref operator*() const { return static_cast<Ref>(**it_); }
        pointer operator->() const { return &static_cast<Ref>(**it_); }
        Iterator& operator++() {
            ++it_;
            return *this;
        }
        Iterator operator++(int) { return Iterator(it_++); }
        friend bool operator==(const Iterator& a, const Iterator& b) { return a.it_ == b.it_; }

      private:
        Base it_{};
    };
    using iterator = Iterator<typename Items::const_iterator, T&>;
    using const_iterator = Iterator<typename Items::const_iterator, const T&>;

    TSharedCollection() = default;
    virtual ~TSharedCollection() = default;
    TSharedCollection(const TSharedCollection&) = delete;
    TSharedCollection& operator=(const TSharedCollection&) = delete;

    std::size_t Count() const noexcept { return items_.size(); }
    bool Empty() const noexcept { return items_.empty(); }

    // The item at index; the reference is valid while the item stays in the
    // collection. Take Item(index) to keep it longer.
    T& operator[](std::size_t index) { return *items_[Check(index, Count())]; }
    const T& operator[](std::size_t index) const { return *items_[Check(index, Count())]; }
    std::shared_ptr<T> Item(std::size_t index) const { return items_[Check(index, Count())]; }

    // A new item at the end.
    T& Add() { return Placed(items_.size(), NewItem()); }
    // Appends an item made elsewhere (it must not be null).
    T& Append(std::shared_ptr<T> item) {
        if (item == nullptr) {
            throw Exception("No item to add.");
        }
        return Placed(items_.size(), std::move(item));
    }
    // Puts an item made elsewhere (not null) in the place of the one at index.
    void Replace(std::size_t index, std::shared_ptr<T> item) {
        if (item == nullptr) {
            throw Exception("No item to put in place.");
        }
        std::shared_ptr<T>& place = items_[Check(index, Count())];
        ItemEntered(*item);
        ItemLeft(*place);
        Forget(place.get());
        Hint(item.get(), index);
        place = std::move(item);
    }
    // Puts an item made elsewhere (not null) at index, the items from there
    // on moving one place up; an index past the end appends it.
    void Insert(std::size_t index, std::shared_ptr<T> item) {
        if (item == nullptr) {
            throw Exception("No item to insert.");
        }
        Placed(index < items_.size() ? index : items_.size(), std::move(item));
    }
    // Drops the collection's share of the item at index.
    void Delete(std::size_t index) {
        ItemLeft(*items_[Check(index, Count())]);
        Forget(items_[index].get());
        items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
    }
    // Drops the item when it is in the collection; false when it is not.
    bool Remove(const T* item) {
        const std::ptrdiff_t index = IndexOf(item);
        if (index < 0) {
            return false;
        }
        Delete(static_cast<std::size_t>(index));
        return true;
    }
    void Clear() noexcept {
        LeaveAll();
        ForgetAll();
        items_.clear();
    }
    // Empties the collection and hands its items over in order, for a reader
    // that loads a new list into the items of the old one.
    std::vector<std::shared_ptr<T>> TakeItems() noexcept {
        LeaveAll();
        ForgetAll();
        return std::exchange(items_, {});
    }
    void Reserve(std::size_t count) { items_.reserve(count); }

    // The index of the item, or -1. A change of one object among many asks
    // for its place (to put it back there when the change is refused), so
    // the places are noted the first time one is asked for and kept as
    // hints: an item is looked for where it was, then outward from there,
    // as far as the inserts and deletes since then moved it.
    std::ptrdiff_t IndexOf(const T* item) const noexcept {
        const std::lock_guard lock(hintsLock_);
        try {
            if (hints_.empty() && !items_.empty()) {
                hints_.reserve(items_.size());
                for (std::size_t i = 0; i < items_.size(); ++i) {
                    hints_.emplace(items_[i].get(), i);
                }
            }
        } catch (...) {
            hints_.clear();
            return Scan(item);
        }
        const auto hint = hints_.find(item);
        if (hint == hints_.end()) {
            // Not noted: not here, or here twice and one of its places left.
            const std::ptrdiff_t found = Scan(item);
            if (found >= 0) {
                try {
                    hints_.emplace(item, static_cast<std::size_t>(found));
                } catch (...) {
                }
            }
            return found;
        }
        const std::size_t at = std::min(hint->second, items_.size());
        for (std::size_t distance = 0; distance <= items_.size(); ++distance) {
            if (at + distance < items_.size() && items_[at + distance].get() == item) {
                return static_cast<std::ptrdiff_t>(hint->second = at + distance);
            }
            if (distance != 0 && distance <= at && items_[at - distance].get() == item) {
                return static_cast<std::ptrdiff_t>(hint->second = at - distance);
            }
        }
        return -1;
    }

    iterator begin() noexcept { return iterator(items_.cbegin()); }
    iterator end() noexcept { return iterator(items_.cend()); }
    const_iterator begin() const noexcept { return const_iterator(items_.cbegin()); }
    const_iterator end() const noexcept { return const_iterator(items_.cend()); }

  protected:
    // The item Add appends; a collection of a class hierarchy makes its class.
    virtual std::shared_ptr<T> NewItem() const { return std::make_shared<T>(); }
    const Items& SharedItems() const noexcept { return items_; }
    // Told of each place an item takes in the collection and of each it
    // leaves, for an index of the items kept beside them; an item in two
    // places is told of twice. What ItemEntered raises keeps the item out.
    virtual void ItemEntered(T& item) { static_cast<void>(item); }
    virtual void ItemLeft(T& item) noexcept { static_cast<void>(item); }

  private:
    T& Placed(std::size_t at, std::shared_ptr<T> item) {
        const auto place = items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(at), item);
        try {
            ItemEntered(*item);
        } catch (...) {
            items_.erase(place);
            throw;
        }
        Hint(item.get(), at);
        return *item;
    }
    // The hints, once IndexOf made them, follow every item that enters or
    // leaves; one that cannot be noted drops them all, to be made again.
    void Hint(const T* item, std::size_t at) noexcept {
        const std::lock_guard lock(hintsLock_);
        if (!hints_.empty()) {
            try {
                hints_.insert_or_assign(item, at);
            } catch (...) {
                hints_.clear();
            }
        }
    }
    void Forget(const T* item) noexcept {
        const std::lock_guard lock(hintsLock_);
        hints_.erase(item);
    }
    void ForgetAll() noexcept {
        const std::lock_guard lock(hintsLock_);
        hints_.clear();
    }
    std::ptrdiff_t Scan(const T* item) const noexcept {
        const auto found = std::find_if(items_.begin(), items_.end(),
                                        [item](const auto& each) { return each.get() == item; });
        return found == items_.end() ? -1 : found - items_.begin();
    }
    void LeaveAll() noexcept {
        for (const std::shared_ptr<T>& item : items_) {
            ItemLeft(*item);
        }
    }

    static std::size_t Check(std::size_t index, std::size_t limit) {
        if (index >= limit) {
            throw Exception("List index out of bounds (" + std::to_string(index) + ")");
        }
        return index;
    }

    Items items_;
    mutable std::mutex hintsLock_;
    // Where each item was last seen; empty until a place is asked for.
    mutable std::unordered_map<const T*, std::size_t> hints_;
};

}  // namespace cv
