/*
 * Gives each session list its columns, rows, status line and title as a table of functions, so
 * that one list widget can serve several kinds. ListSourceOf looks a kind up in that table; the
 * small functions above it adapt the models' signatures to the ones a source takes. The rows are
 * computed from the session passed in at each call, so a source holds no objects itself.
 */
#include "console/widgets/shell/list_sources.h"

#include <QLocale>
#include <array>

#include "console/client/console_session.h"
#include "console/models/alerts/alerts_view_model.h"
#include "console/models/common/console_lookups.h"
#include "console/models/databases/database_forms.h"
#include "console/models/permissions/permissions_view_model.h"
#include "console/models/shell/navigation_model.h"
#include "console/models/users/users_view_model.h"

namespace cv {
namespace {

std::vector<ListRow> DatabaseListRows(const ConsoleSession& s) {
    // The decimal sign follows the user's locale, for example a comma in German and a point in
    // English.
    return DatabaseRows(s, QLocale().decimalPoint().at(0).toLatin1());
}

std::vector<ListRow> SelectedDatabasePermissions(const ConsoleSession& s) {
    // With no database selected, or one the session no longer holds, the list is simply empty.
    if (const auto database = FindDatabaseByID(s, s.selectedDatabaseId)) {
        return PermissionRows(s, *database);
    }
    return {};
}

std::string UsersListStatus(const ConsoleSession&, std::size_t shown, std::size_t total,
                            bool filtered) {
    return UsersStatusText(shown, total, filtered);
}

std::string AlertsListStatus(const ConsoleSession&, std::size_t shown, std::size_t total,
                             bool filtered) {
    return AlertsStatusText(shown, total, filtered);
}

// While searching, the total is the database's permissions, not the rows
// of the principals the console knows.
std::string PermissionsListStatus(const ConsoleSession& s, std::size_t shown, std::size_t total,
                                  bool filtered) {
    const auto database = FindDatabaseByID(s, s.selectedDatabaseId);
    // An unknown database counts as having no permissions.
    const std::size_t permissions = database != nullptr ? database->AccessUsers().Count() : 0;
    return PermissionsStatusText(shown, filtered ? permissions : total, filtered);
}

using SourceColumns = std::vector<ListColumn> (*)();
using SourceRows = std::vector<ListRow> (*)(const ConsoleSession&);
using SourceStatus = std::string (*)(const ConsoleSession&, std::size_t, std::size_t, bool);
using SourcePositions = std::vector<int> (*)();

// The source with the title of the navigation section.
ListSource SourceOfSection(int section, SourceColumns columns, SourceRows rows,
                           SourceStatus status = nullptr, SourcePositions positions = nullptr) {
    ListSource source;
    // A section without an entry leaves the caption and image at the source's defaults.
    if (const NavSectionInfo* info = FindSectionInfo(section)) {
        source.captionKey = info->captionKey;
        source.imageIndex = info->imageIndex;
    }
    source.columns = columns;
    source.rows = rows;
    // Both may be null: databases name neither a status nor column positions.
    source.status = status;
    source.positions = positions;
    return source;
}

// With this and NoListRows, a source that shows nothing still has functions to call instead of
// null.
std::vector<ListColumn> NoListColumns() {
    return {};
}

std::vector<ListRow> NoListRows(const ConsoleSession&) {
    return {};
}

}  // namespace

const ListSource& ListSourceOf(ConsoleView kind) {
    // Built on the first call and kept until the program ends, so views may hold on to the
    // returned reference. The array's size is written out and has to grow with a new kind.
    static const std::array<std::pair<ConsoleView, ListSource>, 4> kSources = {{
        {ConsoleView::Users,
         SourceOfSection(nsUsers, &UserColumns, &UserRows, &UsersListStatus, &UserColumnPositions)},
        {ConsoleView::Databases, SourceOfSection(nsDatabases, &DatabaseColumns, &DatabaseListRows)},
        {ConsoleView::Alerts,
         SourceOfSection(nsAlerts, &AlertColumns, &AlertRows, &AlertsListStatus)},
        {ConsoleView::Permissions,
         SourceOfSection(nsPermissions, &PermissionColumns, &SelectedDatabasePermissions,
                         &PermissionsListStatus)},
    }};
    for (const auto& [view, source] : kSources) {
        if (view == kind) {
            return source;
        }
    }
    // Not a session list: a source that shows nothing.
    static const ListSource kNothing = SourceOfSection(nsDashboard, &NoListColumns, &NoListRows);
    return kNothing;
}

}  // namespace cv
