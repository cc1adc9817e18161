#include "common/oidc/jose.h"

#include <gtest/gtest.h>

#include "common/oidc/sign_in_window.h"

namespace cv::jose_test {

using jose::EJoseError;

TEST(Jose, Base64UrlIsStrict) {
    EXPECT_EQ(jose::Base64UrlEncode(std::string_view("\xfb\xff", 2)), "-_8");
    EXPECT_EQ(jose::Base64UrlDecode("-_8"), std::string("\xfb\xff", 2));
    EXPECT_EQ(jose::Base64UrlDecode(""), "");
    // Padding, the standard alphabet, a dangling character and stray bits
    // would give one token several spellings.
    for (const char* bad : {"-_8=", "+/8", "QUJDR", "-_9"}) {
        EXPECT_THROW(jose::Base64UrlDecode(bad), EJoseError) << bad;
    }
}

TEST(Jose, CompactJwsNeedsThreePartsAndJsonObjects) {
    const std::string header = jose::Base64UrlEncode(std::string_view(R"({"alg":"RS256"})"));
    const std::string claims = jose::Base64UrlEncode(std::string_view(R"({"sub":"x"})"));
    const jose::CompactJws jws = jose::ParseCompactJws(header + "." + claims + ".AAAA");
    EXPECT_EQ(jws.Algorithm(), "RS256");
    EXPECT_EQ(jws.KeyId(), "");
    EXPECT_EQ(jws.signingInput, header + "." + claims);
    EXPECT_EQ(jws.signature.size(), 3u);
    const std::string array = jose::Base64UrlEncode(std::string_view("[1]"));
    // Claims nested past the bounds of outside JSON, within the size limit.
    const std::string deep = jose::Base64UrlEncode(
        std::string_view(R"({"a":)" + std::string(20000, '[') + std::string(20000, ']') + "}"));
    for (const std::string& bad :
         {header + "." + claims, header + "." + claims + ".AAAA.AAAA", array + "." + claims + ".",
          header + "." + array + ".", std::string("..."),
          header + "." + claims + "." + std::string(jose::kMaxTokenSize, 'A'),
          header + "." + deep + ".AAAA"}) {
        EXPECT_THROW(jose::ParseCompactJws(bad), EJoseError) << bad.substr(0, 80);
    }
}

// A key pins its algorithms: a public key never verifies "none" or an HMAC,
// and an EC key only the algorithm of its curve.
TEST(Jose, KeysAllowOnlyTheirOwnAlgorithms) {
    // A P-256 point (the generator) and a 2048-bit modulus.
    const nlohmann::json ec = {{"kty", "EC"},
                               {"crv", "P-256"},
                               {"x", "axfR8uEsQkf4vOblY6RA8ncDfYEt6zOg9KE5RdiYwpY"},
                               {"y", "T-NC4v4af5uO5-tKfA-eFivOM1drMV7Oy7ZAaDe_UfU"}};
    const jose::PublicKey ecKey = jose::PublicKey::FromJwk(ec);
    EXPECT_TRUE(ecKey.Allows("ES256"));
    for (const char* alg : {"ES384", "ES256K", "RS256", "HS256", "none", ""}) {
        EXPECT_FALSE(ecKey.Allows(alg)) << alg;
    }
    EXPECT_THROW(static_cast<void>(ecKey.Verify("HS256", "a.b", "sig")), EJoseError);
    EXPECT_FALSE(ecKey.Verify("ES256", "a.b", std::string(64, '\1')));
    EXPECT_FALSE(ecKey.Verify("ES256", "a.b", std::string(63, '\1')));

    nlohmann::json offCurve = ec;
    offCurve["y"] = "T-NC4v4af5uO5-tKfA-eFivOM1drMV7Oy7ZAaDe_UfQ";
    nlohmann::json shortRsa = {{"kty", "RSA"}, {"n", std::string(171, 'A') + "Q"}, {"e", "AQAB"}};
    nlohmann::json encryption = ec;
    encryption["use"] = "enc";
    nlohmann::json symmetric = {{"kty", "oct"}, {"k", "c2VjcmV0"}};
    for (const nlohmann::json& bad : {offCurve, shortRsa, encryption, symmetric}) {
        EXPECT_THROW(jose::PublicKey::FromJwk(bad), EJoseError) << bad.dump();
    }
    // A JWK that names its algorithm allows that one only.
    nlohmann::json named = ec;
    named["alg"] = "ES384";
    EXPECT_FALSE(jose::PublicKey::FromJwk(named).Allows("ES256"));
    // The key survives the trip through PEM with the same algorithms.
    EXPECT_TRUE(jose::PublicKey::FromPem(ecKey.ToPem()).Allows("ES256"));
}

// The redirect is read only at our own address and with our own state.
TEST(Redirect, ParsesOnlyAnswersForThisSignIn) {
    using Outcome = RedirectAnswer::Outcome;
    const std::string base = "http://127.0.0.1:4711/";
    struct Case {
        std::string url;
        Outcome outcome;
        std::string value;
    };
    const std::vector<Case> cases = {
        {base + "?code=xyz&state=S1", Outcome::Code, "xyz"},
        {base + "#id_token=abc&state=S1", Outcome::IdToken, "abc"},
        {base + "?a=1#code=9&state=S1", Outcome::Code, "9"},
        {base + "#a=1?code=9&state=S1", Outcome::Code, "9"},
        // A hybrid answer is exchanged, so that it brings a refresh token.
        {base + "#id_token=abc&code=c1&state=S1", Outcome::Code, "c1"},
        {base + "?error=access_denied&error_description=User%20cancelled&state=S1", Outcome::Error,
         "User cancelled"},
        {base + "?error=access_denied&state=S1", Outcome::Error, "access_denied"},
        {base + "?code=xyz&STATE=S1", Outcome::Code, "xyz"},
        // Another state, none, another address or a provider's own page.
        {base + "?code=xyz&state=S2", Outcome::None, ""},
        {base + "?code=xyz", Outcome::None, ""},
        {"http://127.0.0.1:4712/?code=xyz&state=S1", Outcome::None, ""},
        {"https://idp.example/login?code=xyz&state=S1", Outcome::None, ""},
        {base + "?state=S1", Outcome::None, ""},
        // An administrator's consent names its tenant; a refusal is none.
        {base + "?admin_consent=True&tenant=t%2D1&state=S1", Outcome::Consent, "t-1"},
        {base + "?admin_consent=False&tenant=t1&state=S1", Outcome::None, ""},
        {base + "?admin_consent=True&state=S1", Outcome::None, ""},
    };
    for (const Case& c : cases) {
        const RedirectAnswer answer = ParseRedirect(c.url, base, "S1");
        EXPECT_EQ(answer.outcome, c.outcome) << c.url;
        const std::string value = c.outcome == Outcome::Error ? answer.error
                                  : c.outcome == Outcome::IdToken
                                      ? std::string(answer.idToken.begin(), answer.idToken.end())
                                  : c.outcome == Outcome::Consent ? answer.tenant
                                                                  : answer.code;
        EXPECT_EQ(value, c.value) << c.url;
    }
    EXPECT_EQ(ParseRedirect(base + "?code=x&state=", base, "").outcome, Outcome::None);
    EXPECT_EQ(
        ParseRedirect(base + "?code=x&state=S1&iss=https%3A%2F%2Fidp.example", base, "S1").issuer,
        "https://idp.example");
    EXPECT_EQ(ParseRedirect(base + "?code=x&state=S1", base, "S1").issuer, "");
}

}  // namespace cv::jose_test
