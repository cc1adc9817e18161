/*
 * Turns the text values of one registry section into a window placement, dialog sizes and a start
 * counter, and writes them back. Loading reads every value as an optional integer, gathers the
 * placement in a SavedPlacement and hands it to PlaceWindow, which does the geometry without
 * touching the registry; NextStart does the same for the counter. Missing or malformed values fall
 * back to what the caller passed in or to zero, so a damaged section still gives a usable window.
 */
#include "console/models/shell/window_settings.h"

#include <algorithm>
#include <charconv>
#include <string>

#include "console/models/common/console_env.h"

namespace cv {

std::filesystem::path ConsoleRegistryFile() {
    return AppDataFolder() / "registry.ini";
}

// The order matters: the size is cut to the work area first, because the edge tests below need the
// final width and height.
WindowPlacement PlaceWindow(const WindowPlacement& current, const SavedPlacement& saved,
                            const WindowRect& workArea, const WindowRect& desktop) {
    WindowPlacement p = current;
    p.rect.left = saved.left.value_or(p.rect.left);
    p.rect.top = saved.top.value_or(p.rect.top);
    p.rect.width = saved.width.value_or(p.rect.width);
    if (workArea.width < p.rect.width) {
        p.rect.width = workArea.width;
    }
    p.rect.height = saved.height.value_or(p.rect.height);
    if (workArea.height < p.rect.height) {
        p.rect.height = workArea.height;
    }
    const int desktopRight = desktop.left + desktop.width;
    const int desktopBottom = desktop.top + desktop.height;
    // The right edge is tested before the left, so a window wider than the desktop ends at the
    // left edge with its title bar's start in view. On a desktop from 0 to 1920, a window 800 wide
    // saved at left 1500 would reach 2300 and moves to 1120.
    if (p.rect.left + p.rect.width > desktopRight) {
        p.rect.left = desktopRight - p.rect.width;
    }
    if (p.rect.left < desktop.left) {
        p.rect.left = desktop.left;
    }
    if (p.rect.top + p.rect.height > desktopBottom) {
        p.rect.top = desktopBottom - p.rect.height;
    }
    if (p.rect.top < desktop.top) {
        p.rect.top = desktop.top;
    }
    // A stored state other than Maximized opens as Normal, including a stored Minimized. Without a
    // stored state the current one stays, unless it is Minimized.
    if (saved.showCmd) {
        p.state = *saved.showCmd == static_cast<int>(WindowShowCmd::Maximized)
                      ? WindowShowCmd::Maximized
                      : WindowShowCmd::Normal;
    } else if (p.state == WindowShowCmd::Minimized) {
        p.state = WindowShowCmd::Normal;
    }
    return p;
}

RunCounter NextStart(std::int32_t storedCounter, std::int32_t surveyStatus) noexcept {
    RunCounter r;
    // The counter stops at INT32_MAX, since one more step would overflow a signed integer. A
    // stored 49 gives 50 and, with status 0, turns the status to kSurveyAsk; a stored 50 gives 51
    // and leaves it alone.
    r.counter = storedCounter < INT32_MAX ? storedCounter + 1 : storedCounter;
    r.surveyStatus = surveyStatus;
    if (surveyStatus == kSurveyNothingPending &&
        (r.counter == 50 || r.counter == 1000 || r.counter == 2000)) {
        r.surveyStatus = kSurveyAsk;
    }
    return r;
}

std::optional<int> WindowSettingsStore::ReadInt(std::string_view name) const {
    const std::optional<std::string> text = registry_.Read(kServerManagerKey, name);
    if (!text) {
        return std::nullopt;
    }
    int value = 0;
    const char* end = text->data() + text->size();
    const auto [ptr, ec] = std::from_chars(text->data(), end, value);
    // The whole text must be a number: "12px" stops before the end, and an empty or too large
    // number sets ec. Each counts as a missing value.
    if (ec != std::errc{} || ptr != end) {
        return std::nullopt;
    }
    return value;
}

void WindowSettingsStore::WriteInt(std::string_view name, int value) const {
    registry_.Write(kServerManagerKey, name, std::to_string(value));
}

WindowPlacement WindowSettingsStore::LoadFormSettings(const WindowPlacement& current,
                                                      const WindowRect& workArea,
                                                      const WindowRect& desktop,
                                                      bool& sidePanelOpen) const {
    // PosRight and PosBottom hold the width and height, not the coordinates of the far edges;
    // SaveFormSettings writes them the same way.
    SavedPlacement saved;
    saved.left = ReadInt("PosLeft");
    saved.top = ReadInt("PosTop");
    saved.width = ReadInt("PosRight");
    saved.height = ReadInt("PosBottom");
    saved.showCmd = ReadInt("ShowCmd");
    if (const std::optional<int> open = ReadInt("SplitOpen")) {
        sidePanelOpen = *open != 0;
    }
    return PlaceWindow(current, saved, workArea, desktop);
}

void WindowSettingsStore::SaveFormSettings(const WindowPlacement& p, bool sidePanelOpen) const {
    WriteInt("ShowCmd", static_cast<int>(p.state));
    // A maximised or minimised window leaves the size from the last normal save in place.
    if (p.state == WindowShowCmd::Normal) {
        WriteInt("PosRight", p.rect.width);
        WriteInt("PosBottom", p.rect.height);
    }
    WriteInt("PosLeft", p.rect.left);
    WriteInt("PosTop", p.rect.top);
    WriteInt("SplitOpen", sidePanelOpen ? 1 : 0);
}

namespace {

// A dialog's own name: letters and digits, as the console names them.
bool DialogNameFits(std::string_view dialog) noexcept {
    // The name becomes the front part of a registry value name, so it is held to 64 ASCII letters
    // and digits. Explicit ranges keep the answer independent of the locale.
    return !dialog.empty() && dialog.size() <= 64 &&
           std::all_of(dialog.begin(), dialog.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
           });
}

}  // namespace

std::optional<std::pair<int, int>> WindowSettingsStore::LoadDialogSize(
    std::string_view dialog) const {
    if (!DialogNameFits(dialog)) {
        return std::nullopt;
    }
    const std::string name(dialog);
    const std::optional<int> width = ReadInt(name + "DialogWidth");
    const std::optional<int> height = ReadInt(name + "DialogHeight");
    // Half a size is no use, so both values must be present and positive.
    if (!width || !height || *width <= 0 || *height <= 0) {
        return std::nullopt;
    }
    return std::pair{*width, *height};
}

void WindowSettingsStore::SaveDialogSize(std::string_view dialog, int width, int height) const {
    if (!DialogNameFits(dialog) || width <= 0 || height <= 0) {
        return;
    }
    const std::string name(dialog);
    WriteInt(name + "DialogWidth", width);
    WriteInt(name + "DialogHeight", height);
}

RunCounter WindowSettingsStore::LoadFromRegistry(std::int32_t currentSurveyStatus) const {
    // The survey status returned here may have just become kSurveyAsk, but only the counter is
    // written; the status reaches the registry through SaveToRegistry.
    const RunCounter r = NextStart(ReadInt("RunCounter").value_or(0),
                                   ReadInt("SurveyStatus").value_or(currentSurveyStatus));
    WriteInt("RunCounter", r.counter);
    return r;
}

void WindowSettingsStore::SaveToRegistry(std::int32_t surveyStatus) const {
    WriteInt("SurveyStatus", surveyStatus);
}

}  // namespace cv
