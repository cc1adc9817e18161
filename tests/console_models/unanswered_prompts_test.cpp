// Prompts that answer nothing: the body each question and notice has for a
// prompt that cannot ask declines, so a flow whose prompts override none of
// them sends no request at all.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/model/file_objects.h"
#include "common/model/users.h"
#include "console/client/console_session.h"
#include "console/models/alerts/alert_actions.h"
#include "console/models/groups/group_actions.h"
#include "console/models/users/user_actions.h"
#include "tests/support/scripted_requests.h"

namespace cv::unanswered_prompts_test {
namespace {

class Silent final : public UserActionPrompts,
                     public GroupActionPrompts,
                     public AlertActionPrompts {};

struct Fixture {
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
    ConsoleSession session;
    test::ScriptedRequests script{&session};
    test::ScriptedImportRequests accounts{script};
    test::ScriptedAlertRequests alerts{script};
    test::RecordingWaitDialog wait{session};
    Silent prompts;
    UserActions users{session, accounts, wait, prompts};
    GroupActions groups{session, accounts, wait, prompts};
    AlertActions alertActions{session, alerts, wait, prompts};
};

TEST(UnansweredPrompts, DeclineSoNothingIsSent) {
    const std::vector<std::string> user = {"U1"};
    const std::vector<std::string> group = {"G1"};
    const std::vector<std::string> alert = {"A1"};
    const struct {
        const char* name;
        std::function<void(Fixture&)> run;
    } cases[] = {
        {"new account", [](Fixture& f) { f.users.Add(); }},
        {"account edit", [&](Fixture& f) { f.users.Edit(user); }},
        {"account delete", [&](Fixture& f) { f.users.Delete(user); }},
        {"second factor reset", [&](Fixture& f) { f.users.ResetTwoFactor(user); }},
        {"new group", [](Fixture& f) { f.groups.Add(); }},
        {"group edit", [](Fixture& f) { f.groups.Edit("G1"); }},
        {"group delete", [&](Fixture& f) { f.groups.Delete(group); }},
        {"new alert", [](Fixture& f) { f.alertActions.Add(); }},
        {"alert edit", [](Fixture& f) { f.alertActions.Edit("A1"); }},
        {"alert delete", [&](Fixture& f) { f.alertActions.Delete(alert); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        c.run(f);
        EXPECT_TRUE(f.script.Lines().empty()) << f.script.Lines().front();
    }
}

}  // namespace
}  // namespace cv::unanswered_prompts_test
