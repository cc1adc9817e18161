/*
 * Carries out the import and export commands of the users view. RunImportAction picks the wizard
 * for the action, builds the request and wait objects it needs on the stack, runs it over the
 * host's window and then has the host refresh its status. The two cloud imports share
 * RunCloudImport, where just the dialog opened differs between them. Export opens no wizard: it
 * gathers the selected accounts and hands them to ExportUsersToFile.
 */
#include "console/widgets/imports/import_actions.h"

#include <filesystem>
#include <string>
#include <vector>

#include "common/model/users.h"
#include "common/oidc/sign_in_window.h"
#include "console/client/console_client.h"
#include "console/client/console_requests.h"
#include "console/client/console_session.h"
#include "console/models/imports/ad_connection.h"
#include "console/models/imports/directory_import.h"
#include "console/models/shell/action_rules.h"
#include "console/models/shell/console_shell.h"
#include "console/models/shell/sign_in_flow.h"
#include "console/widgets/common/action_host.h"
#include "console/widgets/common/wait_dialog_qt.h"
#include "console/widgets/identity/oidc_provider_dialog.h"
#include "console/widgets/imports/ad_import_wizard.h"
#include "console/widgets/imports/cloud_import_dialog.h"
#include "console/widgets/imports/user_csv_wizard.h"

namespace cv {
namespace {

// The Entra ID (entra) or OpenID Connect import wizard.
void RunCloudImport(ActionHost& host, bool entra) {
    ConsoleClient& client = host.Client();
    ConsoleRequests requests(client);
    QtWaitDialog wait(host.Window(), client.Session());
    const SignInSettings& signIn = host.SignIn().Settings();
    // requests is passed twice because it fills two separate members of the services. Like wait it
    // is a local, so the dialogs must not keep either beyond this call.
    const CloudImportServices services{client.Session(),
                                       requests,
                                       requests,
                                       wait,
                                       host.Browser(),
                                       signIn.entraClientId,
                                       signIn.entraAuthority,
                                       std::filesystem::path(host.Shell().oidcFolder) / "import",
                                       signIn.http,
                                       host.Registry()};
    if (entra) {
        ShowImportAzureDialog(host.Window(), services);
    } else {
        ShowImportOidcDialog(host.Window(), services);
    }
    // Runs whichever way the dialog ended, since its result is not looked at.
    host.RefreshStatus();
}

}  // namespace

void RunImportAction(ActionHost& host, MainAction action) {
    using enum MainAction;
    ConsoleClient& client = host.Client();
    ConsoleSession& session = client.Session();
    switch (action) {
        case acImportADs: {
            ConsoleRequests requests(client);
            QtWaitDialog wait(host.Window(), session);
            LdapDirectoryFactory directories;
            ShowImportADDialog(host.Window(), session, requests, wait, directories,
                               host.Registry());
            host.RefreshStatus();
            break;
        }
        case acImportAzure:
        case acImportOidc:
            RunCloudImport(host, action == acImportAzure);
            break;
        case acImportUsers: {
            ConsoleRequests requests(client);
            QtWaitDialog wait(host.Window(), session);
            ShowImportUsersDialog(host.Window(), session, requests, wait);
            host.RefreshStatus();
            break;
        }
        case acExportUsers: {
            std::vector<const TCRVUserObject*> chosen;
            // An id that the session no longer finds is skipped: with three selected and one of
            // them gone, two accounts are exported. The list holds raw pointers, so the accounts
            // must stay in session.users until the export returns.
            for (const std::string& id : host.SelectedIds(ConsoleView::Users)) {
                if (const auto user = session.users.FindByID(id)) {
                    chosen.push_back(user.get());
                }
            }
            // The export takes the session as const and changes nothing in it, so no status
            // refresh follows.
            ExportUsersToFile(host.Window(), session, chosen);
            break;
        }
        default:
            break;
    }
}

}  // namespace cv
