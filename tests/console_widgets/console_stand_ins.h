#pragma once

// Stand-ins the console's live tests share for the window's collaborators
// they do not exercise, and the hands that drive modal dialogs.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <cstdlib>
#include <functional>
#include <memory>

#include "console/client/tls_transport.h"
#include "console/client/view_sink.h"
#include "console/models/common/console_texts.h"
#include "console/widgets/shell/main_window.h"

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

// Runs the step on the first visible window of type T once it shows (the
// modal loop of the action that opens it runs the timer).
template <class T>
void WhenShown(std::function<void(T*)> step) {
    auto* timer = new QTimer(QApplication::instance());
    timer->setInterval(50);
    QObject::connect(timer, &QTimer::timeout, [timer, step] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* window = dynamic_cast<T*>(widget); window != nullptr && window->isVisible()) {
                timer->stop();
                timer->deleteLater();
                step(window);
                return;
            }
        }
    });
    timer->start();
}

// Runs the work on the next modal window of the type (and of that object
// name, when one is given), once; gives up after 20 s, so a dialog that never
// opens fails the test's checks instead of hanging it.
template <class Window>
void OnNextModalOf(std::function<void(Window*)> work, const QString& name = {}) {
    auto* timer = new QTimer(QApplication::instance());
    timer->setInterval(50);
    auto left = std::make_shared<int>(400);
    QObject::connect(timer, &QTimer::timeout, [timer, work, left, name] {
        auto* window = dynamic_cast<Window*>(QApplication::activeModalWidget());
        if (window != nullptr && !name.isEmpty() && window->objectName() != name) {
            window = nullptr;
        }
        if (window == nullptr && --*left > 0) {
            return;
        }
        timer->stop();
        timer->deleteLater();
        if (window != nullptr) {
            work(window);
        }
    });
    timer->start();
}

// With CV_SCREENSHOT_DIR set, keeps the widget as a picture of that name.
inline void KeepPicture(QWidget* widget, const QString& name) {
    const char* folder = std::getenv("CV_SCREENSHOT_DIR");
    if (folder == nullptr || *folder == '\0') {
        return;
    }
    QDir().mkpath(QString::fromLocal8Bit(folder));
    QTest::qWait(100);
    EXPECT_TRUE(widget->grab().save(QString::fromLocal8Bit(folder) + "/" + name));
}

inline void SavePicture(QWidget& widget, const char* name) {
    KeepPicture(&widget, QString::fromUtf8(name));
}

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
