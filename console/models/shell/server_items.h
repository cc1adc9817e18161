#pragma once
// The console's remote storage locations (FTP, SFTP, HTTP and WebDAV servers):
// the connection settings and credentials of each server, how its addresses
// and display name are formed, and the look-ups by address. The list is kept
// in the console's settings file, which is readable by its owner only.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/passfile/properties.h"
#include "platform/owned_collection.h"

namespace cv {

class TServerItems;

enum TServerType : std::uint8_t {
    stFTP = 0,
    stHTTP = 1,
    stSFTP = 2,
    stHTTPS = 3,
    stFTPS = 4,
    stFTPES = 5,
    stWebDAV = 6,
    stWebDAVs = 7,
};
extern const TEnumInfo kServerTypeInfo;

// The allowed TLS protocol versions, a set of these members.
enum TIdSSLVersion : std::uint8_t {
    sslvSSLv2 = 0,
    sslvSSLv23 = 1,
    sslvSSLv3 = 2,
    sslvTLSv1 = 3,
    sslvTLSv1_1 = 4,
    sslvTLSv1_2 = 5,
    sslvTLSv1_3 = 6,
};
extern const TEnumInfo kSSLVersionsInfo;
inline constexpr std::uint8_t kDefaultSSLVersions = (1u << sslvTLSv1_2) | (1u << sslvTLSv1_3);

// "ftp://", "http://", "sftp://", "https://", "dav://" or "davs://".
std::string_view SchemePrefix(TServerType type) noexcept;

// The address of a file in a location: host, ":" and the port when there is
// one, "/", path, "/" and the file name; runs of slashes are folded ("//" to
// "/", twice over), then the scheme prefix goes in front and "///" becomes "//".
std::string CombineLocationURL(TServerType type, std::string_view host, std::string_view port,
                               std::string_view path, std::string_view fileName);

class TServerItem : public TCollectionItem<TServerItems>, public TPersistent {
  public:
    // Also declares "Password": the password under the built-in value key,
    // for stores that write defined properties besides the published ones.
    static const TClassInfo& StaticClassInfo();
    const TClassInfo& ClassInfo() const noexcept override { return StaticClassInfo(); }

    TServerItem() = default;

    // Every setting, the password included.
    void AssignTo(TServerItem& dest) const;

    const std::string& Host() const noexcept { return FHost; }
    // A value holding "://" keeps only what follows its first "://".
    void SetHost(std::string_view value);

    std::string CombineURL(std::string_view fileName) const;
    // The root address without the port.
    std::string GetDisplayName() const;

    TServerType ServerType = stFTP;
    std::string Port;
    std::string Path = "/";
    std::string UserName;
    bool Passive = false;
    std::string Password;  // file key "Password2"
    std::string PrivateKey;
    std::string KeyPassword;
    std::string HostFingerprint;
    std::uint8_t Authentication = 1;
    std::string SSLCertFile;
    std::string SSLCertKey;
    std::uint8_t SSLVersions = kDefaultSSLVersions;  // bits of TIdSSLVersion
    std::int32_t ServiceID = 0;

  private:
    std::string FHost;
};

class TServerItems : public CollectionFacade<TServerItems, TServerItem> {
  public:
    TServerItems() : CollectionFacade(this) {}

    void SetItems(std::size_t index, const TServerItem& value) { value.AssignTo(items_[index]); }

    // The first location whose display name, or whose root address, occurs
    // within the text, ignoring ASCII letter case; none when no location does.
    TServerItem* FindByDisplayName(std::string_view displayName);
    TServerItem* FindByURL(std::string_view url);
};

}  // namespace cv
