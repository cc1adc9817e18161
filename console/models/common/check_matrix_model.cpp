/*
 * Holds the state of the allow/deny rows and passes changes on to two optional listeners. The
 * setters for a box's state store the new value, inform the observer through Changed and only then
 * call the click handler, which may call the setters again. The other setters never raise a click.
 * Row numbers go through a checked access, so one out of range, negative ones included, throws
 * std::out_of_range. The two functions at the end compute pixel positions and touch no model
 * state.
 */
#include "console/models/common/check_matrix_model.h"

#include <cmath>
#include <utility>

namespace cv {

CheckMatrixModel::CheckMatrixModel(const std::vector<std::string>& texts) {
    SetRows(texts);
}

void CheckMatrixModel::SetRows(const std::vector<std::string>& texts) {
    rows_.clear();
    for (const std::string& text : texts) {
        Row row;
        row.text = text;
        // New rows take the matrix's present enabling, so rows set while it is disabled start
        // disabled too.
        row.allowEnabled = row.denyEnabled = row.labelEnabled = enabled_;
        rows_.push_back(std::move(row));
    }
    if (observer_ != nullptr) {
        observer_->RowsReset();
    }
}

void CheckMatrixModel::Changed(int row) {
    if (observer_ != nullptr) {
        observer_->RowChanged(row);
    }
}

void CheckMatrixModel::SetAllowChecked(int row, bool checked) {
    SetAllowState(row, checked ? CheckState::Checked : CheckState::Unchecked);
}

void CheckMatrixModel::SetDenyChecked(int row, bool checked) {
    SetDenyState(row, checked ? CheckState::Checked : CheckState::Unchecked);
}

void CheckMatrixModel::SetAllowState(int row, CheckState state) {
    // This comparison also ends cascades: a handler that sets a box to the state it already has
    // comes straight back, without another event.
    if (RowAt(row).allow == state) {
        return;
    }
    RowAt(row).allow = state;
    Changed(row);
    if (clicks_ != nullptr) {
        clicks_->AllowClick(row);
    }
}

void CheckMatrixModel::SetDenyState(int row, CheckState state) {
    if (RowAt(row).deny == state) {
        return;
    }
    RowAt(row).deny = state;
    Changed(row);
    if (clicks_ != nullptr) {
        clicks_->DenyClick(row);
    }
}

void CheckMatrixModel::SetAllowEnabled(int row, bool enabled) {
    if (RowAt(row).allowEnabled != enabled) {
        RowAt(row).allowEnabled = enabled;
        Changed(row);
    }
}

void CheckMatrixModel::SetDenyEnabled(int row, bool enabled) {
    if (RowAt(row).denyEnabled != enabled) {
        RowAt(row).denyEnabled = enabled;
        Changed(row);
    }
}

void CheckMatrixModel::SetText(int row, std::string text) {
    RowAt(row).text = std::move(text);
    Changed(row);
}

void CheckMatrixModel::SetLook(int row, MatrixTone tone, bool bold) {
    Row& r = RowAt(row);
    if (r.tone != tone || r.bold != bold) {
        r.tone = tone;
        r.bold = bold;
        Changed(row);
    }
}

void CheckMatrixModel::SetNote(int row, std::string note, std::string aside) {
    Row& r = RowAt(row);
    if (r.note != note || r.aside != aside) {
        r.note = std::move(note);
        r.aside = std::move(aside);
        Changed(row);
    }
}

void CheckMatrixModel::SetEnabled(bool enabled) {
    if (enabled_ == enabled) {
        return;
    }
    enabled_ = enabled;
    for (Row& row : rows_) {
        row.labelEnabled = row.allowEnabled = row.denyEnabled = enabled;
    }
    // One reset stands for all the rows, instead of a RowChanged for each.
    if (observer_ != nullptr) {
        observer_->RowsReset();
    }
}

int ScaleToPpiRounded(int x, int ppi) noexcept {
    // The product is taken in 64 bits so that it cannot overflow. Halves go away from zero: 2 at
    // 120 ppi is 240, and (240 + 48) / 96 gives 3; -2 gives -3.
    const long long scaled = static_cast<long long>(x) * ppi;
    return static_cast<int>(scaled >= 0 ? (scaled + 48) / 96 : -((-scaled + 48) / 96));
}

CheckMatrixGeometry CheckMatrixRowGeometry(int row, int labelHeight, int clientWidth, int ppi) {
    CheckMatrixGeometry g;
    // The gap is rounded before it is multiplied, so the rows stay evenly spaced. At 96 ppi with
    // labels 16 high, row 2 starts at 4 + 2 * (8 + 16) = 52.
    g.labelTop = ScaleToPpiRounded(4, ppi) + row * (ScaleToPpiRounded(8, ppi) + labelHeight);
    g.labelLeft = ScaleToPpiRounded(8, ppi);
    // Halves to even, as the rest of the console's layout rounds.
    g.labelWidth = static_cast<int>(std::nearbyint(clientWidth * 0.75));
    g.allowLeft = clientWidth - ScaleToPpiRounded(100, ppi);
    g.denyLeft = clientWidth - ScaleToPpiRounded(40, ppi);
    g.boxSize = ScaleToPpiRounded(20, ppi);
    return g;
}

}  // namespace cv
