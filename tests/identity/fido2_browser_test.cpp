// The server's ceremonies against a real browser authenticator: Chromium's
// virtual security key answers the options on an HTTPS page of the relying
// party, and the server checks what the browser wrote.

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/identity/cbor.h"
#include "common/identity/fido2_server.h"
#include "support/required_tool.h"
#include "support/webauthn_browser.h"

namespace cv::fido2_browser_test {

constexpr std::string_view kRpId = "passkeys.test";

std::span<const std::uint8_t> Bytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

struct Account {
    explicit Account(std::string id) : userId(std::move(id)) {}

    std::unique_ptr<TFido2ServerAuthenticator> Server() const {
        auto server = std::make_unique<TFido2ServerAuthenticator>();
        server->SetRelyingPartyId(std::string(kRpId));
        server->SetRelyingPartyName("crvs://" + std::string(kRpId));
        server->SetResidentKey(FIDO_OPT_TRUE);
        server->SetSignCount(signCount);
        server->InitUser("", userId, userId, credId, credPk);
        return server;
    }

    std::string userId;
    std::string credId;
    std::string credPk;
    std::uint32_t signCount = 0;
};

TEST(Fido2Browser, ChromiumsVirtualKeyRegistersAndSignsIn) {
    if (!test::WebAuthnBrowser::Available()) {
        CV_TOOL_MISSING("chromium and python3-websocket are needed");
    }
    test::WebAuthnBrowser browser{std::string(kRpId)};
    Account alice("alice");
    Account bob("bob");

    // Registration, with user verification required as the accounts ask.
    for (Account* account : {&alice, &bob}) {
        auto server = account->Server();
        server->SetUserVerification(FIDO_OPT_TRUE);
        server->InitUser("", account->userId, account->userId, "", "");
        const std::string response = browser.Create(server->StartClientRegistration());
        ASSERT_TRUE(server->FinalizeClientRegistration(Bytes(response)))
            << server->LastError() << "\n"
            << response;
        EXPECT_EQ(server->CredId(), nlohmann::json::parse(response).at("id"));
        account->credId = server->CredId();
        account->credPk = server->CredPk();
        account->signCount = server->SignCount();
    }
    ASSERT_NE(alice.credId, bob.credId);

    // A registration from a page of another origin under the relying party.
    {
        auto server = alice.Server();
        server->InitUser("", "carol", "carol", "", "");
        const std::string response =
            browser.Create(server->StartClientRegistration(), "login.passkeys.test");
        EXPECT_FALSE(server->FinalizeClientRegistration(Bytes(response)));
        EXPECT_EQ(server->LastError(), "The origin does not match the relying party.");
    }

    // Sign-in: accepted once, never again.
    auto server = alice.Server();
    std::string response = browser.Get(server->StartClientAssertion());
    ASSERT_TRUE(server->FinalizeClientAssertion(Bytes(response))) << server->LastError();
    alice.signCount = server->SignCount();
    EXPECT_FALSE(server->FinalizeClientAssertion(Bytes(response)));
    auto again = alice.Server();
    EXPECT_FALSE(again->FinalizeClientAssertion(Bytes(response)));
    EXPECT_EQ(again->LastError(), "The challenge does not match.");

    // The answer to one start is no answer to the next.
    auto first = alice.Server();
    const std::string early = browser.Get(first->StartClientAssertion());
    auto second = alice.Server();
    second->StartClientAssertion();
    EXPECT_FALSE(second->FinalizeClientAssertion(Bytes(early)));
    EXPECT_EQ(second->LastError(), "The challenge does not match.");

    // Bob's key answering Bob's options is no answer for Alice.
    auto forBob = bob.Server();
    auto forAlice = alice.Server();
    // Both carry the same challenge, so only the account tells them apart.
    const std::string bobsOptions = forBob->StartClientAssertion();
    const std::string bobsAnswer = browser.Get(bobsOptions);
    nlohmann::json aliceOptions = nlohmann::json::parse(forAlice->StartClientAssertion());
    const std::string aliceChallenge = aliceOptions["publicKey"]["challenge"];
    nlohmann::json bobsWithAlicesChallenge = nlohmann::json::parse(bobsOptions);
    bobsWithAlicesChallenge["publicKey"]["challenge"] = aliceChallenge;
    const std::string bobsAnswerToAlice = browser.Get(bobsWithAlicesChallenge.dump());
    EXPECT_FALSE(forAlice->FinalizeClientAssertion(Bytes(bobsAnswerToAlice)));
    EXPECT_EQ(forAlice->LastError(), "Unregistered credential.");
    EXPECT_TRUE(forBob->FinalizeClientAssertion(Bytes(bobsAnswer))) << forBob->LastError();

    // A sign-in on a page of another origin under the relying party.
    auto elsewhere = alice.Server();
    response = browser.Get(elsewhere->StartClientAssertion(), "login.passkeys.test");
    EXPECT_FALSE(elsewhere->FinalizeClientAssertion(Bytes(response)));
    EXPECT_EQ(elsewhere->LastError(), "The origin does not match the relying party.");

    // The virtual key keeps a counter: each accepted sign-in moves it on.
    auto later = alice.Server();
    response = browser.Get(later->StartClientAssertion());
    ASSERT_TRUE(later->FinalizeClientAssertion(Bytes(response))) << later->LastError();
    EXPECT_GT(later->SignCount(), alice.signCount);
}

}  // namespace cv::fido2_browser_test
