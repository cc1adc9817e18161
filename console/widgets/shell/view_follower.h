#pragma once
// Keeps the main window's views in step with the server: what this console
// changed is read again once nothing is under way; what others change is
// read again on a timer and when the console comes back to the front; the
// log view follows its file; and an edit the lost connection closed opens
// again after the next sign-in.

#include <QObject>
#include <chrono>

class QTimer;

namespace cv {

struct ConsoleSession;
struct ConsoleShell;
class MainWindow;

class ViewFollower : public QObject {
  public:
    // While signed in and on screen, the view shown is read again this
    // often (ReloadShown), so changes made elsewhere (another console, a
    // client) show within it; and at once when the console comes to the
    // front, or when a view is shown again whose lists are older than it.
    static constexpr std::chrono::milliseconds kInterval{20000};

    ViewFollower(MainWindow& window, ConsoleSession& session, ConsoleShell& shell);

    // This console changed objects: they are read again on the next turn
    // of the event loop, reporting a failure.
    void ObjectsChanged();
    // Reads again what this console changed, once no request, batch or
    // modal dialog is under way; until then it waits.
    void FollowChanges();
    // Reads again what the view on screen lists, on the one road of
    // FollowChanges, with whatever else this console left stale. For
    // re-reads that no change of this console asked for.
    void ReloadShown();
    // No request, modal dialog or open menu is under way: work that reads
    // the server or changes what they show may run now.
    bool AtRest() const;
    // After a change of the session: an edit kept from a lost connection
    // opens again once signed in.
    void SessionChanged();
    std::chrono::milliseconds Interval() const;
    // Tests take a shorter one.
    void SetInterval(std::chrono::milliseconds interval);

  private:
    // Opens the editor again on an edit the lost connection closed, once
    // signed in again to the same server with the same account and no
    // request or modal dialog is under way; another sign-in drops it.
    void ResumeKeptEdit();

    MainWindow& window_;
    ConsoleSession& session_;
    ConsoleShell& shell_;
    QTimer* timer_ = nullptr;
    bool followScheduled_ = false;
    bool resumeScheduled_ = false;
    // The pending re-read is a timed one, which reports no failure.
    bool followQuietly_ = false;
};

}  // namespace cv
