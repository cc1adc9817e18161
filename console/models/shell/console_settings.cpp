/*
 * Tells the property system which settings, storage location and recent database fields are saved
 * and under which names, and holds the lookups and edits on them. Each storage location also
 * carries its own browsing state, a current path between a back and a forward stack, which is not
 * saved. The lookups scan their list from the front and return a pointer to the item in it, or
 * null, so the first of several matches wins. The container's methods that change a stored value
 * mark it as modified, and writing the file is left to the caller.
 */
#include "console/models/shell/console_settings.h"

#include <string>

#include "common/passfile/encodings.h"
#include "platform/random.h"
#include "platform/secure.h"
#include "platform/text.h"

namespace cv {

namespace {

// Pushes the path unless the list already ends with it.
void PushPath(std::vector<std::string>& list, const std::string& path) {
    // Only the last entry is compared, so a folder visited again later is kept again: "/a", "/b",
    // "/a" stays three steps.
    if (list.empty() || list.back() != path) {
        list.push_back(path);
    }
}

}  // namespace

// Works through the path part by part with the surviving names on a stack, then feeds in one extra
// ".." so that the rule for ".." also takes off the last name. "/db/./sub/../x" pushes db, skips
// ".", pushes and pops sub, pushes x, and the added ".." pops x, which leaves "/db".
std::string ParentRemotePath(std::string_view path) {
    const bool absolute = !path.empty() && path.front() == '/';
    // The parts are views into the caller's path; the text is copied only when the result is
    // joined.
    std::vector<std::string_view> parts;
    std::string_view rest = path;
    // The parent of the path is the path followed by "..".
    bool addedUp = false;
    // Runs once more after the text is used up, for the added "..", and so also runs for an empty
    // path.
    while (!rest.empty() || !addedUp) {
        std::string_view part;
        if (rest.empty()) {
            part = "..";
            addedUp = true;
        } else {
            const std::size_t slash = rest.find('/');
            part = rest.substr(0, slash);
            rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
        }
        // Empty parts come from a leading or doubled slash, so "/a//b" counts as "/a/b".
        if (part.empty() || part == ".") {
            continue;
        }
        if (part == "..") {
            // With nothing left to remove, ".." is dropped, which keeps "/../.." at "/".
            if (!parts.empty()) {
                parts.pop_back();
            }
            continue;
        }
        parts.push_back(part);
    }
    // The leading slash is put back here and the loop adds slashes only between names, so with no
    // names left an absolute path gives "/" and a relative one the empty text.
    std::string out = absolute ? "/" : "";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            out += '/';
        }
        out += parts[i];
    }
    return out;
}

// ---- TFileStorageItem ----

const TClassInfo& TFileStorageItem::StaticClassInfo() {
    using T = TFileStorageItem;
    // not translated: the settings file's property names
    static const TClassInfo info = TClassBuilder<T>("TFileStorageItem")
                                       .String("Title", &T::Title)
                                       .String("UUID", &T::UUID)
                                       .Integer("LocationID", &T::LocationID)
                                       .String("Host", &T::Host)
                                       .Integer("Port", &T::Port)
                                       .String("Path", &T::Path)
                                       .String("Username", &T::Username)
                                       .String("Password", &T::Password)
                                       .String("AccessToken", &T::AccessToken)
                                       .String("RefreshToken", &T::RefreshToken)
                                       .DateTime("TokenExpires", &T::TokenExpires)
                                       .Enum("ServerType", kServerTypeInfo, &T::ServerType)
                                       .Bool("Passive", &T::Passive)
                                       .Integer("ServiceID", &T::ServiceID)
                                       .Integer("Authentication", &T::Authentication)
                                       .String("PrivateKey", &T::PrivateKey)
                                       .String("KeyPassword", &T::KeyPassword)
                                       .String("SSLCertFile", &T::SSLCertFile)
                                       .String("SSLCertKey", &T::SSLCertKey)
                                       .String("HostFingerprint", &T::HostFingerprint)
                                       .String("LastFile", &T::LastFile)
                                       .Integer("SortColumn", &T::SortColumn)
                                       .Integer("SortDirection", &T::SortDirection)
                                       .Build();
    // Built on the first call and shared from then on. Connector, LoggedIn and the history are not
    // listed, so they do not reach the settings file.
    return info;
}

std::string TFileStorageItem::CombineURL(std::string_view fileName) const {
    return CombineLocationURL(ServerType, Host, Port != 0 ? std::to_string(Port) : std::string(),
                              Path, fileName);
}

const std::string& TFileStorageItem::GetCurrentPath() {
    // An empty current path means that none is set yet. Once Path has been copied here, a later
    // change to Path no longer moves the current path.
    if (FCurrentPath.empty()) {
        FCurrentPath = Path;
    }
    return FCurrentPath;
}

// The old path is saved before it is overwritten, and the forward entries go because they belong
// to a branch that was left. The argument must not view a string inside HistoryBack, as the push
// may move those strings. An empty path leads back to Path at the next GetCurrentPath.
void TFileStorageItem::Navigate(std::string_view path) {
    PushPath(HistoryBack, GetCurrentPath());
    FCurrentPath = path;
    HistoryForward.clear();
}

// Shifts one step: with back "/", "/a" and current "/b", the result is back "/", current "/a" and
// forward "/b". The push is unconditional, unlike in Navigate, so GoForward can undo each step
// exactly.
void TFileStorageItem::GoBack() {
    if (HistoryBack.empty()) {
        return;
    }
    HistoryForward.push_back(GetCurrentPath());
    FCurrentPath = std::move(HistoryBack.back());
    HistoryBack.pop_back();
}

// The mirror image of GoBack; the newest entry of each stack is at its end.
void TFileStorageItem::GoForward() {
    if (HistoryForward.empty()) {
        return;
    }
    HistoryBack.push_back(GetCurrentPath());
    FCurrentPath = std::move(HistoryForward.back());
    HistoryForward.pop_back();
}

void TFileStorageItem::GoUp() {
    const std::string current = GetCurrentPath();
    std::string parent = ParentRemotePath(current);
    // At the top there is nowhere to go: "/" is its own parent and "a" has an empty one. Returning
    // here leaves both stacks untouched.
    if (parent.empty() || parent == current) {
        return;
    }
    HistoryBack.push_back(current);
    FCurrentPath = std::move(parent);
    HistoryForward.clear();
}

// ---- TFileStorageItems ----

TFileStorageItem* TFileStorageItems::FindByTitle(std::string_view title) noexcept {
    for (TFileStorageItem& item : items_) {
        if (SameText(item.Title, title)) {
            return &item;
        }
    }
    return nullptr;
}

TFileStorageItem* TFileStorageItems::FindByUuid(std::string_view uuid) noexcept {
    for (TFileStorageItem& item : items_) {
        // An empty uuid matches the first item whose UUID was never set.
        if (SameText(item.UUID, uuid)) {
            return &item;
        }
    }
    return nullptr;
}

TFileStorageItem* TFileStorageItems::FindByURL(std::string_view url) {
    for (TFileStorageItem& item : items_) {
        // The item's address is built without a file name and may occur anywhere in the URL. If
        // the addresses of two locations both occur, list order decides, not length.
        if (item.LocationID == kUrlLocationID && AsciiContainsText(url, item.CombineURL({}))) {
            return &item;
        }
    }
    return nullptr;
}

std::string TFileStorageItems::FindUniqueTitle(std::string_view baseName) {
    std::string title(baseName);
    // Titles are compared without regard to case, so with "work" and "Work (2)" in the list,
    // "Work" becomes "Work (3)". The list is finite, so a free number is always reached.
    for (int n = 2; FindByTitle(title) != nullptr; ++n) {
        title = std::string(baseName) + " (" + std::to_string(n) + ")";
    }
    return title;
}

// ---- TMRUItem(s) ----

const TClassInfo& TMRUItem::StaticClassInfo() {
    using T = TMRUItem;
    // not translated: the settings file's property names
    static const TClassInfo info = TClassBuilder<T>("TMRUItem")
                                       .String("UUID", &T::UUID)
                                       .String("FileName", &T::FileName)
                                       .Enum("Location", kFileLocationInfo, &T::Location)
                                       .String("FileStorageUUID", &T::FileStorageUUID)
                                       .String("Path", &T::Path)
                                       .DateTime("Opened", &T::Opened)
                                       .Integer("Size", &T::Size)
                                       .Bool("IsFavorited", &T::IsFavorited)
                                       .String("LastNodeFinger", &T::LastNodeFinger)
                                       .String("LastItemFinger", &T::LastItemFinger)
                                       .Build();
    // Each field the class declares is listed above; a new one must be added there too, or it is
    // lost when the settings are saved and loaded.
    return info;
}

TMRUItem* TMRUItems::FindByDisplayName(std::string_view path) noexcept {
    for (TMRUItem& item : items_) {
        // The storage location is not looked at, so the same Path in two locations gives the one
        // listed first; FindItem tells them apart.
        if (SameText(item.Path, path)) {
            return &item;
        }
    }
    return nullptr;
}

TMRUItem* TMRUItems::FindItem(std::string_view storageUuid, std::string_view name) noexcept {
    for (TMRUItem& item : items_) {
        if (SameText(item.FileStorageUUID, storageUuid) && SameText(item.Path, name)) {
            return &item;
        }
    }
    return nullptr;
}

// ---- TSettingsContainer ----

const TClassInfo& TSettingsContainer::StaticClassInfo() {
    using T = TSettingsContainer;
    // not translated: the settings file's property names
    static const TClassInfo info =
        TClassBuilder<T>("TSettingsContainer", TCustomSettingsContainer::StaticClassInfo())
            .Collection("Servers", &T::Servers)
            .TypeName("TServerItems")
            .Strings("AppsToPrevent", &T::AppsToPrevent)
            .Stored(false)
            .Strings("AppsToIgnore", &T::AppsToIgnore)
            .Stored(false)
            .Strings("SitesToIgnoreStatic", &T::SitesToIgnoreStatic)
            .Strings("CustomBrowsers", &T::CustomBrowsers)
            .Collection("GenTemplates", &T::GenTemplates)
            .TypeName("TGenTemplates")
            .String("HardwareToken", &T::HardwareToken)
            .String("AddOnPassword", &T::AddOnPassword)
            .Bool("IsValidAddOnPassword", &T::IsValidAddOnPassword)
            .Strings("TrustedURIs", &T::TrustedURIs)
            .String("AzureIdToken", &T::AzureIdToken)
            .Stored(false)
            .String("AzureAccessToken", &T::AzureAccessToken)
            .Stored(false)
            .String("AzureRefreshToken", &T::AzureRefreshToken)
            .String("AzureUPN", &T::AzureUPN)
            .String("AzureName", &T::AzureName)
            .String("AzureUserId", &T::AzureUserId)
            .String("AzureTenant", &T::AzureTenant)
            .String("OidcID", &T::OidcID)
            .Stored(false)
            .String("OidcIdToken", &T::OidcIdToken)
            .Stored(false)
            .String("OidcRefreshToken", &T::OidcRefreshToken)
            .String("OidcUserName", &T::OidcUserName)
            .String("OidcUserId", &T::OidcUserId)
            .Collection("OidcProviders", &T::OidcProviders)
            .TypeName("TOidcProviders")
            .Collection("StorageLocations", &T::StorageLocations)
            .TypeName("TFileStorageItems")
            .Collection("BackupLocations", &T::BackupLocations)
            .TypeName("TFileStorageItems")
            .Collection("MRUItems", &T::MRUItems)
            .TypeName("TMRUItems")
            .String("DeviceToken", &T::DeviceToken)
            .Build();
    // Stored and TypeName qualify the property named just before them, so a new property must not
    // be put between the two. TrustedKeys is left out and lives only in memory.
    return info;
}

void TSettingsContainer::CheckHardwareToken(std::string_view token) {
    HardwareToken = token;
    // Set even when the token is the same as before.
    SetModified(true);
}

void TSettingsContainer::ClearData() {
    IsValidAddOnPassword = false;
    // Wiped before being cleared, because clear only sets the length to zero and may leave the
    // characters in the buffer.
    WipeString(AddOnPassword);
    WipeString(AzureAccessToken);
    WipeString(AzureRefreshToken);
    AddOnPassword.clear();
    AzureAccessToken.clear();
    AzureRefreshToken.clear();
    // AddOnPassword and AzureRefreshToken are stored properties, so the file keeps their old
    // values until the container is saved.
    SetModified(true);
}

TFileStorageItem* TSettingsContainer::FindStorageLocation(std::string_view uuid) noexcept {
    // If both lists hold the UUID, the storage entry hides the backup one.
    if (TFileStorageItem* item = StorageLocations.FindByUuid(uuid)) {
        return item;
    }
    return BackupLocations.FindByUuid(uuid);
}

const std::string& TSettingsContainer::TrustedDeviceToken() {
    if (DeviceToken.empty()) {
        SecretKey<32> bits;
        RandomBytes(bits.span());
        static constexpr char kHex[] = "0123456789abcdef";
        std::string token;
        // Room for all 64 digits at once, so the growing token is not moved from buffer to buffer.
        token.reserve(2 * bits.size());
        for (std::size_t i = 0; i < bits.size(); ++i) {
            // High half first: the byte 0x3A becomes "3a". Both indexes stay within 0 to 15.
            token += kHex[bits[i] >> 4];
            token += kHex[bits[i] & 0x0F];
        }
        DeviceToken = std::move(token);
        // Only a newly made token marks the container. If it is not saved afterwards, the next run
        // makes a different one.
        SetModified(true);
    }
    return DeviceToken;
}

}  // namespace cv
