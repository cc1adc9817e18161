#pragma once
// Transaction numbers (TANs) of banking entries. Their values are always held
// under the built-in value key, also in entries that have a second password.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/passfile/properties.h"
#include "platform/datetime.h"
#include "platform/owned_collection.h"

namespace cv {

class TTANItems;

class TTANItem : public TCollectionItem<TTANItems>, public TPersistent {
  public:
    TTANItem() = default;

    static const TClassInfo& StaticClassInfo();
    const TClassInfo& ClassInfo() const noexcept override { return StaticClassInfo(); }

    std::string sNumber;
    std::string Value;   // protected form
    TDateTime Used = 0;  // below 1.0: not used yet
    // Currency: a fixed-point number with four decimal places (12.5 is 125000).
    std::int64_t Amount = 0;
    std::string Comment;
    std::string CCode;

    std::string GetValue() const;
    void SetValue(std::string_view text);
    // Copies all six properties, the value in its protected form.
    void AssignTo(TTANItem& dest) const;
};

class TTANItems {
  public:
    using Items = TOwnedCollection<TTANItems, TTANItem>;

    TTANItems() = default;
    TTANItems(const TTANItems&) = delete;
    TTANItems& operator=(const TTANItems&) = delete;

    std::size_t Count() const noexcept { return items_.Count(); }
    TTANItem& operator[](std::size_t index) { return items_[index]; }
    const TTANItem& operator[](std::size_t index) const { return items_[index]; }
    TTANItem& GetItems(std::size_t index) { return items_[index]; }
    void SetItems(std::size_t index, const TTANItem& tan) { tan.AssignTo(items_[index]); }
    Items::iterator begin() noexcept { return items_.begin(); }
    Items::iterator end() noexcept { return items_.end(); }
    Items::const_iterator begin() const noexcept { return items_.begin(); }
    Items::const_iterator end() const noexcept { return items_.end(); }

    // A new TAN at the end, numbered by GetLastNumber.
    TTANItem& Add();
    void Delete(std::size_t index);
    void Clear() noexcept;
    void Assign(const TTANItems& source);

    // By number, ASCII letters in any case.
    TTANItem* Find(std::string_view number) noexcept;
    // False when a TAN's protected value equals the given protected text (ASCII
    // letters in any case). The same plain text always gives the same
    // protected text, so callers protect the TAN to check with EncryptText.
    bool IsUnique(std::string_view protectedValue) const noexcept;
    // One more than the larger of the count and the highest decimal number.
    std::string GetLastNumber() const;
    // The first TAN not used yet.
    TTANItem* GetFirstTAN() noexcept;
    // The active TAN while it is not used (Used up to 1.0), else GetFirstTAN.
    TTANItem* GetActiveTAN() noexcept;
    // Marks a TAN of this list as the active one (none clears it).
    void SetActiveTAN(TTANItem* tan);

  private:
    Items items_{this};
    TTANItem* active_ = nullptr;
};

}  // namespace cv
