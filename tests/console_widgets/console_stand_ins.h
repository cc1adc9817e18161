#pragma once

// Stand-ins the console's live tests share for the window's collaborators
// they do not exercise.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <cstdlib>
#include <functional>

#include "console/client/tls_transport.h"
#include "console/client/view_sink.h"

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

}  // namespace cv::test
