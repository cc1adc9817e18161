// The update check: the version rule, the status line from the published
// versions, the day rule, a real HTTPS answer, and the survey's states.

#include "console/models/shell/update_check.h"

#include <gtest/gtest.h>

#include <chrono>

#include "console/models/shell/window_settings.h"
#include "support/test_oidc_provider.h"

namespace cv::update_check_test {
namespace {

// Checks the update check from its smallest rule outwards: comparing two version texts, choosing a
// status line from the published XML, deciding whether a check is due, and fetching over HTTPS
// from a local test provider. The fetch cases rest on the earlier rules, as the answer's body goes
// through the same choice of status line. A missing optional means that nothing is known, which
// differs from the text saying the software is up to date. The survey and download page rules are
// plain functions tested beside them.
TEST(UpdateCheck, NewerVersionTable) {
    struct Case {
        const char* candidate;
        bool newer;
    };
    // Parts compare as numbers: 18.10.0 is newer than 18.2.5 because 10 > 2, though as text it
    // would sort earlier. Another major version, a missing part or a part that is no number is
    // never newer.
    const Case cases[] = {{"18.3.0", true},  {"18.2.6", true},  {"18.2.5", false},
                          {"18.1.9", false}, {"19.0.0", false}, {"18.3", false},
                          {"18.10.0", true}, {"18.x.9", false}, {"", false}};
    for (const Case& c : cases) {
        EXPECT_EQ(IsNewerVersion("18.2.5", c.candidate), c.newer) << c.candidate;
    }
    // The running version needs its three parts too.
    EXPECT_FALSE(IsNewerVersion("18", "18.2.6"));
}

TEST(UpdateCheck, StatusFromPublishedVersions) {
    const char* info = R"(<versions>
        <version edition="standard" number="18.2.9"/>
        <version edition="ENTERPRISE" number="18.9.0"/>
        <version edition="STANDARD" number="18.3.1"/>
        <version edition="STANDARD" number="18.1.0"/>
    </versions>)";
    // The last newer standard edition wins; an older one later does not undo it.
    EXPECT_EQ(UpdateStatusFromInfo(info, "18.2.5"),
              "Version 18.3.1 of the Corvane Server is available.");
    // The enterprise 18.9.0 is above 18.4.0 but is not offered; the best standard entry, 18.3.1,
    // is older.
    EXPECT_EQ(UpdateStatusFromInfo(info, "18.4.0"), "Software is up to date.");
    EXPECT_EQ(
        UpdateStatusFromInfo("<versions><v edition='PRO' number='18.9.9'/></versions>", "18.0.0"),
        "Software is up to date.");
    // Unreadable text gives no status at all, so it cannot pass for being up to date.
    EXPECT_EQ(UpdateStatusFromInfo("not xml <", "18.0.0"), std::nullopt);
}

// The arguments are day numbers, today first: a gap of 1 is too soon and a gap of 2 is due. A last
// day of 0 lies 45000 days back, so a first check is due.
TEST(UpdateCheck, AtMostEverySecondDay) {
    EXPECT_FALSE(UpdateCheckDue(45000, 45000));
    EXPECT_FALSE(UpdateCheckDue(45001, 45000));
    EXPECT_TRUE(UpdateCheckDue(45002, 45000));
    EXPECT_TRUE(UpdateCheckDue(45000, 0));
}

TEST(UpdateCheck, AsksOnlyTheConfiguredHttpsAddress) {
    test::TestOidcProvider peer;
    peer.Script(
        {{"GET /api/download/crvsrv18.info",
          {{"status", 200},
           {"body", "<versions><version edition=\"STANDARD\" number=\"18.0.7\"/></versions>"}}}});
    // The provider's own CA file lets its certificate verify; the call further down with an empty
    // caFile fails for want of it.
    const HttpOptions options{.caFile = peer.CaFile(), .timeoutSeconds = kUpdateTimeoutSeconds};
    const std::string address = peer.Issuer() + "/api";
    EXPECT_EQ(FetchUpdateStatus(address, "18.0.3", options),
              "Version 18.0.7 of the Corvane Server is available.");
    // A trailing slash must not double up in the path, which is why both recorded paths are
    // compared below.
    EXPECT_EQ(FetchUpdateStatus(address + "/", "18.0.7", options), "Software is up to date.");
    // The later check for an empty record relies on this read having taken these two requests out.
    const nlohmann::json asked = peer.Requests();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0]["path"], "/api/download/crvsrv18.info");
    EXPECT_EQ(asked[1]["path"], "/api/download/crvsrv18.info");

    // No address asks nobody; plain HTTP and an unverified certificate fail.
    EXPECT_EQ(FetchUpdateStatus("", "18.0.3", options), std::nullopt);
    std::string plain = address;
    // Swaps the five letters of "https" for "http" and keeps the host, port and path.
    plain.replace(0, 5, "http");
    EXPECT_EQ(FetchUpdateStatus(plain, "18.0.3", options), std::nullopt);
    EXPECT_EQ(FetchUpdateStatus(address, "18.0.3", HttpOptions{.caFile = {}, .timeoutSeconds = 5}),
              std::nullopt);
    EXPECT_TRUE(peer.Requests().empty());

    // A missing file is silence too.
    EXPECT_EQ(FetchUpdateStatus(peer.Issuer() + "/api/elsewhere", "18.0.3", options), std::nullopt);
}

TEST(UpdateCheck, SurveyStates) {
    // Taking the survey and refusing it for good change the state; closing the question counts the
    // same as being reminded later.
    EXPECT_EQ(SurveyStatusAfter(kSurveyAsk, SurveyAnswer::TakeSurvey), kSurveyNothingPending);
    EXPECT_EQ(SurveyStatusAfter(kSurveyAsk, SurveyAnswer::RemindLater), kSurveyAsk);
    EXPECT_EQ(SurveyStatusAfter(kSurveyAsk, SurveyAnswer::NeverAsk), kSurveyNever);
    EXPECT_EQ(SurveyStatusAfter(kSurveyAsk, SurveyAnswer::Closed), kSurveyAsk);

    // Offered only when this start made it due and a survey page is set.
    EXPECT_TRUE(SurveyPromptDue("https://survey.example/c18", kSurveyAsk));
    // Both conditions are needed: an https address with something after the scheme, and the asking
    // state.
    EXPECT_FALSE(SurveyPromptDue("", kSurveyAsk));
    EXPECT_FALSE(SurveyPromptDue("https://", kSurveyAsk));
    EXPECT_FALSE(SurveyPromptDue("http://survey.example/c18", kSurveyAsk));
    EXPECT_FALSE(SurveyPromptDue("file:///etc/passwd", kSurveyAsk));
    EXPECT_FALSE(SurveyPromptDue("https://survey.example/c18", kSurveyNothingPending));
    EXPECT_FALSE(SurveyPromptDue("https://survey.example/c18", kSurveyNever));
}

TEST(UpdateCheck, DownloadPageFollowsTheServersLanguage) {
    EXPECT_EQ(DownloadPage(1), "https://www.dralmond.com/download/");
    EXPECT_EQ(DownloadPage(2), "https://www.dralmond.com/de/download/");
    EXPECT_EQ(DownloadPage(5), "https://www.dralmond.com/nl/download/");
    // Numbers on either side of the known range, here 0 and 6, fall back to the page for 1.
    EXPECT_EQ(DownloadPage(0), DownloadPage(1));
    EXPECT_EQ(DownloadPage(6), DownloadPage(1));
}

}  // namespace
}  // namespace cv::update_check_test
