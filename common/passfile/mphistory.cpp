/*
 * Keeps digests of master passwords with the time each was recorded. The list runs from oldest to
 * newest: AddNew appends and trims at the front, and GetPassAge reads the last item. FindByHash
 * takes a digest as GetHash makes it, not a password.
 */
#include "common/passfile/mphistory.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "platform/exceptions.h"
#include "platform/secure.h"
#include "platform/text.h"

namespace cv {

const TClassInfo& TMPHistoryItem::StaticClassInfo() {
    static const TClassInfo info = TClassBuilder<TMPHistoryItem>("TMPHistoryItem")
                                       .String("Hash", &TMPHistoryItem::Hash)
                                       .DateTime("Created", &TMPHistoryItem::Created)
                                       .Build();
    return info;
}

void TMPHistoryItems::SetItem(std::size_t index, const TMPHistoryItem& item) {
    // Copies the two values alone, so whatever else the item carries stays as it is.
    TMPHistoryItem& dest = items_[index];
    dest.Hash = item.Hash;
    dest.Created = item.Created;
}

std::string TMPHistoryItems::GetHash(std::string_view password) {
    std::array<std::uint8_t, 20> digest{};
    unsigned int size = 0;
    if (EVP_Digest(password.data(), password.size(), digest.data(), &size, EVP_sha1(), nullptr) !=
            1 ||
        size != digest.size()) {
        throw Exception("SHA-1 failed.");
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * digest.size());
    for (const std::uint8_t b : digest) {
        hex += kHex[b >> 4];
        hex += kHex[b & 0x0F];
    }
    SecureZero(digest.data(), digest.size());
    return hex;
}

TMPHistoryItem* TMPHistoryItems::AddNew(std::string_view password, int most) {
    if (password.empty()) {
        return nullptr;
    }
    TMPHistoryItem& item = items_.Add();
    item.Hash = GetHash(password);
    item.Created = Now();
    // At least 1, so the new item is not deleted. With most = 3 and five items present, the sixth
    // causes the three oldest to go.
    const auto keep = static_cast<std::size_t>(std::max(most, 1));
    while (items_.Count() > keep) {
        items_.Delete(0);
    }
    return &item;
}

TMPHistoryItem* TMPHistoryItems::FindByHash(std::string_view hash) noexcept {
    // Searches from the oldest, so a password recorded twice gives its earlier entry.
    for (TMPHistoryItem& item : items_) {
        if (SameText(item.Hash, hash)) {
            return &item;
        }
    }
    return nullptr;
}

TDateTime TMPHistoryItems::GetPassAge() const noexcept {
    // A point in time, not a duration. The test for empty also keeps Count() - 1 from wrapping.
    return items_.Empty() ? 0 : items_[items_.Count() - 1].Created;
}

}  // namespace cv
