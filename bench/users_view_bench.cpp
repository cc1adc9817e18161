// The users view of the console filled with 10,000 accounts, drawn offscreen:
// one filter keystroke (the search timer's refill with the new text) and one
// refill sorted by another column, each timed from the view's own entry
// points. Prints "metric: ours X, peer Y, ratio Z" rows, the peer being the
// 50 ms a view may take before typing feels sluggish.

#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QTreeView>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "console/client/console_session.h"
#include "console/models/shell/console_shell.h"
#include "console/models/users/users_view_model.h"
#include "console/widgets/common/session_list_view.h"
#include "console/widgets/shell/list_sources.h"
#include "console/widgets/shell/session_views.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kBudgetMs = 50.0;
constexpr int kRounds = 15;

void FillUsers(cv::ConsoleSession& session) {
    for (int i = 0; i < 10000; ++i) {
        const std::string n = std::to_string(i);
        cv::TCRVUserObject& user = session.users.Add();
        user.SetName("user" + n);
        user.SetFullName("Person Number " + n);
        user.SetEmail("user" + n + "@corp.example");
        user.SetDepartment(i % 3 == 0 ? "Finance" : "Engineering");
        user.SetAuthMode(i % 5 == 0 ? cv::amWindows | cv::amSingleSignOn : cv::amPassword);
        user.SetServerRoles(i % 50 == 0 ? cv::srDBAdmin | cv::srLogReader : 0);
        user.SetDisabled(i % 7 == 0);
        if (i % 11 == 0) {
            user.SetConnected(true);
            user.SetCurrentIP("10.0." + std::to_string(i % 250) + ".1");
            user.CurrentFiles() = {"Finance=1", "Sales=2"};
        }
    }
}

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

void Report(const char* metric, std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    const double median = samples[samples.size() / 2];
    std::printf("%s: ours %.2f ms, peer %.2f ms, ratio %.3f (max %.2f ms over %zu rounds)\n",
                metric, median, kBudgetMs, median / kBudgetMs, samples.back(), samples.size());
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    cv::ConsoleSession session;
    cv::ConsoleShell shell;
    FillUsers(session);
    cv::SessionListView view(cv::ConsoleView::Users, cv::ListSourceOf(cv::ConsoleView::Users),
                             session, shell.sidePanelOpen);
    view.resize(1200, 700);
    view.show();
    QApplication::processEvents();
    QTreeView* tree = view.GetListTree();

    // A keystroke: the box's text changes, and after the pause the timer
    // refills the list with it.
    const std::vector<std::string> terms = {"u",      "us",    "use",  "user", "user1",
                                            "user12", "user1", "user", "use",  "person"};
    std::vector<double> keystrokes;
    for (int round = 0; round < kRounds; ++round) {
        view.SearchBox()->setText(QString::fromStdString(terms[round % terms.size()]));
        std::this_thread::sleep_for(std::chrono::milliseconds(230));
        const auto start = Clock::now();
        QApplication::processEvents();
        keystrokes.push_back(Ms(Clock::now() - start));
    }
    Report("users view filter keystroke (10,000 users)", keystrokes);

    // A refill from the model (as after a users-list reply) sorted by the
    // roles, descending, with the filter cleared.
    view.SearchBox()->clear();
    std::this_thread::sleep_for(std::chrono::milliseconds(230));
    QApplication::processEvents();
    std::vector<double> refills;
    for (int round = 0; round < kRounds; ++round) {
        tree->sortByColumn(round % 2 == 0 ? cv::ucRoles : cv::ucFullName, Qt::DescendingOrder);
        const auto start = Clock::now();
        view.PopulateList();
        QApplication::processEvents();
        refills.push_back(Ms(Clock::now() - start));
    }
    Report("users view refill with sort (10,000 users)", refills);
    std::printf("rows shown after the refill: %zu\n", view.Rows().ShownCount());
    std::fflush(stdout);
    return 0;
}
