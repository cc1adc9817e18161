#pragma once
// The picker of users and groups on screen: a filter box that follows the
// typing after a pause, the list (several rows selectable) and OK/Cancel.

#include <QDialog>
#include <memory>
#include <vector>

#include "console/models/common/principal_picker.h"

class QDialogButtonBox;
class QLineEdit;
class QTimer;
class QTreeView;

namespace cv {

class ListTableModel;

class SelectUsersDialog final : public QDialog {
  public:
    SelectUsersDialog(const ConsoleSession& session, TSelectMode mode, QWidget* parent = nullptr);
    // Hidden first: a list hidden redraws its heading from the picker, which
    // QDialog's own destructor would find gone.
    ~SelectUsersDialog() override;

    // The objects of the selected rows, in the order of the list.
    std::vector<std::shared_ptr<TCrvAdObject>> Selected() const;
    void PopulateTree();

    QLineEdit* Filter() const noexcept { return filter_; }
    QTreeView* Tree() const noexcept { return tree_; }
    QPushButton* OkButton() const;
    QTimer* Timer() const noexcept { return timer_; }
    const PrincipalPicker& Picker() const noexcept { return picker_; }

  private:
    void UpdateOk();
    std::vector<std::size_t> SelectedRows() const;

    PrincipalPicker picker_;
    ListTableModel* model_ = nullptr;
    QLineEdit* filter_ = nullptr;
    QTreeView* tree_ = nullptr;
    QTimer* timer_ = nullptr;
    QDialogButtonBox* buttons_ = nullptr;
};

// OK replaces users by the picked objects; Cancel leaves it as it was.
bool ShowSelectUsersDialog(QWidget* parent, const ConsoleSession& session,
                           std::vector<std::shared_ptr<TCrvAdObject>>& users, TSelectMode mode);

}  // namespace cv
