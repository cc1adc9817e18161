/*
 * Checks where a window opens and what is remembered of it between runs. The first two tests give
 * PlaceWindow and NextStart plain values, so the placement and counting rules are tried without
 * storage; the third goes through WindowSettingsStore to a registry file in a temporary folder.
 * There the order of calls matters: each load reads what earlier saves left, and the run counter
 * grows with every LoadFromRegistry.
 */
#include "console/models/shell/window_settings.h"

#include <gtest/gtest.h>

#include "support/temp_folder.h"

namespace cv::window_settings_test {
namespace {

constexpr WindowRect kWork{0, 0, 1920, 1040};
// The work area limits the size and the desktop limits the position. A window 300 high saved at
// 1000 moves up to 1080 - 300 = 780, not to 1040 - 300.
constexpr WindowRect kDesktop{0, 0, 1920, 1080};

TEST(WindowSettings, PlacementTable) {
    const WindowPlacement current{{100, 100, 800, 600}, WindowShowCmd::Normal};
    struct Case {
        const char* name;
        // Left, top, width, height and state, where 0 is normal, 1 minimised and 2 maximised.
        SavedPlacement saved;
        WindowPlacement expected;
    };
    const Case cases[] = {
        {"nothing saved", {}, current},
        {"as saved", {10, 20, 1000, 700, 0}, {{10, 20, 1000, 700}, WindowShowCmd::Normal}},
        {"too wide and too high: cut to the work area",
         {0, 0, 3000, 2000, 0},
         {{0, 0, 1920, 1040}, WindowShowCmd::Normal}},
        {"beyond the right and bottom edge: moved back",
         {1800, 1000, 400, 300, 0},
         {{1520, 780, 400, 300}, WindowShowCmd::Normal}},
        {"on a monitor that is gone (left of the desktop)",
         {-2500, -50, 800, 600, 0},
         {{0, 0, 800, 600}, WindowShowCmd::Normal}},
        {"maximised keeps the normal size",
         {30, 40, 900, 650, 2},
         {{30, 40, 900, 650}, WindowShowCmd::Maximized}},
        {"minimised opens normal",
         {30, 40, 900, 650, 1},
         {{30, 40, 900, 650}, WindowShowCmd::Normal}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PlaceWindow(current, c.saved, kWork, kDesktop), c.expected);
    }
    // A desktop whose left monitor starts at a negative coordinate.
    EXPECT_EQ(PlaceWindow(current, {-1500, 0, 800, 600, 0}, kWork, {-1920, 0, 3840, 1080}).rect,
              (WindowRect{-1500, 0, 800, 600}));
}

TEST(WindowSettings, RunCounterThresholds) {
    EXPECT_EQ(NextStart(0, 0).counter, 1);
    EXPECT_EQ(NextStart(48, 0).surveyStatus, 0);
    // The status is judged by the new counter: 49 becomes 50 and asks, as do 1000 and 2000, while
    // 49 and 2001 do not.
    EXPECT_EQ(NextStart(49, 0).surveyStatus, kSurveyAsk);
    EXPECT_EQ(NextStart(999, 0).surveyStatus, kSurveyAsk);
    EXPECT_EQ(NextStart(1999, 0).surveyStatus, kSurveyAsk);
    EXPECT_EQ(NextStart(2000, 0).surveyStatus, 0);
    EXPECT_EQ(NextStart(49, kSurveyNever).surveyStatus, kSurveyNever);
}

TEST(WindowSettings, RoundTripThroughTheRegistryFile) {
    test::TempFolder dir;
    const MachineSettingsStore registry(dir / "registry.ini");
    const WindowSettingsStore store(registry);
    bool open = true;
    const WindowPlacement first =
        store.LoadFormSettings({{5, 5, 640, 480}, WindowShowCmd::Normal}, kWork, kDesktop, open);
    EXPECT_EQ(first.rect, (WindowRect{5, 5, 640, 480}));
    EXPECT_TRUE(open);

    store.SaveFormSettings({{50, 60, 1024, 768}, WindowShowCmd::Normal}, false);
    // Maximised: the size of the normal state stays.
    store.SaveFormSettings({{0, 0, 1920, 1040}, WindowShowCmd::Maximized}, false);
    // Position and size part ways here: 50, 60 is kept, but the maximised 1920 by 1040 must not
    // replace 1024 by 768.
    store.SaveFormSettings({{50, 60, 1920, 1040}, WindowShowCmd::Maximized}, false);
    const WindowPlacement back = store.LoadFormSettings({}, kWork, kDesktop, open);
    EXPECT_EQ(back, (WindowPlacement{{50, 60, 1024, 768}, WindowShowCmd::Maximized}));
    EXPECT_FALSE(open);
    // Despite its name the value holds the width; the right edge would be 50 + 1024 = 1074.
    EXPECT_EQ(registry.Read(kServerManagerKey, "PosRight"), "1024");

    // The counter is written at every start; the survey status by SaveToRegistry.
    for (int i = 0; i < 49; ++i) {
        // These loads bring the counter from 1 to 49, so the next one is the fiftieth.
        EXPECT_EQ(store.LoadFromRegistry(0).surveyStatus, 0);
    }
    EXPECT_EQ(store.LoadFromRegistry(0).surveyStatus, kSurveyAsk);
    EXPECT_EQ(registry.Read(kServerManagerKey, "RunCounter"), "50");
    store.SaveToRegistry(kSurveyNever);
    EXPECT_EQ(store.LoadFromRegistry(0).surveyStatus, kSurveyNever);
}

}  // namespace
}  // namespace cv::window_settings_test
