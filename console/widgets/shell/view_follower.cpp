#include "console/widgets/shell/view_follower.h"

#include <QApplication>
#include <QTimer>
#include <exception>
#include <utility>
#include <variant>

#include "console/client/console_session.h"
#include "console/models/shell/console_shell.h"
#include "console/widgets/common/action_runner.h"
#include "console/widgets/common/session_list_view.h"
#include "console/widgets/groups/group_dialogs.h"
#include "console/widgets/log/audit_log_view.h"
#include "console/widgets/shell/main_window.h"
#include "console/widgets/users/user_dialogs.h"

namespace cv {

ViewFollower::ViewFollower(MainWindow& window, ConsoleSession& session, ConsoleShell& shell)
    : QObject(&window), window_(window), session_(session), shell_(shell) {
    // What other consoles and clients change: the view on screen is read
    // again on a timer, and when the console comes back to the front from
    // another program (a dialog of its own closing is no such return).
    timer_ = new QTimer(this);
    timer_->setInterval(kInterval);
    connect(timer_, &QTimer::timeout, this, [this] {
        if (window_.isVisible() && !window_.isMinimized()) {
            ReloadShown();
        }
    });
    timer_->start();
    connect(qApp, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) {
                if (state == Qt::ApplicationActive) {
                    ReloadShown();
                }
            });
}

void ViewFollower::ObjectsChanged() {
    followQuietly_ = false;
    if (!followScheduled_) {
        followScheduled_ = true;
        QTimer::singleShot(0, this, [this] { FollowChanges(); });
    }
}

bool ViewFollower::AtRest() const {
    return !window_.Client().Transferring() && QApplication::activeModalWidget() == nullptr &&
           QApplication::activePopupWidget() == nullptr;
}

void ViewFollower::FollowChanges() {
    followScheduled_ = false;
    if (session_.staleKinds == 0 || !session_.loggedIn) {
        return;
    }
    // A reload under an open dialog would rebuild the objects it edits, one
    // amid a batch would repeat after every item, and one under an open menu
    // would change the rows it was opened on.
    if (!AtRest() || session_.refreshTag != 0) {
        followScheduled_ = true;
        QTimer::singleShot(100, this, [this] { FollowChanges(); });
        return;
    }
    const auto follow = [&] {
        window_.Client().FollowChanges(window_.View(ConsoleView::Permissions) != nullptr);
    };
    if (!std::exchange(followQuietly_, false)) {
        RunAction(&window_, follow);
        return;
    }
    // Nobody asked for a timed re-read: one the server refuses (this
    // account's roles were taken away meanwhile, say) leaves the view as it
    // was instead of raising a box on every tick; the administrator's next
    // action reports the cause, and a lost connection has its own card.
    try {
        follow();
    } catch (const std::exception&) {
    }
}

void ViewFollower::ReloadShown() {
    BaseListView* active = window_.ActiveView();
    if (active == nullptr || !session_.loggedIn) {
        return;
    }
    // The log is the server's file, not one of its lists: read again when
    // it grew, unless a request, a dialog or a menu is under way.
    if (active == window_.LogView()) {
        if (AtRest()) {
            window_.LogView()->FollowFile();
        }
        return;
    }
    session_.staleKinds |= KindsShownBy(active->Shown().view);
    if (!followScheduled_) {
        followQuietly_ = true;
    }
    FollowChanges();
}

void ViewFollower::SessionChanged() {
    if (session_.loggedIn && shell_.keptEdit && !resumeScheduled_) {
        resumeScheduled_ = true;
        QTimer::singleShot(0, this, [this] { ResumeKeptEdit(); });
    }
}

void ViewFollower::ResumeKeptEdit() {
    resumeScheduled_ = false;
    if (!session_.loggedIn || !shell_.keptEdit) {
        return;
    }
    if (!AtRest()) {
        resumeScheduled_ = true;
        QTimer::singleShot(100, this, [this] { ResumeKeptEdit(); });
        return;
    }
    KeptEdit kept = *std::exchange(shell_.keptEdit, std::nullopt);
    if (!kept.SameSignIn(window_.Client().Peer(), shell_.signedInName)) {
        return;
    }
    if (auto* users = std::get_if<KeptUserEdit>(&kept.edit)) {
        window_.OpenSection(nsUsers);
        RunAction(&window_, [&] { ResumeUserEdit(window_, std::move(*users)); });
    } else if (auto* group = std::get_if<KeptGroupEdit>(&kept.edit)) {
        window_.OpenSection(nsGroups);
        RunAction(&window_, [&] { ResumeGroupEdit(window_, std::move(*group)); });
    }
}

std::chrono::milliseconds ViewFollower::Interval() const {
    return timer_->intervalAsDuration();
}

void ViewFollower::SetInterval(std::chrono::milliseconds interval) {
    timer_->start(interval);
}

}  // namespace cv
