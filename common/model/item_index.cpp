#include "common/model/item_index.h"

#include <algorithm>
#include <functional>
#include <utility>

#include "common/model/crv_items.h"
#include "platform/text.h"

namespace cv {

namespace {

// A stale list this much longer than the objects is cut back to what is
// still stale: objects that come and go with no look-up between them would
// grow it without end.
constexpr std::size_t kStaleSlack = 1024;

void Unlisted(std::unordered_multimap<std::string, TCRVItem*>& listed, const std::string& key,
              const TCRVItem& item) noexcept {
    auto [it, end] = listed.equal_range(key);
    for (; it != end; ++it) {
        if (it->second == &item) {
            listed.erase(it);
            return;
        }
    }
}

}  // namespace

ItemIndex::ItemIndex(Names names) : names_(names) {}

ItemIndex::~ItemIndex() = default;

void ItemIndex::Entered(TCRVItem& item) {
    const std::lock_guard guard(lock_);
    auto [at, added] = files_.try_emplace(&item);
    Filed& filed = at->second;
    ++filed.places;
    if (added) {
        filed.item = &item;
        MarkStale(&item, filed, kId | kName);
    }
}

void ItemIndex::Left(const TCRVItem& item) noexcept {
    const std::lock_guard guard(lock_);
    const auto at = files_.find(&item);
    if (at == files_.end() || --at->second.places > 0) {
        return;
    }
    Unlist(item, at->second);
    // A stale list may still name it: entries no longer filed are passed over.
    files_.erase(at);
}

void ItemIndex::Changed(const TCRVItem& item, std::uint8_t keys) noexcept {
    const std::lock_guard guard(lock_);
    if (const auto at = files_.find(&item); at != files_.end()) {
        MarkStale(&item, at->second, keys);
    }
}

void ItemIndex::Clear() noexcept {
    const std::lock_guard guard(lock_);
    files_.clear();
    ids_.clear();
    textNames_.clear();
    readNames_.Clear();
    staleIds_ = {};
    staleNames_ = {};
}

std::vector<TCRVItem*> ItemIndex::WithId(std::string_view id) {
    const std::lock_guard guard(lock_);
    ListIds();
    std::vector<TCRVItem*> found;
    for (auto [it, end] = ids_.equal_range(UpperCaseAscii(id)); it != end; ++it) {
        found.push_back(it->second);
    }
    return found;
}

std::vector<TCRVItem*> ItemIndex::Named(std::string_view name) {
    const std::lock_guard guard(lock_);
    ListNames();
    std::vector<TCRVItem*> found;
    if (names_ == Names::Text) {
        for (auto [it, end] = textNames_.equal_range(UpperCaseAscii(name)); it != end; ++it) {
            found.push_back(it->second);
        }
        return found;
    }
    for (const ObjectNameIndex::Holder holder : readNames_.Find(name)) {
        if (const auto at = files_.find(static_cast<const TCRVItem*>(holder)); at != files_.end()) {
            found.push_back(at->second.item);
        }
    }
    return found;
}

void ItemIndex::MarkStale(const TCRVItem* item, Filed& filed, std::uint8_t keys) noexcept {
    if ((keys & kId) != 0 && !filed.idStale) {
        filed.idStale = true;
        Note(staleIds_, item, files_, &Filed::idStale);
    }
    if ((keys & kName) != 0 && !filed.nameStale) {
        filed.nameStale = true;
        Note(staleNames_, item, files_, &Filed::nameStale);
    }
}

void ItemIndex::Note(Stale& stale, const TCRVItem* item, const Files& files,
                     bool Filed::*flag) noexcept {
    if (stale.items.size() > 2 * files.size() + kStaleSlack) {
        std::erase_if(stale.items, [&](const TCRVItem* noted) {
            const auto at = files.find(noted);
            return at == files.end() || !(at->second.*flag);
        });
        // An object that left and came back is noted once for each coming.
        std::sort(stale.items.begin(), stale.items.end(), std::less<>());
        stale.items.erase(std::unique(stale.items.begin(), stale.items.end()), stale.items.end());
    }
    try {
        stale.items.push_back(item);
    } catch (...) {
        stale.unlisted = true;
    }
}

void ItemIndex::ListIds() {
    if (staleIds_.unlisted) {
        for (auto& [item, filed] : files_) {
            if (filed.idStale) {
                ListId(*filed.item, filed);
            }
        }
        staleIds_ = {};
        return;
    }
    for (const TCRVItem* noted : staleIds_.items) {
        if (const auto at = files_.find(noted); at != files_.end() && at->second.idStale) {
            ListId(*at->second.item, at->second);
        }
    }
    staleIds_.items.clear();
}

void ItemIndex::ListNames() {
    if (staleNames_.unlisted) {
        for (auto& [item, filed] : files_) {
            if (filed.nameStale) {
                ListName(*filed.item, filed);
            }
        }
        staleNames_ = {};
        return;
    }
    for (const TCRVItem* noted : staleNames_.items) {
        if (const auto at = files_.find(noted); at != files_.end() && at->second.nameStale) {
            ListName(*at->second.item, at->second);
        }
    }
    staleNames_.items.clear();
}

// Listed under the new key before the old one goes: a failure leaves the
// object listed as it was and still stale.
void ItemIndex::ListId(const TCRVItem& item, Filed& filed) {
    std::string key = UpperCaseAscii(item.ID());
    ids_.emplace(key, filed.item);
    if (filed.idListed) {
        Unlisted(ids_, filed.idKey, item);
    }
    filed.idKey = std::move(key);
    filed.idListed = true;
    filed.idStale = false;
}

void ItemIndex::ListName(const TCRVItem& item, Filed& filed) {
    if (names_ == Names::AsRead) {
        readNames_.Put(&item, item.Name());
    } else {
        std::string key = UpperCaseAscii(item.Name());
        textNames_.emplace(key, filed.item);
        if (filed.nameListed) {
            Unlisted(textNames_, filed.nameKey, item);
        }
        filed.nameKey = std::move(key);
    }
    filed.nameListed = true;
    filed.nameStale = false;
}

void ItemIndex::Unlist(const TCRVItem& item, Filed& filed) noexcept {
    if (filed.idListed) {
        Unlisted(ids_, filed.idKey, item);
    }
    if (filed.nameListed) {
        if (names_ == Names::AsRead) {
            readNames_.Drop(&item);
        } else {
            Unlisted(textNames_, filed.nameKey, item);
        }
    }
}

}  // namespace cv
