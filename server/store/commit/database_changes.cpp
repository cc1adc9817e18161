#include "server/store/commit/database_changes.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_set>
#include <utility>

#include "common/passfile/entries.h"
#include "common/passfile/entry.h"
#include "common/passfile/passfile.h"
#include "common/passfile/passfile_body.h"
#include "common/passfile/passfile_file.h"
#include "platform/exceptions.h"
#include "platform/stream.h"
#include "platform/text.h"

namespace cv {

// ---- DatabaseChanges ---------------------------------------------------------

void DatabaseChanges::Touch(std::string_view fingerPrint) {
    if (fingerPrint.empty()) {
        return;
    }
    if (seen_.insert(UpperCaseAscii(fingerPrint)).second) {
        fingerPrints_.emplace_back(fingerPrint);
    }
}

void DatabaseChanges::TouchTree(const TInfo2Item& item) {
    Touch(item.FingerPrint);
    for (const TInfo2Item& child : item.SubItems()) {
        TouchTree(child);
    }
}

void DatabaseChanges::Merge(const DatabaseChanges& other) {
    all_ = all_ || other.all_;
    for (const std::string& fingerPrint : other.fingerPrints_) {
        Touch(fingerPrint);
    }
}

namespace {

// The record's layout (numbers little-endian):
//   "CVDR" 1                                    magic and version
//   u32 n, n x (u16 length, fingerprint)        removed
//   u32 m, m x place                            placed, in the order applied
//   the file's body ("<encrypted>...")          the placed items, in order,
//                                               each in the tree it goes to
// place: u16 length, fingerprint; u8 tree; u16 length, parent's fingerprint
// (none at the top); u32 position; u16 depth.
constexpr std::string_view kMagic = "CVDR";
constexpr std::uint8_t kVersion = 1;
constexpr std::size_t kMaxFingerPrint = 1024;

enum class Tree : std::uint8_t { Passwords = 0, Trash = 1, Templates = 2 };

struct Place {
    std::string fingerPrint;
    Tree tree = Tree::Passwords;
    std::string parent;
    std::uint32_t position = 0;
    std::uint16_t depth = 0;
};

TInfo2Items& TreeOf(TPassFile& db, Tree tree) {
    switch (tree) {
        case Tree::Trash:
            return db.TrashCan();
        case Tree::Templates:
            return db.InfoTemplates();
        case Tree::Passwords:
            break;
    }
    return db.Passwords();
}

class Writer {
  public:
    explicit Writer(SecureBytes& out) : out_(out) {}
    void Bytes(std::string_view bytes) { out_.insert(out_.end(), bytes.begin(), bytes.end()); }
    void U8(std::uint8_t value) { out_.push_back(value); }
    void U16(std::uint16_t value) {
        U8(static_cast<std::uint8_t>(value));
        U8(static_cast<std::uint8_t>(value >> 8));
    }
    void U32(std::uint32_t value) {
        U16(static_cast<std::uint16_t>(value));
        U16(static_cast<std::uint16_t>(value >> 16));
    }
    void Text(std::string_view text) {
        if (text.size() > kMaxFingerPrint) {
            throw Exception("A fingerprint is too long to be recorded.");
        }
        U16(static_cast<std::uint16_t>(text.size()));
        Bytes(text);
    }

  private:
    SecureBytes& out_;
};

class Reader {
  public:
    explicit Reader(std::span<const std::uint8_t> in) : in_(in) {}
    std::span<const std::uint8_t> Take(std::size_t size) {
        if (size > in_.size() - at_) {
            throw EInvalidFileFormat("A journal record of a database is cut short.");
        }
        const auto part = in_.subspan(at_, size);
        at_ += size;
        return part;
    }
    std::uint8_t U8() { return Take(1)[0]; }
    std::uint16_t U16() {
        const auto b = Take(2);
        return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
    }
    std::uint32_t U32() {
        const std::uint32_t low = U16();
        return low | (static_cast<std::uint32_t>(U16()) << 16);
    }
    std::string Text() {
        const std::size_t size = U16();
        if (size > kMaxFingerPrint) {
            throw EInvalidFileFormat("A journal record of a database names no entry.");
        }
        const auto bytes = Take(size);
        return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
    }
    // A count of things each at least minSize long: never more than the
    // rest of the record could hold.
    std::uint32_t Count(std::size_t minSize) {
        const std::uint32_t count = U32();
        if (count > (in_.size() - at_) / minSize) {
            throw EInvalidFileFormat("A journal record of a database is cut short.");
        }
        return count;
    }
    std::span<const std::uint8_t> Rest() { return Take(in_.size() - at_); }

  private:
    std::span<const std::uint8_t> in_;
    std::size_t at_ = 0;
};

// The tree the item lies in and its depth (0 at the top).
std::pair<Tree, std::uint16_t> Locate(const TPassFile& db, const TInfo2Item& item) {
    std::uint16_t depth = 0;
    const TInfo2Item* top = &item;
    while (top->ParentItem() != nullptr) {
        top = top->ParentItem();
        ++depth;
    }
    const TInfo2Items* home = top->Collection();
    if (home == &db.TrashCan()) {
        return {Tree::Trash, depth};
    }
    if (home == &db.InfoTemplates()) {
        return {Tree::Templates, depth};
    }
    return {Tree::Passwords, depth};
}

// The item's own values, without what lies below it; its custom fields are
// its own even for a link, whose reader answers its master's.
void CopyOwnValues(const TInfo2Item& from, TInfo2Item& to) {
    from.CopyPropsTo(to);
    to.Fields().Assign(from.Fields());
    to.AssignAttachments(from);
    to.AssignHistory(from);
    to.FingerPrint = from.FingerPrint;
}

void IndexTree(TPassFile& db, TInfo2Item& item) {
    db.AddToIndex(item);
    for (TInfo2Item& child : item.SubItems()) {
        IndexTree(db, child);
    }
}

// The item's level: 1 at the top of a tree.
int LevelOf(const TInfo2Item& item) noexcept {
    int level = 1;
    for (const TInfo2Item* p = item.ParentItem(); p != nullptr; p = p->ParentItem()) {
        ++level;
    }
    return level;
}

// Whether the item at the level given, and what lies below it when asked,
// is nested no deeper than a database file holds: folders to the deepest
// level, entries one below, as its writer counts them. Entries' levels count
// too, so that no shape hides a depth.
bool FitsDepth(const TInfo2Item& item, int level, bool below) {
    if (level > kMaxGroupDepth + (item.IsGroup ? 0 : 1)) {
        return false;
    }
    return !below || std::all_of(item.SubItems().begin(), item.SubItems().end(),
                                 [level](const TInfo2Item& child) {
                                     return FitsDepth(child, level + 1, true);
                                 });
}

// A record MakeChangeRecord made names each item once, as removed or as
// placed, and places none in itself or in a folder it removes: one that
// does is damage, refused before anything of it is applied (an item both
// taken out to move and freed would be freed twice). Fingerprints are found
// regardless of case, and compared so.
void CheckNames(const std::vector<std::string>& removed, const std::vector<Place>& placed) {
    std::unordered_set<std::string> names;
    const auto once = [&names](std::string_view fingerPrint) {
        if (!names.insert(UpperCaseAscii(fingerPrint)).second) {
            throw EInvalidFileFormat("A journal record of a database names an entry twice.");
        }
    };
    for (const std::string& fingerPrint : removed) {
        once(fingerPrint);
    }
    const std::unordered_set<std::string> removedNames = names;
    for (const Place& place : placed) {
        once(place.fingerPrint);
    }
    for (const Place& place : placed) {
        if (place.parent.empty()) {
            continue;
        }
        const std::string parent = UpperCaseAscii(place.parent);
        if (removedNames.contains(parent) || parent == UpperCaseAscii(place.fingerPrint)) {
            throw EInvalidFileFormat(
                "A journal record of a database places an entry in a folder it lacks.");
        }
    }
}

bool IsBelowAny(const TInfo2Item& item,
                const std::unordered_set<const TInfo2Item*>& removed) noexcept {
    for (const TInfo2Item* p = item.ParentItem(); p != nullptr; p = p->ParentItem()) {
        if (removed.contains(p)) {
            return true;
        }
    }
    return false;
}

}  // namespace

SecureBytes MakeChangeRecord(TPassFile& database, const DatabaseChanges& changes) {
    std::vector<std::string> removed;
    std::vector<std::pair<Place, const TInfo2Item*>> placed;
    for (const std::string& fingerPrint : changes.FingerPrints()) {
        const TInfo2Item* item = database.FindItem(fingerPrint);
        if (item == nullptr || item->Collection() == nullptr) {
            removed.push_back(fingerPrint);
            continue;
        }
        const auto [tree, depth] = Locate(database, *item);
        const TInfo2Item* parent = item->ParentItem();
        placed.push_back({{item->FingerPrint, tree, parent != nullptr ? parent->FingerPrint : "",
                           static_cast<std::uint32_t>(item->Collection()->IndexOf(item)), depth},
                          item});
    }
    // Parents before their children, and each level from its first position
    // on: each item then goes where it is, among items already in place.
    std::stable_sort(placed.begin(), placed.end(), [](const auto& a, const auto& b) {
        return std::pair(a.first.depth, a.first.position) <
               std::pair(b.first.depth, b.first.position);
    });

    TPassFile items;
    for (const auto& [place, item] : placed) {
        CopyOwnValues(*item, TreeOf(items, place.tree).Add());
    }
    MemoryStream body;
    body.WriteText("<encrypted>");
    WritePassFileBody(items, body, true);
    body.WriteText("</encrypted>");

    SecureBytes record;
    record.reserve(64 + static_cast<std::size_t>(body.Size()) + 64 * placed.size());
    Writer out(record);
    out.Bytes(kMagic);
    out.U8(kVersion);
    out.U32(static_cast<std::uint32_t>(removed.size()));
    for (const std::string& fingerPrint : removed) {
        out.Text(fingerPrint);
    }
    out.U32(static_cast<std::uint32_t>(placed.size()));
    for (const auto& [place, item] : placed) {
        out.Text(place.fingerPrint);
        out.U8(static_cast<std::uint8_t>(place.tree));
        out.Text(place.parent);
        out.U32(place.position);
        out.U16(place.depth);
    }
    const auto bytes = body.Bytes();
    record.insert(record.end(), bytes.begin(), bytes.end());
    return record;
}

void ApplyChangeRecord(TPassFile& database, std::span<const std::uint8_t> record) {
    Reader in(record);
    const auto magic = in.Take(kMagic.size());
    if (std::memcmp(magic.data(), kMagic.data(), kMagic.size()) != 0 || in.U8() != kVersion) {
        throw EInvalidFileFormat("A journal record of a database is not one.");
    }
    std::vector<std::string> removed(in.Count(2));
    for (std::string& fingerPrint : removed) {
        fingerPrint = in.Text();
    }
    std::vector<Place> placed(in.Count(11));
    for (Place& place : placed) {
        place.fingerPrint = in.Text();
        const std::uint8_t tree = in.U8();
        if (tree > static_cast<std::uint8_t>(Tree::Templates)) {
            throw EInvalidFileFormat("A journal record of a database names no tree.");
        }
        place.tree = static_cast<Tree>(tree);
        place.parent = in.Text();
        place.position = in.U32();
        place.depth = in.U16();
    }
    const auto bodyBytes = in.Rest();
    TPassFile items;
    ReadPassFileBody(
        items, SecureString(reinterpret_cast<const char*>(bodyBytes.data()), bodyBytes.size()));
    std::size_t next[3] = {0, 0, 0};
    std::vector<const TInfo2Item*> values;
    values.reserve(placed.size());
    for (const Place& place : placed) {
        const TInfo2Items& tree = TreeOf(items, place.tree);
        std::size_t& at = next[static_cast<std::size_t>(place.tree)];
        if (at >= tree.Count() || tree[at].FingerPrint != place.fingerPrint) {
            throw EInvalidFileFormat("A journal record of a database does not match its items.");
        }
        values.push_back(&tree[at++]);
    }

    CheckNames(removed, placed);

    // Every item that moves comes out first, with what lies below it, so
    // that the items that stay are in their order among themselves; then
    // what was removed goes; then each placed item goes to its position.
    // Each item is found once: two names that find one item are damage too.
    std::unordered_set<const TInfo2Item*> found;
    const auto foundOnce = [&found](TInfo2Item* item) {
        if (item != nullptr && !found.insert(item).second) {
            throw EInvalidFileFormat("A journal record of a database names an entry twice.");
        }
        return item;
    };
    std::vector<TInfo2Item*> existing(placed.size(), nullptr);
    std::vector<int> levels(placed.size(), 0);
    for (std::size_t i = 0; i < placed.size(); ++i) {
        existing[i] = foundOnce(database.FindItem(placed[i].fingerPrint));
        if (existing[i] != nullptr) {
            levels[i] = LevelOf(*existing[i]);
        }
    }
    std::unordered_set<const TInfo2Item*> gone;
    std::vector<TInfo2Item*> removals;
    for (const std::string& fingerPrint : removed) {
        if (TInfo2Item* item = foundOnce(database.FindItem(fingerPrint)); item != nullptr) {
            removals.push_back(item);
            gone.insert(item);
        }
    }
    std::vector<std::unique_ptr<TInfo2Item>> out(placed.size());
    for (std::size_t i = 0; i < placed.size(); ++i) {
        if (existing[i] != nullptr) {
            out[i] = existing[i]->Detach();
        }
    }
    // An item below another removed one goes with it; told apart before
    // anything is freed.
    std::erase_if(removals, [&](const TInfo2Item* item) { return IsBelowAny(*item, gone); });
    for (TInfo2Item* item : removals) {
        database.DeleteFromIndex(item);
        item->Collection()->Remove(item);
    }

    for (std::size_t i = 0; i < placed.size(); ++i) {
        const Place& place = placed[i];
        TInfo2Items* target = &TreeOf(database, place.tree);
        TInfo2Item* parent = nullptr;
        if (!place.parent.empty()) {
            parent = database.FindItem(place.parent);
            if (parent == nullptr || !parent->IsGroup || parent->Collection() == nullptr) {
                throw EInvalidFileFormat(
                    "A journal record of a database places an entry in a folder it lacks.");
            }
            target = &parent->SubItems();
        }
        std::unique_ptr<TInfo2Item> item =
            out[i] != nullptr ? std::move(out[i]) : std::make_unique<TInfo2Item>(&database);
        // Its own values decide whether it is a folder; what moves with it
        // is its own already, and fitted where it was unless it goes deeper.
        item->IsGroup = values[i]->IsGroup;
        const int level = parent != nullptr ? LevelOf(*parent) + 1 : 1;
        if (!FitsDepth(*item, level, level > levels[i])) {
            throw EInvalidFileFormat(
                "A journal record of a database nests folders deeper than a database holds.");
        }
        const std::size_t position = std::min<std::size_t>(place.position, target->Count());
        TInfo2Item& settled = target->Adopt(position, std::move(item));
        CopyOwnValues(*values[i], settled);
        IndexTree(database, settled);
    }
}

}  // namespace cv
