#pragma once
// The Active Directory wizard's sign-in page: its saved settings (registry
// section "ADs"), the connection history, the paths a connection binds, and
// the connection itself over common/directory (Kerberos signed and sealed, or
// LDAPS with the certificate verified; never a simple bind in clear).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/directory/directory.h"
#include "common/directory/ldap_directory.h"
#include "platform/secure.h"

namespace cv {

class MachineSettingsStore;

inline constexpr std::string_view kAdSettingsKey = "Software\\Dralmond\\Corvane Server 18\\ADs";
inline constexpr std::size_t kAdHistoryLimit = 10;
inline constexpr const char* kAdCatalogs[] = {"LDAP://", "GC://"};

struct AdSettings {
    std::vector<std::string> history;
    std::string path;
    int catalog = 0;
    std::string userName;
    bool useThisAccount = false;
    bool scanDeleted = true;
    bool recursive = false;
    bool searchMode = false;
    // LDAPS instead of Kerberos signing and sealing; kept for the console
    // session, not in the file.
    bool useSsl = false;
    // The authority that verifies the directory's certificate (empty: the
    // system's trusted authorities); kept in the file, chosen on the
    // wizard's first page.
    std::string caFile;
};

// The history as one text: items separated by ",", an item holding a comma,
// a blank or a double quote enclosed in double quotes (inner ones doubled).
std::string JoinHistory(const std::vector<std::string>& items);
std::vector<std::string> SplitHistory(std::string_view text);
// A successful connect: the text goes to the top (once), at most ten stay.
void PushHistory(std::vector<std::string>& items, std::string_view text);

// Reads the saved values over the defaults; recursive starts set exactly
// when accounts of the older provider wait for conversion. The password is
// never stored.
AdSettings LoadAdSettings(const MachineSettingsStore& registry, bool conversionRequired,
                          bool useSsl);
void SaveAdSettings(const MachineSettingsStore& registry, const AdSettings& settings);

// What a connection binds, from the typed path and the catalogue.
struct AdTarget {
    // The catalogue, the server part (when typed) and "/": prefixed to a
    // distinguished name to reach one object.
    std::string rootServer;
    // The distinguished name of the root; empty: the server's default naming
    // context, read at connect.
    std::string rootDn;
    // The path as the history keeps it.
    std::string historyText;
};
// Text up to the first "://" is dropped; a server part is what precedes the
// first "/" (or a whole text without "/" and "="). A path that names no
// object roots the wizard at the default naming context: the server's root
// entry is no container to browse.
AdTarget ResolveAdTarget(std::string_view pathText, int catalog);

// The connection options of a target: the typed server, or the domain the
// name's DC parts spell (where its controllers are found), else localhost.
LdapBindOptions AdBindOptions(const AdSettings& settings, const AdTarget& target,
                              std::string_view password);

// A connect failure as the wizard shows it: the message, a blank and the
// code as 8 upper-case hex digits.
std::string AdErrorText(std::string_view message, std::uint32_t code);
// An error's text in the console's language: a directory failure that names
// its text key is worded from the catalogue, any other error as raised.
std::string DirectoryErrorText(const std::exception& error);
inline constexpr std::uint32_t kAdNoSuchObject = 0x80072030;
inline constexpr std::uint32_t kAdServerDown = 0x8007203A;

// Opens directories; tests hand out an in-memory one.
class AdDirectoryFactory {
  public:
    virtual ~AdDirectoryFactory() = default;
    virtual std::unique_ptr<Directory> Open(const LdapBindOptions& options) = 0;
};

class LdapDirectoryFactory final : public AdDirectoryFactory {
  public:
    std::unique_ptr<Directory> Open(const LdapBindOptions& options) override;
};

// A connected wizard: the directory, the root object and the paths.
struct AdConnection {
    std::unique_ptr<Directory> directory;
    std::string rootServer;
    DirectoryEntry root;
    std::string historyText;

    std::string PathOf(std::string_view dn) const { return rootServer + std::string(dn); }
};

// The attributes every read of the wizard asks for.
const std::vector<std::string>& AdObjectAttributes();

// Connects and reads the root; raises Exception with AdErrorText's text.
AdConnection ConnectAd(AdDirectoryFactory& factory, const AdSettings& settings,
                       std::string_view password);

}  // namespace cv
