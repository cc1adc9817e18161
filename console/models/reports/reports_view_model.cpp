/*
 * Supplies the texts, columns and rows that the reports view and the generator dialog show,
 * reading the session's model and changing nothing in it. CardKind turns a card into a kind, the
 * kind picks columns and rows, and the row counts then go into a status line. Results are built
 * afresh on each call, so a caller asks again once the model or the search term changes. Groups
 * and Members both list the model's groups and share columns, rows and status texts.
 */
#include "console/models/reports/reports_view_model.h"

#include "common/model/file_objects.h"
#include "common/model/groups.h"
#include "common/model/users.h"
#include "common/passfile/utils.h"
#include "console/client/console_session.h"
#include "console/models/common/console_dates.h"
#include "console/models/common/console_lookups.h"
#include "console/models/common/console_texts.h"
#include "console/models/databases/database_forms.h"
#include "console/models/shell/navigation_model.h"
#include "platform/text.h"

namespace cv {
namespace {

// Fills the "%d" marks from left to right. Each search can restart at the front because inserted
// digits never form a new mark: "%d of %d" with 3 and 12 becomes "3 of %d", then "3 of 12". A text
// with one mark ignores the second count.
std::string WithCounts(std::string_view key, std::size_t first, std::size_t second) {
    std::string text = ConsoleText(key);
    for (const std::size_t value : {first, second}) {
        const std::size_t at = text.find("%d");
        if (at == std::string::npos) {
            break;
        }
        text.replace(at, 2, std::to_string(value));
    }
    return text;
}

struct StatusKeys {
    std::string_view all;
    std::string_view none;
    std::string_view filtered;
};

StatusKeys StatusKeysOf(ReportKind kind) {
    switch (kind) {
        case ReportKind::Databases:
            return {"rpDatabasesAll", "rpDatabasesNone", "rpDatabasesFiltered"};
        case ReportKind::Users:
            return {"rpUsersAll", "rpUsersNone", "rpUsersFiltered"};
        case ReportKind::Groups:
        case ReportKind::Members:
            break;
    }
    return {"rpGroupsAll", "rpGroupsNone", "rpGroupsFiltered"};
}

// The term must lie within a single field; words spread over two fields do not match.
bool AnyHolds(const FoldedText& term, std::initializer_list<std::string_view> fields) {
    for (const std::string_view field : fields) {
        if (term.FoundIn(field)) {
            return true;
        }
    }
    return false;
}

}  // namespace

// Cards 1 to 4 become the enumerators 0 to 3, so card 1 is Databases and card 4 Members, while 0
// and 5 give none. The cast relies on the cards following the order of ReportKind.
std::optional<ReportKind> CardKind(int card) noexcept {
    if (card <= kReportListCard || card >= kReportCardCount) {
        return std::nullopt;
    }
    return static_cast<ReportKind>(card - 1);
}

// The first three image numbers are those ReportObjectRows gives the objects themselves; Members
// has 118 here, but its rows carry the groups' 103.
std::vector<ReportListRow> ReportListRows() {
    return {
        {nsReportDatabases, ConsoleText("rpDatabasesReport"), ConsoleText("rpDatabasesAbout"), 23},
        {nsReportUsers, ConsoleText("rpUsersReport"), ConsoleText("rpUsersAbout"), 61},
        {nsReportGroups, ConsoleText("rpGroupsReport"), ConsoleText("rpGroupsAbout"), 103},
        {nsReportMembers, ConsoleText("rpMembersReport"), ConsoleText("rpMembersAbout"), 118},
    };
}

std::vector<ListColumn> ReportColumns(ReportKind kind, ReportOrigin origin) {
    const auto col = [](std::string_view key, int width) {
        return ListColumn{ConsoleText(key), width};
    };
    if (kind == ReportKind::Databases) {
        return {col("rpColName", 260), col("rpColSize", 100), col("rpColModified", 160)};
    }
    if (kind == ReportKind::Users && origin == ReportOrigin::View) {
        return {col("rpColName", 220), col("rpColType", 160), col("rpColFullName", 200),
                col("rpColDepartment", 150), col("rpColDescription", 240)};
    }
    return {col("rpColName", 220), col("rpColType", 160), col("rpColDescription", 240),
            col("rpColDepartment", 150)};
}

std::vector<ReportObjectRow> ReportObjectRows(const ConsoleSession& session, ReportKind kind,
                                              ReportOrigin origin, std::string_view term) {
    const FoldedText folded(TrimText(term));
    // A term of spaces alone is trimmed to nothing and lists everything, without asking FoundIn
    // about an empty term.
    const bool all = TrimText(term).empty();
    std::vector<ReportObjectRow> rows;
    if (kind == ReportKind::Databases) {
        for (const TCRVFileObject& database : session.databases) {
            if (!all && !folded.FoundIn(database.Name())) {
                continue;
            }
            // A modification time of zero or less leaves its cell empty instead of being formatted
            // as a date.
            ReportObjectRow& r = rows.emplace_back();
            r.row = {database.ID(),
                     {database.Name(), DatabaseSizeText(database.Size(), ConsoleDecimalPoint()),
                      database.LastModified() > 0 ? ConsoleDateTime(database.LastModified())
                                                  : std::string()},
                     RowTone::Normal,
                     23};
            // The cells hold formatted text, which sorts differently from numbers ("10" comes
            // before "9"), so the raw values are kept beside them. Rows of the other kinds leave
            // both at 0.
            r.size = database.Size();
            r.modified = database.LastModified();
        }
        return rows;
    }
    if (kind == ReportKind::Users) {
        for (const TCRVUserObject& user : session.users) {
            if (!all && !AnyHolds(folded, {user.Name(), user.Description(), user.FullName(),
                                           user.Department()})) {
                continue;
            }
            // Roles are shown but not searched, so a term found only in a role matches nobody.
            std::vector<std::string> cells = {user.Name(), GetRolesString(user)};
            if (origin == ReportOrigin::View) {
                cells.insert(cells.end(), {user.FullName(), user.Department(), user.Description()});
            } else {
                cells.insert(cells.end(), {user.FullName(), user.Department()});
            }
            rows.push_back({{user.ID(), std::move(cells), RowTone::Normal, 61}});
        }
        return rows;
    }
    for (const TCRVGroupObject& group : session.groups) {
        if (!all && !AnyHolds(folded, {group.Name(), group.Description(), group.Department()})) {
            continue;
        }
        rows.push_back(
            {{group.ID(),
              {group.Name(), GetRolesString(group), group.Description(), group.Department()},
              RowTone::Normal,
              103}});
    }
    return rows;
}

std::string ReportListStatus(std::size_t rows, bool searching) {
    if (searching) {
        return WithCounts("rpReportsFiltered", rows, rows);
    }
    return rows == 0 ? ConsoleText("rpReportsNone") : WithCounts("rpReportsAll", rows, 0);
}

// The total matters only while searching: 3 shown of 12 passes both numbers on. A search without
// hits passes 0 and 12 to the filtered text rather than choosing the "none" text.
std::string ReportObjectsStatus(ReportKind kind, std::size_t shown, std::size_t total,
                                bool searching) {
    const StatusKeys keys = StatusKeysOf(kind);
    if (searching) {
        return WithCounts(keys.filtered, shown, total);
    }
    return shown == 0 ? ConsoleText(keys.none) : WithCounts(keys.all, shown, 0);
}

}  // namespace cv
