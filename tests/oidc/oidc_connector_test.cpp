/*
 * Runs TOidcConnector against a live test provider, from discovery through token checks to browser
 * and application sign-ins. The connector fetches the discovery document and the key set, keeps
 * both in cache files, and validates tokens against them; the tests watch this through its result
 * fields, LastError and the provider's request counters. Connectors made within one test share the
 * same cache files, so one can be seen using another's download. The counters run on across the
 * suite, so tests compare them with a value taken earlier. The last test covers the lookup of
 * claims and needs no provider.
 */
#include "common/oidc/oidc_connector.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <utime.h>

#include <atomic>
#include <ctime>
#include <fstream>
#include <memory>
#include <thread>

#include "common/oidc/sign_in_window.h"
#include "common/oidc/token_validator.h"
#include "platform/text.h"
#include "support/curl_browser.h"
#include "support/temp_folder.h"
#include "support/test_oidc_provider.h"

extern char** environ;

namespace cv::oidc_connector_test {

using test::CurlBrowser;
using test::TestOidcProvider;

// One provider for the whole suite: its keys take a moment to make.
class OidcConnector : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { provider_ = std::make_unique<TestOidcProvider>(); }
    static void TearDownTestSuite() { provider_.reset(); }

    // Each call gives a separate connector with the same client and cache files, so state passes
    // between two of them by disk alone. A test that must not see a cached document clears
    // ConfigFile.
    std::unique_ptr<TOidcConnector> Connector(std::string_view kind = "OIDC") {
        auto connector = MakeOidcConnector(kind, provider_->Http());
        connector->DiscoveryEndpoint = provider_->DiscoveryEndpoint();
        connector->ClientId = "console";
        connector->ConfigFile = cache_ / "p_config.json";
        connector->PublicKeysFile = cache_ / "p_keys.json";
        return connector;
    }
    int Count(const char* what) const { return provider_->Stats()[what].get<int>(); }

    static std::unique_ptr<TestOidcProvider> provider_;
    // A member of the fixture, so each test starts with its own cache folder while the provider is
    // shared.
    test::TempFolder cache_{"cv_oidc_cache"};
};

std::unique_ptr<TestOidcProvider> OidcConnector::provider_;

TEST_F(OidcConnector, DiscoveryIsCachedForADayInAPrivateFile) {
    // Taken as the base line; the test then expects exactly one more download at each of three
    // points.
    const int before = Count("discovery");
    auto first = Connector();
    ASSERT_TRUE(first->LoadConfig()) << first->LastError;
    EXPECT_EQ(first->TokenEndpoint(), provider_->Issuer() + "/token");
    EXPECT_EQ(first->SupportedScopes(),
              (std::vector<std::string>{"openid", "profile", "offline_access"}));
    struct stat info {};
    ASSERT_EQ(::stat((cache_ / "p_config.json").c_str(), &info), 0);
    // The mask drops the file type bits from st_mode. What remains must be 0600: read and write
    // for the owner, nothing for others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // A second connector of the same provider reads the cache.
    EXPECT_TRUE(Connector()->LoadConfig());
    EXPECT_EQ(Count("discovery"), before + 1);
    // A cache of yesterday is fetched again.
    const std::time_t old = std::time(nullptr) - 25 * 3600;
    // Sets access and modification time to 25 hours ago, one hour past the day a cache is good
    // for.
    const utimbuf times{old, old};
    ASSERT_EQ(::utime((cache_ / "p_config.json").c_str(), &times), 0);
    EXPECT_TRUE(Connector()->LoadConfig());
    EXPECT_EQ(Count("discovery"), before + 2);
    // A link planted in place of the cache is not followed.
    const std::filesystem::path planted = cache_ / "planted.json";
    // The planted document is freshly written, so its age would not rule it out; it has to be
    // refused for being reached through a link.
    std::ofstream(planted) << R"({"issuer":"https://evil.example","authorization_endpoint":"x"})";
    std::filesystem::remove(cache_ / "p_config.json");
    std::filesystem::create_symlink(planted, cache_ / "p_config.json");
    auto linked = Connector();
    ASSERT_TRUE(linked->LoadConfig()) << linked->LastError;
    // The issuer tells the two documents apart: the provider's own means the planted one was not
    // read.
    EXPECT_EQ(linked->Issuer(), provider_->Issuer());
    // The link counts as no cache at all, so the document is downloaded again instead of the load
    // failing.
    EXPECT_EQ(Count("discovery"), before + 3);
}

// Sign-ins of one provider at the same time share the cache files: each
// replaces them whole, so none fails for another's download.
TEST_F(OidcConnector, ConcurrentValidationsShareTheCaches) {
    // Minted once, before the threads start, so that they compete over the cache files and not
    // over minting.
    const std::string token = provider_->Mint({{"key", "ec"}});
    std::vector<std::thread> threads;
    // Counted atomically and checked after the joins, instead of asserting inside the threads.
    std::atomic<int> accepted = 0;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            // Each thread has its own connector; the files are all that the connectors share.
            auto connector = Connector();
            connector->id_token.assign(token.begin(), token.end());
            if (connector->ValidateIdToken()) {
                ++accepted;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(accepted, 4);
    // Any other name in the folder would be left over from replacing a cache file, so this also
    // checks that the writers clean up.
    for (const auto& entry : std::filesystem::directory_iterator(cache_.Path())) {
        EXPECT_TRUE(entry.path().filename() == "p_config.json" ||
                    entry.path().filename() == "p_keys.json")
            << entry.path();
    }
}

TEST_F(OidcConnector, RefusesDiscoveryThatIsNotTheProvidersOwn) {
    struct Case {
        std::string endpoint;
        // A fragment looked up in LastError, so that each address has to fail for its own reason.
        std::string error;
    };
    const std::string base = provider_->Issuer();
    const std::vector<Case> cases = {
        // The issuer of another address, a missing document, plain http.
        {base + "/elsewhere/.well-known/openid-configuration", "is not its address's"},
        {base + "/missing/.well-known/openid-configuration", "Not Found"},
        {"http://127.0.0.1:" + std::to_string(provider_->Port()) +
             "/.well-known/openid-configuration",
         "Only https"},
    };
    for (const Case& c : cases) {
        auto connector = Connector();
        // Without a cache file each case has to go to its address.
        connector->ConfigFile.clear();
        connector->DiscoveryEndpoint = c.endpoint;
        EXPECT_FALSE(connector->LoadConfig()) << c.endpoint;
        EXPECT_NE(connector->LastError.find(c.error), std::string::npos) << connector->LastError;
    }
    // A certificate the client does not trust.
    auto untrusted = MakeOidcConnector("OIDC", {.caFile = "/etc/ssl/certs/ca-certificates.crt"});
    untrusted->DiscoveryEndpoint = provider_->DiscoveryEndpoint();
    EXPECT_FALSE(untrusted->LoadConfig());
}

// Each forgery fails for its own reason; the genuine tokens pass.
TEST_F(OidcConnector, IdTokensAreCheckedForSignatureIssuerAudienceAndTime) {
    // One reading of the clock serves all cases. The margins sit well on either side of the
    // tolerance: 30 seconds past expiry still passes, 600 seconds does not.
    const auto now = static_cast<long long>(std::time(nullptr));
    struct Case {
        const char* name;
        nlohmann::json request;
        std::string error;  // empty: accepted
    };
    const std::vector<Case> cases = {
        {"RS256", {{"key", "rsa"}}, ""},
        {"ES256", {{"key", "ec"}}, ""},
        {"kid in other letter case", {{"key", "rsa"}, {"header", {{"kid", "RSA1"}}}}, ""},
        {"aud array with azp",
         {{"key", "rsa"}, {"claims", {{"aud", {"console", "other"}}, {"azp", "console"}}}},
         ""},
        {"skew absorbs a just-expired token",
         {{"key", "rsa"}, {"claims", {{"exp", now - 30}}}},
         ""},
        {"alg none", {{"key", "none"}}, "Signing algorithm (none) is not supported."},
        {"no alg",
         {{"key", "rsa"}, {"header", {{"alg", nullptr}}}},
         "Signature algorithm header (alg) not set."},
        {"HS256 keyed with the public key",
         {{"key", "hs-public"}},
         "Signing algorithm (HS256) is not supported."},
        {"RS256 claimed for the EC key",
         {{"key", "ec"}, {"header", {{"alg", "RS256"}}}},
         "does not fit the provider's key"},
        {"foreign key", {{"key", "foreign"}}, "The signature does not verify."},
        {"unknown kid",
         {{"key", "rsa"}, {"header", {{"kid", "nobody"}}}},
         "is not among the provider's keys"},
        {"wrong audience",
         {{"key", "rsa"}, {"aud", "someone-else"}},
         "The token is not for this client."},
        {"aud array without azp",
         {{"key", "rsa"}, {"claims", {{"aud", {"console", "other"}}}}},
         "The token is not for this client."},
        {"client id only in another claim",
         {{"key", "rsa"}, {"aud", "other"}, {"claims", {{"sub", "console"}}}},
         "The token is not for this client."},
        {"wrong issuer",
         {{"key", "rsa"}, {"claims", {{"iss", "https://evil.example"}}}},
         "The issuer is not the provider."},
        {"expired", {{"key", "rsa"}, {"claims", {{"exp", now - 600}}}}, "The token has expired."},
        {"no expiry", {{"key", "rsa"}, {"claims", {{"exp", nullptr}}}}, "The token has expired."},
        {"not yet valid",
         {{"key", "rsa"}, {"claims", {{"nbf", now + 600}}}},
         "The token is not valid yet."},
        {"wrong nonce",
         {{"key", "rsa"}, {"claims", {{"nonce", "another"}}}},
         "The nonce is not the sign-in's."},
        {"critical header",
         {{"key", "rsa"}, {"header", {{"crit", {"b64"}}}}},
         "critical extensions"},
    };
    // One connector runs through all the cases, so whatever a token leaves behind would show up in
    // the next one.
    auto connector = Connector();
    for (const Case& c : cases) {
        nlohmann::json request = c.request;
        // Every other token gets the right nonce, so that it is judged by the point its case is
        // about. This case brings its own wrong one, which must not be overwritten.
        if (std::string(c.name) != "wrong nonce") {
            // Creates the claims object when the case has none, as with the plain RS256 request.
            request["claims"]["nonce"] = "n-1";
        }
        const std::string token = provider_->Mint(request);
        connector->SetNonce("n-1");
        // A marker that has to go either way: an accepted token replaces it with its own user, a
        // refused one clears it.
        connector->user_id = "left over";
        connector->id_token.assign(token.begin(), token.end());
        const bool accepted = connector->ValidateIdToken();
        if (c.error.empty()) {
            EXPECT_TRUE(accepted) << c.name << ": " << connector->LastError;
            EXPECT_EQ(connector->user_id, "user-1") << c.name;
            EXPECT_EQ(connector->UserName, "ada@example.test") << c.name;
        } else {
            EXPECT_FALSE(accepted) << c.name;
            EXPECT_NE(connector->LastError.find(c.error), std::string::npos)
                << c.name << ": " << connector->LastError;
            EXPECT_EQ(connector->user_id, "") << c.name;
        }
    }
    // An empty token gets a message of its own instead of a parsing error.
    connector->id_token.clear();
    EXPECT_FALSE(connector->ValidateIdToken());
    EXPECT_EQ(connector->LastError, "Empty ID Token.");
}

// Tokens naming unknown key ids fetch the key set at most once a minute.
TEST_F(OidcConnector, UnknownKeyIdsDoNotFetchTheKeySetEachTime) {
    auto connector = Connector();
    const std::string good = provider_->Mint({{"key", "rsa"}});
    connector->id_token.assign(good.begin(), good.end());
    ASSERT_TRUE(connector->ValidateIdToken()) << connector->LastError;
    // Read after a first good validation, when the key set is already loaded.
    const int fetched = Count("jwks");
    for (int i = 0; i < 3; ++i) {
        const std::string token =
            provider_->Mint({{"key", "rsa"}, {"header", {{"kid", "k" + std::to_string(i)}}}});
        connector->id_token.assign(token.begin(), token.end());
        EXPECT_FALSE(connector->ValidateIdToken());
    }
    // Three unknown ids, k0 to k2, may cost one download together. None at all is fine too, since
    // the set may have been fetched within the same minute.
    EXPECT_LE(Count("jwks"), fetched + 1);
    // The cached keys still serve known ids.
    connector->id_token.assign(good.begin(), good.end());
    EXPECT_TRUE(connector->ValidateIdToken()) << connector->LastError;
}

// The browser sign-in: PKCE, state and nonce over the loopback redirect, then
// a refresh; the access token is the provider's signed token for us.
TEST_F(OidcConnector, SignsInThroughTheBrowserAndRefreshes) {
    auto connector = Connector();
    CurlBrowser browser(provider_->CaFile());
    // The wait for the browser's answer is bounded, so a sign-in that goes wrong ends the test
    // instead of hanging it.
    ASSERT_TRUE(connector->Login(browser, std::chrono::seconds(30))) << connector->LastError;
    ASSERT_EQ(browser.opened.size(), 1u);
    EXPECT_NE(browser.opened[0].find("code_challenge_method=S256"), std::string::npos);
    // The text stops before the port, which the test leaves open; %3A is the escaped colon in
    // front of it.
    EXPECT_NE(browser.opened[0].find("redirect_uri=http%3A%2F%2F127.0.0.1%3A"), std::string::npos);
    ASSERT_TRUE(connector->ValidateTokens()) << connector->LastError;
    EXPECT_EQ(connector->user_id, "user-1");
    EXPECT_FALSE(connector->refresh_token.empty());
    // An ID token of the same provider minted without this sign-in's nonce.
    const std::string other = provider_->Mint({{"key", "rsa"}, {"claims", {{"nonce", "x"}}}});
    // The nonce stays in force after the successful sign-in, so a correctly signed token with
    // another nonce is still refused.
    connector->id_token.assign(other.begin(), other.end());
    EXPECT_FALSE(connector->ValidateIdToken());

    // A copy, because the refresh overwrites the member and the old value is needed again below.
    const SecureString oldRefresh = connector->refresh_token;
    ASSERT_TRUE(connector->RefreshToken()) << connector->LastError;
    EXPECT_NE(connector->refresh_token, oldRefresh);
    // The renewed access token is itself signed for this client, so it can be checked like the
    // first one.
    EXPECT_TRUE(connector->ValidateAccessToken()) << connector->LastError;
    // A refresh token is used once.
    connector->refresh_token = oldRefresh;
    EXPECT_FALSE(connector->RefreshToken());
    EXPECT_EQ(connector->LastError, "The refresh token is not valid.");
}

TEST_F(OidcConnector, SignInRefusedAtTheProviderFails) {
    auto connector = Connector();
    connector->Scopes.push_back("x");
    // The provider refuses when asked to with a login hint in the address.
    class RefusingBrowser final : public SignInBrowser {
      public:
        // Keeps a reference, so the real browser has to be declared before this wrapper, as it is
        // below.
        explicit RefusingBrowser(CurlBrowser& inner) : inner_(inner) {}
        bool Open(const std::string& url) override {
            return inner_.Open(url + "&login_hint=refuse");
        }

      private:
        CurlBrowser& inner_;
    };
    CurlBrowser curl(provider_->CaFile());
    RefusingBrowser browser(curl);
    // This connector reports the refusal as false with the provider's description in LastError,
    // where the graph connector's LoginAsUser throws EAbort.
    EXPECT_FALSE(connector->Login(browser, std::chrono::seconds(30)));
    EXPECT_EQ(connector->LastError, "User cancelled");
    EXPECT_FALSE(connector->LoggedIn());
}

TEST_F(OidcConnector, ApplicationTokenWithASecretThatNeedsEncoding) {
    auto connector = Connector();
    connector->ClientId = "service";
    // Each of these characters can change a form body when sent raw: "+" would be read as a space,
    // "&" would end the field and "%" would start an escape.
    const std::string secret = "s3cret+&=%/x";
    connector->ClientSecret.assign(secret.begin(), secret.end());
    // Gives the API the token is meant for. ValidateAccessToken below accepts this audience as
    // well as the client's own.
    connector->BaseAPI = "https://api.example.test/";
    ASSERT_TRUE(connector->GetApplicationToken()) << connector->LastError;
    // The token names the API as its audience, so it validates as an access
    // token of this connector.
    EXPECT_TRUE(connector->ValidateAccessToken()) << connector->LastError;
    // No user takes part in this grant, so the subject is the client itself.
    EXPECT_EQ(connector->user_id, "service");
    // The refusal also shows that the secret is really compared, so the success above was no
    // accident.
    connector->ClientSecret.assign("wrong");
    EXPECT_FALSE(connector->GetApplicationToken());
    EXPECT_EQ(connector->LastError, "Unknown client.");
    // A token only the userinfo endpoint could vouch for is not a proof.
    connector->access_token.assign("opaque-token");
    // The text is not a signed token, so there is nothing to check locally, and it is refused
    // rather than taken on the provider's word.
    EXPECT_FALSE(connector->ValidateAccessToken());
}

// Entra ID: one discovery document for every organisation, whose issuer
// holds the token's tenant.
TEST_F(OidcConnector, EntraIssuerTakesTheTokensTenant) {
    const OidcConnectorPlace place{.cacheFolder = cache_.Path(), .http = provider_->Http()};
    // Takes the base address rather than a discovery address and sets up the Entra rules, such as
    // reading the user id from oid.
    auto connector = InitializeEntraConnector("console", provider_->Issuer(), place);
    const std::string tenant = "72f988bf-86f1-41af-91ab-2d7cd011db47";
    // Tokens carry the tenant inside the issuer, while the shared discovery document cannot name
    // one. The expected issuer therefore depends on the token's tid.
    const std::string issuer = provider_->Issuer() + "/" + tenant + "/v2.0";
    const std::string good = provider_->Mint(
        {{"key", "rsa"}, {"claims", {{"iss", issuer}, {"tid", tenant}, {"oid", "obj-1"}}}});
    connector->id_token.assign(good.begin(), good.end());
    ASSERT_TRUE(connector->ValidateIdToken()) << connector->LastError;
    // The object id is used here, not the sub claim.
    EXPECT_EQ(connector->user_id, "obj-1");
    EXPECT_EQ(connector->tenant_id, tenant);
    // Correctly signed, but the issuer holds one tenant and tid another, so the two do not fit
    // together.
    const std::string otherTenant = provider_->Mint(
        {{"key", "rsa"},
         {"claims", {{"iss", issuer}, {"tid", "00000000-0000-0000-0000-000000000001"}}}});
    connector->id_token.assign(otherTenant.begin(), otherTenant.end());
    EXPECT_FALSE(connector->ValidateIdToken());
    // The tenant stored from the good token is cleared, so a refusal leaves no earlier identity
    // behind.
    EXPECT_EQ(connector->tenant_id, "");
}

TEST_F(OidcConnector, ProviderRecordsMakeTheirKindOfConnector) {
    TOidcProvider provider;
    provider.FDiscoveryEndpoint = provider_->DiscoveryEndpoint();
    // Lower case on purpose: the kind is found without regard to letter case, and DisplayName
    // gives the proper spelling.
    provider.FProviderName = "entra id";
    provider.FUserIdClaim.clear();
    const OidcConnectorPlace place{.cacheFolder = cache_.Path(), .http = provider_->Http()};
    auto connector = InitializeOidcConnector(provider, place);
    EXPECT_EQ(connector->DisplayName(), "Entra ID");
    // An empty claim keeps the kind's own; a set one wins.
    EXPECT_EQ(connector->UserIdClaim, "oid");
    EXPECT_EQ(connector->UserNameClaim, "sub");
    // The file is there already, so initializing also loads the configuration. Its name comes from
    // the record's id in lower case.
    EXPECT_TRUE(std::filesystem::exists(cache_ / (LowerCaseAscii(provider.FId) + "_config.json")));

    provider.FProviderName = "Unknown";
    // An unknown kind is an error; there is no fallback to plain OIDC.
    EXPECT_THROW(InitializeOidcConnector(provider, place), std::exception);
    provider.FProviderName = "OIDC";
    // An id with path steps in it. Joined to the folder unchanged, it would put the file two
    // levels up, at the place checked at the end.
    provider.FId = "../../x";
    // A missing document makes the load fail, so the message can be checked in the same go.
    provider.FDiscoveryEndpoint = provider_->Issuer() + "/missing/.well-known/openid-configuration";
    try {
        InitializeOidcConnector(provider, place);
        ADD_FAILURE() << "a missing discovery document was accepted";
    } catch (const std::exception& e) {
        // Searching backwards from position 0 can match only at the start, so this is a test for
        // the prefix. The reason that follows it is left open.
        EXPECT_EQ(std::string(e.what()).rfind("Could not load Identity Provider configuration.", 0),
                  0u);
    }
    // The id never leaves the cache folder.
    EXPECT_FALSE(
        std::filesystem::exists(cache_.Path().parent_path().parent_path() / "x_config.json"));
}

TEST(OidcClaims, DotPathsAndTexts) {
    const nlohmann::json claims = {{"name", {{"given", "Ada"}}},
                                   {"https://x.example/id", "u1"},
                                   {"n", 42},
                                   {"b", true},
                                   {"list", {1}}};
    // The dot steps into the nested object: "name", then "given".
    EXPECT_EQ(ClaimText(claims, "name.given"), "Ada");
    // This claim's own name has a dot in it, so a name that exists as a whole must be found
    // without being split.
    EXPECT_EQ(ClaimText(claims, "https://x.example/id"), "u1");
    // Numbers and booleans come back as text: 42 as "42", true as "true".
    EXPECT_EQ(ClaimText(claims, "n"), "42");
    EXPECT_EQ(ClaimText(claims, "b"), "true");
    // A list has no single text and gives an empty one, the same as a missing claim.
    EXPECT_EQ(ClaimText(claims, "list"), "");
    EXPECT_EQ(ClaimText(claims, "name.family"), "");
    // Stepping into a number finds nothing and gives an empty text instead of throwing.
    EXPECT_EQ(ClaimText(claims, "n.x"), "");
}

}  // namespace cv::oidc_connector_test
