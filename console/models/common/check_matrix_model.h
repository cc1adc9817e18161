#pragma once
// The allow/deny matrix as plain state: one row per right, each with a
// caption and an Allow and a Deny box. Every change of a box's state raises
// that box's click event at once, whether a person or code made it, and a
// handler may change further boxes from inside the event (the dialogs' click
// rules cascade this way); setting a box to the state it has raises nothing.
// The widget over it (console/widgets/check_matrix) only mirrors the state.

#include <cstddef>
#include <string>
#include <vector>

namespace cv {

enum class CheckState { Unchecked, Checked, Greyed };

// How a row's caption is painted: the dialogs colour rows by their effective
// rights.
enum class MatrixTone { Normal, Granted, Refused, Inactive };

// The dialog's click rules.
class CheckMatrixClicks {
  public:
    virtual void AllowClick(int row) = 0;
    virtual void DenyClick(int row) = 0;

  protected:
    ~CheckMatrixClicks() = default;
};

// Whoever draws the matrix: told after every change, before the click event.
class CheckMatrixObserver {
  public:
    virtual void RowChanged(int row) = 0;
    virtual void RowsReset() = 0;

  protected:
    ~CheckMatrixObserver() = default;
};

class CheckMatrixModel {
  public:
    struct Row {
        std::string text;
        CheckState allow = CheckState::Unchecked;
        CheckState deny = CheckState::Unchecked;
        bool allowEnabled = true;
        bool denyEnabled = true;
        bool labelEnabled = true;
        MatrixTone tone = MatrixTone::Normal;
        bool bold = false;
        // Why the row has its tone (shown on pointing at it), and a short
        // word drawn beside the caption when the tone and the Allow box
        // tell different stories.
        std::string note;
        std::string aside;
    };

    CheckMatrixModel() = default;
    explicit CheckMatrixModel(const std::vector<std::string>& texts);
    CheckMatrixModel(const CheckMatrixModel&) = delete;
    CheckMatrixModel& operator=(const CheckMatrixModel&) = delete;

    void SetClicks(CheckMatrixClicks* clicks) noexcept { clicks_ = clicks; }
    void SetObserver(CheckMatrixObserver* observer) noexcept { observer_ = observer; }

    // Rows are set up once by the dialog that holds the matrix.
    void SetRows(const std::vector<std::string>& texts);
    int Count() const noexcept { return static_cast<int>(rows_.size()); }
    const Row& At(int row) const { return rows_.at(static_cast<std::size_t>(row)); }

    bool AllowChecked(int row) const { return At(row).allow == CheckState::Checked; }
    bool DenyChecked(int row) const { return At(row).deny == CheckState::Checked; }
    bool AllowEnabled(int row) const { return At(row).allowEnabled; }
    bool DenyEnabled(int row) const { return At(row).denyEnabled; }

    void SetAllowChecked(int row, bool checked);
    void SetDenyChecked(int row, bool checked);
    void SetAllowState(int row, CheckState state);
    void SetDenyState(int row, CheckState state);
    void SetAllowEnabled(int row, bool enabled);
    void SetDenyEnabled(int row, bool enabled);
    void SetText(int row, std::string text);
    void SetLook(int row, MatrixTone tone, bool bold);
    void SetNote(int row, std::string note, std::string aside);

    // Changing the matrix's enabling overwrites every row's, in both
    // directions; so a dialog sets it before the rows' own enabling.
    bool Enabled() const noexcept { return enabled_; }
    void SetEnabled(bool enabled);

  private:
    Row& RowAt(int row) { return rows_.at(static_cast<std::size_t>(row)); }
    void Changed(int row);

    std::vector<Row> rows_;
    bool enabled_ = true;
    CheckMatrixClicks* clicks_ = nullptr;
    CheckMatrixObserver* observer_ = nullptr;
};

// Where the widget puts row i, in pixels, for the main window's pixels per
// inch: measured from the right edge, so the boxes follow a resize.
struct CheckMatrixGeometry {
    int labelTop = 0;
    int labelLeft = 0;
    int labelWidth = 0;
    int allowLeft = 0;
    int denyLeft = 0;
    int boxSize = 0;
};
// x scaled from 96 pixels per inch, rounded to the nearest pixel (ScaleToDpi
// cuts).
int ScaleToPpiRounded(int x, int ppi) noexcept;
CheckMatrixGeometry CheckMatrixRowGeometry(int row, int labelHeight, int clientWidth, int ppi);

}  // namespace cv
