// The console as a new administrator meets it, against the real server: a
// port that never answers is left with Cancel, a refused port is said in
// plain words, the certificate question comes at the first start only, and
// a restart from another console is said on the sign-in card. With
// CV_SCREENSHOT_DIR set (run under Xvfb), each moment is kept as a picture
// of the whole screen.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <boost/asio/ip/tcp.hpp>
#include <cstdlib>
#include <memory>

#include "common/model/policy_container.h"
#include "console/client/console_client.h"
#include "console/client/console_session.h"
#include "console/client/server_requests.h"
#include "console/models/shell/action_rules.h"
#include "console/models/shell/console_shell.h"
#include "console/models/shell/dashboard_model.h"
#include "console/models/shell/program_options.h"
#include "console/widgets/common/password_edit.h"
#include "console/widgets/shell/main_window.h"
#include "console/widgets/shell/session_views.h"
#include "console_widgets/console_stand_ins.h"
#include "console_widgets/live_console.h"
#include "platform/machine_settings.h"
#include "service/service_program.h"
#include "support/temp_folder.h"

namespace cv::first_use_test {
namespace {

using test::QuietSink;

using test::kAdminPassword;

// Answers the console's message boxes as they come: the certificate
// question with Connect, any other box with its first button; what each
// said is kept.
class BoxAnswerer {
  public:
    BoxAnswerer() {
        timer_.setInterval(50);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Answer(); });
        timer_.start();
    }
    int certificateQuestions = 0;
    std::vector<std::string> texts;
    const char* pictureOfNextBox = nullptr;

  private:
    void Answer() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible()) {
            return;
        }
        if (pictureOfNextBox != nullptr) {
            test::KeepScreen(pictureOfNextBox);
            pictureOfNextBox = nullptr;
        }
        texts.push_back(box->text().toStdString() + "|" + box->informativeText().toStdString() +
                        "|" + box->detailedText().toStdString());
        if (box->objectName() == "CertificateQuestion") {
            ++certificateQuestions;
            box->findChild<QPushButton*>("btConnect")->click();
        } else if (!box->buttons().isEmpty()) {
            box->buttons().front()->click();
        }
    }
    QTimer timer_;
};

// One start of the console: its window over a settings file that outlives it.
struct ConsoleStart {
    explicit ConsoleStart(const MachineSettingsStore& registry)
        : window(shell, session, policy, &registry) {
        window.show();
        window.Action(MainAction::acConnect)->trigger();
        dashboard = dynamic_cast<DashboardView*>(window.View(ConsoleView::Dashboard));
    }
    // Fills the card and presses its button; returns when the attempt ended.
    void SignIn(std::uint16_t port) {
        dashboard->AuthModeBox()->setCurrentIndex(1);
        dashboard->ServerEdit()->setText("localhost");
        dashboard->PortEdit()->setText(QString::number(port));
        dashboard->LoginEdit()->setText("admin");
        dashboard->PasswordField()->setText(QString::fromUtf8(
            kAdminPassword.data(), static_cast<qsizetype>(kAdminPassword.size())));
        dashboard->findChild<QPushButton*>("btnLogin")->click();
    }
    QLabel* LostNotice() const { return dashboard->findChild<QLabel*>("lblConnectionLost"); }

    ConsoleShell shell;
    ConsoleSession session;
    TPolicyContainer policy;
    MainWindow window;
    DashboardView* dashboard = nullptr;
};

// The other console's views: it only sends.

class LiveFirstUse : public test::LiveConsole {
  protected:
    const test::TempFolder settings_{"cv_first_use"};
    const MachineSettingsStore registry_{settings_ / "registry.ini"};
};

TEST_F(LiveFirstUse, CancelEndsAWaitOnASilentPortAndRefusedPortsAreSaidPlainly) {
    // Accepts connections into its backlog and never answers them.
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor silent(io, {boost::asio::ip::address_v4::loopback(), 0});
    const std::uint16_t silentPort = silent.local_endpoint().port();
    std::uint16_t refusedPort = 0;
    {
        boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::address_v4::loopback(), 0});
        refusedPort = probe.local_endpoint().port();
    }

    ConsoleStart console(registry_);
    ASSERT_NE(console.dashboard, nullptr);
    BoxAnswerer boxes;
    QElapsedTimer attempt;
    QElapsedTimer sinceCancel;
    qint64 boxAfter = -1;
    QTimer watch;
    watch.setInterval(50);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        QProgressDialog* busy = console.window.Busy().Box();
        if (busy == nullptr || !busy->isVisible() || sinceCancel.isValid()) {
            return;
        }
        boxAfter = attempt.elapsed();
        test::KeepScreen("busy_cancel");
        auto* cancel = busy->findChild<QPushButton*>();
        ASSERT_NE(cancel, nullptr);
        sinceCancel.start();
        QTest::mouseClick(cancel, Qt::LeftButton);
    });
    watch.start();
    attempt.start();
    console.SignIn(silentPort);
    watch.stop();
    // The box comes after half a second, while the attempt still waits (the
    // watch acts only on the box shown during it; how much later depends on
    // how loaded the machine is, which no test pins down).
    EXPECT_GE(boxAfter, 500);
    ASSERT_TRUE(sinceCancel.isValid());
    // Cancel ends the attempt, without a message (the connection's own time
    // limit would have said that the server did not answer), and the window
    // answers again.
    EXPECT_FALSE(console.session.loggedIn);
    EXPECT_EQ(console.window.Busy().Box(), nullptr);
    EXPECT_TRUE(console.dashboard->findChild<QPushButton*>("btnLogin")->isEnabled());
    // A message would open inside the attempt, or from what it left queued.
    QCoreApplication::processEvents();
    EXPECT_TRUE(boxes.texts.empty());

    boxes.pictureOfNextBox = "refused_port";
    console.SignIn(refusedPort);
    ASSERT_EQ(boxes.texts.size(), 1u);
    const std::string& said = boxes.texts.front();
    EXPECT_NE(said.find("Nothing accepts connections at localhost:" + std::to_string(refusedPort)),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("Connection refused"), std::string::npos) << said;
}

TEST_F(LiveFirstUse, CertificateIsAskedAtTheFirstStartOnlyAndALostConnectionIsSaid) {
    ASSERT_NO_FATAL_FAILURE(StartServer());
    BoxAnswerer boxes;
    {
        ConsoleStart first(registry_);
        boxes.pictureOfNextBox = "certificate_question";
        first.SignIn(port_);
        ASSERT_TRUE(first.session.loggedIn);
        EXPECT_EQ(boxes.certificateQuestions, 1);
        EXPECT_FALSE(LoadServerFingerprint(registry_, "localhost", port_).empty());
        test::KeepScreen("signed_in");

        // Another console restarts the server.
        ConsoleSession otherSession;
        QuietSink sink;
        NoIdle idle;
        Clock clock;
        ConsoleClient other(otherSession, sink, idle, clock);
        ASSERT_NO_THROW(test::SignInTo(other, port_));
        ASSERT_NO_THROW(RestartServer(other));
        EXPECT_TRUE(test::Eventually([&] { return !first.session.loggedIn; }));
        EXPECT_EQ(first.dashboard->Card(), 0);
        ASSERT_NE(first.LostNotice(), nullptr);
        EXPECT_TRUE(first.LostNotice()->isVisible());
        EXPECT_TRUE(first.LostNotice()->text().contains(
            QStringLiteral("localhost:%1 was lost").arg(port_)));
        test::KeepScreen("connection_lost");
    }
    // The restarted server is back.
    const std::string started = "Server is started on port " + std::to_string(port_) + " ";
    ASSERT_TRUE(test::Eventually([&] {
        const std::string events = test::ReadTextFile(folder_ / "events.jsonl");
        std::size_t count = 0;
        for (std::size_t at = events.find(started); at != std::string::npos;
             at = events.find(started, at + 1)) {
            ++count;
        }
        return count >= 2;
    }));

    // The next start trusts the certificate it was told to trust.
    ConsoleStart second(registry_);
    second.SignIn(port_);
    EXPECT_TRUE(second.session.loggedIn);
    EXPECT_EQ(boxes.certificateQuestions, 1);
    EXPECT_FALSE(second.LostNotice()->isVisible());
}

}  // namespace
}  // namespace cv::first_use_test
