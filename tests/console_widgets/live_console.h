#pragma once

// What the console's live tests share: a real server whose built-in
// administrator has a known first password, and console windows and clients
// signed in to it over TLS that trusts only the test CA.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/model/request_documents.h"
#include "common/model/users.h"
#include "console/client/console_client.h"
#include "console/client/console_requests.h"
#include "console/client/console_session.h"
#include "console/models/shell/console_shell.h"
#include "console/widgets/common/session_list_view.h"
#include "console/widgets/shell/main_window.h"
#include "console_widgets/console_stand_ins.h"
#include "platform/clock.h"
#include "service/service_program.h"
#include "support/test_certificates.h"

namespace cv::test {

inline constexpr std::string_view kAdminPassword = "Adm1n-Initial-Pass";

// Connects to the server on port and signs in; raises as the client does.
inline void SignInTo(ConsoleClient& client, std::uint16_t port, std::string_view user = "admin",
                     std::string_view password = kAdminPassword) {
    TrustSettings trust;
    trust.caFile = SharedCertificates().CACert();
    RefuseUnknownCertificates refuse;
    client.Connect("localhost", port, trust, refuse);
    client.SignIn(user, password);
}

// Adds a password account in department Ops; returns the server's reply.
inline std::string AddAccount(ConsoleRequests& requests, std::string_view name,
                              std::string_view password = {}, std::uint32_t roles = 0) {
    TCRVUserObject user;
    user.SetName(name);
    user.SetAuthMode(amPassword);
    user.SetDepartment("Ops");
    user.SetServerRoles(roles);
    if (!password.empty()) {
        user.SetPassword(password);
    }
    return requests.AddUser(name, UserRequestDocument(user, UserSecrets::Sent));
}

// Another administrator's console: a session and connection of its own,
// without a window.
struct SecondConsole {
    ConsoleSession session;
    QuietSink sink;
    NoIdle idle;
    Clock clock;
    ConsoleClient client{session, sink, idle, clock};
    ConsoleRequests requests{client};
};

// Selects the shown row of the object, alone, through the selection model
// (see SelectRowNamed).
inline void SelectShown(SessionListView& view, std::string_view id) {
    const auto position = view.Rows().FindShown(id);
    ASSERT_TRUE(position.has_value()) << id;
    QTreeView* tree = view.GetListTree();
    tree->selectionModel()->setCurrentIndex(
        tree->model()->index(static_cast<int>(*position), 0),
        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

// The server program on a base folder of its own, started with
// kAdminPassword as the administrator's first password.
class LiveConsole : public ServiceProgram {
  protected:
    // Wrap in ASSERT_NO_FATAL_FAILURE: the start asserts.
    void StartServer(std::string_view extraSettings = {}) {
        PrepareBase("InitialAdminPassword=" + std::string(kAdminPassword) + "\n" +
                    std::string(extraSettings));
        StartAndWait();
    }
};

// The console's main window as the program makes it, shown, not connected.
struct ConsoleWindow {
    explicit ConsoleWindow(int width = 1100, int height = 700) {
        window.resize(width, height);
        window.show();
    }
    // Signs in as the sign-in dialog does, the shell keeping the name.
    void SignIn(std::uint16_t port, std::string_view user = "admin",
                std::string_view password = kAdminPassword) {
        shell.signedInName = std::string(user);
        SignInTo(window.Client(), port, user, password);
    }

    ConsoleShell shell;
    ConsoleSession session;
    MainWindow window{shell, session, session.localPolicy, nullptr};
};

// Runs the work on the next modal window of the type, once, from inside its
// event loop (OnNextModalOf without a name).
template <class Window>
void OnNextModal(std::function<void(Window*)> work) {
    OnNextModalOf<Window>(std::move(work));
}

}  // namespace cv::test
