// The allow/deny matrix: its click events, raised by every change of a box
// and by nothing else, and the row geometry the widget lays out.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/models/common/check_matrix_model.h"

namespace cv::check_matrix_model_test {
namespace {

// Records every event; the rule it carries ("allowing a row denies the next
// one") changes another box from inside the event, as the dialogs' rules do.
struct Recorder final : CheckMatrixClicks {
    explicit Recorder(CheckMatrixModel& m) : matrix(m) { matrix.SetClicks(this); }
    void AllowClick(int row) override {
        events.push_back("A" + std::to_string(row));
        if (cascade && matrix.AllowChecked(row) && row + 1 < matrix.Count()) {
            matrix.SetDenyChecked(row + 1, true);
        }
    }
    void DenyClick(int row) override {
        events.push_back("D" + std::to_string(row));
        if (cascade && matrix.DenyChecked(row)) {
            matrix.SetAllowChecked(row, false);
        }
    }
    CheckMatrixModel& matrix;
    bool cascade = false;
    std::vector<std::string> events;
};

TEST(CheckMatrixModel, EveryChangeRaisesItsEventAndSameValueSetsNone) {
    CheckMatrixModel matrix({"a", "b", "c"});
    Recorder r(matrix);
    matrix.SetAllowChecked(1, false);  // already unchecked
    matrix.SetAllowChecked(1, true);
    matrix.SetAllowChecked(1, true);
    matrix.SetDenyState(2, CheckState::Greyed);
    matrix.SetDenyChecked(2, true);
    matrix.SetAllowEnabled(0, false);  // enabling raises nothing
    EXPECT_EQ(r.events, (std::vector<std::string>{"A1", "D2", "D2"}));

    // A rule changing boxes from inside an event cascades, synchronously and
    // in order: allow 0 denies 1, which unticks allow 1 ...
    CheckMatrixModel chain({"a", "b", "c"});
    Recorder c(chain);
    chain.SetAllowChecked(1, true);
    c.events.clear();
    c.cascade = true;
    chain.SetAllowChecked(0, true);
    EXPECT_EQ(c.events, (std::vector<std::string>{"A0", "D1", "A1"}));
    EXPECT_FALSE(chain.AllowChecked(1));
    EXPECT_TRUE(chain.DenyChecked(1));

    CheckMatrixModel empty;
    Recorder none(empty);
    empty.SetEnabled(false);
    EXPECT_EQ(empty.Count(), 0);
    EXPECT_TRUE(none.events.empty());
}

TEST(CheckMatrixModel, EnablingTheMatrixOverwritesEveryRow) {
    CheckMatrixModel matrix({"a", "b"});
    matrix.SetAllowEnabled(0, false);
    matrix.SetEnabled(true);  // same value: the row keeps its own enabling
    EXPECT_FALSE(matrix.AllowEnabled(0));
    matrix.SetEnabled(false);
    for (int row = 0; row < 2; ++row) {
        EXPECT_FALSE(matrix.AllowEnabled(row) || matrix.DenyEnabled(row) ||
                     matrix.At(row).labelEnabled);
    }
    matrix.SetEnabled(true);
    EXPECT_TRUE(matrix.AllowEnabled(0) && matrix.DenyEnabled(1) && matrix.At(1).labelEnabled);
}

TEST(CheckMatrixModel, RowGeometryScalesWithTheMainWindowsPixelsPerInch) {
    struct Case {
        int row, labelHeight, width, ppi;
        CheckMatrixGeometry expected;
    };
    const Case cases[] = {
        {0, 15, 400, 96, {4, 8, 300, 300, 360, 20}},
        // 144 ppi: boxes 30 pixels, label 6 from the top and 12 from the left,
        // the columns 150 and 60 pixels left of the right edge.
        {0, 20, 600, 144, {6, 12, 450, 450, 540, 30}},
        {2, 20, 600, 144, {6 + 2 * (12 + 20), 12, 450, 450, 540, 30}},
        // Three quarters of 302 and 306 are 226.5 and 229.5: halves to even.
        {0, 15, 302, 96, {4, 8, 226, 202, 262, 20}},
        {0, 15, 306, 96, {4, 8, 230, 206, 266, 20}},
        // 120 ppi: 20 x 1.25 = 25, 4 x 1.25 = 5, 8 x 1.25 = 10.
        {1, 16, 500, 120, {5 + 10 + 16, 10, 375, 375, 450, 25}},
    };
    for (const Case& c : cases) {
        const CheckMatrixGeometry g = CheckMatrixRowGeometry(c.row, c.labelHeight, c.width, c.ppi);
        EXPECT_EQ(g.labelTop, c.expected.labelTop) << c.width << "@" << c.ppi;
        EXPECT_EQ(g.labelLeft, c.expected.labelLeft);
        EXPECT_EQ(g.labelWidth, c.expected.labelWidth) << c.width;
        EXPECT_EQ(g.allowLeft, c.expected.allowLeft);
        EXPECT_EQ(g.denyLeft, c.expected.denyLeft);
        EXPECT_EQ(g.boxSize, c.expected.boxSize);
    }
}

}  // namespace
}  // namespace cv::check_matrix_model_test
