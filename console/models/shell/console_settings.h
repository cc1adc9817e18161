#pragma once
// The console's per-user settings file "cvsrvman.appdata" in its application
// data folder: the identity providers learned from the server, the results of
// the last Entra ID and OpenID Connect sign-ins, the hardware token and the
// trusted-device token, and settings the console keeps and writes back
// unchanged (remote servers, generator templates, storage and backup
// locations, recent databases). The file holds credentials and refresh
// tokens, so it is written readable by its owner only (mode 0600).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/model/oidc_providers.h"
#include "common/passfile/gen_templates.h"
#include "common/passfile/passfile_fwd.h"
#include "common/passfile/properties.h"
#include "common/passfile/settings_container.h"
#include "console/models/shell/server_items.h"
#include "platform/datetime.h"
#include "platform/owned_collection.h"
#include "platform/text.h"

namespace cv {

inline constexpr std::string_view kConsoleSettingsFileName = "cvsrvman.appdata";

// A storage location reached by URL.
inline constexpr std::uint32_t kUrlLocationID = 276;

// The parent of a remote path ("/" separated; "." and ".." resolved, nothing
// above the root or above the start of a relative path): "/db/sub" gives
// "/db", "/db" and "/" give "/", "a" gives the empty text.
std::string ParentRemotePath(std::string_view path);

class TFileStorageItems;

// What talks to a location's storage service while the console uses it.
class TStorageConnector {
  public:
    virtual ~TStorageConnector() = default;
};

class TFileStorageItem : public TCollectionItem<TFileStorageItems>, public TPersistent {
  public:
    static const TClassInfo& StaticClassInfo();
    const TClassInfo& ClassInfo() const noexcept override { return StaticClassInfo(); }

    TFileStorageItem() = default;

    // Scheme by ServerType, host, ":" and the port when not 0, path and file
    // name, slashes folded as in CombineLocationURL.
    std::string CombineURL(std::string_view fileName) const;

    // ---- Navigation in the location's folders.
    void Navigate(std::string_view path);
    void GoBack();
    void GoForward();
    void GoUp();
    bool CanGoBack() const noexcept { return !HistoryBack.empty(); }
    bool CanGoForward() const noexcept { return !HistoryForward.empty(); }
    // The current path; Path until another one is navigated to.
    const std::string& GetCurrentPath();

    // ---- Stored.
    std::string Title;  // unique in its list
    std::string UUID;
    std::uint32_t LocationID = 0;
    std::string Host;
    std::int32_t Port = 0;  // 0: the protocol's default
    std::string Path;
    std::string Username;
    std::string Password;
    std::string AccessToken;
    std::string RefreshToken;
    TDateTime TokenExpires = 0;
    TServerType ServerType = stFTP;
    bool Passive = false;
    std::int32_t ServiceID = 0;
    std::uint8_t Authentication = 1;
    std::string PrivateKey;
    std::string KeyPassword;
    std::string SSLCertFile;
    std::string SSLCertKey;
    std::string HostFingerprint;
    std::string LastFile;
    std::int32_t SortColumn = 0;
    std::int32_t SortDirection = 0;

    // ---- Run-time state.
    std::unique_ptr<TStorageConnector> Connector;
    bool LoggedIn = false;
    std::vector<std::string> HistoryBack;
    std::vector<std::string> HistoryForward;

  private:
    std::string FCurrentPath;
};

class TFileStorageItems : public CollectionFacade<TFileStorageItems, TFileStorageItem> {
  public:
    TFileStorageItems() : CollectionFacade(this) {}

    // The first item whose Title or UUID equals the text, ignoring ASCII case.
    TFileStorageItem* FindByTitle(std::string_view title) noexcept;
    TFileStorageItem* FindByUuid(std::string_view uuid) noexcept;
    // The first URL location (LocationID 276) whose root address occurs in
    // the URL, ignoring ASCII letter case.
    TFileStorageItem* FindByURL(std::string_view url);
    // The base when no item has it as its title, else the first free
    // "base (2)", "base (3)", ...
    std::string FindUniqueTitle(std::string_view baseName);
};

class TMRUItems;

// A recently used database.
class TMRUItem : public TCollectionItem<TMRUItems>, public TPersistent {
  public:
    static const TClassInfo& StaticClassInfo();
    const TClassInfo& ClassInfo() const noexcept override { return StaticClassInfo(); }

    std::string UUID;
    std::string FileName;
    TFileLocation Location = flLocal;
    std::string FileStorageUUID;  // UUID of the storage location
    std::string Path;
    TDateTime Opened = 0;
    std::int32_t Size = 0;
    bool IsFavorited = false;
    std::string LastNodeFinger;  // last selected folder
    std::string LastItemFinger;  // last selected entry
};

class TMRUItems : public CollectionFacade<TMRUItems, TMRUItem> {
  public:
    TMRUItems() : CollectionFacade(this) {}

    // The first item whose Path equals the text, ignoring ASCII letter case.
    TMRUItem* FindByDisplayName(std::string_view path) noexcept;
    // The first item of that storage location with that Path, both ignoring
    // ASCII letter case.
    TMRUItem* FindItem(std::string_view storageUuid, std::string_view name) noexcept;
};

struct TTextLess {
    bool operator()(const std::string& a, const std::string& b) const noexcept {
        return CompareText(a, b) < 0;
    }
};

class TSettingsContainer : public TCustomSettingsContainer {
  public:
    static const TClassInfo& StaticClassInfo();
    const TClassInfo& ClassInfo() const noexcept override { return StaticClassInfo(); }

    TSettingsContainer() = default;

    // Stores the token; nothing is compared.
    void CheckHardwareToken(std::string_view token);
    // Forgets the add-on password and the Entra ID tokens.
    void ClearData();
    // From StorageLocations, else from BackupLocations; none when neither has it.
    TFileStorageItem* FindStorageLocation(std::string_view uuid) noexcept;

    // The token this installation presents when it asks a server to trust
    // the device at a two-factor sign-in: 256 random bits as 64 lower-case
    // hexadecimal digits, made on first use and kept in the file from then
    // on (the caller saves the file). Unlike a hash of the host name, no one
    // can work it out from outside.
    const std::string& TrustedDeviceToken();

    // ---- Stored unless marked.
    TServerItems Servers;
    std::vector<std::string> AppsToPrevent;  // not stored
    std::vector<std::string> AppsToIgnore;   // not stored
    std::vector<std::string> SitesToIgnoreStatic;
    std::vector<std::string> CustomBrowsers;
    TGenTemplates GenTemplates;
    std::string HardwareToken;
    std::string AddOnPassword;
    bool IsValidAddOnPassword = false;
    std::vector<std::string> TrustedURIs;
    std::string AzureIdToken;      // not stored
    std::string AzureAccessToken;  // not stored
    std::string AzureRefreshToken;
    std::string AzureUPN;
    std::string AzureName;
    std::string AzureUserId;
    std::string AzureTenant;
    std::string OidcID;       // not stored: the provider chosen for sign-in
    std::string OidcIdToken;  // not stored
    std::string OidcRefreshToken;
    std::string OidcUserName;
    std::string OidcUserId;
    TOidcProviders OidcProviders;
    TFileStorageItems StorageLocations;
    TFileStorageItems BackupLocations;
    TMRUItems MRUItems;
    std::string DeviceToken;  // see TrustedDeviceToken

    // ---- Not persisted: sorted, duplicates (in any ASCII case) ignored.
    std::set<std::string, TTextLess> TrustedKeys;
};

}  // namespace cv
