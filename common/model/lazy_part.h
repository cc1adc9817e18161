#pragma once
// A part of an object that is made on first use and kept until the object
// goes. An object whose part few instances need stays small without it, so
// that long lists of such objects cost less to make, hold and free.
//
// Making the part is safe when two threads ask at once: both get the same
// part. What the part holds is guarded as the object's own fields would be.

#include <atomic>
#include <memory>
#include <utility>

namespace cv {

template <class T>
class TLazyPart {
  public:
    TLazyPart() = default;
    TLazyPart(const TLazyPart&) = delete;
    TLazyPart& operator=(const TLazyPart&) = delete;
    ~TLazyPart() { std::unique_ptr<T> owned(part_.load(std::memory_order_acquire)); }

    // The part, or null while no one has made it.
    T* Get() const noexcept { return part_.load(std::memory_order_acquire); }

    // The part, or a part of defaults while none is made: readers see the
    // values a new part would hold without making one.
    const T& GetOrDefaults() const noexcept {
        const T* const part = Get();
        return part != nullptr ? *part : Defaults();
    }
    static const T& Defaults() noexcept {
        static const T defaults{};
        return defaults;
    }

    // The part, made now when there is none yet.
    T& Make() {
        if (T* const part = Get()) {
            return *part;
        }
        auto made = std::make_unique<T>();
        T* expected = nullptr;
        if (part_.compare_exchange_strong(expected, made.get(), std::memory_order_acq_rel,
                                          std::memory_order_acquire)) {
            return *made.release();
        }
        return *expected;  // another thread made it first; ours is dropped
    }

    // Stores a value in the part; a default value into a part not made yet
    // is nothing to store.
    template <class M, class V>
    void Put(M T::*field, V&& value) {
        if (T* const part = Get()) {
            part->*field = std::forward<V>(value);
        } else if (!(Defaults().*field == value)) {
            Make().*field = std::forward<V>(value);
        }
    }

    // Drops the part, as if it had never been made. Unlike Make, not for a
    // part another thread may be using.
    void Reset() noexcept { std::unique_ptr<T> owned(part_.exchange(nullptr)); }

  private:
    std::atomic<T*> part_{nullptr};
};

}  // namespace cv
