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
#include "console/widgets/common/help_keyword.h"
#include "console/widgets/common/qt_texts.h"
#include "console/widgets/shell/about_dialog.h"
#include "console/widgets/shell/base_list_view.h"
#include "console/widgets/shell/program_options_dialog.h"

namespace cv {
namespace {

// The maker's pages.
constexpr const char* kHomePage = "https://www.dralmond.com/";
constexpr const char* kHomePageGerman = "https://www.dralmond.com/de/";
constexpr const char* kSupportPortal = "https://support.dralmond.com/";

void OpenLink(const char* english, const char* german) {
    QDesktopServices::openUrl(
        QUrl(QString::fromLatin1(GetConsoleLanguage() == TextLanguage::German ? german : english)));
}

// After the user's yes where the step asks.
void RunServerControl(ActionHost& host, ServerControl action) {
    const ServerControlStep step = ServerControlFor(action);
    if (!step.confirmKey.empty() &&
        QMessageBox::warning(host.Window(), Tr("AppTitle"), Tr(step.confirmKey),
                             QMessageBox::Yes | QMessageBox::No,
                             QMessageBox::No) != QMessageBox::Yes) {
        return;
    }
    if (action == ServerControl::Refresh) {
        host.Client().GetAllInfo();
    } else {
        // A restart goes away without answering; the connection check
        // notices the closed connection.
        ControlServer(host.Client(), step.request, step.readsReply);
    }
    host.RefreshStatus();
}

}  // namespace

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
            host.Window()->close();
            break;
        case acProgramOptions:
            if (ShowProgramOptionsDialog(host.Window(), host.Options())) {
                host.SaveOptions();
                if (const auto chosen = static_cast<TextLanguage>(host.Options().language);
                    chosen != GetConsoleLanguage()) {
                    ApplyConsoleLanguage(chosen);
                }
            }
            break;
        case acServerStop:
            RunServerControl(host, ServerControl::Pause);
            break;
        case acServerContinue:
            RunServerControl(host, ServerControl::Continue);
            break;
        case acServerRefresh:
            RunServerControl(host, ServerControl::Refresh);
            break;
        case acServerRestart:
            RunServerControl(host, ServerControl::Restart);
            break;
        case acServerShutdown:
            RunServerControl(host, ServerControl::Shutdown);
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
            OpenLink(kSupportPortal, kSupportPortal);
            break;
        case acHelpTopics: {
            const BaseListView* view = host.ActiveView();
            OpenHelpPage(view != nullptr ? HelpKeywordOf(*view) : QStringLiteral("introduction"));
            break;
        }
        default:
            break;
    }
}

}  // namespace cv
