/*
 * Turns the settings of the sign-in page into an open directory with its root object, and keeps
 * those settings and the path history in the machine's store. ConnectAd drives the connection:
 * ResolveAdTarget splits the typed path, AdBindOptions makes host and credentials of it, the
 * factory opens the directory and the root is read from that. Directory failures on the way leave
 * as one Exception whose text ends in a code. ConnectAd stores nothing itself; it only returns the
 * text meant for the history.
 */
#include "console/models/imports/ad_connection.h"

#include <algorithm>
#include <cstdio>

#include "common/directory/ads_path.h"
#include "common/directory/ads_utils.h"
#include "common/passfile/encodings.h"
#include "common/passfile/utils.h"
#include "console/models/common/console_texts.h"
#include "console/models/common/csv_cells.h"
#include "platform/machine_settings.h"
#include "platform/text.h"

namespace cv {
namespace {

// The fallback serves only a value that is absent. A stored text other than "1" or "true" reads as
// false, even where the fallback is true.
bool ReadFlag(const MachineSettingsStore& registry, std::string_view name, bool fallback) {
    const auto value = registry.Read(kAdSettingsKey, name);
    if (!value) {
        return fallback;
    }
    return SameText(*value, "1") || SameText(*value, "true");
}

void WriteFlag(const MachineSettingsStore& registry, std::string_view name, bool value) {
    registry.Write(kAdSettingsKey, name, value ? "1" : "0");
}

// "DC=corp,DC=test" gives "corp.test".
std::string DomainNameOf(std::string_view dn) {
    std::string name;
    const std::string domain = DomainDnOf(dn);
    std::size_t start = 0;
    while (start < domain.size()) {
        const auto comma = domain.find(',', start);
        const std::string_view part = std::string_view(domain).substr(
            start, comma == std::string::npos ? std::string::npos : comma - start);
        // The three characters are the "DC=" in front of a label; a part with nothing after them
        // adds no label and no stray dot.
        if (part.size() > 3) {
            if (!name.empty()) {
                name += '.';
            }
            name += part.substr(3);
        }
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    return name;
}

}  // namespace

// {"server1", "OU=a,DC=b"} becomes server1,"OU=a,DC=b"; the quotes keep the comma inside a name
// from reading as a separator.
std::string JoinHistory(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items) {
        if (!text.empty()) {
            text += ',';
        }
        text += CsvQuote(item, ",");
    }
    return text;
}

std::vector<std::string> SplitHistory(std::string_view text) {
    std::vector<std::string> items = CsvSplit(text, ',');
    std::erase_if(items, [](const std::string& item) { return item.empty(); });
    return items;
}

// The old entry is erased before the insert, so a repeated text moves to the top; the comparison
// is exact, case included. With ten other entries present the insert makes eleven, and the resize
// drops the last. The text must not point into items, because the erase changes those strings
// before the copy is made.
void PushHistory(std::vector<std::string>& items, std::string_view text) {
    if (text.empty()) {
        return;
    }
    std::erase(items, std::string(text));
    items.insert(items.begin(), std::string(text));
    if (items.size() > kAdHistoryLimit) {
        items.resize(kAdHistoryLimit);
    }
}

AdSettings LoadAdSettings(const MachineSettingsStore& registry, bool conversionRequired,
                          bool useSsl) {
    AdSettings s;
    if (const auto v = registry.Read(kAdSettingsKey, "cbConnectionD")) {
        s.history = SplitHistory(*v);
    }
    if (const auto v = registry.Read(kAdSettingsKey, "cbConnection")) {
        s.path = *v;
    }
    if (const auto v = registry.Read(kAdSettingsKey, "cbCatalog")) {
        s.catalog = *v == "1" ? 1 : 0;
    }
    if (const auto v = registry.Read(kAdSettingsKey, "edtUsername")) {
        s.userName = *v;
    }
    if (const auto v = registry.Read(kAdSettingsKey, "CAFile")) {
        s.caFile = *v;
    }
    s.useThisAccount = ReadFlag(registry, "rbUseThisAccount", false);
    s.scanDeleted = ReadFlag(registry, "chkScanDeleted", true);
    // Both flags describe one choice. A stored rbSearch decides; if it is absent, the opposite of
    // rbExplorer stands in, and with both absent the explorer is chosen.
    const bool explorer = ReadFlag(registry, "rbExplorer", true);
    s.searchMode = ReadFlag(registry, "rbSearch", !explorer);
    s.recursive = conversionRequired;
    s.useSsl = useSsl;
    return s;
}

void SaveAdSettings(const MachineSettingsStore& registry, const AdSettings& s) {
    registry.Write(kAdSettingsKey, "cbConnectionD", JoinHistory(s.history));
    registry.Write(kAdSettingsKey, "cbCatalog", s.catalog == 1 ? "1" : "0");
    registry.Write(kAdSettingsKey, "cbConnection", s.path);
    registry.Write(kAdSettingsKey, "edtUsername", s.userName);
    registry.Write(kAdSettingsKey, "CAFile", s.caFile);
    WriteFlag(registry, "rbUseThisAccount", s.useThisAccount);
    WriteFlag(registry, "chkScanDeleted", s.scanDeleted);
    WriteFlag(registry, "chkRecursive", s.recursive);
    WriteFlag(registry, "rbExplorer", !s.searchMode);
    WriteFlag(registry, "rbSearch", s.searchMode);
}

AdTarget ResolveAdTarget(std::string_view pathText, int catalog) {
    const std::string_view prefix = kAdCatalogs[catalog == 1 ? 1 : 0];
    std::string_view path = pathText;
    if (const auto scheme = path.find("://"); scheme != std::string_view::npos) {
        path = path.substr(scheme + 3);
    }
    path = TrimText(path);
    AdTarget target;
    target.historyText = std::string(TrimText(pathText));
    // The server part comes from the path as bound, so that a typed
    // "LDAP://server1/DC=x" reaches server1 and not a server named "LDAP:".
    std::string server;
    std::string_view dn;
    // The test for "=" tells a server from a name that itself holds a slash: in "OU=a/b,DC=corp"
    // the text before the slash is "OU=a", so the whole path is taken as the distinguished name.
    if (const auto slash = path.find('/');
        slash != std::string_view::npos && path.substr(0, slash).find('=') == std::string::npos) {
        server = std::string(path.substr(0, slash));
        dn = path.substr(slash + 1);
    } else if (path.find('=') == std::string_view::npos) {
        server = std::string(path);
    } else {
        dn = path;
    }
    target.rootServer = std::string(prefix);
    if (!server.empty()) {
        target.rootServer += server + "/";
    }
    target.rootDn = std::string(TrimText(dn));
    return target;
}

LdapBindOptions AdBindOptions(const AdSettings& settings, const AdTarget& target,
                              std::string_view password) {
    LdapBindOptions options;
    const AdsPath parsed = ParseAdsPath(target.rootServer + "RootDSE");
    if (!parsed.host.empty()) {
        options.host = parsed.host;
        // A typed port replaces both the plain and the global catalogue port, so it holds for
        // either catalogue.
        if (parsed.port != 0) {
            options.port = parsed.port;
            options.gcPort = parsed.port;
        }
    } else if (const std::string domain = DomainNameOf(target.rootDn); !domain.empty()) {
        options.host = domain;
    }
    options.useTls = settings.useSsl;
    options.caFile = settings.caFile;
    if (settings.useThisAccount) {
        options.user = settings.userName;
        options.password = std::string(password);
    }
    return options;
}

std::string AdErrorText(std::string_view message, std::uint32_t code) {
    // Room for eight digits and the terminating zero: 0x80072030 prints as 80072030, and 0 as
    // 00000000.
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08X", static_cast<unsigned>(code));
    return std::string(message) + " " + hex;
}

std::string DirectoryErrorText(const std::exception& error) {
    const auto* directory = dynamic_cast<const EDirectory*>(&error);
    if (directory == nullptr || directory->Key().empty()) {
        return error.what();
    }
    return FillPlaceholders(ConsoleText(directory->Key()), directory->Values());
}

std::unique_ptr<Directory> LdapDirectoryFactory::Open(const LdapBindOptions& options) {
    return std::make_unique<LdapDirectory>(options);
}

// The explorer reads its entries with this list, and AdClassOf and AddChild look up objectClass
// and description in them, so a name they use has to stay in it.
const std::vector<std::string>& AdObjectAttributes() {
    static const std::vector<std::string> names = {"objectClass",
                                                   "objectGUID",
                                                   "cn",
                                                   "name",
                                                   "description",
                                                   "userAccountControl",
                                                   "member",
                                                   "memberOf",
                                                   "mail",
                                                   "department",
                                                   "mobile",
                                                   "sAMAccountName",
                                                   "userPrincipalName",
                                                   "distinguishedName",
                                                   "displayName"};
    return names;
}

AdConnection ConnectAd(AdDirectoryFactory& factory, const AdSettings& settings,
                       std::string_view password) {
    const AdTarget target = ResolveAdTarget(settings.path, settings.catalog);
    // The handler appends whatever code holds, so it must be set before the step it describes: 0
    // while the settings are checked, server down from the opening through the reads, no such
    // object once the root proved missing. Exceptions other than EDirectory pass through without a
    // code.
    std::uint32_t code = 0;
    try {
        // A simple bind would send the password in clear without TLS.
        if (settings.useThisAccount && !settings.useSsl) {
            throw EDirectory(ConsoleText("adSslNeeded"));
        }
        LdapBindOptions options = AdBindOptions(settings, target, password);
        AdConnection connection;
        code = kAdServerDown;
        connection.directory = factory.Open(options);
        WipeString(options.password);
        connection.rootServer = target.rootServer;
        connection.historyText = target.historyText;
        std::string dn = target.rootDn;
        // Only the server knows its default naming context, so its root entry is asked when the
        // path named no object. If that yields nothing, dn stays empty, no second read is made and
        // the connect ends as "no such object".
        if (dn.empty()) {
            const auto rootDse = connection.directory->Open(connection.PathOf("RootDSE"));
            dn = rootDse ? rootDse->First("defaultNamingContext") : std::string();
        }
        auto root = dn.empty()
                        ? std::nullopt
                        : connection.directory->Open(connection.PathOf(dn), AdObjectAttributes());
        if (!root) {
            code = kAdNoSuchObject;
            throw EDirectory(ConsoleText("adNoSuchObject"));
        }
        connection.root = std::move(*root);
        return connection;
    } catch (const EDirectory& error) {
        throw Exception(AdErrorText(DirectoryErrorText(error), code));
    }
}

}  // namespace cv
