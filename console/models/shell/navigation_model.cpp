/*
 * Builds the navigation tree for a session's rights and answers questions about node positions.
 * Nodes sit in one vector and refer to each other by index, with node 0 as the root.
 * BuildNavigation and OpenSection add nodes through Add and then call UpdateNavigationCaptions,
 * which fills in texts and images from the section table. FindSection and Sections walk the tree
 * through Visit, so they follow its display order and not the order of insertion.
 */
#include "console/models/shell/navigation_model.h"

#include <algorithm>
#include <array>

#include "console/client/console_session.h"
#include "console/models/common/console_texts.h"
#include "platform/user_desktop.h"

namespace cv {
namespace {

// One row per section, and the size must be changed together with the rows: a size too large would
// leave zeroed entries at the end. Several sections may share a view, as the report sections do,
// and nsSettings has none. The dashboard's caption key is not used, since its caption is built
// from the session.
constexpr std::array<NavSectionInfo, 13> kSections = {{
    {nsDashboard, ConsoleView::Dashboard, "", 119},
    {nsDatabases, ConsoleView::Databases, "IDS_95", 23},
    {nsUsers, ConsoleView::Users, "IDS_96", 61},
    {nsGroups, ConsoleView::Groups, "IDS_93", 103},
    {nsLog, ConsoleView::Log, "IDS_141", 58},
    {nsAlerts, ConsoleView::Alerts, "IDS_140", 102},
    {nsSettings, std::nullopt, "IDS_315", 79},
    {nsPermissions, ConsoleView::Permissions, "IDS_316", 88},
    {nsReports, ConsoleView::Reports, "IDS_402", 111},
    {nsReportDatabases, ConsoleView::Reports, "IDS_95", 23},
    {nsReportUsers, ConsoleView::Reports, "IDS_96", 61},
    {nsReportGroups, ConsoleView::Reports, "IDS_93", 103},
    {nsReportMembers, ConsoleView::Reports, "IDS_403", 118},
}};

}  // namespace

// The pointer refers to the static table, so it stays valid and must not be freed. It is null for
// a section without a row.
const NavSectionInfo* FindSectionInfo(int section) noexcept {
    const auto it = std::find_if(kSections.begin(), kSections.end(),
                                 [&](const NavSectionInfo& i) { return i.section == section; });
    return it == kSections.end() ? nullptr : &*it;
}

// Links the node both ways, so the parent must be kNone or an existing index. With two nodes
// present, Add(nsUsers, 0) returns 2 and appends 2 to the root's children. The push may move the
// vector, so references to nodes must not be held across this call.
int NavigationModel::Add(int section, int parent) {
    Node node;
    node.entry.Section = section;
    node.parent = parent;
    nodes_.push_back(std::move(node));
    const int index = static_cast<int>(nodes_.size()) - 1;
    if (parent != kNone) {
        nodes_[static_cast<std::size_t>(parent)].children.push_back(index);
    }
    return index;
}

void NavigationModel::BuildNavigation(const ConsoleSession& s, std::string_view userName) {
    // Indexes obtained before a rebuild no longer refer to the same nodes.
    nodes_.clear();
    const int root = Add(nsDashboard, kNone);
    // Signed out, the tree is the root alone. A session with only isLogReader gets the root and
    // the log; an administrator gets eleven nodes, four of them below the reports.
    if (s.loggedIn) {
        if (s.isAdmin || s.isDBAdmin) {
            Add(nsDatabases, root);
        }
        if (s.isAdmin || s.isUserAdmin || s.isGroupAdmin) {
            Add(nsUsers, root);
            Add(nsGroups, root);
        }
        if (s.isAdmin) {
            Add(nsAlerts, root);
        }
        if (s.isAdmin || s.isLogReader) {
            Add(nsLog, root);
        }
        if (s.isAdmin) {
            const int reports = Add(nsReports, root);
            for (const int section :
                 {nsReportDatabases, nsReportUsers, nsReportGroups, nsReportMembers}) {
                Add(section, reports);
            }
        }
    }
    UpdateNavigationCaptions(s, userName);
}

// Changes texts and images only, so node indexes survive and it can be called again when the
// session changes. A section without a table row gets an empty caption and image -1.
void NavigationModel::UpdateNavigationCaptions(const ConsoleSession& s, std::string_view userName) {
    for (Node& node : nodes_) {
        const NavSectionInfo* info = FindSectionInfo(node.entry.Section);
        if (info == nullptr) {
            node.entry.Caption.clear();
            node.entry.ImageIndex = -1;
            continue;
        }
        node.entry.ImageIndex = info->imageIndex;
        if (node.entry.Section == nsDashboard) {
            node.entry.Caption = s.loggedIn ? s.serverName + " (" + std::string(userName) + ")"
                                            : GetLocalComputerName();
        } else {
            node.entry.Caption = ConsoleText(info->captionKey);
        }
    }
}

// Lists a node before its children and finishes each branch before the next sibling. If node 11 is
// added below node 1, the order starts 0, 1, 11, 2.
void NavigationModel::Visit(int index, std::vector<int>& order) const {
    order.push_back(index);
    for (const int child : node(index).children) {
        Visit(child, order);
    }
}

int NavigationModel::FindSection(int section) const noexcept {
    if (nodes_.empty()) {
        return kNone;
    }
    std::vector<int> order;
    Visit(0, order);
    for (const int index : order) {
        if (nodes_[static_cast<std::size_t>(index)].entry.Section == section) {
            return index;
        }
    }
    return kNone;
}

int NavigationModel::OpenSection(int section, int selectedNode, const ConsoleSession& session,
                                 std::string_view userName) {
    int found = FindSection(section);
    // A section already in the tree is returned where it stands, whatever node is selected.
    if (found != kNone) {
        return found;
    }
    if (nodes_.empty()) {
        BuildNavigation(session, userName);
    }
    // Add uses the parent as an index without checking it, so a selection such as -1 is replaced
    // by the root.
    const bool selectionValid =
        selectedNode >= 0 && static_cast<std::size_t>(selectedNode) < nodes_.size();
    found = Add(section, selectionValid ? selectedNode : 0);
    // Add sets only the section, so the new node has no caption or image until this runs.
    UpdateNavigationCaptions(session, userName);
    return found;
}

// The position among the parent's children, not the index in nodes_. In an administrator's freshly
// built tree the reports node has row 5 and its first child row 0.
int NavigationModel::Row(int index) const {
    const int parent = node(index).parent;
    if (parent == kNone) {
        return 0;
    }
    const auto& siblings = node(parent).children;
    return static_cast<int>(std::find(siblings.begin(), siblings.end(), index) - siblings.begin());
}

std::vector<int> NavigationModel::Sections() const {
    std::vector<int> order;
    if (!nodes_.empty()) {
        Visit(0, order);
    }
    std::vector<int> sections;
    sections.reserve(order.size());
    for (const int index : order) {
        sections.push_back(node(index).entry.Section);
    }
    return sections;
}

}  // namespace cv
