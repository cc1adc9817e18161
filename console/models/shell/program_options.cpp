/*
 * Loads and stores the console's preferences, the sign-in card's last values and the fingerprints
 * of confirmed server certificates, each as text in a settings store. Loading starts from the
 * values already in the target, so a missing entry leaves the default or current one in place.
 * Saving the preferences writes only part of what loading reads: the update, survey and Entra
 * values are never written here. Loading and saving share the helpers that build numbered and
 * per-server names, so both sides agree on them.
 */
#include "console/models/shell/program_options.h"

#include <charconv>

#include "common/passfile/utils.h"
#include "console/models/shell/console_shell.h"
#include "console/models/shell/dashboard_model.h"
#include "platform/machine_settings.h"
#include "platform/text.h"

namespace cv {
namespace {

// Changes value only when the whole text is a number that fits T. An empty text, "12x" or an
// overflowing number leaves the caller's value as the default.
template <typename T>
void ReadNumber(const MachineSettingsStore& store, std::string_view name, T& value) {
    const std::optional<std::string> text = store.Read(kConsoleSettingsKey, name);
    if (!text) {
        return;
    }
    // Parsed apart from value because from_chars would already have stored 12 for "12x" before the
    // end check rejects it.
    T parsed{};
    const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), parsed);
    if (ec == std::errc() && end == text->data() + text->size()) {
        value = parsed;
    }
}

std::string EmailName(std::size_t n) {
    return "EMail_" + std::to_string(n);
}

int ValidLanguage(int language) noexcept {
    return language >= 1 && language <= 5 ? language : 1;
}

}  // namespace

// The installation's language comes first, the user's replaces it, and the range check comes last.
// Installation 2 with no user value gives 2; a stored user value of 9 gives 1, not 2.
ProgramOptions LoadProgramOptions(const MachineSettingsStore& user,
                                  const MachineSettingsStore* machine) {
    ProgramOptions options;
    if (machine != nullptr) {
        try {
            if (const auto text =
                    machine->Read("Software\\Dralmond\\Corvane Server 18", "ActiveLanguage")) {
                int language = 1;
                const auto [end, ec] =
                    std::from_chars(text->data(), text->data() + text->size(), language);
                options.language = ec == std::errc() ? language : 1;
            }
        } catch (const std::exception&) {
            options.language = 1;
        }
    }
    // The presence of the value counts, not its content; SaveLoginSettings writes it.
    options.noLoginSection = !user.Read(kLoginKey, "server").has_value();
    ReadNumber(user, "g_ActiveLanguage", options.language);
    options.language = ValidLanguage(options.language);
    // from_chars has no bool overload, so the flag travels as an int. Any nonzero number turns the
    // check on; an unreadable one keeps the default.
    int verify = options.verifyPeer ? 1 : 0;
    ReadNumber(user, "SSLVerifyPeer", verify);
    options.verifyPeer = verify != 0;
    ReadNumber(user, "g_LastCheck", options.lastCheck);
    options.emailTestRecipient =
        user.Read(kConsoleSettingsKey, "g_EmailTestRecipient").value_or(options.emailTestRecipient);
    options.updateAddress =
        user.Read(kConsoleSettingsKey, "UpdateAddress").value_or(options.updateAddress);
    options.surveyAddress =
        user.Read(kConsoleSettingsKey, "SurveyAddress").value_or(options.surveyAddress);
    options.entraClientId =
        user.Read(kConsoleSettingsKey, "EntraClientId").value_or(options.entraClientId);
    options.entraAuthority =
        user.Read(kConsoleSettingsKey, "EntraAuthority").value_or(options.entraAuthority);
    // Paths are appended with their own slash.
    while (!options.entraAuthority.empty() && options.entraAuthority.back() == '/') {
        options.entraAuthority.pop_back();
    }
    // Reading ends at the first missing or invalid address, so entries stored after a gap are not
    // loaded.
    for (std::size_t n = 0;; ++n) {
        const std::string text(TrimText(user.Read(kRecentEmailsKey, EmailName(n)).value_or("")));
        if (!IsValidEmail(text)) {
            break;
        }
        options.recentEmails.push_back(text);
    }
    return options;
}

// Takes options by reference because an overlong recipient list is shortened in the caller's copy
// too.
void SaveProgramOptions(const MachineSettingsStore& user, ProgramOptions& options) {
    user.Write(kConsoleSettingsKey, "g_ActiveLanguage",
               std::to_string(ValidLanguage(options.language)));
    user.Write(kConsoleSettingsKey, "SSLVerifyPeer", options.verifyPeer ? "1" : "0");
    user.Write(kConsoleSettingsKey, "g_LastCheck", std::to_string(options.lastCheck));
    if (options.recentEmails.size() > kMaxRecentEmails) {
        options.recentEmails.resize(kMaxRecentEmails);
    }
    // n runs on into the second loop. With three recipients now and five stored before, 0 to 2 are
    // written, 3 and 4 are emptied, and 5 ends the loop.
    std::size_t n = 0;
    for (; n < options.recentEmails.size(); ++n) {
        user.Write(kRecentEmailsKey, EmailName(n), options.recentEmails[n]);
    }
    // Older entries numbered beyond the list would come back on the next
    // load; an empty one ends the list there.
    for (; user.Read(kRecentEmailsKey, EmailName(n)).value_or("") != ""; ++n) {
        user.Write(kRecentEmailsKey, EmailName(n), "");
    }
    user.Write(kConsoleSettingsKey, "g_EmailTestRecipient", options.emailTestRecipient);
}

void LoadLoginSettings(const MachineSettingsStore& user, ConsoleShell& shell) {
    shell.serverAddress = user.Read(kLoginKey, "server").value_or(shell.serverAddress);
    if (const auto port = user.Read(kLoginKey, "portnumber")) {
        shell.serverPort = PortOr(*port, static_cast<std::uint16_t>(shell.serverPort));
    }
    shell.loginName = user.Read(kLoginKey, "login").value_or(shell.loginName);
    if (const auto mode = user.Read(kLoginKey, "authmode")) {
        shell.loginMode = static_cast<LoginMode>(ParseAuthMode(*mode));
    }
    shell.identityProvider = user.Read(kLoginKey, "idp").value_or(shell.identityProvider);
}

void SaveLoginSettings(const MachineSettingsStore& user, const ConsoleShell& shell) {
    user.Write(kLoginKey, "server", shell.serverAddress);
    user.Write(kLoginKey, "portnumber", std::to_string(shell.serverPort));
    user.Write(kLoginKey, "login", shell.loginName);
    user.Write(kLoginKey, "authmode", std::to_string(static_cast<int>(shell.loginMode)));
    user.Write(kLoginKey, "idp", shell.identityProvider);
}

// Also the key of the sign-in flow's in-memory fingerprints. Changing the format would orphan the
// stored ones.
std::string KnownServerName(std::string_view host, std::uint16_t port) {
    return LowerCaseAscii(host) + ":" + std::to_string(port);
}

std::string LoadServerFingerprint(const MachineSettingsStore& user, std::string_view host,
                                  std::uint16_t port) {
    return user.Read(kKnownServersKey, KnownServerName(host, port)).value_or("");
}

void SaveServerFingerprint(const MachineSettingsStore& user, std::string_view host,
                           std::uint16_t port, std::string_view fingerprint) {
    user.Write(kKnownServersKey, KnownServerName(host, port), fingerprint);
}

}  // namespace cv
