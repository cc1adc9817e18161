/*
 * Checks the list model that filters, sorts and finds rows, the delay between typing and
 * searching, and the size rules of the side panel. The list tests fill 10000 generated rows and
 * then change filter, order and rows in turn on one object, so each step builds on the state the
 * last one left. The debouncer gets its times as arguments, which lets the test step through
 * pauses without waiting.
 */
#include "console/models/common/list_view_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cv::list_view_model_test {
namespace {

using namespace std::chrono_literals;

// The number column runs against the index: with 10000 rows, row 0 holds 10000 and row 9999 holds
// 1. The description repeats every seven rows, which gives the sort many equal texts.
std::vector<ListRow> ManyRows(int count) {
    std::vector<ListRow> rows;
    rows.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        rows.push_back({"id" + std::to_string(i),
                        {"user" + std::to_string(i),
                         i % 7 == 0 ? "Ärger Straße" : (i % 7 == 1 ? "apple" : "Plain"),
                         std::to_string(count - i)}});
    }
    return rows;
}

TEST(ListRows, TenThousandRowsFilterSortAndFindAgain) {
    ListRows list;
    list.SetColumns({{"Name"}, {"Description"}, {"Number"}});
    list.SetRows(ManyRows(10000));
    EXPECT_EQ(list.ShownCount(), 10000u);

    list.SetFilter("USER99");  // user99, user990..user999, user9900..user9999
    // 1 + 10 + 100 rows; upper case in the filter makes no difference.
    EXPECT_EQ(list.ShownCount(), 111u);
    list.SetFilter("äRGER");  // letters beyond ASCII in any case
    // Multiples of 7 from 0 to 9996: 1428 + 1 rows.
    EXPECT_EQ(list.ShownCount(), 1429u);
    list.SetFilter("");

    // Numbers by value, descending; equal texts keep their order.
    list.SetSort(2, false);
    // Compared as text, "9999" would come before "10000" and id1 would lead.
    EXPECT_EQ(list.Shown(0).id, "id0");
    EXPECT_EQ(list.Shown(9999).id, "id9999");
    list.SetSort(2, true);
    EXPECT_EQ(list.Shown(0).id, "id9999");
    list.SetSort(1, true);
    EXPECT_EQ(list.Shown(0).cells[1], "apple");
    // Equal texts keep the order of the fill, not that of the previous sort, which had id9999 on
    // top.
    EXPECT_EQ(list.Shown(0).id, "id1");
    EXPECT_EQ(list.Shown(1).id, "id8");
    // The 1429 "apple" rows take positions 0 to 1428, so this is the first row after them.
    EXPECT_EQ(list.Shown(1429).cells[1], "Plain");

    // A refill keeps the filter and the order; a row is found by id.
    list.SetFilter("user12");
    list.SetSort(0, false);
    std::vector<ListRow> refill = ManyRows(10000);
    refill.erase(refill.begin() + 12);
    list.SetRows(std::move(refill));
    // "user12" matches 1 + 10 + 100 names, less the erased row 12.
    EXPECT_EQ(list.ShownCount(), 110u);
    EXPECT_EQ(list.Shown(0).id, "id1299");
    EXPECT_FALSE(list.FindShown("id12").has_value());
    const auto pos = list.FindShown("id1234");
    ASSERT_TRUE(pos.has_value());
    EXPECT_EQ(list.Shown(*pos).cells[0], "user1234");
    EXPECT_FALSE(list.FindShown("id5").has_value());  // filtered out
}

TEST(ListRows, FoldCase) {
    EXPECT_EQ(FoldCase("AbC ÄÖÜ ŁŹ ΣΩ ДЁ"), "abc äöü łź σω дё");
    // Folding goes on after the broken byte: the A becomes a. The expected text is split in two
    // because a hex escape would otherwise take the "a" as a further digit.
    EXPECT_EQ(FoldCase("\xff\x41"),
              "\xff"
              "a");  // broken bytes pass through
}

TEST(SearchDebouncer, OnePopulatePerPause) {
    const auto t0 = SearchDebouncer::Clock::time_point{} + 1h;
    SearchDebouncer d;
    EXPECT_EQ(d.RightButtonImage(), 63);
    d.TextChanged("a", t0);
    d.TextChanged("ab", t0 + 100ms);
    EXPECT_EQ(d.RightButtonImage(), 8);
    // Each change restarts the 200 ms wait, so the text typed at 100 ms is due at 300 ms.
    EXPECT_FALSE(d.Due(t0 + 250ms));  // typing went on 100 ms later
    EXPECT_TRUE(d.Due(t0 + 300ms));
    EXPECT_EQ(d.Term(), "ab");
    EXPECT_FALSE(d.Due(t0 + 900ms));  // fired once

    d.TextChanged("ab ", t0 + 1s);  // only a blank: no refill
    EXPECT_FALSE(d.Due(t0 + 2s));
    EXPECT_FALSE(d.Armed());

    d.TextChanged("", t0 + 3s);  // cleared: one refill without filter
    EXPECT_EQ(d.RightButtonImage(), 63);
    EXPECT_FALSE(d.Due(t0 + 3s + 199ms));
    EXPECT_TRUE(d.Due(t0 + 3s + 200ms));
    EXPECT_EQ(d.Term(), "");
}

TEST(SidePanel, ScalingSplitterAndStacking) {
    EXPECT_EQ(ScaleToDpi(36, 144), 54);
    EXPECT_EQ(ScaleToDpi(18, 144), 27);
    EXPECT_EQ(ScaleToDpi(SidePanelRules::kCompactWidth, 120), 60);
    // 25 * 97 / 96 is 25.26, cut to 25.
    EXPECT_EQ(ScaleToDpi(25, 97), 25);  // integer division

    // Centre 800: accepted strictly between 96 and 400, only while open.
    EXPECT_FALSE(SidePanelRules::AcceptsWidth(true, 96, 48, 800));
    EXPECT_TRUE(SidePanelRules::AcceptsWidth(true, 97, 48, 800));
    EXPECT_TRUE(SidePanelRules::AcceptsWidth(true, 399, 48, 800));
    EXPECT_FALSE(SidePanelRules::AcceptsWidth(true, 400, 48, 800));
    EXPECT_FALSE(SidePanelRules::AcceptsWidth(false, 200, 48, 800));

    const bool one[] = {false};
    const int oneHeight[] = {30};
    EXPECT_TRUE(SidePanelRules::StackButtons(one, oneHeight).empty());
    const bool four[] = {true, false, true, true};
    const int heights[] = {30, 30, 40, 30};
    // Offsets add up the heights of the visible buttons: 0, then 30, then 30 + 40 = 70. The hidden
    // one gets -1 and takes no room.
    EXPECT_EQ(SidePanelRules::StackButtons(four, heights), (std::vector<int>{0, -1, 30, 70}));
}

}  // namespace
}  // namespace cv::list_view_model_test
