#pragma once
// The Active Directory helpers shared by the server's synchronisation and the
// console's imports: bind flags, GUID text, the disabled flag, filter escaping
// and the down-level (DOMAIN\name) form of an account's name.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/directory/directory.h"

namespace cv {

// ADSI bind flags.
inline constexpr std::uint32_t kAdsSecureAuthentication = 0x1;
inline constexpr std::uint32_t kAdsUseSsl = 0x2;
inline constexpr std::uint32_t kAdsReadonlyServer = 0x4;
inline constexpr std::uint32_t kAdsFastBind = 0x20;
inline constexpr std::uint32_t kAdsUseSigning = 0x40;
inline constexpr std::uint32_t kAdsUseSealing = 0x80;

// The well-known GUID of a domain's deleted-objects container.
inline constexpr std::string_view kDeletedObjectsWkGuid = "18E2EA80684F11D2B9AA00C04F79F805";
// userAccountControl bit of a disabled account.
inline constexpr std::uint32_t kUacAccountDisable = 0x2;

// Secure authentication and read-only server, plus SSL or else signing and
// sealing: 0xC5 without SSL, 0x7 with it.
std::uint32_t GetADsBindFlags(bool useSsl) noexcept;

// Lower-case hex, two digits a byte, in stored order; "" for no bytes.
std::string OctetStringToHex(std::string_view bytes);
// The bytes of a hex text (either case); empty when it is not hex pairs.
std::optional<std::string> HexToOctets(std::string_view hex);

// Bit 2 of userAccountControl; false when the attribute is missing or not a
// number.
bool IsAccountDisabled(const DirectoryEntry& entry) noexcept;

// RFC 4515: '*', '(', ')', '\' and NUL as \xx; everything else as it is.
std::string EscapeFilterValue(std::string_view value);
// Every byte as \xx, for binary values such as objectGUID.
std::string EscapeFilterBytes(std::string_view bytes);

// A user object: objectClass user and not computer (computer accounts are
// users to the directory, never to the server).
bool IsUserObject(const DirectoryEntry& entry) noexcept;
bool IsGroupObject(const DirectoryEntry& entry) noexcept;

// The objectGUID as hex, or empty.
std::string EntryGuidHex(const DirectoryEntry& entry);

// The "DC=" parts of a distinguished name, joined by ",".
std::string DomainDnOf(std::string_view dn);

// DOMAIN\name through the global catalog: the account is found by its user
// principal name when given, else by its distinguished name, else by its
// display name; its sAMAccountName follows the NetBIOS name of its domain
// (the crossRef whose nCName is the domain). The NetBIOS names are cached,
// so translating many accounts costs about one request each.
class NameTranslator {
  public:
    explicit NameTranslator(Directory& directory) : directory_(directory) {}
    // Raises EDirectory when the account or its domain cannot be found, or
    // when a display name matches several accounts.
    std::string TranslateToNT4Name(std::string_view upn, std::string_view dn,
                                   std::string_view displayName);
    // The distinguished name of the account an older "WinNT://host/name"
    // path named: host is a NetBIOS domain name, or, with a dot, the DNS
    // name of a domain or of a machine in one; name is the account's
    // sAMAccountName there. Raises EDirectory when no domain or not exactly
    // one account answers.
    std::string DnOfDownLevelName(std::string_view host, std::string_view name);

  private:
    struct Domain {
        std::string dn;
        std::string netBios;
        std::string dnsRoot;
    };
    // The domains' cross-references in the forest's partitions container
    // that also match the filter.
    std::vector<DirectoryEntry> CrossRefs(std::string_view filter,
                                          std::vector<std::string> attributes);
    std::string NetBiosName(const std::string& domainDn);
    const std::vector<Domain>& Domains();
    const DirectoryEntry& RootDse();

    Directory& directory_;
    std::optional<DirectoryEntry> rootDse_;
    std::map<std::string, std::string> netBios_;
    std::optional<std::vector<Domain>> domains_;
};

std::string TranslateToNT4Name(Directory& directory, std::string_view upn, std::string_view dn,
                               std::string_view displayName);

// The hex GUIDs of the objects named in the entry's memberOf values; names
// that cannot be opened are skipped.
std::vector<std::string> MemberOfGuids(Directory& directory, const DirectoryEntry& entry,
                                       std::string_view prefix = "LDAP://");

}  // namespace cv
