#pragma once
// The console's own settings in its registry file: the interface language,
// the certificate check, the last update check and where updates are
// announced, and the recent recipients of the server's test e-mail. The
// program options dialog edits the language and the certificate check.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cv {

class MachineSettingsStore;
struct ConsoleShell;

inline constexpr std::string_view kConsoleSettingsKey =
    "Software\\Dralmond\\Corvane Server 18\\Settings";
inline constexpr std::string_view kRecentEmailsKey =
    "Software\\Dralmond\\Corvane Server 18\\EMails";
inline constexpr std::string_view kLoginKey = "Software\\Dralmond\\Corvane Server 18\\Login";
// The server certificates the user trusted, by "host:port".
inline constexpr std::string_view kKnownServersKey =
    "Software\\Dralmond\\Corvane Server 18\\KnownServers";
// At most this many recent recipients are kept.
inline constexpr std::size_t kMaxRecentEmails = 15;

struct ProgramOptions {
    // 1 English, 2 German, 3 French, 4 Spanish, 5 Dutch.
    int language = 1;
    bool verifyPeer = true;
    // Day number of the last update check.
    std::int64_t lastCheck = 0;
    std::string emailTestRecipient;
    std::vector<std::string> recentEmails;
    // https address where newer consoles are announced; empty: never asked.
    std::string updateAddress;
    // https page of the user survey; empty: the survey is never offered.
    std::string surveyAddress;
    // The console's application registered with Entra ID (empty: no Entra
    // sign-in) and the identity platform that signs its users in.
    std::string entraClientId;
    std::string entraAuthority = "https://login.microsoftonline.com";
    // The user has never signed in from this console.
    bool noLoginSection = false;
};

// machine: the installation's read-only file giving the first language;
// none when there is none.
ProgramOptions LoadProgramOptions(const MachineSettingsStore& user,
                                  const MachineSettingsStore* machine);
// Keeps the first 15 recipients; entries stored beyond them are emptied so
// that the next load stops there.
void SaveProgramOptions(const MachineSettingsStore& user, ProgramOptions& options);

// The sign-in card's last values in the section "Login": server, port,
// user name, mode and identity provider. A missing or unreadable value keeps
// the shell's; an unreadable mode is the standard one. The password is never
// kept.
void LoadLoginSettings(const MachineSettingsStore& user, ConsoleShell& shell);
void SaveLoginSettings(const MachineSettingsStore& user, const ConsoleShell& shell);

// "host:port" with the host in lower case: a known server's name.
std::string KnownServerName(std::string_view host, std::uint16_t port);
// The SHA-256 fingerprint ("AB:CD:...") of the certificate the user trusted
// for the server at host and port (the host's letter case aside); empty when
// none was.
std::string LoadServerFingerprint(const MachineSettingsStore& user, std::string_view host,
                                  std::uint16_t port);
void SaveServerFingerprint(const MachineSettingsStore& user, std::string_view host,
                           std::uint16_t port, std::string_view fingerprint);

}  // namespace cv
