#pragma once

// Stand-ins the console's live tests share for the window's collaborators
// they do not exercise.

#include <memory>

#include "console/client/tls_transport.h"
#include "console/client/view_sink.h"
#include "console/models/console_texts.h"
#include "console/widgets/main_window.h"

namespace cv::test {

// Trusts only certificates the trust settings already vouch for.
class RefuseUnknownCertificates final : public CertificatePrompt {
  public:
    bool ConfirmCertificate(const CertificateFacts&) override { return false; }
};

class QuietSink final : public ViewSink {
  public:
    void Clear(ConsoleView) override {}
    void Populate(ConsoleView) override {}
    void RefreshStatus() override {}
    void BuildNavigation() override {}
    void CancelModalDialogs() override {}
};

class NoIdle final : public IdleHook {
  public:
    void Idle() override {}
};

// A window signed in without a server: the connection is taken as alive.
class OfflineWindow final : public MainWindow {
  public:
    using MainWindow::MainWindow;

  protected:
    bool ConnectionAlive() override { return true; }
};

// Shown in English, 1100 by 700 pixels.
inline std::unique_ptr<OfflineWindow> ShowOfflineWindow(ConsoleShell& shell,
                                                        ConsoleSession& session,
                                                        TPolicyContainer& policy) {
    SetConsoleLanguage(ConsoleLanguage::English);
    auto window = std::make_unique<OfflineWindow>(shell, session, policy, nullptr);
    window->resize(1100, 700);
    window->show();
    return window;
}

}  // namespace cv::test
