#pragma once
// Running a console action with more rights than the console has. The action
// is a function the console installs (OnElevateProc); RunElevated runs it and
// returns its exit code. Nothing the console does needs root on this system
// (security keys are reached through the desktop user's device access), so
// RunElevated runs the action in this process.
//
// The command-line contract of a second copy stays: a copy started with the
// marker switch ("/" or "-" and the marker, any letter case) runs the action
// with the other parameters at start-up (RunElevatedEntry) and ends with its
// code. Files the two sides exchange belong in ElevationExchangeFolder.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cv {

// The marker switch without its leading "/".
inline constexpr std::string_view kElevationMarker = "91E8B99B4C26794595BD3D6315188A72";

// Exit codes of an elevated action.
inline constexpr std::uint32_t kElevateSuccess = 0;
inline constexpr std::uint32_t kElevateNotElevated = 5;
inline constexpr std::uint32_t kElevateFailed = 31;
inline constexpr std::uint32_t kElevateNoAction = 127;
inline constexpr std::uint32_t kElevateStillActive = 259;
inline constexpr std::uint32_t kElevateAborted = 1223;

// Takes the parameter text, returns the exit code.
using TElevateProc = std::function<std::uint32_t(const std::string& params)>;
// Installed by the console when its main module starts, before RunElevatedEntry.
void SetOnElevateProc(TElevateProc proc);

// Called while an elevated copy runs, to keep a window responsive.
using TElevateWaitProc = std::function<void()>;

// Runs the installed action with the parameters in this process and returns
// its code; what the action raises is passed on. Without an installed action
// raises std::logic_error("OnElevateProc must be assigned before calling
// RunElevated"). The window and the wait procedure serve a launch of a
// second copy, which never happens here.
std::uint32_t RunElevated(std::string_view params, const void* parentWindow = nullptr,
                          const TElevateWaitProc& wait = {});

// At start: returns at once without the marker switch; with it, ends the
// process at once with the code of ElevatedEntryCode. Exit statuses hold 8
// bits, so a code above 255 ends it with 31: a failure must never read as 0.
void RunElevatedEntry();
// The exit code for a command line (program path first) when it carries the
// marker switch: 5 when not elevated, 127 without an action, else the
// action's code with the parameters but the switch; an EAbort gives 1223,
// an EOSError its code, anything else raised 31; 259 becomes 31.
std::optional<std::uint32_t> ElevatedEntryCode(std::span<const std::string> commandLine,
                                               bool elevated);

// Root rights. Without the elevation of other systems, both are the same test.
bool IsProcessElevated();
bool IsUserAdmin();

// The process's command line, program path first.
std::vector<std::string> CommandLine();
// The parameters (program path excluded) but the marker switch, each quoted
// as QuotedParamStr does, separated by blanks.
std::string ParamsWithoutMarker();
std::string ParamsWithoutMarker(std::span<const std::string> commandLine);
// Parameter index (0: the program path); in double quotes, inner double
// quotes doubled, when it holds a blank. Empty beyond the last.
std::string QuotedParamStr(std::size_t index);
std::string QuotedParamStr(std::span<const std::string> commandLine, std::size_t index);

// A folder of this user's runtime folder that no one else can enter (made
// mode 0700 when missing); raises Exception when it is not safe to use.
std::filesystem::path ElevationExchangeFolder();

}  // namespace cv
