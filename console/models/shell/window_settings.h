#pragma once
// Where the main window opens, whether the list views' side panel is open,
// and how often the console has started: values kept in the console's
// registry section "Server Manager".

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/machine_settings.h"

namespace cv {

// The section of the console's registry file that holds these values.
inline constexpr std::string_view kServerManagerKey =
    "Software\\Dralmond\\Corvane Server 18\\Server Manager";
// The console's registry file in its application data folder.
std::filesystem::path ConsoleRegistryFile();

struct WindowRect {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    bool operator==(const WindowRect&) const = default;
};

// Stored window states.
enum class WindowShowCmd : int { Normal = 0, Minimized = 1, Maximized = 2 };

struct WindowPlacement {
    WindowRect rect;  // maximised: the size and place of the normal state
    WindowShowCmd state = WindowShowCmd::Normal;
    bool operator==(const WindowPlacement&) const = default;
};

// What the registry holds; a missing value keeps the current one.
struct SavedPlacement {
    std::optional<int> left, top, width, height, showCmd;
};

// The window's place at start: the saved values, the size cut to the work
// area of the window's monitor, the window moved back onto the desktop of all
// monitors, and a minimised state opened as normal.
WindowPlacement PlaceWindow(const WindowPlacement& current, const SavedPlacement& saved,
                            const WindowRect& workArea, const WindowRect& desktop);

// The start counter and the survey prompt's state.
inline constexpr std::int32_t kSurveyNothingPending = 0;
inline constexpr std::int32_t kSurveyAsk = 1;
inline constexpr std::int32_t kSurveyNever = 0xFFFF;
struct RunCounter {
    std::int32_t counter = 0;
    std::int32_t surveyStatus = kSurveyNothingPending;
};
// One more start: the counter grows, and at the 50th, 1000th and 2000th start
// a survey status of 0 becomes 1.
RunCounter NextStart(std::int32_t storedCounter, std::int32_t surveyStatus) noexcept;

class WindowSettingsStore {
  public:
    explicit WindowSettingsStore(const MachineSettingsStore& registry) : registry_(registry) {}

    // LoadFormSettings: the placement and the side panel's state (default:
    // the values given).
    WindowPlacement LoadFormSettings(const WindowPlacement& current, const WindowRect& workArea,
                                     const WindowRect& desktop, bool& sidePanelOpen) const;
    // SaveFormSettings: the size only of a normal window.
    void SaveFormSettings(const WindowPlacement& placement, bool sidePanelOpen) const;
    // The size a dialog of that name had when it last closed (width and
    // height), if any; nothing for a name that could not be a value's.
    std::optional<std::pair<int, int>> LoadDialogSize(std::string_view dialog) const;
    void SaveDialogSize(std::string_view dialog, int width, int height) const;
    // LoadFromRegistry: counts this start and writes the counter.
    RunCounter LoadFromRegistry(std::int32_t currentSurveyStatus) const;
    // SaveToRegistry.
    void SaveToRegistry(std::int32_t surveyStatus) const;

  private:
    std::optional<int> ReadInt(std::string_view name) const;
    void WriteInt(std::string_view name, int value) const;

    const MachineSettingsStore& registry_;
};

}  // namespace cv
