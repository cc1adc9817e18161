/*
 * Answers directory requests from a list of entries in memory. Open and Search first pass Request,
 * which counts the request or refuses it, and then Resolve, which turns the ADSI path into a
 * stored entry. Open returns a copy of that entry trimmed by Select; Search takes it as the base
 * and puts the stored entries through the tombstone, scope and filter tests. MatchesFilter makes a
 * FilterMatcher for one entry, which evaluates the filter while parsing it, from a single position
 * that its methods move forward.
 */
#include "common/directory/fake_directory.h"

#include <algorithm>
#include <cctype>

#include "common/directory/ads_path.h"
#include "common/directory/ads_utils.h"

namespace cv {

namespace {

std::string LowerText(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// DNs compare without case and without blanks after the commas.
std::string NormalDn(std::string_view dn) {
    std::string out;
    bool afterComma = false;
    for (const char c : dn) {
        // afterComma stays set while blanks are skipped, so a whole run of them goes: "CN=A,
        // DC=X" becomes "cn=a,dc=x". Blanks elsewhere in the name are kept and count in
        // comparisons.
        if (afterComma && c == ' ') {
            continue;
        }
        afterComma = c == ',';
        out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

bool IsTombstone(const DirectoryEntry& entry) {
    return entry.HasValue("isDeleted", "TRUE");
}

bool InScope(std::string_view dn, std::string_view base, SearchScope scope) {
    const std::string d = NormalDn(dn);
    const std::string b = NormalDn(base);
    if (scope == SearchScope::Base) {
        return d == b;
    }
    // A base with an empty name, which the root entry has unless a test sets one, takes in
    // everything for a subtree search and only names without a comma for one level.
    if (b.empty()) {
        return scope == SearchScope::Subtree || d.find(',') == std::string::npos;
    }
    if (d.size() <= b.size() + 1 || !d.ends_with(b) || d[d.size() - b.size() - 1] != ',') {
        return false;
    }
    if (scope == SearchScope::Subtree) {
        return true;
    }
    // The head is what stands before the base and its comma. For "cn=a\,b,dc=x" under "dc=x" it is
    // "cn=a\,b", whose escaped comma is stepped over, so the entry is one level down.
    const std::string_view head(d.data(), d.size() - b.size() - 1);
    // One level: no further unescaped comma in the head.
    for (std::size_t i = 0; i < head.size(); ++i) {
        if (head[i] == '\\') {
            ++i;
        } else if (head[i] == ',') {
            return false;
        }
    }
    return true;
}

// Active Directory also gives the name as the attribute distinguishedName.
DirectoryEntry Select(const DirectoryEntry& entry, std::span<const std::string> attributes) {
    const auto named = [&](std::string_view name) {
        return std::any_of(attributes.begin(), attributes.end(),
                           [&](const auto& a) { return LowerText(a) == LowerText(name); });
    };
    if (attributes.empty() || named("distinguishedName")) {
        if (!entry.Has("distinguishedName") && !entry.dn.empty()) {
            // The copy now has the attribute, so the recursive call passes over this block and
            // only trims. The stored entry is left unchanged.
            DirectoryEntry withName = entry;
            withName.Add("distinguishedName", entry.dn);
            return attributes.empty() ? withName : Select(withName, attributes);
        }
    }
    if (attributes.empty()) {
        return entry;
    }
    // Attributes come out in stored order, not in the order asked for, and one the entry lacks is
    // simply absent from the result.
    DirectoryEntry out{entry.dn, {}};
    for (const auto& attribute : entry.attributes) {
        const bool wanted = std::any_of(attributes.begin(), attributes.end(), [&](const auto& a) {
            return LowerText(a) == LowerText(attribute.name);
        });
        if (wanted) {
            out.attributes.push_back(attribute);
        }
    }
    return out;
}

class FilterMatcher {
  public:
    FilterMatcher(const DirectoryEntry& entry, std::string_view filter)
        : entry_(entry), filter_(filter) {}

    bool Run() {
        const bool result = Filter();
        // Text after the outermost closing parenthesis, as in "(a=b)x", makes the filter
        // malformed.
        if (pos_ != filter_.size()) {
            Fail();
        }
        return result;
    }

  private:
    [[noreturn]] void Fail() const {
        throw EDirectory("Bad search filter \"" + std::string(filter_) + "\".");
    }
    void Expect(char c) {
        if (pos_ >= filter_.size() || filter_[pos_] != c) {
            Fail();
        }
        ++pos_;
    }
    bool Filter() {
        Expect('(');
        bool result = false;
        if (pos_ >= filter_.size()) {
            Fail();
        }
        const char op = filter_[pos_];
        if (op == '&' || op == '|') {
            ++pos_;
            // The start value decides an empty list: "(&)" is true and "(|)" is false.
            result = op == '&';
            while (pos_ < filter_.size() && filter_[pos_] == '(') {
                // The operand is evaluated before it is combined, because parsing it is what moves
                // pos_. A short-circuit around the call would leave the rest of the filter unread.
                const bool one = Filter();
                result = op == '&' ? result && one : result || one;
            }
        } else if (op == '!') {
            ++pos_;
            result = !Filter();
        } else {
            result = Item();
        }
        Expect(')');
        return result;
    }
    bool Item() {
        const auto eq = filter_.find('=', pos_);
        // The first ")" ends the item, so one inside a value has to be written as \29.
        const auto close = filter_.find(')', pos_);
        if (eq == std::string_view::npos || close == std::string_view::npos || eq > close) {
            Fail();
        }
        const std::string_view name = filter_.substr(pos_, eq - pos_);
        const std::string_view raw = filter_.substr(eq + 1, close - eq - 1);
        pos_ = close;
        const auto* attribute = entry_.Find(name);
        if (raw == "*") {
            return attribute != nullptr;
        }
        // A missing attribute makes the item false rather than an error, so "(!(isDeleted=TRUE))"
        // is true for an entry without isDeleted.
        if (attribute == nullptr) {
            return false;
        }
        // Unescape into pieces split at unescaped "*".
        std::vector<std::string> pieces(1);
        // Only a bare "*" starts a new piece; an escaped one is text. The value "a\2ab*" gives the
        // pieces "a*b" and "", which means "starts with a*b". An escape cut short at the end of
        // the value fails.
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] == '*') {
                pieces.emplace_back();
            } else if (raw[i] == '\\') {
                const auto bytes = HexToOctets(raw.substr(i + 1, 2));
                if (!bytes || bytes->size() != 1) {
                    Fail();
                }
                pieces.back() += *bytes;
                i += 2;
            } else {
                pieces.back() += raw[i];
            }
        }
        for (const auto& value : attribute->values) {
            if (Matches(value, pieces)) {
                return true;
            }
        }
        return false;
    }
    static bool Matches(const std::string& value, const std::vector<std::string>& pieces) {
        const std::string v = LowerText(value);
        if (pieces.size() == 1) {
            return v == LowerText(pieces.front());
        }
        // at is the end of the text already matched. The first piece must open the value, middle
        // pieces are looked for from at onwards, and the last must close the value without
        // overlapping: "ab*ba" does not match "aba", since at is 2 and two more characters are
        // needed where only one is left.
        std::size_t at = 0;
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            const std::string piece = LowerText(pieces[i]);
            if (i == 0) {
                if (!v.starts_with(piece)) {
                    return false;
                }
                at = piece.size();
            } else if (i + 1 == pieces.size()) {
                return v.size() >= at + piece.size() && v.ends_with(piece);
            } else {
                const auto found = v.find(piece, at);
                if (found == std::string::npos) {
                    return false;
                }
                at = found + piece.size();
            }
        }
        return true;
    }

    const DirectoryEntry& entry_;
    std::string_view filter_;
    std::size_t pos_ = 0;
};

}  // namespace

bool MatchesFilter(const DirectoryEntry& entry, std::string_view filter) {
    return FilterMatcher(entry, filter).Run();
}

void FakeDirectory::Put(DirectoryEntry entry) {
    for (auto& existing : entries_) {
        if (NormalDn(existing.dn) == NormalDn(entry.dn)) {
            existing = std::move(entry);
            return;
        }
    }
    // Growing the list can move the entries, so a pointer obtained from Get must not be used after
    // a later Put or Erase.
    entries_.push_back(std::move(entry));
}

bool FakeDirectory::Erase(std::string_view dn) {
    const auto before = entries_.size();
    std::erase_if(entries_, [&](const auto& e) { return NormalDn(e.dn) == NormalDn(dn); });
    return entries_.size() != before;
}

DirectoryEntry* FakeDirectory::Get(std::string_view dn) {
    for (auto& entry : entries_) {
        if (NormalDn(entry.dn) == NormalDn(dn)) {
            return &entry;
        }
    }
    return nullptr;
}

// Callers run this before they record the path, so a refused request shows up neither in
// RoundTrips nor in Paths.
void FakeDirectory::Request() {
    if (!reachable_) {
        throw EDirectory("Can't contact LDAP server");
    }
    ++roundTrips_;
}

const DirectoryEntry* FakeDirectory::Resolve(std::string_view path, bool tombstones) {
    const AdsPath parsed = ParseAdsPath(path);
    switch (parsed.target) {
        case AdsTarget::RootDse:
            return &rootDse_;
        case AdsTarget::Guid: {
            const auto bytes = HexToOctets(parsed.guid);
            for (const auto& entry : entries_) {
                if (entry.First("objectGUID") == *bytes && (tombstones || !IsTombstone(entry))) {
                    return &entry;
                }
            }
            return nullptr;
        }
        case AdsTarget::WellKnownGuid: {
            const auto* container = Get(parsed.dn);
            const auto* known = container ? container->Find("wellKnownObjects") : nullptr;
            if (known == nullptr) {
                return nullptr;
            }
            // A value reads "B:32:", the GUID, ":" and the container's name. Only the comparison
            // is in lower case; the name is cut from the value as stored.
            const std::string prefix = "b:32:" + LowerText(parsed.guid) + ":";
            for (const auto& value : known->values) {
                if (LowerText(value).starts_with(prefix)) {
                    // There is no tombstone test on this way out, so a container that is itself
                    // marked isDeleted is found even when the caller did not ask for tombstones.
                    return Get(value.substr(prefix.size()));
                }
            }
            return nullptr;
        }
        case AdsTarget::DistinguishedName: {
            const auto* entry = Get(parsed.dn);
            return entry != nullptr && (tombstones || !IsTombstone(*entry)) ? entry : nullptr;
        }
    }
    return nullptr;
}

std::optional<DirectoryEntry> FakeDirectory::Open(std::string_view path,
                                                  std::span<const std::string> attributes) {
    Request();
    paths_.emplace_back(path);
    const auto* entry = Resolve(path, false);
    if (entry == nullptr) {
        return std::nullopt;
    }
    return Select(*entry, attributes);
}

std::vector<DirectoryEntry> FakeDirectory::Search(const DirectorySearch& search) {
    Request();
    paths_.push_back(search.base);
    const auto* base = Resolve(search.base, search.tombstones);
    if (base == nullptr) {
        // A missing base is a failure here, whereas Open answers it with an empty result. Without
        // the tombstones flag, a deleted object named by its GUID or distinguished name counts as
        // missing.
        throw EDirectory("No such object: " + search.base);
    }
    std::vector<DirectoryEntry> found;
    const std::string baseDn = base->dn;
    for (const auto& entry : entries_) {
        if ((search.tombstones || !IsTombstone(entry)) && InScope(entry.dn, baseDn, search.scope) &&
            MatchesFilter(entry, search.filter)) {
            found.push_back(Select(entry, search.attributes));
        }
    }
    // Every further page is one more request.
    if (search.pageSize > 0 && found.size() > static_cast<std::size_t>(search.pageSize)) {
        // The first page is already counted by Request. With pageSize 2, five matches add (5 - 1)
        // / 2 = 2 requests, three in all, while four matches add one, since a full last page needs
        // no further request.
        roundTrips_ += (found.size() - 1) / static_cast<std::size_t>(search.pageSize);
    }
    return found;
}

}  // namespace cv
