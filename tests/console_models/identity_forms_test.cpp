/*
 * Exercises the OIDC provider form and the two managers that keep identity records in step with
 * the server. The form tests load a record, edit public fields and save back into a record, so
 * every check compares one side with the other. The manager tests share one pattern: BeginNew
 * prepares a record, FinishNew keeps and sends it or drops it, and Delete waits for the server's
 * answer before the list changes. Requests go through a script that records each one and can be
 * told to refuse, so the tests check the sent lines as well as the lists.
 */
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <string>
#include <vector>

#include "console/client/reply_dispatcher.h"
#include "console/models/identity/identity_management.h"
#include "console/models/identity/oidc_provider_form.h"
#include "platform/exceptions.h"
#include "support/scripted_requests.h"

namespace cv::identity_forms_test {
namespace {

// Copies by iterators, so the length comes from the SecureString itself and no terminating zero is
// needed.
std::string Secret(const SecureString& s) {
    return std::string(s.begin(), s.end());
}

TEST(OidcProviderForm, NewRecordTakesTheKindsDefaults) {
    TOidcProvider record;
    OidcProviderForm form;
    form.Load(record, true);
    // An empty provider name on a record lands on index 0, "OIDC"; a name that matches no kind
    // gives -1 instead, as the end of the next test shows.
    EXPECT_EQ(form.KindIndex(), 0);
    EXPECT_TRUE(form.KindSelectable());
    EXPECT_FALSE(form.ManagementVisible());
    EXPECT_EQ(form.userIdClaim, "sub");
    EXPECT_EQ(form.userNameClaim, "sub");
    EXPECT_EQ(form.scopes, "openid\nprofile\noffline_access");

    const std::vector<std::string> kinds = OidcProviderForm::KindNames();
    ASSERT_EQ(kinds, (std::vector<std::string>{"OIDC", "PingIdentity", "Auth0", "Entra ID"}));
    // Choosing a kind overwrites the claims with that kind's defaults. Here only the name claim
    // moves, from "sub" to "preferred_username", because the id claim's default is "sub" for both
    // kinds.
    form.SelectKind(1);
    EXPECT_EQ(form.userIdClaim, "sub");
    EXPECT_EQ(form.userNameClaim, "preferred_username");
    EXPECT_TRUE(form.ManagementVisible());
    // Entra ID also brings its own base address and two more scopes. Scopes are held as one text
    // with a line break between them, so five scopes make five lines.
    form.SelectKind(3);
    EXPECT_EQ(form.userIdClaim, "oid");
    EXPECT_EQ(form.userNameClaim, "name");
    EXPECT_EQ(form.baseApi, "https://graph.microsoft.com/v1.0/");
    EXPECT_EQ(form.scopes, "openid\nprofile\noffline_access\nUser.Read\nDirectory.Read.All");

    // The choices include each default the kinds above have set: "sub" and "oid" for the id,
    // "sub", "preferred_username" and "name" for the name.
    EXPECT_EQ(OidcProviderForm::ClaimChoices("user id"), (std::vector<std::string>{"oid", "sub"}));
    EXPECT_EQ(OidcProviderForm::ClaimChoices("Username"),
              (std::vector<std::string>{"name", "preferred_username", "sub"}));
}

TEST(OidcProviderForm, ExistingRecordKeepsItsValuesAndSecret) {
    TOidcProvider record;
    // The stored name is matched without regard to case: "auth0" finds "Auth0" at index 2, and
    // Save later writes the listed spelling back.
    record.FProviderName = "auth0";
    record.FDisplayName = "Corp";
    record.FUserIdClaim = "uid";
    record.FBaseAPI = "https://api.example/v2/";
    record.FClientSecret.assign({'o', 'l', 'd'});
    OidcProviderForm form;
    form.Load(record, false);
    EXPECT_EQ(form.KindIndex(), 2);
    EXPECT_FALSE(form.KindSelectable());
    // For an existing record the stored claim wins over the kind's default, even though "uid" is
    // not among the offered choices.
    EXPECT_EQ(form.userIdClaim, "uid");
    EXPECT_EQ(form.SecretPlaceholder(), "(unchanged)");

    // OK needs all four of name, discovery, client id and redirect.
    form.discoveryEndpoint = "https://idp.example/.well-known/openid-configuration";
    form.clientId = "app";
    // The name came from the record ("Corp"), so with discovery and client id set only the
    // redirect is still missing.
    EXPECT_FALSE(form.CanAccept());
    form.redirectUri = "http://127.0.0.1:8400/";
    EXPECT_TRUE(form.CanAccept());

    // Save completes the address with a closing slash: ".../v3" is stored as ".../v3/".
    form.baseApi = "https://api.example/v3";
    form.Save(record);
    EXPECT_EQ(record.FBaseAPI, "https://api.example/v3/");
    EXPECT_EQ(Secret(record.FClientSecret), "old");  // not typed: not sent
    EXPECT_EQ(record.FProviderName, "Auth0");
    // Typing a secret is what makes Save write it. The same form saved a moment ago without one
    // and left "old" in the record.
    form.SetClientSecret("new");
    form.Save(record);
    EXPECT_EQ(Secret(record.FClientSecret), "new");

    // The generic kind keeps the record's secret and address whatever is typed.
    TOidcProvider generic;
    // The missing closing slash matters here: an address that Save had touched would no longer
    // read exactly "kept".
    generic.FBaseAPI = "kept";
    OidcProviderForm genericForm;
    genericForm.Load(generic, false);
    genericForm.SetClientSecret("typed");
    genericForm.baseApi = "changed";
    genericForm.Save(generic);
    EXPECT_EQ(generic.FBaseAPI, "kept");
    EXPECT_TRUE(generic.FClientSecret.empty());

    // A kind that is not registered: no kind, and the tests say why.
    TOidcProvider unknown;
    unknown.FProviderName = "Elsewhere";
    OidcProviderForm unknownForm;
    unknownForm.Load(unknown, false);
    // -1 is no valid position in KindNames, so code using KindIndex as an index has to check for
    // it first.
    EXPECT_EQ(unknownForm.KindIndex(), -1);
    const ProviderTestResult result = unknownForm.TestServerLogin();
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.text.empty());
}

TEST(IdentityManagement, ProviderRequestsAndListChanges) {
    TOidcProviders providers;
    test::ScriptedRequests script;
    test::ScriptedIdentityRequests requests(script, true);
    ProviderManager manager(providers, requests);

    auto first = manager.BeginNew();
    EXPECT_EQ(first->FDisplayName, "oidc_1");
    EXPECT_FALSE(manager.FinishNew(first, false));  // cancelled: gone, nothing sent
    EXPECT_EQ(providers.Count(), 0u);
    EXPECT_TRUE(script.sent().empty());

    auto added = manager.BeginNew();
    added->FClientId = "app";
    EXPECT_TRUE(manager.FinishNew(added, true));
    // The script logs a request as its name, a blank and the record's id. The id is already there
    // when the request goes out, so the client side supplies it.
    EXPECT_EQ(script.Lines(), std::vector<std::string>{"AddOidcProvider " + added->FId});
    pugi::xml_document document;
    // This is the first request recorded, as the cancelled record sent none. Its body is one XML
    // element that carries the fields as attributes and has no children.
    ASSERT_TRUE(document.load_string(script.sent()[0].data.c_str()));
    const pugi::xml_node root = document.document_element();
    EXPECT_STREQ(root.name(), "ROZazavaInfo");
    EXPECT_TRUE(root.first_child().empty());
    EXPECT_STREQ(root.attribute("ClientId").value(), "app");
    // No secret typed: the attribute is absent, so the server keeps its own.
    EXPECT_TRUE(root.attribute("ClientSecret").empty());

    EXPECT_TRUE(manager.Update(*added));
    EXPECT_EQ(script.Lines().back(), "ModifyOidcProvider " + added->FId);

    // A refused deletion keeps the row; an accepted one removes it.
    script.RefuseAll("Refused.");
    // The server is asked before the list is touched, and its refusal text reaches the user
    // through the requests object.
    EXPECT_FALSE(manager.Delete(*added));
    EXPECT_EQ(providers.Count(), 1u);
    EXPECT_EQ(requests.shown, std::vector<std::string>{"Refused."});
    script.RefuseAll(std::nullopt);
    EXPECT_TRUE(manager.Delete(*added));
    // The id is read after the row has left the list, so the handle from BeginNew has to keep the
    // record alive on its own.
    EXPECT_EQ(script.Lines().back(), "DeleteOidcProvider " + added->FId);
    // A deletion has no body; the id in the request line is all that is sent.
    EXPECT_TRUE(script.sent().back().data.empty());
    EXPECT_EQ(providers.Count(), 0u);
}

TEST(IdentityManagement, TenantsRenewAndMerge) {
    TAzureTenants tenants;
    test::ScriptedRequests script;
    test::ScriptedIdentityRequests requests(script, true);
    TenantManager manager(tenants, requests);
    const SignedInOrganization corp{"AAAA-1", "Corp", "at", "rt"};

    // A failed sign-in leaves no placeholder behind.
    manager.BeginNew("console-app");
    // The placeholder counts as a list row from BeginNew on, so each failed sign-in must end in
    // AbandonNew.
    EXPECT_EQ(tenants.Count(), 1u);
    manager.AbandonNew();
    EXPECT_EQ(tenants.Count(), 0u);

    auto placeholder = manager.BeginNew("console-app");
    EXPECT_EQ(placeholder->TenantId(), "organizations");
    // Unlike the provider manager, FinishNew gets no handle here: the manager remembers the
    // placeholder of the preceding BeginNew. The client id given there carries over, while tenant
    // id and name come from the sign-in.
    auto tenant = manager.FinishNew(corp, 45000.5);
    ASSERT_TRUE(tenant);
    EXPECT_EQ(tenant->TenantId(), "AAAA-1");
    EXPECT_EQ(tenant->ClientId(), "console-app");
    EXPECT_EQ(tenant->DisplayName(), "Corp");
    EXPECT_EQ(tenant->LastAccessed(), 45000.5);
    // A newly added tenant is sent as a modification too, not under an add request of its own.
    EXPECT_EQ(script.Lines(), std::vector<std::string>{"ModifyTenant AAAA-1"});

    // The same organisation again renews the listed tenant.
    manager.BeginNew("console-app");
    // "aaaa-1" matches "AAAA-1" regardless of case. The second placeholder goes, the existing
    // object is returned with its new name, and the count stays at 1.
    EXPECT_EQ(manager.FinishNew({"aaaa-1", "Corp 2", "at2", "rt2"}, 45001), tenant);
    EXPECT_EQ(tenants.Count(), 1u);
    EXPECT_EQ(tenant->DisplayName(), "Corp 2");

    // Renewing while signed in elsewhere changes nothing and sends nothing.
    const std::size_t before = script.sent().size();
    // Renew compares the organisation signed in to with the tenant's own id, so tokens of another
    // organisation never end up on this row.
    EXPECT_FALSE(manager.Renew(*tenant, {"BBBB-2", "Other", "x", "y"}, 45002));
    EXPECT_EQ(script.sent().size(), before);
    EXPECT_EQ(tenant->DisplayName(), "Corp 2");
    EXPECT_TRUE(manager.Renew(*tenant, corp, 45003));
    EXPECT_EQ(tenant->LastAccessed(), 45003);

    script.RefuseAll("Refused.");
    EXPECT_FALSE(manager.Delete(*tenant));
    EXPECT_EQ(tenants.Count(), 1u);
    script.RefuseAll(std::nullopt);
    EXPECT_TRUE(manager.Delete(*tenant));
    EXPECT_EQ(script.Lines().back(), "DeleteTenant AAAA-1");
    EXPECT_EQ(tenants.Count(), 0u);
    // A date of zero stands for no validation yet and is shown as a word, not as a day.
    EXPECT_EQ(ValidatedOnText(0), "Never");
}

}  // namespace
}  // namespace cv::identity_forms_test
