/*
 * Checks the list of OpenID Connect providers as it is saved to XML, turned into JSON and sent in
 * two views. A new provider starts with defaults, and the tests follow which of them are written,
 * which return when an attribute is missing and which do not. The client secret gets its own
 * checks: it must stay out of the JSON and of both list views.
 */
#include "common/model/oidc_providers.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "platform/text.h"

namespace cv::oidc_providers_test {

// Gives the names in document order, so comparing them pins the order of writing too.
std::vector<std::string> AttributeNames(const pugi::xml_node& node) {
    std::vector<std::string> names;
    for (const pugi::xml_attribute& a : node.attributes()) {
        names.emplace_back(a.name());
    }
    return names;
}

TEST(OidcProviders, NewProviderRoundTripsWithOnlyItsDefaults) {
    TOidcProviders providers;
    TOidcProvider& fresh = providers.Add();
    // Nothing sets the identifier here; Add must have filled it in.
    EXPECT_EQ(fresh.FId.size(), 36u);
    pugi::xml_document doc;
    providers.SaveToXML(doc);
    const pugi::xml_node element = doc.child("OidcProviders").child("OidcProvider");
    EXPECT_EQ(AttributeNames(element),
              (std::vector<std::string>{"Id", "ProviderName", "UserIdClaim", "UserNameClaim",
                                        "ResponseTypes", "Scopes"}));
    // Each scope is followed by CR LF, the last one included, and the reader must not make an
    // empty scope of that ending.
    EXPECT_STREQ(element.attribute("Scopes").value(), "openid\r\nprofile\r\noffline_access\r\n");
    EXPECT_STREQ(element.attribute("ResponseTypes").value(), "3");

    TOidcProviders read;
    read.LoadFromXML(doc);
    ASSERT_EQ(read.Count(), 1u);
    EXPECT_EQ(read[0].FId, fresh.FId);
    EXPECT_EQ(read[0].FProviderName, "OIDC");
    EXPECT_EQ(read[0].FUserIdClaim, "sub");
    EXPECT_EQ(read[0].FScopes, fresh.FScopes);
    EXPECT_EQ(read[0].FResponseTypes, 3);
    EXPECT_EQ(read[0].FLastAccessed, 0);
}

TEST(OidcProviders, ReaderDefaultsMasksAndBadElements) {
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(R"(<r><OidcProviders>
        <OidcProvider Id="a" ResponseTypes="7" Scopes="openid"/>
        <OidcProvider Id="b" ResponseTypes="8" Scopes=""/>
        <OidcProvider Id="c" Scopes="x&#13;&#10;y"/>
      </OidcProviders></r>)"));
    TOidcProviders providers;
    providers.LoadFromXML(doc.child("r"));
    ASSERT_EQ(providers.Count(), 3u);
    EXPECT_EQ(providers[0].FResponseTypes, 7);
    // The 8 is outside the accepted bits and leaves 0, while a missing attribute, as in the next
    // line, gives the default 3.
    EXPECT_EQ(providers[1].FResponseTypes, 0);
    EXPECT_EQ(providers[2].FResponseTypes, 3);
    EXPECT_EQ(providers[2].FProviderName, "OIDC");
    // A missing claim is read as empty, although a new provider has "sub"; the provider name above
    // does fall back to its default.
    EXPECT_EQ(providers[2].FUserIdClaim, "");
    EXPECT_EQ(providers[2].FScopes, (std::vector<std::string>{"x", "y"}));

    // An element without "Scopes" raises and leaves the collection as it was.
    pugi::xml_document bad;
    // The first element is good and only the second lacks Scopes. The count must still be 3
    // afterwards, so nothing may be taken over before the whole list has been read.
    ASSERT_TRUE(bad.load_string(R"(<r><OidcProviders><OidcProvider Id="n" Scopes="a"/>
        <OidcProvider Id="half"/></OidcProviders></r>)"));
    EXPECT_THROW(providers.LoadFromXML(bad.child("r")), std::exception);
    EXPECT_EQ(providers.Count(), 3u);
    // No list, or an empty one, empties the collection.
    pugi::xml_document none;
    none.append_child("r");
    providers.LoadFromXML(none.child("r"));
    EXPECT_EQ(providers.Count(), 0u);
}

TEST(OidcProviders, LookUpsAndUniqueNames) {
    TOidcProviders providers;
    // A number is added even when the bare name is free.
    EXPECT_EQ(providers.GetUniqueName("oidc"), "oidc_1");
    providers.Add().FDisplayName = "OIDC_1";
    providers.Add().FDisplayName = "oidc_2";
    TOidcProvider& entra = providers.Add();
    entra.FDisplayName = "entra";
    entra.FClientId = "App-1";
    providers.Add().FDisplayName = "entra";
    // The number 1 is taken in another case and 2 as written, so 3 is the first one free.
    EXPECT_EQ(providers.GetUniqueName("oidc"), "oidc_3");
    // Two providers carry this name, and the first in order is found. Its reference is still good
    // after the later Add.
    EXPECT_EQ(providers.FindByName("ENTRA").get(), &entra);
    EXPECT_EQ(providers.FindByClientId("app-1").get(), &entra);
    EXPECT_EQ(providers.FindById(LowerCaseAscii(entra.FId)).get(), &entra);
    EXPECT_EQ(providers.FindById("none"), nullptr);
}

TEST(OidcProviders, JsonKeepsTheSecretOut) {
    TOidcProviders providers;
    TOidcProvider& p = providers.Add();
    p.FId = "id-1";
    p.FClientSecret.assign("top-secret");
    p.FBaseAPI = "https://api.example";
    TOidcProvider& empty = providers.Add();
    empty.FId = "id-2";
    empty.FScopes.clear();
    // An empty field is written as an empty string, not left out, so each provider has the same
    // JSON members.
    empty.FResponseTypes = 0;
    nlohmann::ordered_json json;
    providers.SaveToJSON(json);
    EXPECT_EQ(json.dump(),
              R"({"providers":[{"id":"id-1","provider_class":"OIDC","display_name":"",)"
              R"("discovery_endpoint":"","client_id":"","redirect_uri":"",)"
              R"("scope":"openid profile offline_access","response_type":"code id_token"},)"
              R"({"id":"id-2","provider_class":"OIDC","display_name":"","discovery_endpoint":"",)"
              R"("client_id":"","redirect_uri":"","scope":"","response_type":""}]})");
}

// The server's list read back as the console and the sign-in read it: the
// console view carries every field but the secret, the sign-in view only the
// public ones, so the rest keep a new provider's values.
TEST(OidcProviders, ListViewsReadBack) {
    TOidcProviders providers;
    TOidcProvider& full = providers.Add();
    // The values set from here on differ from those of a new provider, so a field that a view
    // fails to carry shows up as its default.
    full.FId = "{7A0C}";
    full.FProviderName = "Entra";
    full.FDiscoveryEndpoint = "https://idp.example/.well-known/openid-configuration";
    full.FClientId = "cid";
    full.FClientSecret = "csecret";
    full.FDisplayName = "corp & co";
    full.FRedirectURI = "http://127.0.0.1/cb";
    // Half a unit is exact in binary, so the value can be compared for equality after its way
    // through text.
    full.FLastAccessed = 46000.5;
    full.FUserIdClaim = "oid";
    full.FUserNameClaim = "upn";
    full.FBaseAPI = "https://idp.example/api";
    full.FScopes = {"openid", "email"};
    full.FResponseTypes = 0x5;
    providers.Add().FId = "{7A0D}";

    for (const OidcProviderView view : {OidcProviderView::Console, OidcProviderView::PreSignIn}) {
        pugi::xml_document document;
        WriteOidcProviderList(document, providers, view);
        TOidcProviders read;
        // Already in the list before reading, and it must be replaced: the count below is 2, not
        // 3.
        read.Add();
        ReadOidcProviderList(document.child(kOidcProvidersElement), read);
        ASSERT_EQ(read.Count(), 2u);
        const TOidcProvider& got = *read.Item(0);
        // Decides between the value sent and the default of a new provider for the four fields
        // that only the console view carries.
        const bool console = view == OidcProviderView::Console;
        EXPECT_EQ(got.FId, full.FId);
        EXPECT_EQ(got.FProviderName, full.FProviderName);
        EXPECT_EQ(got.FDiscoveryEndpoint, full.FDiscoveryEndpoint);
        EXPECT_EQ(got.FClientId, full.FClientId);
        EXPECT_EQ(got.FDisplayName, full.FDisplayName);
        EXPECT_EQ(got.FRedirectURI, full.FRedirectURI);
        EXPECT_EQ(got.FScopes, full.FScopes);
        EXPECT_EQ(got.FResponseTypes, full.FResponseTypes);
        EXPECT_TRUE(got.FClientSecret.empty());
        EXPECT_EQ(got.FLastAccessed, console ? full.FLastAccessed : 0);
        EXPECT_EQ(got.FUserIdClaim, console ? "oid" : "sub");
        EXPECT_EQ(got.FUserNameClaim, console ? "upn" : "sub");
        EXPECT_EQ(got.FBaseAPI, console ? full.FBaseAPI : "");
        EXPECT_EQ(read.Item(1)->FId, "{7A0D}");
    }
}

}  // namespace cv::oidc_providers_test
