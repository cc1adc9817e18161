// cv_admin: the administration console. One console runs per user; a copy
// started by the elevation launcher runs its action and ends.

#include <openssl/crypto.h>
#include <openssl/ssl.h>

#include <QMessageBox>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "common/model/policy_container.h"
#include "console/client/console_session.h"
#include "console/models/common/console_env.h"
#include "console/models/common/console_texts.h"
#include "console/models/shell/console_shell.h"
#include "console/models/shell/elevation.h"
#include "console/models/shell/window_settings.h"
#include "console/widgets/common/console_application.h"
#include "console/widgets/common/icons.h"
#include "console/widgets/common/qt_texts.h"
#include "console/widgets/identity/fido2_key_dialog.h"
#include "console/widgets/shell/main_window.h"
#include "platform/machine_settings.h"

namespace {

constexpr std::string_view kProgramName = "cv_admin";

// The first word of the launcher's parameters, without its quotes.
std::string ActionWord(const std::string& params) {
    // Without a space, find gives npos and the whole text is the word. For "abc" 1 the result is
    // abc, without quotes.
    std::string word = params.substr(0, params.find(' '));
    // The size test keeps a lone quote, which is both front and back, from making size() - 2 wrap
    // around.
    if (word.size() >= 2 && word.front() == '"' && word.back() == '"') {
        word = word.substr(1, word.size() - 2);
    }
    return word;
}

bool OpenSslUsable() {
    // The version is that of the library loaded at run time, and 0x30000000 is OpenSSL 3.0.0.
    return OPENSSL_init_ssl(0, nullptr) == 1 && OpenSSL_version_num() >= 0x30000000L;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace cv;
    // Static objects need no capture in the handler below and outlive main's frame. The view comes
    // first because the exchange is built on it.
    static QtFido2WizardView keyView;
    static Fido2Exchange keyExchange(keyView);
    // argc is captured by reference because QApplication keeps a reference to it for its whole
    // life.
    SetOnElevateProc([&argc, argv](const std::string& params) {
        // A second copy started for the action has no application object yet.
        std::optional<ConsoleApplication> actionApp;
        if (QApplication::instance() == nullptr) {
            actionApp.emplace(argc, argv);
        }
        return RunElevatedAction(ActionWord(params), keyExchange);
    });
    RunElevatedEntry();

    // A console of this user runs already: say so and end.
    std::optional<SingleInstanceLock> lock;
    std::filesystem::path lockFile;
    std::string lockProblem;
    try {
        lockFile = ConsoleLockFile();
        lock = AcquireConsoleLock(lockFile);
    } catch (const std::exception& e) {
        lockProblem = e.what();
    }
    // An empty lock without a problem text means another console holds it, and the exit code is 0;
    // an exception gives 1. The message goes to stderr because no application object exists yet
    // for a message box.
    if (!lock) {
        std::cerr << kProgramName << ": " << ConsoleLockRefusedText(lockFile, lockProblem) << '\n';
        return lockProblem.empty() ? 0 : 1;
    }

    ConsoleApplication app(argc, argv);
    ConsoleQtTranslator qtTexts;
    QApplication::installTranslator(&qtTexts);
    QApplication::setApplicationName(QString::fromLatin1(kProgramName));
    QApplication::setApplicationDisplayName(Tr("AppTitle"));
    // Checked only after the application and its texts exist, as the message box needs both.
    if (!OpenSslUsable()) {
        QMessageBox::critical(nullptr, QApplication::applicationDisplayName(), Tr("IDS_310"));
        return 1;
    }
    InitIconTheme();

    // Stays 1 if anything throws before the event loop returns. A failure in SaveSettings is shown
    // too, but keeps the loop's own code.
    int rc = 1;
    try {
        ConsoleShell shell;
        shell.Start(ProgramFile());
        ConsoleSession session;
        session.localPolicy.Active = true;
        const MachineSettingsStore registry(ConsoleRegistryFile());
        // Declared last, so it is destroyed before the shell, session and registry it was given.
        MainWindow window(shell, session, session.localPolicy, &registry);
        window.show();
        rc = QApplication::exec();
        shell.SaveSettings();
    } catch (const std::exception& e) {
        QMessageBox::critical(nullptr, QApplication::applicationDisplayName(), QStr(e.what()));
    }
    return rc;
}
