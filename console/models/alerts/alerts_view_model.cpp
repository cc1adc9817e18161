/*
 * Describes what each alert type offers and turns alerts into the rows, columns and status line of
 * the console's list. Two tables keyed by the type number carry the knowledge: one gives the
 * scopes and the parameter of an event, the other the text keys that differ from the regular
 * pattern. The properties dialog reads the first through AlertEvent, and the list takes its
 * captions from the second through AlertCaption. The permission check at the end serves the
 * actions as well, which ask it again before they do anything.
 */
#include "console/models/alerts/alerts_view_model.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <string_view>

#include "common/model/alerts.h"
#include "common/passfile/utils.h"
#include "console/client/console_session.h"
#include "console/models/common/console_texts.h"

namespace cv {
namespace {

// The image of the alerts' rows and of the view's header.
constexpr int kAlertRowImage = 102;

// The flags stand for users, objects and entries in that order, followed by the parameter's text
// key and its least and greatest value. An empty key means no parameter.
constexpr AlertEventInfo kEvUsers{true, false, false, {}, 0, 0};
constexpr AlertEventInfo kEvObjects{false, true, false, {}, 0, 0};
constexpr AlertEventInfo kEvUsersObjects{true, true, false, {}, 0, 0};
constexpr AlertEventInfo kEvUsersObjectsEntries{true, true, true, {}, 0, 0};
constexpr AlertEventInfo kEvNone{};

// The position is the alert type, so a row put in or taken out shifts the meaning of all that
// follow. Type 28, for example, offers databases and entries but no users, and has a parameter
// from 0 to 60. Rows missing at the end would be default ones that offer nothing.
constexpr std::array<AlertEventInfo, kAlertEventCount> kAlertEvents = {{
    kEvNone,   // 0 failed sign-in of an administrator
    kEvUsers,  // 1 failed sign-in of a user
    kEvNone,
    kEvNone,
    kEvNone,          // 4 new database: no database to choose yet
    kEvObjects,       // 5 database deleted
    kEvUsersObjects,  // 6 database rights changed
    kEvNone,
    kEvNone,
    kEvNone,
    kEvNone,
    kEvNone,
    kEvNone,
    kEvNone,
    kEvNone,
    kEvNone,
    kEvNone,
    kEvUsers,         // 17 user signed in
    kEvUsersObjects,  // 18 database sent to a user
    kEvUsersObjectsEntries,
    kEvUsersObjectsEntries,
    kEvUsersObjectsEntries,
    kEvUsersObjectsEntries,
    kEvUsersObjectsEntries,
    kEvUsersObjectsEntries,  // 19-24 entries and folders
    kEvNone,                 // 25 backup
    kEvUsersObjectsEntries,  // 26 entry read
    kEvNone,                 // 27 user locked out
    {false, true, true, "alParamDays", 0, 60},
    {true, true, false, "alParamDeleted", 10, 1000},
    {false, true, false, "alParamSize", 1, 100},
    kEvNone,
    kEvNone,
    kEvNone,
}};

// The alerts whose name the server's mails carry in the same words; the
// others are "alEvent<type>", worded for the console's list.
struct SharedAlertText {
    int type;
    std::string_view key;
};
// A type belongs here once at most, as the search stops at its first row.
constexpr SharedAlertText kSharedAlertTexts[] = {
    {3, "strSServerOptionsModified"}, {4, "strSFileAdded"},
    {5, "strSFileDeleted"},           {7, "strSUserAdded"},
    {8, "strSUserDeleted"},           {9, "strSUserModified"},
    {10, "strSGroupAdded"},           {11, "strSGroupDeleted"},
    {12, "strSGroupModified"},        {18, "strSFileSent"},
    {19, "strSPasswordAdded"},        {20, "strSPasswordDeleted"},
    {22, "strSFolderAdded"},          {23, "strSFolderDeleted"},
    {24, "strSFolderModified"},       {28, "strSEntryExpires"},
    {29, "strSMultipleDeletion"},     {30, "strSDBSizeChanges"},
};

}  // namespace

// A type out of range gets an event that offers nothing, so callers may pass a stored number
// unchecked.
AlertEventInfo AlertEvent(int type) noexcept {
    return type >= 0 && type < kAlertEventCount ? kAlertEvents[static_cast<std::size_t>(type)]
                                                : AlertEventInfo{};
}

std::string AlertCaption(int type) {
    if (type < 0 || type >= kAlertEventCount) {
        return {};
    }
    // Type 18 is in the table and gives the text of strSFileSent; type 17 is not, so its key is
    // built as alEvent17.
    const auto* shared =
        std::find_if(std::begin(kSharedAlertTexts), std::end(kSharedAlertTexts),
                     [type](const SharedAlertText& text) { return text.type == type; });
    if (shared != std::end(kSharedAlertTexts)) {
        return ConsoleText(shared->key);
    }
    return ConsoleText("alEvent" + std::to_string(type));
}

std::string AlertRecipientsText(const std::vector<std::string>& recipients) {
    std::string text;
    for (const std::string& recipient : recipients) {
        if (!text.empty()) {
            text += "; ";
        }
        text += recipient;
    }
    // An empty recipient at the end leaves a separator behind: "a" and an empty text join to "a;
    // ", trimming gives "a;", and dropping the semicolon leaves "a".
    std::string trimmed(TrimText(text));
    if (!trimmed.empty() && trimmed.back() == ';') {
        trimmed.pop_back();
    }
    return trimmed;
}

std::vector<ListColumn> AlertColumns() {
    return {{ConsoleText("colID"), 75, true, true, true},
            {ConsoleText("colType"), 450},
            {ConsoleText("alColNotes"), 300},
            {ConsoleText("alColRecipients"), 300, true, false}};
}

ListRow AlertRow(const TCRVAlertObject& alert) {
    ListRow row;
    row.id = alert.ID();
    // The cells follow the order of AlertColumns: name, type, notes, recipients. A column added or
    // moved there has to be matched here.
    row.cells = {alert.Name(), AlertCaption(alert.AlertType()), alert.Description(),
                 AlertRecipientsText(alert.Recipients())};
    row.image = kAlertRowImage;
    return row;
}

std::vector<ListRow> AlertRows(const ConsoleSession& session) {
    std::vector<ListRow> rows;
    rows.reserve(session.alerts.Count());
    for (const TCRVAlertObject& alert : session.alerts) {
        rows.push_back(AlertRow(alert));
    }
    return rows;
}

std::string AlertsStatusText(std::size_t shown, std::size_t total, bool filtered) {
    std::string text;
    // Asked first, so a filter that hides everything still reports 0 of the total rather than the
    // text for an empty list.
    if (filtered) {
        text = ConsoleText("alStatusFiltered");
        // The text has to contain both marks: without one, find returns npos and replace throws
        // std::out_of_range.
        text.replace(text.find("%1"), 2, std::to_string(shown));
        text.replace(text.find("%2"), 2, std::to_string(total));
    } else if (total > 0) {
        text = ConsoleText("alStatusAll");
        text.replace(text.find("%1"), 2, std::to_string(total));
    } else {
        text = ConsoleText("alStatusNone");
    }
    return text;
}

AlertViewActions AlertActionsEnabled(const ConsoleSession& s, std::size_t selected) {
    AlertViewActions enabled;
    // Whoever is not signed in as an administrator gets the defaults back whatever is selected,
    // and so does a session whose server reports mirrorRole 2.
    if (!s.loggedIn || !s.isAdmin || s.serverInfo.mirrorRole == 2) {
        return enabled;
    }
    enabled.add = true;
    // Any number above 0 will do. AlertActions passes 0 for adding, 1 for editing and the number
    // of alerts found for deleting.
    enabled.edit = selected > 0;
    enabled.remove = selected > 0;
    return enabled;
}

}  // namespace cv
