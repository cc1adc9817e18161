/*
 * Keeps the transaction numbers of an entry in an owned list, with a separate pointer to the one
 * currently in use. The class info names the properties that are stored, and Value holds the
 * protected text throughout; only GetValue and SetValue go through the cipher. The active pointer
 * aims into the list, so deleting, clearing and selecting all keep it either null or on a member.
 */
#include "common/passfile/tanlist.h"

#include <charconv>
#include <cmath>

#include "common/passfile/textcipher.h"
#include "common/passfile/utils.h"
#include "platform/exceptions.h"
#include "platform/text.h"

namespace cv {

const TClassInfo& TTANItem::StaticClassInfo() {
    // The amount travels as a currency value: a number with four decimals.
    static const TClassInfo info =
        TClassBuilder<TTANItem>("TTANItem")
            .String("sNumber", &TTANItem::sNumber)
            .String("Value", &TTANItem::Value)
            .DateTime("Used", &TTANItem::Used)
            .Float(
                "Amount", [](const TTANItem& t) { return static_cast<double>(t.Amount) / 10000.0; },
                [](TTANItem& t, double v) { t.Amount = std::llround(v * 10000.0); })
            .TypeName("Currency")
            .String("Comment", &TTANItem::Comment)
            .String("CCode", &TTANItem::CCode)
            .Build();
    return info;
}

// DecryptText reports no failure, so an empty result means either an empty value or one that could
// not be deciphered.
std::string TTANItem::GetValue() const {
    return DecryptText(Value);
}

void TTANItem::SetValue(std::string_view text) {
    Value = EncryptText(text);
}

void TTANItem::AssignTo(TTANItem& dest) const {
    if (&dest == this) {
        return;
    }
    dest.sNumber = sNumber;
    dest.Value = Value;
    dest.Used = Used;
    dest.Amount = Amount;
    dest.Comment = Comment;
    dest.CCode = CCode;
}

TTANItem& TTANItems::Add() {
    // The number must be taken before the item joins the list. With "1", "2" and "3" present the
    // result is "4"; counted afterwards it would be "5".
    std::string number = GetLastNumber();
    TTANItem& tan = items_.Add();
    tan.sNumber = std::move(number);
    return tan;
}

void TTANItems::Delete(std::size_t index) {
    // Compared before the removal, while the item still exists, so that the pointer never outlives
    // it.
    if (active_ != nullptr && index < items_.Count() && &items_[index] == active_) {
        active_ = nullptr;
    }
    items_.Delete(index);
}

void TTANItems::Clear() noexcept {
    active_ = nullptr;
    items_.Clear();
}

void TTANItems::Assign(const TTANItems& source) {
    if (&source == this) {
        return;
    }
    Clear();
    for (const TTANItem& tan : source) {
        tan.AssignTo(items_.Add());
    }
}

TTANItem* TTANItems::Find(std::string_view number) noexcept {
    for (TTANItem& tan : items_) {
        if (SameText(tan.sNumber, number)) {
            return &tan;
        }
    }
    return nullptr;
}

bool TTANItems::IsUnique(std::string_view protectedValue) const noexcept {
    for (const TTANItem& tan : items_) {
        if (SameText(tan.Value, protectedValue)) {
            return false;
        }
    }
    return true;
}

// Starts from the count, so numbers that are not plain decimals still push the result up: "A", "B"
// gives "3", while "2", "+7" gives "8". Text with trailing characters or beyond 32 bits is passed
// over.
std::string TTANItems::GetLastNumber() const {
    auto n = static_cast<std::int64_t>(items_.Count());
    for (const TTANItem& tan : items_) {
        std::string_view text = TrimText(tan.sNumber);
        std::int32_t value = 0;
        if (!text.empty() && text.front() == '+') {
            text.remove_prefix(1);
        }
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (ec == std::errc() && end == text.data() + text.size() && value > n) {
            n = value;
        }
    }
    return std::to_string(n + 1);
}

TTANItem* TTANItems::GetFirstTAN() noexcept {
    for (TTANItem& tan : items_) {
        if (tan.Used < 1.0) {
            return &tan;
        }
    }
    return nullptr;
}

TTANItem* TTANItems::GetActiveTAN() noexcept {
    if (active_ != nullptr && active_->Used <= 1.0) {
        return active_;
    }
    return GetFirstTAN();
}

void TTANItems::SetActiveTAN(TTANItem* tan) {
    // GetActiveTAN dereferences this pointer later, so a foreign item is refused here.
    if (tan != nullptr && items_.IndexOf(tan) < 0) {
        throw Exception("The TAN does not belong to this list.");
    }
    active_ = tan;
}

}  // namespace cv
