#pragma once

// Stand-ins the console's live tests share for the window's collaborators
// they do not exercise, and the hands that drive modal dialogs.

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QItemSelectionModel>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <QTreeView>
#include <QWidget>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "common/model/file_objects.h"
#include "common/model/users.h"
#include "common/passfile/access_rights.h"
#include "console/client/console_session.h"
#include "console/client/tls_transport.h"
#include "console/client/view_sink.h"
#include "console/models/common/console_texts.h"
#include "console/widgets/shell/main_window.h"

namespace cv::test {

// Takes the https links the console opens in the system's browser, while it
// lives. The desktop's URL handlers call a slot by name, and the test
// programs have no meta-object compiler, so this borrows the text browser's
// setSource slot and keeps what it is asked to load.
class OpenedLinks final : public QTextBrowser {
  public:
    OpenedLinks() { QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "setSource"); }
    ~OpenedLinks() override { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); }
    QVariant loadResource(int /*type*/, const QUrl& name) override {
        urls << name;
        return QStringLiteral(" ");
    }
    QList<QUrl> urls;
};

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

// How long a helper below waits for the window it expects: a loaded 2-core
// machine may take many seconds over the server round trip that opens it.
inline constexpr std::chrono::seconds kModalWait{60};

// The display has shown the window, or made it the active one; false when
// it has not within the bound kModalWait sets, which only a failing test
// reaches (QTest's own default is five seconds, which a loaded machine
// drawing under the sanitizers may take).
inline bool Exposed(QWidget* window) {
    return QTest::qWaitForWindowExposed(
        window, static_cast<int>(std::chrono::milliseconds(kModalWait).count()));
}
inline bool Active(QWidget* window) {
    return QTest::qWaitForWindowActive(
        window, static_cast<int>(std::chrono::milliseconds(kModalWait).count()));
}

// Makes the window the active one and presses F1 in it.
inline void PressHelpKey(QWidget* window) {
    window->show();
    QApplication::setActiveWindow(window);
    ASSERT_TRUE(Active(window));
    QTest::keyClick(QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : window,
                    Qt::Key_F1);
}

// Waits with the event loop running until the condition holds; false when
// it still does not after the time, which is only a bound for a test that
// fails and no pace a loaded machine must keep. (QTest's QTRY macros report
// to a QTest run, which GoogleTest does not see.)
inline bool Eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds wait = kModalWait) {
    const auto until = std::chrono::steady_clock::now() + wait;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        QTest::qWait(20);
    }
    return true;
}

// Delivers what a change of language, page or size left for later: the
// layout requests it posted and those they post in turn, each round on the
// event loop once. A fixed wait did as much only on a quick machine.
inline void LayOut() {
    for (int round = 0; round < 8; ++round) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
    }
}

// The failed checks of the running test so far.
inline int FailedParts() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    if (info == nullptr) {
        return 0;
    }
    int failed = 0;
    for (int i = 0; i < info->result()->total_part_count(); ++i) {
        failed += info->result()->GetTestPartResult(i).failed() ? 1 : 0;
    }
    return failed;
}

// Rejects every modal window still open, the innermost first, so that the
// actions that opened them return instead of waiting in their loops for
// ever once a check has failed.
inline void CloseModalWindows() {
    for (int left = 16; left > 0; --left) {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr) {
            return;
        }
        if (auto* dialog = qobject_cast<QDialog*>(modal)) {
            dialog->reject();
        } else {
            modal->close();
        }
        if (QApplication::activeModalWidget() == modal) {
            modal->hide();
        }
    }
}

// What a window is, for a failure message.
inline std::string Describe(const QWidget* window) {
    if (window == nullptr) {
        return "none";
    }
    std::string text = window->metaObject()->className();
    if (!window->objectName().isEmpty()) {
        text += " " + window->objectName().toStdString();
    }
    if (const auto* box = qobject_cast<const QMessageBox*>(window)) {
        text += " \"" + box->text().toStdString() + "\"";
    }
    return text;
}

namespace detail {

// Runs the work; a check that fails inside it (an ASSERT returns early and
// leaves its window open) closes every modal window left.
template <class Window>
void RunOrClose(const std::function<void(Window*)>& work, Window* window) {
    const int failedBefore = FailedParts();
    work(window);
    if (FailedParts() > failedBefore) {
        CloseModalWindows();
    }
}

// Polls for the window find returns; when the wait ends without one and the
// window was required, fails naming what was open instead and closes it.
// A watch ends with the test that set it: one still waiting would otherwise
// act on the next test's windows.
template <class Window>
void WhenFound(std::function<Window*()> find, std::function<void(Window*)> work,
               std::chrono::milliseconds wait, bool required, std::string expected) {
    auto* timer = new QTimer(QApplication::instance());
    timer->setInterval(50);
    const auto deadline = std::chrono::steady_clock::now() + wait;
    const ::testing::TestInfo* const owner =
        ::testing::UnitTest::GetInstance()->current_test_info();
    QObject::connect(timer, &QTimer::timeout, [=] {
        if (::testing::UnitTest::GetInstance()->current_test_info() != owner) {
            timer->stop();
            timer->deleteLater();
            return;
        }
        Window* window = find();
        if (window == nullptr && std::chrono::steady_clock::now() < deadline) {
            return;
        }
        timer->stop();
        timer->deleteLater();
        if (window != nullptr) {
            RunOrClose(work, window);
        } else if (required) {
            ADD_FAILURE() << "No " << expected << " opened within " << wait.count()
                          << " ms; the modal window open: "
                          << Describe(QApplication::activeModalWidget());
            CloseModalWindows();
        }
    });
    timer->start();
}

// The active modal window when it is of the type (and of that object name,
// when one is given): other modal windows, such as the wait box, are passed.
template <class Window>
Window* ActiveModalOf(const QString& name) {
    auto* window = dynamic_cast<Window*>(QApplication::activeModalWidget());
    if (window != nullptr && !name.isEmpty() && window->objectName() != name) {
        return nullptr;
    }
    return window;
}

template <class Window>
std::string KindName(const QString& name) {
    std::string kind = "modal " + std::string(Window::staticMetaObject.className());
    if (!name.isEmpty()) {
        kind += " " + name.toStdString();
    }
    return kind;
}

}  // namespace detail

// Runs the step on the first visible window of type T once it shows (the
// modal loop of the action that opens it runs the timer).
template <class T>
void WhenShown(std::function<void(T*)> step, std::chrono::milliseconds wait = kModalWait) {
    detail::WhenFound<T>(
        [] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (auto* window = dynamic_cast<T*>(widget);
                    window != nullptr && window->isVisible()) {
                    return window;
                }
            }
            return static_cast<T*>(nullptr);
        },
        std::move(step), wait, true, "visible " + std::string(T::staticMetaObject.className()));
}

// Runs the work on the next modal window of the type (and of that object
// name, when one is given), once, from inside its loop. A window that does
// not open in time fails the test, and a failed check inside the work closes
// what it left open, so that neither hangs the test program.
template <class Window>
void OnNextModalOf(std::function<void(Window*)> work, const QString& name = {},
                   std::chrono::milliseconds wait = kModalWait) {
    detail::WhenFound<Window>([name] { return detail::ActiveModalOf<Window>(name); },
                              std::move(work), wait, true, detail::KindName<Window>(name));
}

// As OnNextModalOf for a window that need not open: the work runs only if
// one of the type opens within the wait.
template <class Window>
void IfModalOpens(std::function<void(Window*)> work, std::chrono::milliseconds wait) {
    detail::WhenFound<Window>([] { return detail::ActiveModalOf<Window>({}); }, std::move(work),
                              wait, false, detail::KindName<Window>({}));
}

// Runs the action with a watch on the modal windows of the type that open
// inside it: the work runs once on each. A question asked within a key
// press, a click or an action's handler runs its own loop, which runs the
// watch, so once the action returns what it asked is known, with no wait
// for a window that does not come; and the watch ends with the action, so
// that it cannot answer a later window. Returns how many opened.
template <class Window>
int ModalsWithin(const std::function<void()>& action, const std::function<void(Window*)>& work) {
    int opened = 0;
    QPointer<Window> answered;
    QTimer watch;
    watch.setInterval(20);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        Window* window = detail::ActiveModalOf<Window>({});
        if (window == nullptr || window == answered) {
            return;
        }
        answered = window;
        ++opened;
        detail::RunOrClose(work, window);
    });
    watch.start();
    action();
    return opened;
}

// An administrator's (ME) session holding the user Ann (ANN) and the
// database Sales.crvx (DB) with one permission of Ann's that ME issued.
struct AnnOnSales {
    AnnOnSales() {
        session.myId = "ME";
        session.isAdmin = true;
        ann.SetID("ANN");
        ann.SetName("Ann");
        database.SetID("DB");
        database.SetName("Sales.crvx");
        permission.UserID = "ANN";
        permission.Issuer = "ME";
    }
    ConsoleSession session;
    TCRVUserObject& ann = session.users.Add();
    TCRVFileObject& database = session.databases.Add();
    TCRVAccessRights& permission = database.AccessUsers().Add();
};

// Selects the row whose first column reads the name, alone. The selection
// model is told so directly: the view's own setCurrentIndex would read the
// keyboard modifiers, which an earlier test's synthesized Ctrl may have left
// looking pressed, and toggle the row off again.
inline void SelectRowNamed(QTreeView* tree, const QString& name) {
    QAbstractItemModel* model = tree->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        if (model->index(row, 0).data().toString() == name) {
            tree->selectionModel()->setCurrentIndex(
                model->index(row, 0),
                QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            return;
        }
    }
    ADD_FAILURE() << "no row " << name.toStdString();
}

// Every window shown is on the screen and drawn there, for a picture of the
// screen: the display shows a window once it is exposed, and the drawing
// the events then posted send reaches it before a later grab.
inline void WaitUntilDrawn() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible()) {
            EXPECT_TRUE(Exposed(window)) << Describe(window);
        }
    }
    LayOut();
}

// With CV_SCREENSHOT_DIR set, keeps the widget as a picture of that name.
inline void KeepPicture(QWidget* widget, const QString& name) {
    const char* folder = std::getenv("CV_SCREENSHOT_DIR");
    if (folder == nullptr || *folder == '\0') {
        return;
    }
    QDir().mkpath(QString::fromLocal8Bit(folder));
    // The widget draws itself into the picture: laid out, it is complete.
    LayOut();
    EXPECT_TRUE(widget->grab().save(QString::fromLocal8Bit(folder) + "/" + name));
}

inline void SavePicture(QWidget& widget, const char* name) {
    KeepPicture(&widget, QString::fromUtf8(name));
}

// With CV_SCREENSHOT_DIR set, keeps the whole screen (dialogs included) as
// <name>.png.
inline void KeepScreen(const std::string& name) {
    const char* folder = std::getenv("CV_SCREENSHOT_DIR");
    if (folder == nullptr || *folder == '\0') {
        return;
    }
    QDir().mkpath(QString::fromLocal8Bit(folder));
    WaitUntilDrawn();
    const QPixmap screen = QApplication::primaryScreen()->grabWindow(0);
    EXPECT_TRUE(
        screen.save(QString::fromLocal8Bit(folder) + "/" + QString::fromStdString(name) + ".png"))
        << name;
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
    SetConsoleLanguage(TextLanguage::English);
    auto window = std::make_unique<OfflineWindow>(shell, session, policy, nullptr);
    // No re-read on a timer or when a view is shown again: it would ask a
    // server this window has not, and empty the lists a test filled by hand
    // while the test reads them.
    window->SetFollowInterval(std::chrono::hours(24));
    window->resize(1100, 700);
    window->show();
    return window;
}

}  // namespace cv::test
