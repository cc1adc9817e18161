/*
 * Turns the session's accounts into what a list shows: column definitions, one row of texts with a
 * tone per account, and a status line. UserRow and UserRows both go through MakeUserRow, so a
 * single refreshed row is built the same way as a full list. Columns, cells and start positions
 * are matched by index alone.
 */
#include "console/models/users/users_view_model.h"

#include "console/client/console_session.h"
#include "console/models/common/console_lookups.h"
#include "console/models/common/console_texts.h"
#include "console/models/options/server_options_form.h"
#include "platform/text.h"

namespace cv {

namespace {

// The state texts, looked up once per list rather than once per row.
struct UserStateTexts {
    std::string connected = ConsoleText("strSConnected");
    std::string disabled = ConsoleText("strSDisabled");
    std::string enabled = ConsoleText("strSEnabled");

    const std::string& Of(const TCRVUserObject& user) const {
        return user.Connected() ? connected : user.Disabled() ? disabled : enabled;
    }
};

}  // namespace

std::vector<ListColumn> UserColumns() {
    const auto col = [](std::string_view key, int width, bool searched = false) {
        return ListColumn{ConsoleText(key), width, true, searched};
    };
    // The order must match UserColumn, the cells in MakeUserRow and the entries of
    // UserColumnPositions; a new column has to be added to all of them.
    return {
        col("colAccount", 300, true), col("colAuthentication", 150), col("colState", 120),
        col("colRoles", 225),         col("colAddress", 150),        col("colFullName", 225, true),
        col("colEmail", 225, true),   col("colDepartment", 150),     col("colOpenDatabases", 200),
        col("colUpn", 250),           col("colLogonName", 200)};
}

std::vector<int> UserColumnPositions() {
    // Entry i is the place of column i: ucUpn (9) holds 2, so it appears third, and ucState (2)
    // moves to 4.
    return {0, 1, 4, 5, 6, 7, 8, 9, 10, 2, 3};
}

std::string UserStateText(const TCRVUserObject& user) {
    return UserStateTexts{}.Of(user);
}

RowTone UserTone(const TCRVUserObject& user) {
    if (user.Disabled()) {
        return RowTone::Grey;
    }
    if (user.Connected()) {
        return RowTone::Navy;
    }
    const std::string& path = user.AdsPath();
    // Looks for the 8-character prefix anywhere in the path. Adding 8 to i, rather than
    // subtracting it from the size, keeps a path shorter than 8 from wrapping the unsigned value.
    for (std::size_t i = 0; i + 8 <= path.size(); ++i) {
        if (SameText(std::string_view(path).substr(i, 8), "WinNT://")) {
            return RowTone::Red;
        }
    }
    return RowTone::Normal;
}

std::string OpenDatabasesText(const TCRVUserObject& user) {
    std::string text;
    for (const std::string& line : user.CurrentFiles()) {
        if (!text.empty()) {
            text += ", ";
        }
        // A line without '=' is kept whole, since find then gives npos: "A=1" and "B" become "A,
        // B".
        text += line.substr(0, line.find('='));
    }
    return text;
}

namespace {

ListRow MakeUserRow(const TCRVUserObject& user, const UserStateTexts& states) {
    ListRow row;
    row.id = user.ID();
    row.cells = {user.Name(),
                 AuthTypeToStr(user.AuthMode()),
                 states.Of(user),
                 GetRolesString(user),
                 user.Connected() ? user.CurrentIP() : std::string(),
                 user.FullName(),
                 user.Email(),
                 user.Department(),
                 OpenDatabasesText(user),
                 user.GetUPN(),
                 user.Sam()};
    row.tone = UserTone(user);
    row.image = 61;
    return row;
}

}  // namespace

ListRow UserRow(const TCRVUserObject& user) {
    return MakeUserRow(user, UserStateTexts{});
}

std::vector<ListRow> UserRows(const ConsoleSession& session) {
    const UserStateTexts states;
    std::vector<ListRow> rows;
    rows.reserve(session.users.Count());
    for (const TCRVUserObject& user : session.users) {
        rows.push_back(MakeUserRow(user, states));
    }
    return rows;
}

std::string UsersStatusText(std::size_t shown, std::size_t total, bool filtered) {
    std::string text;
    // Tested before the zero case, so a filter that matches nothing still reports 0 against the
    // total.
    if (filtered) {
        text = ConsoleTextWith("usersFiltered", std::to_string(shown));
        // The text must still hold a "%d" for the total here; without one, find gives npos and
        // replace throws std::out_of_range.
        return text.replace(text.find("%d"), 2, std::to_string(total));
    }
    if (shown == 0) {
        return ConsoleText("usersNone");
    }
    return ConsoleTextWith("usersAll", std::to_string(shown));
}

void HarvestAdminEmails(const ConsoleSession& session, std::vector<std::string>& recent) {
    for (const TCRVUserObject& user : session.users) {
        if (user.IsAdmin() && !user.Email().empty()) {
            RememberRecipient(recent, user.Email());
        }
    }
}

}  // namespace cv
