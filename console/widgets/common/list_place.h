#pragma once
// Where a person is in a list, by object: the rows selected, the current
// row, the row at the top and how far the list is scrolled. A list filled
// again from the server (after a change here, in another console, or on
// the window's timer) takes it back, so a re-read is not noticed unless a
// row itself changed.

#include <QModelIndex>
#include <functional>
#include <string>
#include <vector>

class QTreeView;

namespace cv {

class ListPlace {
  public:
    // The key of a row: its object's id (with its parent's for a nested row);
    // empty for a row that has none.
    using KeyOf = std::function<std::string(const QModelIndex&)>;

    // Where the tree is now.
    static ListPlace Take(const QTreeView& tree, const KeyOf& keyOf);

    bool Empty() const noexcept { return selected_.empty() && current_.empty() && top_.empty(); }
    // The rows of the keys taken are selected again and the one current
    // before is current again, without scrolling to it; the row that was at
    // the top is at the top again, else the list is scrolled as far as it
    // was. Rows gone stay unselected.
    void Restore(QTreeView& tree, const KeyOf& keyOf) const;

  private:
    std::vector<std::string> selected_;
    std::string current_;
    std::string top_;
    // How far the top row was scrolled out of sight, in pixels.
    int topOffset_ = 0;
    int vertical_ = 0;
    int horizontal_ = 0;
};

}  // namespace cv
