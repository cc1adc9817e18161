#pragma once
// The users view without widgets: its columns, one row per account (texts,
// colour), the status line, and the administrators' addresses the console
// offers as mail recipients.

#include <cstddef>
#include <string>
#include <vector>

#include "console/models/common/list_view_model.h"

namespace cv {

struct ConsoleSession;
class TCRVUserObject;

// The columns by index; the filter looks at the name, full name and e-mail.
enum UserColumn : int {
    ucAccount,
    ucAuthentication,
    ucState,
    ucRoles,
    ucAddress,
    ucFullName,
    ucEmail,
    ucDepartment,
    ucOpenDatabases,
    ucUpn,
    ucLogonName,
    ucColumnCount
};

std::vector<ListColumn> UserColumns();
// Where each column is shown at first (the UPN and logon name follow the
// authentication).
std::vector<int> UserColumnPositions();

// "Connected", "Disabled" or "Enabled", in that precedence.
std::string UserStateText(const TCRVUserObject& user);
// Grey for a disabled account, navy for a connected one, red for one of a
// Windows NT domain, in that precedence.
RowTone UserTone(const TCRVUserObject& user);
// The names of the open databases ("name=value" lines) joined by ", ".
std::string OpenDatabasesText(const TCRVUserObject& user);

ListRow UserRow(const TCRVUserObject& user);
std::vector<ListRow> UserRows(const ConsoleSession& session);

// "All users | n total", "Filtered users | n of m total" or "No registered
// users".
std::string UsersStatusText(std::size_t shown, std::size_t total, bool filtered);

// The e-mail addresses of the administrators among the accounts join the
// recent recipients (each once, at most the list's limit).
void HarvestAdminEmails(const ConsoleSession& session, std::vector<std::string>& recent);

}  // namespace cv
