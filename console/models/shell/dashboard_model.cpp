/*
 * Turns sign-in card texts and session data into plain values that widgets can draw. The parsing
 * functions take text and fall back to a usable value instead of failing. DashboardStatus reads
 * the session and builds captioned groups, and IsWeakPasswordWarning can then recognise one of the
 * warning captions. No state is kept here between calls.
 */
#include "console/models/shell/dashboard_model.h"

#include <charconv>

#include "common/text/text_catalogue.h"
#include "console/client/console_session.h"
#include "console/models/common/console_dates.h"
#include "console/models/common/console_texts.h"
#include "platform/datetime.h"
#include "platform/text.h"

namespace cv {

// Mode 2, like a number outside the known modes, shows none of the three rows. Modes other than 0
// and 1 leave userEnabled empty, so the field's state is not touched.
LoginCardLayout LoginCardFor(int mode) noexcept {
    LoginCardLayout card;
    card.userRow = mode == 0 || mode == 1;
    card.passwordRow = mode == 1;
    card.providerRow = mode == 3;
    if (mode == 0) {
        card.userEnabled = false;
    } else if (mode == 1) {
        card.userEnabled = true;
    }
    return card;
}

int ParseAuthMode(std::string_view text) noexcept {
    int mode = -1;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), mode);
    // The whole text must be consumed, so "2x" gives 1 although 2 was parsed. "4" and "-1" parse
    // but fail the range test, and empty text fails in from_chars.
    if (ec != std::errc() || end != text.data() + text.size() || mode < 0 || mode > 3) {
        return 1;
    }
    return mode;
}

std::uint16_t PortOr(std::string_view text, std::uint16_t fallback) noexcept {
    // Parsed into a wider type than the result, so "65536" is seen as too large and gives the
    // fallback instead of wrapping to 0. A minus sign is refused because the type is unsigned.
    unsigned port = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (ec != std::errc() || end != text.data() + text.size() || port == 0 || port > 65535) {
        return fallback;
    }
    return static_cast<std::uint16_t>(port);
}

std::optional<std::size_t> ChooseProvider(const std::vector<ProviderChoice>& providers,
                                          std::string_view chosenId,
                                          std::string_view rememberedName) noexcept {
    if (providers.empty()) {
        return std::nullopt;
    }
    // The whole list is searched by id before any name is compared. With (a, X) and (b, Y), chosen
    // id b and remembered name X give index 1; an unknown id with the name X gives 0. Among
    // duplicates the earliest wins.
    for (std::size_t i = 0; i < providers.size(); ++i) {
        // An empty chosen id means no choice, so it must not match a provider whose own id is
        // empty.
        if (!chosenId.empty() && providers[i].id == chosenId) {
            return i;
        }
    }
    for (std::size_t i = 0; i < providers.size(); ++i) {
        if (providers[i].name == rememberedName) {
            return i;
        }
    }
    return 0;
}

std::vector<StatusGroup> DashboardStatus(const ConsoleSession& session,
                                         std::string_view updatesStatus) {
    std::vector<StatusGroup> groups;
    const ServerInfoValues& info = session.serverInfo;
    if (session.isAdmin && !info.warnings.empty()) {
        // This reference points into groups and is valid only until the next group is added, so
        // the rows are filled before the facts are pushed.
        StatusGroup& warnings = groups.emplace_back(StatusGroup{ConsoleText("IDS_24"), {}});
        for (const std::string& line : info.warnings) {
            // Only the first '=' separates caption and value: "a=b=c" gives "a" and "b=c". A line
            // without one becomes a caption with an empty value.
            const std::size_t eq = line.find('=');
            warnings.rows.push_back({eq == std::string::npos ? line : line.substr(0, eq),
                                     eq == std::string::npos ? std::string() : line.substr(eq + 1),
                                     true});
        }
    }
    const auto number = [](std::int32_t value) { return std::to_string(value); };
    groups.push_back(
        StatusGroup{ConsoleText("IDS_25"),
                    {
                        {ConsoleText("IDS_14"), ConsoleText(session.paused ? "IDS_12" : "IDS_13")},
                        {ConsoleText("dashServerName"), session.serverName},
                        {ConsoleText("IDS_15"), info.address},
                        {ConsoleText("dashClientsPort"), info.port},
                        {ConsoleText("dashConsolePort"), std::to_string(session.connectedPort)},
                        {ConsoleText("IDS_18"),
                         info.startedAt == 0 ? std::string() : ConsoleDateTime(info.startedAt)},
                        {ConsoleText("IDS_19"), info.version},
                        {ConsoleText("IDS_26"), std::string(updatesStatus)},
                        {ConsoleText("IDS_21"), number(info.totalUsers)},
                        {ConsoleText("IDS_22"), number(info.activeUsers)},
                        {ConsoleText("IDS_23"), number(info.filesCount)},
                        {ConsoleText("IDS_27"), session.serverInfo.mirrorStatus},
                    }});
    return groups;
}

bool IsWeakPasswordWarning(std::string_view caption) noexcept {
    // Languages are numbered from 1, so the loop includes kTextLanguageCount itself. The
    // comparison is exact: the caption must arrive unchanged, as DashboardStatus cut it from the
    // warning line.
    for (int number = 1; number <= kTextLanguageCount; ++number) {
        for (const TextEntry& entry : SharedTexts(static_cast<TextLanguage>(number))) {
            if (entry.key == "IDS_405" && entry.text == caption) {
                return true;
            }
        }
    }
    return false;
}

std::string DashboardHeader(const ConsoleSession& session) {
    return UpperCaseAscii(session.serverName + " | " + ConsoleText("IDS_10"));
}

std::string SignedInLine(std::string_view userName) {
    std::string line = ConsoleText("IDS_11");
    // Only the first placeholder is replaced, and the name is inserted as plain text, so a "%s"
    // inside a name stays as it is. A text without a placeholder is returned without the name.
    if (const std::size_t at = line.find("%s"); at != std::string::npos) {
        line.replace(at, 2, userName);
    }
    return line;
}

}  // namespace cv
