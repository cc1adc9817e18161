// What the console says about itself and its second factor at sign-in, as
// the server reads it, and the server's answer to a wrong code.

#include "common/wire/client_description.h"

#include <gtest/gtest.h>

#include <string>

namespace cv::client_description_test {
namespace {

TEST(ClientDescription, WhatIsWrittenReadsBackAndShowsJoined) {
    const ClientDescription console{.version = "18.0.0", .platform = "console", .description = {}};
    // A description that is not set is left out altogether rather than written as null or as an
    // empty text, which is why it reads back without a value.
    EXPECT_EQ(EncodeClientDescription(console), R"({"version":"18.0.0","platform":"console"})");
    const ClientDescription back = DecodeClientDescription(EncodeClientDescription(console));
    EXPECT_EQ(back.version, console.version);
    EXPECT_EQ(back.platform, console.platform);
    EXPECT_FALSE(back.description.has_value());
    EXPECT_EQ(ClientDescriptionText(back), "18.0.0/console");
}

TEST(ClientDescription, OtherClientsMembersAndNonObjects) {
    // The version comes first whatever the order in the JSON. A missing member takes its slash
    // with it, giving "d", while an empty one keeps it, giving "/p". Numbers and null appear as
    // their JSON text, and input that is no object yields an empty text instead of an exception.
    const struct {
        const char* json;
        const char* text;
    } cases[] = {
        {R"({"platform":"p","version":"v","x":1})", "v/p"},
        {R"({"description":"d"})", "d"},
        {R"({"version":"","platform":"p"})", "/p"},
        {R"({"version":18,"platform":null})", "18/null"},
        {"{}", ""},
        {"[]", ""},
        {"not json", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ClientDescriptionText(DecodeClientDescription(c.json)), c.text) << c.json;
    }
}

TEST(SignInDetails, WhatTheConsoleWritesTheServerReadsBack) {
    const SignInDetails sent{
        .token = "0123456789abcdef0123456789abcdef",
        .code = "123456",
        .trust = true,
        .client = {.version = "18.0.0", .platform = "Linux", .description = "HOST"}};
    const SecureString json = EncodeSignInDetails(sent);
    // The comparison is with the exact text, so it also fixes the member order and the form of the
    // trust flag, which travels as the string "-1" and not as a JSON boolean.
    EXPECT_EQ(json, R"({"token":"0123456789abcdef0123456789abcdef","code":"123456","trust":"-1",)"
                    R"("description":"HOST","platform":"Linux","version":"18.0.0"})");
    const std::optional<SignInDetails> read = DecodeSignInDetails(json);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->token, sent.token);
    EXPECT_EQ(read->code, sent.code);
    EXPECT_TRUE(read->trust);
    EXPECT_EQ(read->client.description, "HOST");
    // The session's description comes from the same text.
    EXPECT_EQ(ClientDescriptionText(DecodeClientDescription(json)), "18.0.0/Linux/HOST");

    const SignInDetails untrusted{.token = {}, .code = {}, .trust = false, .client = {}};
    // Token and code are written even when empty, while unset members of the client description
    // are omitted.
    EXPECT_EQ(EncodeSignInDetails(untrusted), R"({"token":"","code":"","trust":"0"})");
    EXPECT_FALSE(DecodeSignInDetails(EncodeSignInDetails(untrusted))->trust);
}

TEST(SignInDetails, OtherClientsKindsAndNonObjects) {
    // Whole numbers are taken as a code by their digits, but 1.5 and an array leave it empty.
    // Trust accepts true, 1, "true" and a padded " -1 "; an unknown word such as "yes" counts as
    // no trust. None of these wrong kinds makes the reader refuse the object.
    const struct {
        const char* json;
        const char* code;
        bool trust;
    } cases[] = {
        {R"({"code":123456,"trust":true})", "123456", true},
        {R"({"code":"1","trust":1})", "1", true},
        {R"({"code":"1","trust":"true"})", "1", true},
        {R"({"code":"1","trust":" -1 "})", "1", true},
        {R"({"code":"1","trust":"0"})", "1", false},
        {R"({"code":"1","trust":"yes"})", "1", false},
        {R"({"code":1.5,"trust":null})", "", false},
        {R"({"code":["1"],"trust":[true]})", "", false},
        {"{}", "", false},
    };
    for (const auto& c : cases) {
        const std::optional<SignInDetails> read = DecodeSignInDetails(c.json);
        // Must be an ASSERT, since the next lines dereference the result.
        ASSERT_TRUE(read.has_value()) << c.json;
        EXPECT_EQ(read->code, c.code) << c.json;
        EXPECT_EQ(read->trust, c.trust) << c.json;
    }
    // Here there is no complete object to read, so the result has no value at all, in contrast to
    // "{}" above, which gives empty details.
    for (const char* json : {"", "[]", "\"code\"", "{\"code\":", "not json"}) {
        EXPECT_FALSE(DecodeSignInDetails(json).has_value()) << json;
    }
    // An object nested beyond the bounds is refused, not read.
    std::string deep;
    for (int i = 0; i < 100; ++i) {
        deep += R"({"code":)";
    }
    // One hundred openings are matched by one hundred closing braces, so the text is well-formed
    // JSON and its depth is what gets it refused.
    deep += "1" + std::string(100, '}');
    EXPECT_FALSE(DecodeSignInDetails(deep).has_value());
}

TEST(TrustOffer, WhatTheServerWritesTheConsoleReadsBack) {
    EXPECT_EQ(EncodeTrustOffer(true), "-1");
    EXPECT_EQ(EncodeTrustOffer(false), "0");
    for (const bool offered : {true, false}) {
        EXPECT_EQ(DecodeTrustOffer(EncodeTrustOffer(offered)), offered);
    }
    // Servers of other makes: words in any case, other numbers, and nothing
    // readable, which still lets the user ask.
    EXPECT_FALSE(DecodeTrustOffer("FALSE"));
    // Only a recognisable no withdraws the offer: empty or unreadable text counts as yes, the
    // reverse of the trust flag at sign-in, where "yes" is read as false.
    EXPECT_TRUE(DecodeTrustOffer("true"));
    EXPECT_TRUE(DecodeTrustOffer("1"));
    EXPECT_TRUE(DecodeTrustOffer(""));
    EXPECT_TRUE(DecodeTrustOffer("junk"));
}

}  // namespace
}  // namespace cv::client_description_test
