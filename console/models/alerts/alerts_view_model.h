#pragma once
// The notifications view without widgets: the events an alert can watch
// (their captions and which scope and parameter each offers), the view's
// columns and rows, its status line and when its actions are enabled.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "console/models/common/list_view_model.h"

namespace cv {

struct ConsoleSession;
class TCRVAlertObject;

// The events, numbered as the server numbers them.
inline constexpr int kAlertEventCount = 34;
inline constexpr int kAlertEntryExpires = 28;
inline constexpr int kAlertMultipleDeletion = 29;
inline constexpr int kAlertDBSizeChanges = 30;

// What the properties dialog offers for an event: the users and groups it
// can be limited to, the databases, single entries, and a numeric parameter
// (its caption's text key and range; none when paramKey is empty).
struct AlertEventInfo {
    bool users = false;
    bool objects = false;
    bool entries = false;
    std::string_view paramKey;
    int paramMin = 0;
    int paramMax = 0;
};
// An event outside the table offers nothing.
AlertEventInfo AlertEvent(int type) noexcept;
// The event's caption in the console's language; empty outside the table.
std::string AlertCaption(int type);

// The recipients in one cell: joined by "; ", trimmed, without a trailing
// semicolon.
std::string AlertRecipientsText(const std::vector<std::string>& recipients);

// ID (the server's number, sorted as a number), Type, Notes, Recipients;
// the search looks at the first three.
std::vector<ListColumn> AlertColumns();
ListRow AlertRow(const TCRVAlertObject& alert);
std::vector<ListRow> AlertRows(const ConsoleSession& session);

// "Filtered notifications | 1 of 4 total", "All notifications | 4 total",
// "No notifications available".
std::string AlertsStatusText(std::size_t shown, std::size_t total, bool filtered);

// Which of the alerts view's actions it offers: server administrators only;
// editing and deleting need a selected row, and a mirror takes no changes
// (its server refuses them).
struct AlertViewActions {
    bool add = false;
    bool edit = false;
    bool remove = false;
};
AlertViewActions AlertActionsEnabled(const ConsoleSession& session, std::size_t selected);

}  // namespace cv
