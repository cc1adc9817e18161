#pragma once
// Which of the main window's actions are enabled. The window asks after
// every change of the sign-in state, after a reply, when a view is shown and
// when a menu opens; nothing here knows of widgets.

#include <array>
#include <bitset>
#include <cstddef>
#include <string_view>

namespace cv {

struct ConsoleSession;

// The main window's actions; their names are the keys of their captions.
enum class MainAction : int {
    acConnect,
    acDisconnect,
    acRefresh,
    acServerRefresh,
    acSearch,
    acServerOptions,
    acServerPolicies,
    acLocalPolicy,
    acMirrorSettings,
    acServerStop,
    acServerContinue,
    acServerRestart,
    acServerShutdown,
    acProgramOptions,
    acExit,
    acSystemLog,
    acImportADs,
    acImportAzure,
    acImportOidc,
    acCertificateTools,
    acInstallCertificate,
    acInstallCertificateREST,
    acUserReport,
    acGroupReport,
    acFileReport,
    acHelpTopics,
    acTechnicalSupport,
    acHomePage,
    acCheckUpdates,
    acAbout,
};
inline constexpr std::size_t kMainActionCount = static_cast<std::size_t>(MainAction::acAbout) + 1;
extern const std::array<std::string_view, kMainActionCount> kMainActionNames;
inline std::string_view ActionName(MainAction action) {
    return kMainActionNames.at(static_cast<std::size_t>(action));
}

class ActionSet {
  public:
    bool enabled(MainAction a) const { return bits_.test(static_cast<std::size_t>(a)); }
    void set(MainAction a, bool on) { bits_.set(static_cast<std::size_t>(a), on); }
    // The log-in button of the title bar: either of its two actions.
    bool loginButton() const {
        return enabled(MainAction::acConnect) || enabled(MainAction::acDisconnect);
    }
    bool operator==(const ActionSet&) const = default;

  private:
    std::bitset<kMainActionCount> bits_;
};

struct ActionRules {
    // dashboardShown: the view shown in the window is the dashboard.
    static ActionSet Compute(const ConsoleSession& session, bool dashboardShown);
};

}  // namespace cv
