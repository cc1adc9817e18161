// The access state of a database: per-user rights merged from its
// permissions, the groups that stay visible, seals, and pruning a copy down
// to what one user may use.

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/passfile/passfile.h"
#include "platform/text.h"

namespace cv {

namespace {

struct NameValue {
    std::string_view name;
    std::string_view value;
};

// "name=value"; a line without "=" is all name.
NameValue SplitLine(std::string_view line) noexcept {
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
        return {line, {}};
    }
    return {line.substr(0, eq), line.substr(eq + 1)};
}

// A rights word in decimal; 0 for anything that is not a number. Words above
// 0x7FFFFFFF are written unsigned by some writers and signed by others: both
// give the same bits.
std::uint32_t ParseRights(std::string_view text) noexcept {
    while (!text.empty() && text.front() == ' ') {
        text.remove_prefix(1);
    }
    while (!text.empty() && text.back() == ' ') {
        text.remove_suffix(1);
    }
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) {
        return 0;
    }
    return static_cast<std::uint32_t>(value);
}

// Index of the first line with that name (ASCII letters in any case), or -1.
std::ptrdiff_t IndexOfName(const std::vector<std::string>& lines, std::string_view name) noexcept {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (SameText(SplitLine(lines[i]).name, name)) {
            return static_cast<std::ptrdiff_t>(i);
        }
    }
    return -1;
}

// Adds the lines of source to target: a new name as the whole line, a known
// one with the two values ORed.
void MergeLines(std::vector<std::string>& target, const std::vector<std::string>& source) {
    for (const std::string& line : source) {
        const NameValue nv = SplitLine(line);
        const std::ptrdiff_t at = IndexOfName(target, nv.name);
        if (at < 0) {
            target.push_back(line);
            continue;
        }
        std::string& old = target[static_cast<std::size_t>(at)];
        const NameValue known = SplitLine(old);
        const std::uint32_t merged = ParseRights(known.value) | ParseRights(nv.value);
        old = std::string(known.name) + "=" + std::to_string(merged);
    }
}

// The values of a name=value list by upper-cased name; the first line of a
// name wins, as a search from the top would find it.
std::unordered_map<std::string, std::uint32_t> RightsByName(const std::vector<std::string>& lines) {
    std::unordered_map<std::string, std::uint32_t> map;
    for (const std::string& line : lines) {
        const NameValue nv = SplitLine(line);
        map.try_emplace(UpperCaseAscii(nv.name), ParseRights(nv.value));
    }
    return map;
}

std::uint32_t Lookup(const std::unordered_map<std::string, std::uint32_t>& map,
                     const std::string& key) {
    const auto it = map.find(key);
    return it != map.end() ? it->second : 0;
}

void ClearItemRights(TInfo2Items& items) noexcept {
    for (TInfo2Item& item : items) {
        item.AccessAllowFlag = 0;
        item.AccessDenyFlag = 0;
        // Only the collections an item holds: making the others could throw.
        if (std::as_const(item).SubItems().Count() > 0) {
            ClearItemRights(item.SubItems());
        }
        if (std::as_const(item).HistoryItems().Count() > 0) {
            ClearItemRights(item.HistoryItems());
        }
    }
}

}  // namespace

void TPassFile::UpdateAccessRights(TDateTime t) {
    if (!FAccessPermissions.Empty()) {
        AccessAllow.clear();
        AccessDeny.clear();
        std::uint32_t allow = 0;
        std::uint32_t deny = 0;
        for (const TCRVAccessRights& p : FAccessPermissions) {
            // A permission the user issued is carried along but grants and
            // denies him nothing.
            if (SameText(p.Issuer, UserID) || !p.IsActive(t)) {
                continue;
            }
            allow |= p.Attr;
            deny |= p.AttrDeny;
            MergeLines(AccessAllow, p.ItemAllowRights);
            MergeLines(AccessDeny, p.ItemDenyRights);
        }
        AccessRights = allow & ~deny;
    }
    CanRead = (AccessRights & arRead) != 0;
    CanModify = (AccessRights & arModify) != 0;
    CanDelete = (AccessRights & arDelete) != 0;
    CanInsert = (AccessRights & arInsert) != 0;
    CanShare = (AccessRights & arShare) != 0;
    CanSeal = (AccessRights & arSeal) != 0;
    CanSecondPass = (AccessRights & arSecondPass) != 0;
    CanAddonFill = (AccessRights & arAddonFill) != 0;
    CanAddonSuggest = (AccessRights & arAddonSuggest) != 0;
}

void TPassFile::UpdateIncludedFolders() {
    AccessInclude.clear();
    std::unordered_set<std::string> included;
    for (const std::string& line : AccessAllow) {
        const NameValue nv = SplitLine(line);
        if ((ParseRights(nv.value) & (arRead | arOpenDatabase)) == 0) {
            continue;
        }
        if (const std::ptrdiff_t at = IndexOfName(AccessDeny, nv.name); at >= 0) {
            const NameValue denied = SplitLine(AccessDeny[static_cast<std::size_t>(at)]);
            if ((ParseRights(denied.value) & arOpenDatabase) != 0) {
                continue;
            }
        }
        for (const TInfo2Item* item = FindItem(nv.name); item != nullptr;
             item = item->ParentItem()) {
            if (included.insert(UpperCaseAscii(item->FingerPrint)).second) {
                AccessInclude.push_back(item->FingerPrint);
            }
        }
    }
}

bool TPassFile::ApplyAccessRights(TDateTime referenceTime) {
    if (!AccessPolicy) {
        return true;
    }
    UpdateAccessRights(referenceTime);
    UpdateIncludedFolders();
    if ((AccessRights & arOpenDatabase) == 0) {
        return false;
    }
    if (AccessLimitTime > 1.0 && referenceTime > 1.0 && AccessLimitTime < referenceTime) {
        return false;
    }
    if (PruneItems(FPasswords)) {
        FPruned = true;
    }
    return true;
}

bool TPassFile::PruneItems(TInfo2Items& items) {
    const auto allow = RightsByName(AccessAllow);
    const auto deny = RightsByName(AccessDeny);
    std::unordered_set<std::string> include;
    for (const std::string& fingerPrint : AccessInclude) {
        include.insert(UpperCaseAscii(fingerPrint));
    }
    bool removed = false;
    auto prune = [&](auto& self, TInfo2Items& level) -> void {
        for (std::size_t i = level.Count(); i-- > 0;) {
            TInfo2Item& item = level[i];
            const std::string key = UpperCaseAscii(item.FingerPrint);
            item.AccessAllowFlag = Lookup(allow, key);
            item.AccessDenyFlag = Lookup(deny, key);
            if (item.IsGroup) {
                self(self, item.SubItems());
            }
            if (!item.CanUse() && !include.contains(key)) {
                // Freeing takes the item and its members out of the index.
                level.Delete(i);
                removed = true;
            }
        }
    };
    prune(prune, items);
    return removed;
}

const TCRVAccessRights* TPassFile::GetActiveSeal(const TInfo2Item& entry, TDateTime t) const {
    if (!AccessPolicy) {
        return nullptr;
    }
    for (const TCRVAccessRights& p : FAccessPermissions) {
        if (SameText(p.Issuer, UserID) || !p.IsActive(t) || !IsSealActive(p.SealStatus)) {
            continue;
        }
        for (const TInfo2Item* item = &entry; item != nullptr; item = item->ParentItem()) {
            if (IndexOfName(p.ItemAllowRights, item->FingerPrint) >= 0) {
                return &p;
            }
        }
    }
    return nullptr;
}

std::uint16_t TPassFile::ActiveSealStatus(const TInfo2Item& entry) const {
    const TCRVAccessRights* seal = GetActiveSeal(entry);
    return seal != nullptr ? seal->SealStatus : 0;
}

void TPassFile::SetReadOnly() {
    constexpr std::uint32_t changes = arModify | arInsert | arDelete;
    AccessRights &= ~changes;
    for (TCRVAccessRights& p : FAccessPermissions) {
        p.Attr &= ~changes;
    }
}

void TPassFile::ClearAccessState() noexcept {
    AccessPolicy = false;
    AccessRights = 0xFFFFFFFF;
    AccessAllow.clear();
    AccessDeny.clear();
    AccessInclude.clear();
    AccessLimitHours = 0;
    AccessTimeServer.clear();
    AccessLimitTime = 0;
    FAccessPermissions.Clear();
    UserID.clear();
    CanRead = CanModify = CanDelete = CanInsert = true;
    CanSecondPass = CanAddonFill = CanAddonSuggest = true;
    CanShare = CanSeal = CanRecycleBin = false;
    ClientType = 0;
    OnExportItemEvent = nullptr;
    ClearItemRights(FPasswords);
    ClearItemRights(FTrashCan);
    ClearItemRights(FInfoTemplates);
}

}  // namespace cv
