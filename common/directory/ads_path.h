#pragma once
// The ADSI path forms the server and the console use, parsed in one place:
//   LDAP://DN, LDAP://host[:port]/DN, GC://...      an object by name
//   LDAP://<GUID=hex>                               an object by objectGUID
//   LDAP://<WKGUID=hex,DN>                          a well-known container
//   LDAP://RootDSE                                  the server's root entry
// "hex" is 32 hexadecimal digits, the GUID's bytes in stored order.

#include <string>
#include <string_view>

namespace cv {

enum class AdsProvider { Ldap, GlobalCatalog };
enum class AdsTarget { DistinguishedName, Guid, WellKnownGuid, RootDse };

struct AdsPath {
    AdsProvider provider = AdsProvider::Ldap;
    // Empty: the configured server; port 0: the protocol's default.
    std::string host;
    int port = 0;
    AdsTarget target = AdsTarget::DistinguishedName;
    // The object's name, or the container a well-known GUID is looked up in.
    std::string dn;
    // Upper-case hex digits for Guid and WellKnownGuid.
    std::string guid;
};

// Raises EDirectory on an unknown provider, a bad port or a GUID that is not
// 32 hex digits.
AdsPath ParseAdsPath(std::string_view path);

// "LDAP://" for protocol 0, "GC://" for 1 (the ADprotocol setting).
std::string_view AdsPrefix(int adProtocol) noexcept;
// prefix + "<GUID=" + guid + ">".
std::string AdsGuidPath(std::string_view prefix, std::string_view guidHex);

}  // namespace cv
