#pragma once
// What the runner of an area's actions reaches of the window that runs it:
// the parent of its dialogs, the connection, the selection of each view, the
// console's own options and the window's own steps. The window is the one
// host; each area's widgets offer one runner for all of its actions, and
// the window picks it from its runner table by the action's row.

#include <string>
#include <vector>

#include "console/client/view_sink.h"

class QWidget;

namespace cv {

class AuditLogView;
class BaseListView;
class ConsoleClient;
struct ConsoleShell;
class MachineSettingsStore;
enum class MainAction : int;
struct ProgramOptions;
class SignInFlow;
class SystemBrowser;
class TPolicyContainer;

class ActionHost {
  public:
    virtual QWidget* Window() = 0;
    virtual ConsoleClient& Client() = 0;
    virtual ConsoleShell& Shell() = 0;
    // The ids of the rows selected in the view of the kind; none when that
    // view was never shown.
    virtual std::vector<std::string> SelectedIds(ConsoleView view) const = 0;
    // The view of a kind when it exists.
    virtual BaseListView* View(ConsoleView view) const = 0;
    // The audit log view, whose rows the log's actions work on; none when it
    // was never shown.
    virtual AuditLogView* LogView() const noexcept = 0;
    // Selects the section's node (adding it when missing) and shows its view.
    virtual void OpenSection(int section) = 0;
    // The view of the kind (when it exists) refills itself from the model.
    virtual void Populate(ConsoleView view) = 0;
    virtual BaseListView* ActiveView() const noexcept = 0;
    virtual ProgramOptions& Options() = 0;
    // Writes the options to the settings file when the window has one;
    // raises when it cannot be written.
    virtual void SaveOptions() = 0;
    virtual const MachineSettingsStore* Registry() const = 0;
    virtual TPolicyContainer& LocalPolicy() = 0;
    virtual SignInFlow& SignIn() noexcept = 0;
    virtual SystemBrowser& Browser() = 0;
    // The status, the dashboard and the enabled actions follow the session.
    virtual void RefreshStatus() = 0;
    virtual void BuildNavigation() = 0;
    virtual void UpdateNavigationCaptions() = 0;
    // The shell's own steps: the dashboard with its sign-in card, the list
    // shown read again, the search box of the view shown.
    virtual void ShowDashboard() = 0;
    virtual void RefreshShownList() = 0;
    virtual void FocusSearch() = 0;

  protected:
    ~ActionHost() = default;
};

// One runner per area; the action is one of that area's rows.
using ActionRunner = void (*)(ActionHost& host, MainAction action);

}  // namespace cv
