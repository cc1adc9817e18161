/*
 * Reads attributes from directory entries, converts and escapes values for filters, and translates
 * accounts between distinguished names, principal names and the DOMAIN\account form.
 * NameTranslator does the translating with queries to the global catalog. The root entry gives the
 * configuration context, the crossRef objects below that describe the domains, and these link a
 * domain's DN to its NetBIOS and DNS names. The root entry, the NetBIOS names found and the domain
 * list are kept after first use, so one translator does not notice later changes to them.
 */
#include "common/directory/ads_utils.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <utility>

#include "common/directory/ads_path.h"
#include "platform/text.h"

namespace cv {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// The sizes are compared first because std::equal takes no end for b and would otherwise read past
// it.
bool EqualNoCase(std::string_view a, std::string_view b) noexcept {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Gives a backslash and two hex digits, the escape form of LDAP filters: 0x2A becomes "\2a".
std::string EscapeByte(unsigned char byte) {
    std::string out = "\\";
    out += kHexDigits[byte >> 4];
    out += kHexDigits[byte & 0xF];
    return out;
}

}  // namespace

// The pointer leads into the attributes vector, so adding an attribute with a new name can
// invalidate it.
const DirectoryAttribute* DirectoryEntry::Find(std::string_view name) const noexcept {
    for (const auto& attribute : attributes) {
        if (EqualNoCase(attribute.name, name)) {
            return &attribute;
        }
    }
    return nullptr;
}

// A missing attribute, one without values and an empty first value all give an empty string, so
// callers need a single empty() test.
std::string DirectoryEntry::First(std::string_view name) const {
    const auto* attribute = Find(name);
    return attribute == nullptr || attribute->values.empty() ? std::string()
                                                             : attribute->values.front();
}

bool DirectoryEntry::HasValue(std::string_view name, std::string_view value) const noexcept {
    const auto* attribute = Find(name);
    return attribute != nullptr &&
           std::any_of(attribute->values.begin(), attribute->values.end(),
                       [&](const std::string& v) { return EqualNoCase(v, value); });
}

// Values for a name already there, in whatever case, join that attribute. Find stops at the first
// match and would miss values held under a second one. Equal values are not merged.
void DirectoryEntry::Add(std::string_view name, std::string value) {
    for (auto& attribute : attributes) {
        if (EqualNoCase(attribute.name, name)) {
            attribute.values.push_back(std::move(value));
            return;
        }
    }
    attributes.push_back({std::string(name), {std::move(value)}});
}

std::uint32_t GetADsBindFlags(bool useSsl) noexcept {
    const std::uint32_t base = kAdsSecureAuthentication | kAdsReadonlyServer;
    // Signing and sealing are requested only without SSL; the two are alternatives here.
    return useSsl ? base | kAdsUseSsl : base | kAdsUseSigning | kAdsUseSealing;
}

std::string OctetStringToHex(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        out += kHexDigits[byte >> 4];
        out += kHexDigits[byte & 0xF];
    }
    return out;
}

// Empty input gives an empty string, not nullopt, which is kept for an odd length or a bad digit.
// "41" becomes 4 * 16 + 1 = 65, the letter "A".
std::optional<std::string> HexToOctets(std::string_view hex) {
    if (hex.size() % 2 != 0) {
        return std::nullopt;
    }
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = HexDigitValue(hex[i]);
        const int low = HexDigitValue(hex[i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        out += static_cast<char>(high * 16 + low);
    }
    return out;
}

// An entry whose attribute is missing, empty or not a whole number counts as enabled.
bool IsAccountDisabled(const DirectoryEntry& entry) noexcept {
    const auto* attribute = entry.Find("userAccountControl");
    if (attribute == nullptr || attribute->values.empty()) {
        return false;
    }
    const std::string& text = attribute->values.front();
    // The directory gives a signed 32-bit number.
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return false;
    }
    // The conversion keeps the low 32 bits of a negative number, so the test still works with the
    // top bit set: -2147483646 has the low bits 0x80000002.
    return (static_cast<std::uint64_t>(value) & kUacAccountDisable) != 0;
}

// Escapes the characters that have a meaning in a filter, so the value is matched literally:
// "a*(b)" becomes "a\2a\28b\29". One pass is enough, since the backslashes it adds are not read
// again.
std::string EscapeFilterValue(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (const char c : value) {
        if (c == '*' || c == '(' || c == ')' || c == '\\' || c == '\0') {
            out += EscapeByte(static_cast<unsigned char>(c));
        } else {
            out += c;
        }
    }
    return out;
}

// For binary values, where every byte is escaped whether printable or not; hence exactly three
// characters per byte.
std::string EscapeFilterBytes(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 3);
    for (const char c : bytes) {
        out += EscapeByte(static_cast<unsigned char>(c));
    }
    return out;
}

bool IsUserObject(const DirectoryEntry& entry) noexcept {
    // In Active Directory the computer class derives from user, so a computer's entry lists both
    // and has to be ruled out.
    return entry.HasValue("objectClass", "user") && !entry.HasValue("objectClass", "computer");
}

bool IsGroupObject(const DirectoryEntry& entry) noexcept {
    return entry.HasValue("objectClass", "group");
}

// A 16-byte GUID gives 32 lower-case digits in stored order; an entry without one gives an empty
// string.
std::string EntryGuidHex(const DirectoryEntry& entry) {
    return OctetStringToHex(entry.First("objectGUID"));
}

// Keeps the DC parts in order and drops the rest: "CN=Doe\, J,OU=Staff,DC=corp,DC=example" gives
// "DC=corp,DC=example". A name without DC parts gives an empty string.
std::string DomainDnOf(std::string_view dn) {
    std::string out;
    std::size_t start = 0;
    while (start <= dn.size()) {
        // A "," escaped with a backslash does not end a part.
        std::size_t end = start;
        while (end < dn.size() && dn[end] != ',') {
            end += dn[end] == '\\' ? 2 : 1;
        }
        // A backslash at the very end makes the step of two overshoot, so the end is pulled back.
        end = std::min(end, dn.size());
        std::string_view part = dn.substr(start, end - start);
        while (!part.empty() && part.front() == ' ') {
            part.remove_prefix(1);
        }
        if (part.size() > 3 && EqualNoCase(part.substr(0, 3), "DC=")) {
            if (!out.empty()) {
                out += ',';
            }
            out += part;
        }
        // After the last part this goes past the size, which ends the loop.
        start = end + 1;
    }
    return out;
}

// Asks the directory once. A failed open is not remembered, so the next call tries again.
const DirectoryEntry& NameTranslator::RootDse() {
    if (!rootDse_) {
        rootDse_ = directory_.Open("GC://RootDSE");
        if (!rootDse_) {
            throw EDirectory("dirNoGlobalCatalogRoot", {});
        }
    }
    return *rootDse_;
}

// The filter goes in as it stands, so it must be a complete term in parentheses with its values
// already escaped by the caller.
std::vector<DirectoryEntry> NameTranslator::CrossRefs(std::string_view filter,
                                                      std::vector<std::string> attributes) {
    const std::string configuration = RootDse().First("configurationNamingContext");
    if (configuration.empty()) {
        throw EDirectory("dirNoConfiguration", {});
    }
    DirectorySearch search;
    search.base = "GC://CN=Partitions," + configuration;
    // The crossRef objects lie directly under the Partitions container, so one level is enough.
    search.scope = SearchScope::OneLevel;
    search.filter = "(&(objectClass=crossRef)" + std::string(filter) + ")";
    search.attributes = std::move(attributes);
    return directory_.Search(search);
}

std::string NameTranslator::NetBiosName(const std::string& domainDn) {
    // The case of a DN carries no meaning here, so the lower-case form is the key and different
    // spellings share one entry.
    std::string key = domainDn;
    std::transform(key.begin(), key.end(), key.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (const auto it = netBios_.find(key); it != netBios_.end()) {
        return it->second;
    }
    const auto found = CrossRefs("(nCName=" + EscapeFilterValue(domainDn) + ")", {"nETBIOSName"});
    if (found.empty() || found.front().First("nETBIOSName").empty()) {
        throw EDirectory("dirNoNetBiosName", {domainDn});
    }
    // Reached only with a name in hand; failures throw above and leave nothing in the cache.
    return netBios_[key] = found.front().First("nETBIOSName");
}

// The principal name wins over the DN, and the display name counts only when both are empty. A DN
// is opened directly, while the other two need a search, which may find several accounts.
std::string NameTranslator::TranslateToNT4Name(std::string_view upn, std::string_view dn,
                                               std::string_view displayName) {
    static const std::vector<std::string> kAttributes{"sAMAccountName"};
    std::optional<DirectoryEntry> account;
    if (!dn.empty() && upn.empty()) {
        account = directory_.Open("GC://" + std::string(dn), kAttributes);
    } else if (!upn.empty() || !displayName.empty()) {
        const std::string naming = RootDse().First("defaultNamingContext");
        DirectorySearch search;
        search.base = "GC://" + naming;
        search.filter =
            !upn.empty()
                ? "(userPrincipalName=" + EscapeFilterValue(upn) + ")"
                : "(&(objectClass=user)(displayName=" + EscapeFilterValue(displayName) + "))";
        search.attributes = kAttributes;
        auto found = directory_.Search(search);
        // Display names in particular can repeat, and picking one match could name the wrong
        // person's account.
        if (found.size() > 1) {
            throw EDirectory("dirNameNotUnique", {std::string(upn.empty() ? displayName : upn)});
        }
        if (!found.empty()) {
            account = std::move(found.front());
        }
    }
    // Also reached when all three arguments were empty.
    if (!account || account->First("sAMAccountName").empty()) {
        throw EDirectory("dirAccountNotFound", {});
    }
    // The domain comes from the DN of the entry found, so all routes share this step: an account
    // jdoe under "DC=corp" whose domain has the NetBIOS name CORP gives "CORP\jdoe".
    return NetBiosName(DomainDnOf(account->dn)) + "\\" + account->First("sAMAccountName");
}

// An empty list is kept as well, so the search runs at most once unless it throws.
const std::vector<NameTranslator::Domain>& NameTranslator::Domains() {
    if (domains_) {
        return *domains_;
    }
    std::vector<Domain> domains;
    for (const DirectoryEntry& entry :
         CrossRefs("(nETBIOSName=*)", {"nCName", "nETBIOSName", "dnsRoot"})) {
        domains.push_back(
            {entry.First("nCName"), entry.First("nETBIOSName"), entry.First("dnsRoot")});
    }
    return domains_.emplace(std::move(domains));
}

// A host without a dot is compared with the NetBIOS names, one with a dot with the DNS roots. The
// domain found then limits the search for the account.
std::string NameTranslator::DnOfDownLevelName(std::string_view host, std::string_view name) {
    const Domain* found = nullptr;
    const bool dotted = host.find('.') != std::string_view::npos;
    for (const Domain& domain : Domains()) {
        if (!dotted) {
            if (EqualNoCase(domain.netBios, host)) {
                found = &domain;
                break;
            }
            continue;
        }
        // A machine's name ends in its domain's; the longest match is the
        // nearest domain.
        const std::string_view root = domain.dnsRoot;
        // The "." before the suffix is required, so "mycorp.example" does not fall under
        // "corp.example". For "pc1.sales.corp.example" both "corp.example" and
        // "sales.corp.example" match, and the longer one wins.
        const bool matches =
            !root.empty() &&
            (EqualNoCase(root, host) ||
             (host.size() > root.size() + 1 && host[host.size() - root.size() - 1] == '.' &&
              EqualNoCase(host.substr(host.size() - root.size()), root)));
        if (matches && (found == nullptr || root.size() > found->dnsRoot.size())) {
            found = &domain;
        }
    }
    if (found == nullptr || found->dn.empty()) {
        throw EDirectory("dirNoSuchDomain", {std::string(host)});
    }
    DirectorySearch search;
    search.base = "GC://" + found->dn;
    search.filter = "(sAMAccountName=" + EscapeFilterValue(name) + ")";
    search.attributes = {"sAMAccountName"};
    const auto accounts = directory_.Search(search);
    // No account and several accounts end in the same error.
    if (accounts.size() != 1) {
        throw EDirectory("dirNameNotTranslated", {std::string(host) + "\\" + std::string(name)});
    }
    return accounts.front().dn;
}

// The translator and its caches last for this call only. To translate many names, keep one
// NameTranslator so that the lookups are shared.
std::string TranslateToNT4Name(Directory& directory, std::string_view upn, std::string_view dn,
                               std::string_view displayName) {
    NameTranslator translator(directory);
    return translator.TranslateToNT4Name(upn, dn, displayName);
}

std::vector<std::string> MemberOfGuids(Directory& directory, const DirectoryEntry& entry,
                                       std::string_view prefix) {
    static const std::vector<std::string> kAttributes{"objectGUID"};
    std::vector<std::string> guids;
    const auto* memberOf = entry.Find("memberOf");
    if (memberOf == nullptr) {
        return guids;
    }
    for (const auto& dn : memberOf->values) {
        const auto group = directory.Open(std::string(prefix) + dn, kAttributes);
        // Groups that give no entry or no GUID are left out, so the result can be shorter than
        // memberOf and positions do not correspond.
        if (group) {
            const std::string guid = EntryGuidHex(*group);
            if (!guid.empty()) {
                guids.push_back(guid);
            }
        }
    }
    return guids;
}

}  // namespace cv
