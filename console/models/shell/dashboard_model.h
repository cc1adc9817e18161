#pragma once
// The dashboard's rules: which rows of the sign-in card a sign-in mode
// shows, how the card's texts become a sign-in, the status rows of the
// signed-in server, and the server control actions with their requests
// and confirmations. The widgets only draw what these say.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cv {

struct ConsoleSession;

// The rows of the sign-in card a mode shows.
struct LoginCardLayout {
    bool userRow = false;
    bool passwordRow = false;
    bool providerRow = false;
    // Empty: the user-name field keeps its text and state; otherwise it is
    // enabled (false: locked to the desktop user's name).
    std::optional<bool> userEnabled;
};
LoginCardLayout LoginCardFor(int mode) noexcept;

// The stored mode; anything unreadable or out of range is the standard one.
int ParseAuthMode(std::string_view text) noexcept;
// A port text as a number; the fallback when it is not a port.
std::uint16_t PortOr(std::string_view text, std::uint16_t fallback) noexcept;
// Identity providers are discovered on this port when the field is empty.
inline constexpr std::uint16_t kDiscoveryPort = 25018;

// Which provider the card selects: the one with the chosen id, else the one
// of the remembered name, else the first; none for an empty list.
struct ProviderChoice {
    std::string id;
    std::string name;
};
std::optional<std::size_t> ChooseProvider(const std::vector<ProviderChoice>& providers,
                                          std::string_view chosenId,
                                          std::string_view rememberedName) noexcept;

// One row of the status list.
struct StatusRow {
    std::string caption;
    std::string value;
    bool isWarning = false;
};
struct StatusGroup {
    std::string caption;
    std::vector<StatusRow> rows;
};
// The groups of the signed-in server: its warnings (administrators only,
// when there are any), then its facts, naming both the clients' port and the
// console's.
std::vector<StatusGroup> DashboardStatus(const ConsoleSession& session,
                                         std::string_view updatesStatus);
// "SERVER | CORVANE SERVER" and "Signed in as admin".
// The warning row that the built-in administrator still has its initial
// password; clicking it opens that account's properties, where the password
// is changed.
// The server names it in its own language, which need not be the console's.
bool IsWeakPasswordWarning(std::string_view caption) noexcept;

std::string DashboardHeader(const ConsoleSession& session);
std::string SignedInLine(std::string_view userName);

}  // namespace cv
