/*
 * Keeps up to three keys per object and makes them only when a look-up needs them. Entered and
 * Changed just mark keys stale and note the object; a look-up first has List renew the stale keys
 * of its own kind, then reads the table. files_ decides which objects are present, so a noted
 * pointer is looked up there before the object behind it is touched. The public methods take
 * lock_, and the private ones rely on it being held.
 */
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

// Several objects may share a key, so the entry is picked by address and the others under that key
// stay.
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

// The tenant's length leads, so that no other pair of texts has the key.
std::string DirectoryKey(std::string_view tenantId, std::string_view directoryId) {
    // Tenant "ab" with id "c" gives "2:ABC", while tenant "a" with id "bc" gives "1:ABC"; without
    // the length both would be "ABC".
    std::string key = std::to_string(tenantId.size());
    key += ':';
    key += tenantId;
    key += directoryId;
    return UpperCaseAscii(key);
}

}  // namespace

ItemIndex::ItemIndex(Names names) : names_(names) {}

ItemIndex::~ItemIndex() = default;

void ItemIndex::Entered(TCRVItem& item) {
    const std::lock_guard guard(lock_);
    // An object already filed keeps its record and its keys; a further place only raises the
    // count.
    auto [at, added] = files_.try_emplace(&item);
    Filed& filed = at->second;
    ++filed.places;
    if (added) {
        filed.item = &item;
        MarkStale(&item, filed, kId | kName | kDirectory);
    }
}

void ItemIndex::Left(const TCRVItem& item) noexcept {
    const std::lock_guard guard(lock_);
    const auto at = files_.find(&item);
    // An object entered twice goes from 2 places to 1 here and stays listed; the second call
    // reaches 0 and goes on. An object that is not filed is ignored.
    if (at == files_.end() || --at->second.places > 0) {
        return;
    }
    // This has to precede the erase, because the record holds the texts the object is listed
    // under.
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
    // The place counts go too, so a later Left for an object entered before this finds nothing and
    // returns.
    files_.clear();
    tables_ = {};
    readNames_.Clear();
}

std::vector<TCRVItem*> ItemIndex::WithId(std::string_view id) {
    const std::lock_guard guard(lock_);
    List(kIdKind);
    return Found(kIdKind, UpperCaseAscii(id));
}

std::vector<TCRVItem*> ItemIndex::Named(std::string_view name) {
    const std::lock_guard guard(lock_);
    List(kNameKind);
    if (names_ == Names::Text) {
        return Found(kNameKind, UpperCaseAscii(name));
    }
    std::vector<TCRVItem*> found;
    for (const ObjectNameIndex::Holder holder : readNames_.Find(name)) {
        // The holder serves only as a key into files_, whose record supplies the non-const pointer
        // that Entered stored.
        if (const auto at = files_.find(static_cast<const TCRVItem*>(holder)); at != files_.end()) {
            found.push_back(at->second.item);
        }
    }
    return found;
}

std::vector<TCRVItem*> ItemIndex::LookAlikes(std::string_view name) {
    // names_ is const, so it can be read before the lock is taken.
    if (names_ != Names::AsRead) {
        return {};
    }
    const std::lock_guard guard(lock_);
    List(kNameKind);
    std::vector<TCRVItem*> found;
    for (const ObjectNameIndex::Holder holder : readNames_.FindLookAlikes(name)) {
        if (const auto at = files_.find(static_cast<const TCRVItem*>(holder)); at != files_.end()) {
            found.push_back(at->second.item);
        }
    }
    return found;
}

std::vector<TCRVItem*> ItemIndex::WithDirectoryId(std::string_view tenantId,
                                                  std::string_view directoryId) {
    // Objects without a directory id are not listed under this kind, so the answer is known
    // without renewing any key.
    if (directoryId.empty()) {
        return {};
    }
    const std::lock_guard guard(lock_);
    List(kDirectoryKind);
    return Found(kDirectoryKind, DirectoryKey(tenantId, directoryId));
}

// The key must be folded just as ListKey folds it, and List must have run for the kind, or changed
// objects are missed.
std::vector<TCRVItem*> ItemIndex::Found(Kind kind, const std::string& key) const {
    std::vector<TCRVItem*> found;
    for (auto [it, end] = tables_[kind].listed.equal_range(key); it != end; ++it) {
        found.push_back(it->second);
    }
    return found;
}

void ItemIndex::MarkStale(const TCRVItem* item, Filed& filed, std::uint8_t keys) noexcept {
    // Bit n of keys stands for kind n: kId | kDirectory is 5, which marks kinds 0 and 2. A key
    // that is already stale is not noted again, so repeated renames between two look-ups add one
    // entry.
    for (std::size_t kind = 0; kind < kKinds; ++kind) {
        Key& key = filed.keys[kind];
        if ((keys & (1U << kind)) != 0 && !key.stale) {
            key.stale = true;
            Note(tables_[kind].stale, item, files_, static_cast<Kind>(kind));
        }
    }
}

void ItemIndex::Note(Stale& stale, const TCRVItem* item, const Files& files, Kind kind) noexcept {
    // With 100 objects the list is cut back once it holds more than 2 * 100 + 1024 = 1224 entries.
    // What remains is at most one entry for each filed object.
    if (stale.items.size() > 2 * files.size() + kStaleSlack) {
        std::erase_if(stale.items, [&](const TCRVItem* noted) {
            const auto at = files.find(noted);
            return at == files.end() || !at->second.keys[kind].stale;
        });
        // An object that left and came back is noted once for each coming.
        std::sort(stale.items.begin(), stale.items.end(), std::less<>());
        stale.items.erase(std::unique(stale.items.begin(), stale.items.end()), stale.items.end());
    }
    // Callers are noexcept, so a failed allocation must not escape. The object's own stale flag is
    // already set, and this flag makes List search all records for it.
    try {
        stale.items.push_back(item);
    } catch (...) {
        stale.unlisted = true;
    }
}

void ItemIndex::List(Kind kind) {
    Stale& stale = tables_[kind].stale;
    if (stale.unlisted) {
        for (auto& [item, filed] : files_) {
            if (filed.keys[kind].stale) {
                ListKey(kind, *filed.item, filed);
            }
        }
        stale = {};
        return;
    }
    for (const TCRVItem* noted : stale.items) {
        // The noted pointer may belong to an object that has left, so it is only compared until
        // files_ confirms it. The stale test also skips a second entry for the same object, since
        // the first one cleared the flag.
        if (const auto at = files_.find(noted); at != files_.end() && at->second.keys[kind].stale) {
            ListKey(kind, *at->second.item, at->second);
        }
    }
    // Reached only when every key was made. If ListKey throws, the entries stay, and the next
    // look-up retries those still stale.
    stale.items.clear();
}

// Listed under the new key before the old one goes: a failure leaves the
// object listed as it was and still stale.
void ItemIndex::ListKey(Kind kind, const TCRVItem& item, Filed& filed) {
    Key& key = filed.keys[kind];
    if (kind == kNameKind && names_ == Names::AsRead) {
        // key.text stays empty under this rule; Unlist drops such names by object and not by text.
        readNames_.Put(&item, item.Name());
        key.listed = true;
        key.stale = false;
        return;
    }
    std::string text;
    bool listed = true;
    switch (kind) {
        case kIdKind:
            text = UpperCaseAscii(item.ID());
            break;
        case kNameKind:
            text = UpperCaseAscii(item.Name());
            break;
        default:
            // No directory id is no key: it would find every object not
            // synchronised from a directory.
            listed = !item.AzureId().empty();
            if (listed) {
                text = DirectoryKey(item.TenantId(), item.AzureId());
            }
            break;
    }
    Listed& table = tables_[kind].listed;
    if (listed) {
        table.emplace(text, filed.item);
    }
    // When the text is unchanged, as for "bob" renamed to "Bob", the table briefly holds the
    // object twice under "BOB", and removing one entry leaves the other. An object that lost its
    // directory id had nothing added above and just loses its old entry.
    if (key.listed) {
        Unlisted(table, key.text, item);
    }
    key.text = std::move(text);
    key.listed = listed;
    key.stale = false;
}

// Goes by the stored text and not the object's present values: a key that is stale is still listed
// under its former text.
void ItemIndex::Unlist(const TCRVItem& item, Filed& filed) noexcept {
    for (std::size_t kind = 0; kind < kKinds; ++kind) {
        const Key& key = filed.keys[kind];
        if (!key.listed) {
            continue;
        }
        if (kind == kNameKind && names_ == Names::AsRead) {
            readNames_.Drop(&item);
        } else {
            Unlisted(tables_[kind].listed, key.text, item);
        }
    }
}

}  // namespace cv
