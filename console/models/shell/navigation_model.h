#pragma once
// The navigation tree of the main window: which sections the signed-in
// account sees, their captions and pictures, and which view each one shows.
// The widgets layer shows this tree in an item view and follows its changes.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/client/view_sink.h"

namespace cv {

struct ConsoleSession;

// The sections besides those a list reload names (TNavSection).
inline constexpr int nsSettings = 5;
inline constexpr int nsReportDatabases = 129;
inline constexpr int nsReportUsers = 130;
inline constexpr int nsReportGroups = 131;
inline constexpr int nsReportMembers = 132;
// Report sections carry this bit; the rest of the value is the report card.
inline constexpr int kReportSectionBit = 0x80;

struct NavSectionInfo {
    int section;
    std::optional<ConsoleView> view;  // none: the shown view stays
    std::string_view captionKey;      // empty for the dashboard
    int imageIndex;
};
// The section's row of the table; none for an unknown value.
const NavSectionInfo* FindSectionInfo(int section) noexcept;
// The card of the reports view a report section shows.
constexpr int ReportCard(int section) noexcept {
    return section & ~kReportSectionBit;
}
constexpr bool IsReportSection(int section) noexcept {
    return (section & kReportSectionBit) != 0;
}

// One node of the tree.
struct TNavEntry {
    std::string Caption;
    int Section = 0;
    int ImageIndex = -1;
};

class NavigationModel {
  public:
    static constexpr int kNone = -1;

    struct Node {
        TNavEntry entry;
        int parent = kNone;
        std::vector<int> children;
    };

    // Rebuilds the tree from the sign-in state and the role flags: the
    // dashboard root, and under it what the roles allow. Captions follow.
    void BuildNavigation(const ConsoleSession& session, std::string_view userName);
    // Caption and picture of every node from its section. The dashboard reads
    // "server (user)" when signed in, the computer's name otherwise.
    void UpdateNavigationCaptions(const ConsoleSession& session, std::string_view userName);
    // The first node in tree order (parents before children, children in
    // order) of the section; kNone when there is none.
    int FindSection(int section) const noexcept;
    // The section's node; added as the last child of the selected node (of
    // the root when none is selected or the selection is gone) when missing.
    // The caller shows its view and selects it.
    int OpenSection(int section, int selectedNode, const ConsoleSession& session,
                    std::string_view userName);

    std::size_t size() const noexcept { return nodes_.size(); }
    const Node& node(int index) const { return nodes_.at(static_cast<std::size_t>(index)); }
    // The node's position among its parent's children (0 for the root).
    int Row(int index) const;
    // Sections in tree order, for tests and logs.
    std::vector<int> Sections() const;

  private:
    int Add(int section, int parent);
    void Visit(int index, std::vector<int>& order) const;

    std::vector<Node> nodes_;
};

}  // namespace cv
