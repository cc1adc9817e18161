#pragma once
// The allow/deny matrix on screen: a scrolling panel with one row per right,
// a caption and an Allow and a Deny box in two columns measured from the right
// edge. It mirrors a CheckMatrixModel; a click on a box goes to the model,
// which raises the dialog's click rules, and every change the model makes is
// drawn back here.

#include <QScrollArea>
#include <vector>

#include "console/models/common/check_matrix_model.h"

class QCheckBox;
class QLabel;

namespace cv {

class CheckMatrix final : public QScrollArea, private CheckMatrixObserver {
  public:
    explicit CheckMatrix(CheckMatrixModel& model, QWidget* parent = nullptr);
    ~CheckMatrix() override;
    // All rows, so that a dialog opens without a scroll bar where it can.
    QSize sizeHint() const override;

    CheckMatrixModel& Model() noexcept { return model_; }
    QCheckBox* AllowBox(int row) const { return rows_.at(static_cast<std::size_t>(row)).allow; }
    QCheckBox* DenyBox(int row) const { return rows_.at(static_cast<std::size_t>(row)).deny; }
    QLabel* Label(int row) const { return rows_.at(static_cast<std::size_t>(row)).label; }

    // Lays the rows out for the current width.
    void UpdatePanels();

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    struct RowWidgets {
        QLabel* label = nullptr;
        QCheckBox* allow = nullptr;
        QCheckBox* deny = nullptr;
    };
    void RowChanged(int row) override;
    void RowsReset() override;
    void Rebuild();

    CheckMatrixModel& model_;
    QWidget* panel_ = nullptr;
    std::vector<RowWidgets> rows_;
};

}  // namespace cv
