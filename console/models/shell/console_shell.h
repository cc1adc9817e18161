#pragma once
// The console program's own state besides the server session: the sign-in
// card's last values, the shared side-panel state, its folders and settings
// file, and how the program starts and ends without widgets. One object,
// owned by the program and passed by reference.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "console/models/common/kept_edit.h"
#include "console/models/shell/console_settings.h"
#include "platform/single_instance.h"

namespace cv {

// The per-user lock that lets one console run at a time.
inline constexpr std::string_view kConsoleInstanceName = "Corvane_Server_Manager_18";
// The lock file in the user's runtime folder (made when missing).
std::filesystem::path ConsoleLockFile();
// Takes the lock; none when another console of this user holds it.
std::optional<SingleInstanceLock> AcquireConsoleLock(const std::filesystem::path& lockFile);
// What a start that did not get the lock says: another console of this user
// holds it, or (problem not empty) the lock could not be taken at all.
std::string ConsoleLockRefusedText(const std::filesystem::path& lockFile, std::string_view problem);

// The exit code of an elevated action word that names no action.
inline constexpr std::uint32_t kUnknownElevatedAction = 11;

// The security-key steps a second, elevated copy of the console runs.
class ElevatedActions {
  public:
    virtual ~ElevatedActions() = default;
    virtual std::uint32_t ContinueFido2Registration() = 0;
    virtual std::uint32_t ContinueFido2Assertion() = 0;
};
// The action word, any letter case: "ContinueRegistration" or
// "ContinueAssertion"; any other word gives 11.
std::uint32_t RunElevatedAction(std::string_view word, ElevatedActions& actions);

// Sign-in modes of the sign-in card.
enum class LoginMode : int { Integrated = 0, Standard = 1, EntraId = 2, Oidc = 3 };

struct ConsoleShell {
    // The sign-in card's last values.
    LoginMode loginMode = LoginMode::Standard;
    std::string serverAddress;
    std::int32_t serverPort = 25018;
    std::string loginName;
    std::string identityProvider;
    // The name the account signed in with (the navigation shows it).
    std::string signedInName;
    // The server's version from its last information reply.
    std::string serverVersion;
    // The list views' side panel shows captions (shared by every view).
    bool sidePanelOpen = true;
    // The program's folder and the application data sub-folders, each with
    // a trailing separator.
    std::string exeFolder;
    std::string oidcFolder;
    std::string fido2Folder;
    // The console's settings file.
    TSettingsContainer settings;
    // The survey prompt's state.
    std::int32_t surveyStatus = 0;
    // Where newer consoles are announced (https; empty: never asked), and
    // the day number of the last look.
    std::string updateAddress;
    std::int64_t lastUpdateCheck = 0;
    // No sign-in had been kept when the console started: the sign-in card
    // reminds that the built-in administrator may still have its
    // installation password.
    bool noLoginSection = false;
    // An edit the lost connection closed, kept for the next sign-in.
    std::optional<KeptEdit> keptEdit;

    // The start-up steps without widgets, in order: the folders (application
    // data, "OIDC/" and "Fido2/" below it, created when missing), the
    // settings file, the hardware token, and the server version "not
    // available".
    void Start(const std::filesystem::path& programFile);
    // Saves the settings file (through a temporary file renamed over it).
    void SaveSettings();
    std::filesystem::path SettingsFile() const;
};

}  // namespace cv
