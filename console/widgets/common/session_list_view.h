#pragma once
// A list of the console's copy of the server's objects of one kind (users,
// groups, databases, alerts, permissions), with the shared frame's search,
// sort, columns and selection. What it shows (columns, rows, status line,
// title) is the ListSource its creator gives; its actions come from the
// window's action table.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/client/view_sink.h"
#include "console/models/common/list_view_model.h"
#include "console/widgets/common/base_list_view.h"
#include "console/widgets/common/list_place.h"

class QTreeView;

namespace cv {

struct ConsoleSession;
class ListTableModel;

struct ListSource {
    // The title: the text key of its caption and its picture's index.
    std::string_view captionKey;
    int imageIndex = 0;
    std::vector<ListColumn> (*columns)() = nullptr;
    std::vector<ListRow> (*rows)(const ConsoleSession& session) = nullptr;
    // The status line for shown of total rows; a list with one keeps a row
    // selected after a refill. None: "n rows" or "n of m rows".
    std::string (*status)(const ConsoleSession& session, std::size_t shown, std::size_t total,
                          bool filtered) = nullptr;
    // The columns' visual order by column; none: as given.
    std::vector<int> (*positions)() = nullptr;
};

class SessionListView : public BaseListView {
  public:
    // source: what the list shows; it outlives the view.
    SessionListView(ConsoleView kind, const ListSource& source, ConsoleSession& session,
                    bool& sidePanelOpen, QWidget* parent = nullptr);
    // The list lets go of its rows before they go: a view destroyed while
    // shown would otherwise be asked for them while its children hide.
    ~SessionListView() override;

    void ClearList() override;
    QTreeView* GetListTree() override { return tree_; }
    void PopulateList() override;
    void FilterList() override;
    // The title, the column captions and the rows' texts.
    void RetranslateUi() override;

    ConsoleView Kind() const noexcept { return kind_; }
    ShownView Shown() const override;
    // The rows shown, for tests.
    const ListRows& Rows() const noexcept { return rows_; }
    // The ids of the selected rows, top to bottom.
    std::vector<std::string> SelectedIds() const;

  private:
    // After a refill or a new filter: the status line, and the focused row
    // again unless the refill took the list's place back.
    void ShowRows(bool placeKept);
    ListPlace::KeyOf RowKey() const;
    void RefreshTitle();
    void ApplyColumnWidths();

    ConsoleView kind_;
    const ListSource& source_;
    ConsoleSession& session_;
    ListRows rows_;
    ListTableModel* model_ = nullptr;
    QTreeView* tree_ = nullptr;
    // Where the list was when it was emptied for a refill from the server;
    // the refill takes it back.
    std::optional<ListPlace> kept_;
};

}  // namespace cv
