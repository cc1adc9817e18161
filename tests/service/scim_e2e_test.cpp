// Directory provisioning inside the real program, as a provisioning client
// drives it over HTTPS: create, find, deactivate, group and delete.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "service_program.h"
#include "support/https_tools.h"

namespace cv::scim_e2e_test {
namespace {

// Drives the program's SCIM interface with curl in one chain of requests. The ids the server hands
// out on creation go into the later paths and into the group's member value, so the steps depend
// on their order. The token constant is both written to the settings and sent by default, and a
// call may pass another one to see it refused. Call separates the status from the JSON body, and
// the test checks both.
constexpr std::string_view kToken = "e2e-provisioning-token-4f2a9c-7d31e08b";

// The status stays 0 when curl printed no status line; the body stays null when the answer had
// none, as after a delete.
struct Reply {
    int status = 0;
    nlohmann::json body;
};

class ScimService : public ServiceProgram {
  protected:
    // One request with curl; the status is the last line of its output.
    Reply Call(const std::string& method, const std::string& path, const std::string& body = {},
               std::string_view token = kToken) {
        std::vector<std::string> args = {
            "curl",       "-sk",
            "--max-time", test::kCurlMaxTime,
            "-X",         method,
            "-w",         "\n%{http_code}",
            "-H",         "Authorization: Bearer " + std::string(token),
            "-H",         "Content-Type: application/scim+json"};
        if (!body.empty()) {
            args.insert(args.end(), {"--data-binary", body});
        }
        args.push_back("https://127.0.0.1:" + std::to_string(restPort_) + path);
        const test::ToolResult result = test::RunTool(args);
        Reply reply;
        // The last line break is the one before the status, since the body may have its own. A
        // delete prints only a line break and 204, so feed is 0, the text is empty and the status
        // is 204.
        const auto feed = result.output.rfind('\n');
        if (feed == std::string::npos) {
            ADD_FAILURE() << "curl gave no status: " << result.output;
            return reply;
        }
        reply.status = std::atoi(result.output.c_str() + feed + 1);
        const std::string text = result.output.substr(0, feed);
        if (!text.empty()) {
            // With the last argument false, text that is not JSON gives a discarded value instead
            // of an exception, so the test still gets to compare the status.
            reply.body = nlohmann::json::parse(text, nullptr, false);
        }
        return reply;
    }
};

TEST_F(ScimService, ProvisioningFlowOverHttps) {
    CV_REQUIRE_TOOL("curl");
    PrepareBase("ScimToken=" + std::string(kToken) + "\nScimProvider=idp-1\n");
    StartAndWait();

    EXPECT_EQ(Call("GET", "/scim/Users", {}, "wrong-token-0123456789").status, 401);

    const Reply created = Call("POST", "/scim/Users",
                               R"({"schemas":["urn:ietf:params:scim:schemas:core:2.0:User"],)"
                               R"("userName":"pat@example.com","externalId":"idp-pat",)"
                               R"("displayName":"Pat","active":true})");
    ASSERT_EQ(created.status, 201) << created.body;
    // An answer without an id gives an empty string here instead of an exception.
    const std::string user = created.body.value("id", "");

    const Reply found = Call("GET", "/scim/Users?filter=userName%20eq%20%22pat@example.com%22");
    ASSERT_EQ(found.status, 200);
    EXPECT_EQ(found.body["totalResults"], 1);
    EXPECT_EQ(found.body["Resources"][0]["id"], user);

    const Reply inactive =
        Call("PATCH", "/scim/Users/" + user,
             R"({"schemas":["urn:ietf:params:scim:api:messages:2.0:PatchOp"],)"
             R"("Operations":[{"op":"replace","path":"active","value":false}]})");
    // Deactivating keeps the account; the group below can still take it as a member.
    EXPECT_EQ(inactive.status, 200);
    EXPECT_EQ(inactive.body["active"], false);

    const Reply group = Call("POST", "/scim/Groups", R"({"displayName":"Provisioned"})");
    ASSERT_EQ(group.status, 201) << group.body;
    const std::string groupId = group.body.value("id", "");
    const Reply joined = Call("PATCH", "/scim/Groups/" + groupId,
                              R"({"schemas":["urn:ietf:params:scim:api:messages:2.0:PatchOp"],)"
                              R"("Operations":[{"op":"add","path":"members","value":[{"value":")" +
                                  user + R"("}]}]})");
    EXPECT_EQ(joined.status, 200) << joined.body;
    // The membership was set on the group and is read back from the user, so both views have to
    // agree.
    EXPECT_EQ(Call("GET", "/scim/Users/" + user).body["groups"][0]["value"], groupId);

    // The user is deleted while still a member, and the group has to remain for its own delete.
    EXPECT_EQ(Call("DELETE", "/scim/Users/" + user).status, 204);
    EXPECT_EQ(Call("GET", "/scim/Users/" + user).status, 404);
    EXPECT_EQ(Call("DELETE", "/scim/Groups/" + groupId).status, 204);
    EXPECT_EQ(Call("GET", "/scim/Groups").body["totalResults"], 0);
}

}  // namespace
}  // namespace cv::scim_e2e_test
