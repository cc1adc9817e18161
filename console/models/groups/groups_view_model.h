#pragma once
// The groups view without widgets: the members each group has by the
// memberships the console knows, the rows of the nesting tree (a group under
// every group it belongs to, a cycle cut where it comes back), the status
// line and when the group actions are enabled.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "console/models/common/list_view_model.h"

namespace cv {

struct ConsoleSession;
class TCRVGroupObject;

// Fills every group's Members from the memberships of the users and groups
// of the console: what the server sent as members does not count, and a
// group never becomes its own member.
void RecomputeGroupMembers(ConsoleSession& session);

// The view's columns: Name, Type, Domain, Description.
std::vector<ListColumn> GroupColumns();
// A group's row (id, cells, greyed when disabled).
ListRow GroupRow(const TCRVGroupObject& group);

struct GroupTreeRow {
    ListRow row;
    // The row this one is nested in; -1 for the top level.
    int parent = -1;
    int depth = 0;
    // The group is one of its own ancestors here: shown, not opened again.
    bool cycle = false;
};

// The nesting tree in collection order: top level the groups that belong to
// no group the console knows, under each group the groups that belong to it
// (a group in two groups shows under both), and groups only reached through
// a cycle from the top as well. With a search term: the groups whose name
// or description holds it, flat. At most kMaxTreeRows rows.
inline constexpr std::size_t kMaxTreeRows = 20000;
std::vector<GroupTreeRow> GroupTree(const ConsoleSession& session, std::string_view searchTerm);

// "Filtered groups | 1 of 4 total", "All groups | 4 total", "No registered
// groups".
std::string GroupsStatusText(std::size_t shown, std::size_t total, bool filtered);

// Which of the groups view's actions it offers with that many selected rows:
// what the server admits for the signed-in account, nothing that changes a
// mirror.
struct GroupViewActions {
    bool add = false;
    bool edit = false;
    bool remove = false;
    bool duplicate = false;
    bool synchronize = false;
    bool assignDatabase = false;
};
GroupViewActions GroupActionsEnabled(const ConsoleSession& session, std::size_t selected);

}  // namespace cv
