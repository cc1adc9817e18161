/*
 * Carries out one shell action at a time on the ActionHost it is given: connecting, server
 * control, program options, help and web pages. RunShellAction switches on the action, and the
 * server commands go through ControlServer, which can ask first and refreshes the status
 * afterwards. Nothing is kept here between calls; the session, the options and the view shown are
 * all reached through the host.
 */
#include "console/widgets/shell/shell_actions.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QUrl>
#include <QWidget>
#include <exception>

#include "console/client/console_client.h"
#include "console/client/console_session.h"
#include "console/client/server_requests.h"
#include "console/models/common/console_texts.h"
#include "console/models/shell/action_rules.h"
#include "console/models/shell/console_shell.h"
#include "console/models/shell/dashboard_model.h"
#include "console/models/shell/program_options.h"
#include "console/models/shell/update_check.h"
#include "console/widgets/common/action_host.h"
#include "console/widgets/common/base_list_view.h"
#include "console/widgets/common/help_keyword.h"
#include "console/widgets/common/qt_texts.h"
#include "console/widgets/shell/about_dialog.h"
#include "console/widgets/shell/program_options_dialog.h"

namespace cv {
namespace {

// The maker's pages.
constexpr const char* kHomePage = "https://www.dralmond.com/";
constexpr const char* kHomePageGerman = "https://www.dralmond.com/de/";
constexpr const char* kSupportPortal = "https://support.dralmond.com/";

// German gets the second address and every other language the first, so a French console opens the
// English page.
void OpenLink(const char* english, const char* german) {
    QDesktopServices::openUrl(
        QUrl(QString::fromLatin1(GetConsoleLanguage() == TextLanguage::German ? german : english)));
}

// After the user's yes to the question of the key; the status and the
// enabled actions follow.
template <class Control>
void ControlServer(ActionHost& host, std::string_view confirmKey, Control control) {
    // An empty key skips the question. No is the default button, so pressing Enter without reading
    // leaves the server alone; any answer but Yes returns before the command and the refresh.
    if (!confirmKey.empty() && QMessageBox::warning(host.Window(), Tr("AppTitle"), Tr(confirmKey),
                                                    QMessageBox::Yes | QMessageBox::No,
                                                    QMessageBox::No) != QMessageBox::Yes) {
        return;
    }
    // The control is anything that can be called with the client, a function such as PauseServer
    // or a lambda. If it throws, the refresh is skipped and the exception goes to the caller.
    control(host.Client());
    host.RefreshStatus();
}

}  // namespace

// Only acConnect and acRefresh stop a std::exception here. For the other actions, errors from the
// host or the client reach the caller, which has to deal with them.
void RunShellAction(ActionHost& host, MainAction action) {
    using enum MainAction;
    const ConsoleSession& session = host.Client().Session();
    switch (action) {
        case acConnect:
            // The dashboard's sign-in card; nothing here fails loudly.
            try {
                host.ShowDashboard();
                host.RefreshStatus();
            } catch (const std::exception&) {
            }
            break;
        case acDisconnect:
            // Disconnecting comes first, so that the navigation and the status are rebuilt from
            // the session as it is afterwards.
            host.Client().Disconnect();
            host.BuildNavigation();
            host.RefreshStatus();
            break;
        case acRefresh:
            try {
                host.RefreshShownList();
            } catch (const std::exception&) {
            }
            break;
        case acSearch:
            host.FocusSearch();
            break;
        case acExit:
            // close() sends the window a close event, so leaving by the menu takes the same path
            // as the title bar's close button.
            host.Window()->close();
            break;
        case acProgramOptions:
            // The dialog changes the host's options in place, so after OK they only need saving;
            // on Cancel there is nothing to save or apply.
            if (ShowProgramOptionsDialog(host.Window(), host.Options())) {
                host.SaveOptions();
                // The dialog's number, 1 to 5, is cast straight to TextLanguage, so the two orders
                // must agree. Applying is skipped when the language is already in force, for
                // example when only the certificate check was changed.
                if (const auto chosen = static_cast<TextLanguage>(host.Options().language);
                    chosen != GetConsoleLanguage()) {
                    ApplyConsoleLanguage(chosen);
                }
            }
            break;
        case acServerStop:
            ControlServer(host, {}, &PauseServer);
            break;
        case acServerContinue:
            ControlServer(host, {}, &ContinueServer);
            break;
        case acServerRefresh:
            ControlServer(host, {}, [](ConsoleClient& client) { client.GetAllInfo(); });
            break;
        case acServerRestart:
            ControlServer(host, "IDS_168", &RestartServer);
            break;
        case acServerShutdown:
            ControlServer(host, "IDS_47", &ShutdownServer);
            break;
        case acAbout:
            // The version of the last information reply, else "not available".
            ShowAboutDialog(host.Window(), session.serverInfo.version.empty()
                                               ? host.Shell().serverVersion
                                               : session.serverInfo.version);
            break;
        case acHomePage:
            OpenLink(kHomePage, kHomePageGerman);
            break;
        case acCheckUpdates:
            // The page follows the server's language setting.
            QDesktopServices::openUrl(QUrl(QStr(DownloadPage(session.options.Language))));
            break;
        case acTechnicalSupport:
            // Both arguments are the same address, so the language makes no difference here.
            OpenLink(kSupportPortal, kSupportPortal);
            break;
        case acHelpTopics: {
            // The view's page; a view without one of its own opens the help's
            // first page.
            const BaseListView* view = host.ActiveView();
            // Read at the moment of the call, because a view can change its keyword: the dashboard
            // sets login-to-server while signed out and server-manager while signed in. Without an
            // active view the keyword is empty and the first page opens.
            const QString keyword = view != nullptr ? HelpKeywordOf(*view) : QString();
            OpenHelpPage(keyword.isEmpty() ? QStringLiteral("introduction") : keyword);
            break;
        }
        // An action without a case above is ignored without an error.
        default:
            break;
    }
}

}  // namespace cv
