/*
 * Describes remote storage locations, forms their addresses and finds a location from a text that
 * contains its address. The address, the display name and both look-ups go through one combining
 * function, so a change to its slash or port handling also changes which locations are found. The
 * class table ties each setting to its name in the settings file. The host is held without a
 * scheme, since the server type supplies the prefix.
 */
#include "console/models/shell/server_items.h"

#include <span>

#include "common/passfile/textcipher.h"
#include "platform/text.h"

namespace cv {

namespace {

// Indexed by enum value: both name lists must keep the order of TServerType and TIdSSLVersion, or
// a stored name would stand for another member.
constexpr std::string_view kServerTypeNames[] = {"stFTP",  "stHTTP",  "stSFTP",   "stHTTPS",
                                                 "stFTPS", "stFTPES", "stWebDAV", "stWebDAVs"};
constexpr std::string_view kSSLVersionNames[] = {"sslvSSLv2",  "sslvSSLv23",  "sslvSSLv3",
                                                 "sslvTLSv1",  "sslvTLSv1_1", "sslvTLSv1_2",
                                                 "sslvTLSv1_3"};

// Works from left to right without looking at its own output again, so one pass turns "////" into
// "//". from must not be empty, or pos would never move on.
void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    for (std::size_t hit = text.find(from); hit != std::string::npos; hit = text.find(from, pos)) {
        out.append(text, pos, hit - pos);
        out += to;
        pos = hit + from.size();
    }
    out.append(text, pos);
    text = std::move(out);
}

}  // namespace

const TEnumInfo kServerTypeInfo{"TServerType", kServerTypeNames};
const TEnumInfo kSSLVersionsInfo{"TIdSSLVersions", kSSLVersionNames};

std::string_view SchemePrefix(TServerType type) noexcept {
    switch (type) {
        case stHTTP:
            return "http://";
        case stSFTP:
            return "sftp://";
        case stHTTPS:
            return "https://";
        case stWebDAV:
            return "dav://";
        case stWebDAVs:
            return "davs://";
        case stFTP:
        case stFTPS:
        case stFTPES:
            break;
    }
    return "ftp://";
}

std::string CombineLocationURL(TServerType type, std::string_view host, std::string_view port,
                               std::string_view path, std::string_view fileName) {
    std::string text(host);
    if (!port.empty()) {
        text += ':';
        text += port;
    }
    text += '/';
    text += path;
    text += '/';
    text += fileName;
    ReplaceAll(text, "//", "/");
    ReplaceAll(text, "//", "/");
    text.insert(0, SchemePrefix(type));
    ReplaceAll(text, "///", "//");
    return text;
}

// ---- TServerItem ----

const TClassInfo& TServerItem::StaticClassInfo() {
    using T = TServerItem;
    // not translated: the settings file's property names
    static const TClassInfo info =
        TClassBuilder<T>("TServerItem")
            .Enum("ServerType", kServerTypeInfo, &T::ServerType)
            .String("Host", &T::Host, &T::SetHost)
            .String("Port", &T::Port)
            .String("Path", &T::Path)
            .String("UserName", &T::UserName)
            .Bool("Passive", &T::Passive)
            .String("Password2", &T::Password)
            .String("PrivateKey", &T::PrivateKey)
            .String("KeyPassword", &T::KeyPassword)
            .String("HostFingerprint", &T::HostFingerprint)
            .Integer("Authentication", &T::Authentication)
            .String("SSLCertFile", &T::SSLCertFile)
            .String("SSLCertKey", &T::SSLCertKey)
            .Set("SSLVersions", kSSLVersionsInfo, &T::SSLVersions)
            .Integer("ServiceID", &T::ServiceID)
            .DefineText(
                "Password", [](const T& item) { return EncryptText(item.Password); },
                [](T& item, const std::string& text) { item.Password = DecryptText(text); })
            .Build();
    // Built on the first call; later calls return the same table.
    return info;
}

// Lists each setting by hand, so a new field must be added here as well as to the class table.
// FHost is copied directly, as SetHost has already removed any scheme.
void TServerItem::AssignTo(TServerItem& dest) const {
    if (&dest == this) {
        return;
    }
    dest.ServerType = ServerType;
    dest.FHost = FHost;
    dest.Port = Port;
    dest.Path = Path;
    dest.UserName = UserName;
    dest.Passive = Passive;
    dest.Password = Password;
    dest.PrivateKey = PrivateKey;
    dest.KeyPassword = KeyPassword;
    dest.HostFingerprint = HostFingerprint;
    dest.Authentication = Authentication;
    dest.SSLCertFile = SSLCertFile;
    dest.SSLCertKey = SSLCertKey;
    dest.SSLVersions = SSLVersions;
    dest.ServiceID = ServiceID;
}

void TServerItem::SetHost(std::string_view value) {
    const std::size_t scheme = value.find("://");
    FHost = scheme == std::string_view::npos ? value : value.substr(scheme + 3);
}

std::string TServerItem::CombineURL(std::string_view fileName) const {
    return CombineLocationURL(ServerType, FHost, Port, Path, fileName);
}

std::string TServerItem::GetDisplayName() const {
    return CombineLocationURL(ServerType, FHost, {}, Path, {});
}

// ---- TServerItems ----

TServerItem* TServerItems::FindByDisplayName(std::string_view displayName) {
    for (TServerItem& item : items_) {
        if (AsciiContainsText(displayName, item.GetDisplayName())) {
            return &item;
        }
    }
    return nullptr;
}

TServerItem* TServerItems::FindByURL(std::string_view url) {
    for (TServerItem& item : items_) {
        if (AsciiContainsText(url, item.CombineURL({}))) {
            return &item;
        }
    }
    return nullptr;
}

}  // namespace cv
