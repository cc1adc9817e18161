// Prompts that answer nothing: the body each question and notice has for a
// prompt that cannot ask declines, so a flow whose prompts override none of
// them sends no request at all.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/model/file_objects.h"
#include "common/model/users.h"
#include "console/client/console_session.h"
#include "console/models/alerts/alert_actions.h"
#include "console/models/groups/group_actions.h"
#include "console/models/users/user_actions.h"
#include "tests/support/scripted_requests.h"
#include "tests/support/yes_prompts.h"

namespace cv::unanswered_prompts_test {
namespace {

// Runs the account, group and alert flows twice over one table of cases, once with prompts that
// inherit every default body and once with prompts that agree. EachCase builds a Fixture per case,
// runs the flow and passes the fixture to a check, which looks at the request lines the script
// recorded. The second run gives the first its meaning: a flow that stopped before reaching its
// prompt would also send nothing.
class Silent final : public UserActionPrompts,
                     public GroupActionPrompts,
                     public AlertActionPrompts {};

// One Prompts object serves the three action classes, so the type given must implement all three
// prompt interfaces.
template <class Prompts>
struct Fixture {
    // The body runs after the members below are built, so the action objects already refer to the
    // session when its lists are filled.
    Fixture() {
        session.loggedIn = true;
        session.isAdmin = true;
        session.SetRoles(srServerAdmin);
        TCRVUserObject& user = session.users.Add();
        user.SetID("U1");
        user.SetName("ann");
        TCRVGroupObject& group = session.groups.Add();
        group.SetID("G1");
        group.SetName("Sales");
        group.SetAuthMode(amPassword);
        TCRVAlertObject& alert = session.alerts.Add();
        alert.SetID("A1");
        alert.SetName("2");
        alert.SetAlertType(7);
    }
    // Members are built in the order declared, and those below refer to the session, the script or
    // both. Moving one above what it takes would hand out an object not yet built.
    ConsoleSession session;
    test::ScriptedRequests script{&session};
    test::ScriptedImportRequests accounts{script};
    test::ScriptedAlertRequests alerts{script};
    test::RecordingWaitDialog wait{session};
    Prompts prompts;
    UserActions users{session, accounts, wait, prompts};
    GroupActions groups{session, accounts, wait, prompts};
    AlertActions alertActions{session, alerts, wait, prompts};
};

template <class Prompts>
using Run = std::function<void(Fixture<Prompts>&)>;

// Each flow's cases, run once with the prompts given.
template <class Prompts>
void EachCase(const std::function<void(const char*, Fixture<Prompts>&)>& check) {
    const std::vector<std::string> user = {"U1"};
    const std::vector<std::string> group = {"G1"};
    const std::vector<std::string> alert = {"A1"};
    // Some of the lambdas hold the id lists above by reference, so they must run before this
    // function returns.
    const struct {
        const char* name;
        Run<Prompts> run;
    } cases[] = {
        {"new account", [](auto& f) { f.users.Add(); }},
        {"account edit", [&](auto& f) { f.users.Edit(user); }},
        {"account delete", [&](auto& f) { f.users.Delete(user); }},
        {"second factor reset", [&](auto& f) { f.users.ResetTwoFactor(user); }},
        {"new group", [](auto& f) { f.groups.Add(); }},
        {"group edit", [](auto& f) { f.groups.Edit("G1"); }},
        {"group delete", [&](auto& f) { f.groups.Delete(group); }},
        {"new alert", [](auto& f) { f.alertActions.Add(); }},
        {"alert edit", [](auto& f) { f.alertActions.Edit("A1"); }},
        {"alert delete", [&](auto& f) { f.alertActions.Delete(alert); }},
    };
    for (const auto& c : cases) {
        // A new fixture per case keeps one flow's requests out of the next one's check.
        Fixture<Prompts> f;
        c.run(f);
        check(c.name, f);
    }
}

TEST(UnansweredPrompts, DeclineSoNothingIsSent) {
    EachCase<Silent>([](const char* name, Fixture<Silent>& f) {
        // The streamed text is evaluated only when the expectation fails, so front() is not called
        // on an empty list.
        EXPECT_TRUE(f.script.Lines().empty()) << name << ": " << f.script.Lines().front();
    });
    // The same flows answered yes send, so each case above met its prompt.
    EachCase<test::YesPrompts>([](const char* name, Fixture<test::YesPrompts>& f) {
        EXPECT_FALSE(f.script.Lines().empty()) << name;
    });
}

}  // namespace
}  // namespace cv::unanswered_prompts_test
