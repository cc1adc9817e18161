#pragma once
// The reports view and the report generator dialog without widgets: the
// view's cards, the list of report kinds, the objects each kind lists with
// the fields its search looks at, and the status lines.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/models/common/list_view_model.h"
#include "console/models/reports/report_writers.h"
#include "platform/datetime.h"

namespace cv {

struct ConsoleSession;

// The view's cards: the list of report kinds, then one card per kind.
inline constexpr int kReportListCard = 0;
inline constexpr int kReportCardCount = 5;
// The kind a card reports on; none for the list of kinds.
std::optional<ReportKind> CardKind(int card) noexcept;

// The reports list: one row per kind (id: the kind's navigation section).
struct ReportListRow {
    int section;
    std::string name;
    std::string description;
    int image;
};
std::vector<ReportListRow> ReportListRows();

// A row of an object list; the numbers order the databases' size and
// modification columns.
struct ReportObjectRow {
    ListRow row;
    std::int64_t size = 0;
    TDateTime modified = 0;
};

// The columns of a kind's list in the dialog or the view.
std::vector<ListColumn> ReportColumns(ReportKind kind, ReportOrigin origin);
// The kind's objects in the model's order whose searched fields (databases:
// the name; users: name, description, full name, department; groups: name,
// description, department) hold the term, letters in any case; all of them
// for an empty term.
std::vector<ReportObjectRow> ReportObjectRows(const ConsoleSession& session, ReportKind kind,
                                              ReportOrigin origin, std::string_view term);

// The status line of the reports list.
std::string ReportListStatus(std::size_t rows, bool searching);
// The status line of a kind's list: all rows, the rows shown of the model's
// objects while searching, or that there are none.
std::string ReportObjectsStatus(ReportKind kind, std::size_t shown, std::size_t total,
                                bool searching);

}  // namespace cv
