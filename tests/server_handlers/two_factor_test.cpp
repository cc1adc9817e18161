/*
 * Tests the second step of a sign-in: authenticator codes, codes sent by e-mail, passkeys and
 * tokens of trusted devices. Most tests prepare the account and settings of the fixture and call
 * SignIn, which runs TTwoFactorCheck::CheckLogin on the client's JSON and then collects the mails
 * sent and counts the sign-ins that changed stored settings. Time stands still until Advance moves
 * it, so expiry and replay are tested without waiting. Results are held against independent tools
 * where possible: oathtool computes the codes, and the QR image is read with libpng and compared
 * with the matrix from libqrencode. Passkeys are answered by a fake authenticator.
 */
#include "server/handlers/two_factor.h"

#include <gtest/gtest.h>
#include <png.h>
#include <qrencode.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "common/model/fido2_authenticator.h"
#include "common/model/server_settings_storage.h"
#include "common/model/users.h"
#include "common/wire/packet.h"
#include "common/wire/result_codes.h"
#include "platform/syserror.h"
#include "server/core/text_store.h"
#include "server/store/server_data.h"
#include "support/handler_test_env.h"
#include "support/required_tool.h"

namespace cv::two_factor_test {
namespace {

constexpr std::int64_t kUnixNow = 1'797'249'600;  // 2026-12-14 12:00:00 UTC, a step boundary
// Unix day 20801.5 plus the 25569 days between 1899-12-30 and 1970-01-01 gives 46370.5. The two
// constants have to be changed together.
constexpr TDateTime kNow = 46370.5;               // the same moment as a day number
constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef";
constexpr std::string_view kMailStopped =
    "Failed to send email. Please contact your Corvane Server administrator.";

std::string Text(const SecureBytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

std::string Plain(const SecureString& text) {
    return std::string(text.begin(), text.end());
}

// A passkey authenticator that accepts the responses "good-reg" and
// "good-assert" and numbers its challenges.
class TFakeFido2 final : public Fido2Ceremonies {
  public:
    // Static, so that the numbering goes on when the factory makes another authenticator. A test
    // that expects a certain number has to reset it first.
    static inline int challenges = 0;

    void SetRelyingParty(std::string_view, std::string_view) override {}
    void SetUserVerification(TFido2Option) override {}
    void SetResidentKey(TFido2Option) override {}
    // Takes the next challenge number, which the two Start methods then print under different
    // keys, so a test can tell a registration from an assertion.
    void InitUser(std::string_view, std::string_view, std::string_view, std::string_view,
                  std::string_view) override {
        challenge_ = ++challenges;
    }
    std::string StartClientRegistration() override {
        return R"({"publicKey":{"challenge":)" + std::to_string(challenge_) + "}}";
    }
    std::string StartClientAssertion() override {
        return R"({"publicKey":{"allow":)" + std::to_string(challenge_) + "}}";
    }
    // Looks at the content of the response and not at the challenge, so the fake would take the
    // same response again and again. The refusals of used, foreign or expired ceremonies in the
    // Passkeys test therefore have to come from the code under test.
    bool FinalizeClientRegistration(std::span<const std::uint8_t> response) override {
        return Accept(response, "good-reg");
    }
    bool FinalizeClientAssertion(std::span<const std::uint8_t> response) override {
        return Accept(response, "good-assert");
    }
    std::string CredId() const override { return "cred-id"; }
    std::string CredPk() const override { return "cred-pk"; }
    // This text reappears as the message of the exception that a forged assertion raises.
    std::string LastError() const override { return "passkey refused"; }

  private:
    bool Accept(std::span<const std::uint8_t> response, std::string_view good) const {
        return std::string_view(reinterpret_cast<const char*>(response.data()), response.size()) ==
               good;
    }
    int challenge_ = 0;
};

struct Mail {
    std::string to, subject, body;
};

class TwoFactorCheck : public ::testing::Test {
  public:  // the table rows set the fixture up
    // Also called by table tests to start each row afresh.
    void SetUp() override {
        // Dropped before the environment it was built on is replaced two statements later; Check
        // builds a new one on demand.
        check.reset();
        env = std::make_unique<test::HandlerTestEnv>();
        env->StartMail();
        env->EnableDebugLog();
        mails.clear();
        mailAvailable = true;
        modified = 0;
        lastWritten.clear();
        // Ten seconds into a 30-second step, so that advancing by a second or two stays inside it.
        // The day-number clock starts on the boundary itself, so the two clocks stay ten seconds
        // apart.
        unixNow = kUnixNow + 10;
        now = kNow;
        env->clock.Set(now);
        settings = TTwoFactorSettings{};
        account = std::make_shared<TCRVUserObject>();
        account->SetName("jdoe");
        account->SetEmail("jdoe@example.org");
        // Reads the member at the time of the call, so the account follows Advance without being
        // given a new clock.
        account->SetClock([this] { return unixNow; });
        settings.Enabled = true;
    }
    // The factory is set outside the fixture and would stay in force for later tests, while
    // ModeChoice depends on passkeys being unavailable.
    void TearDown() override { SetFido2AuthenticatorFactory({}); }

    // Built at first use and then kept for the rest of the test, so successive sign-ins go through
    // the same object.
    TTwoFactorCheck& Check() {
        if (!check) {
            check = std::make_unique<TTwoFactorCheck>(env->env);
        }
        return *check;
    }
    // A check whose mail sender never started, as when the server could not
    // read its settings.
    TTwoFactorCheck& StoppedSenderCheck() {
        if (!stoppedCheck) {
            idleEnv = std::make_unique<test::HandlerTestEnv>();
            stoppedCheck = std::make_unique<TTwoFactorCheck>(idleEnv->env);
        }
        return *stoppedCheck;
    }
    // Runs one sign-in and brings mails and modified up to date whether CheckLogin returns or
    // throws, so a test can look at both after a refusal by exception. The peer defaults to an
    // address that is not this machine.
    TTwoFactorOutcome SignIn(const std::string& json, bool serverManager = false,
                             std::string_view peer = "10.0.0.7") {
        TTwoFactorCheck& used = mailAvailable ? Check() : StoppedSenderCheck();
        const auto noteChanges = [this] {
            // Rebuilt from the environment's full list and not appended to, so mails.size() is the
            // total since SetUp.
            mails.clear();
            for (const TMailMessage& mail : env->Mails()) {
                std::string to;
                for (const std::string& recipient : mail.recipients) {
                    to += (to.empty() ? "" : ",") + recipient;
                }
                mails.push_back(
                    {to, mail.subject, std::string(mail.body.begin(), mail.body.end())});
            }
            // Each sign-in that wrote the settings or their journal, or left
            // them marked for the next save, counts once.
            const auto written = [this] {
                std::string bytes;
                // Both files are read as one string, so a change in either shows. A file that does
                // not exist yet adds nothing.
                for (const char* name : {"crv_srv.cfg", "crv_srv.cfg.journal"}) {
                    std::ifstream in(env->data.DataFolder() / name, std::ios::binary);
                    bytes += std::string(std::istreambuf_iterator<char>(in), {});
                }
                return bytes;
            };
            // A mark and changed bytes together count as one. Saving comes before the files are
            // read again below; otherwise the bytes this save writes would look like a change made
            // by the next sign-in.
            if (env->data.Modified() || written() != lastWritten) {
                ++modified;
                env->data.SaveInfo();
            }
            lastWritten = written();
        };
        try {
            const TTwoFactorOutcome outcome =
                used.CheckLogin(*account, settings, {json, peer, serverManager});
            noteChanges();
            return outcome;
        } catch (...) {
            // The exception is passed on because the tests compare its type and message.
            noteChanges();
            throw;
        }
    }
    // Moves both clocks by the same span, the day number by seconds / 86400. Changing one alone
    // would make the checks that use the account's clock disagree with those that use the
    // server's.
    void Advance(std::int64_t seconds) {
        unixNow += seconds;
        now += static_cast<double>(seconds) / 86400.0;
        env->clock.Set(now);
    }
    // Takes the six characters after the first ": " of the newest mail. The time later in the body
    // has colons but no space after them. There must be at least one mail, so callers check the
    // count or sign in without a code first.
    std::string LastMailedCode() const {
        const std::string& body = mails.back().body;
        const auto at = body.find(": ") + 2;
        return body.substr(at, 6);
    }
    // The debug lines of the check.
    std::vector<std::string> Debug() const {
        // Lines that do not start with "TdmServer." are left out, so a test can expect an empty
        // list even if other parts log.
        std::vector<std::string> lines;
        for (const std::string& line : env->DebugLines()) {
            if (line.rfind("TdmServer.", 0) == 0) {
                lines.push_back(line);
            }
        }
        return lines;
    }

    // Declared before the two checks: members are destroyed in reverse order, so the checks go
    // before the environments they were built on.
    std::unique_ptr<test::HandlerTestEnv> env;
    std::unique_ptr<test::HandlerTestEnv> idleEnv;
    TTwoFactorSettings settings;
    std::shared_ptr<TCRVUserObject> account;
    std::unique_ptr<TTwoFactorCheck> check;
    std::unique_ptr<TTwoFactorCheck> stoppedCheck;
    std::vector<Mail> mails;
    bool mailAvailable = true;
    int modified = 0;
    std::string lastWritten;
    std::int64_t unixNow = kUnixNow + 10;
    TDateTime now = kNow;
};

// Gives the code oathtool computes for a Base32 secret at a Unix time, or an empty string if the
// tool cannot be run or prints nothing.
std::string Oathtool(std::string_view secret, std::int64_t unixTime) {
    // The secret is Base32 of our own making: no shell quoting needed.
    const std::string command = "oathtool --totp -b -N @" + std::to_string(unixTime) + " " +
                                std::string(secret) + " 2>/dev/null";
    // pclose as the deleter closes the pipe on the early returns too.
    std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) {
        return {};
    }
    char line[64] = {};
    if (std::fgets(line, sizeof line, pipe.get()) == nullptr) {
        return {};
    }
    std::string code(line);
    // fgets keeps the line end, which would otherwise become part of the JSON sent as the code.
    while (!code.empty() && (code.back() == '\n' || code.back() == '\r')) {
        code.pop_back();
    }
    return code;
}

// Each row starts from a fresh fixture, makes one sign-in that does not pass and compares what the
// client gets, first in the outcome and then in the packet it is written to.
TEST_F(TwoFactorCheck, WhatTheClientSees) {
    SetFido2AuthenticatorFactory([] { return std::make_unique<TFakeFido2>(); });
    struct Row {
        const char* situation;
        std::function<void(TwoFactorCheck&)> setUp;
        // An empty string stands for a code that has expired and is built in the loop; it is not
        // sent as it is.
        std::string json;
        std::uint32_t result;
        std::string text;
        std::string data;  // "PNG" for an image
        bool data2IsSecret;
        bool failed;
    };
    const std::string wrongCode = R"({"code":"000000"})";
    const auto totp = [](TwoFactorCheck& t) { t.account->SetTwoFactorMode(tfmTotp); };
    const auto activeTotp = [](TwoFactorCheck& t) {
        t.account->SetTwoFactorMode(tfmTotp);
        t.account->SetTwoFactorSecret("JBFHX9CSUMMI2IFV");
        t.account->SetTwoFactorSecretActivated(true);
    };
    const auto email = [](TwoFactorCheck& t) { t.account->SetTwoFactorMode(tfmEmail); };
    const auto fido = [](TwoFactorCheck& t) { t.account->SetTwoFactorMode(tfmFido2); };
    const auto fidoActive = [](TwoFactorCheck& t) {
        t.account->SetTwoFactorMode(tfmFido2);
        t.account->SetTwoFactorFido2Activated(true);
    };
    // With trusted devices turned off the reply data is "0" where it is otherwise "-1", which the
    // two rows with a wrong TOTP code show side by side.
    const auto noTrust = [](TwoFactorCheck& t) { t.settings.TokenExpiry = 0; };
    const std::string sent =
        "Please enter the verification code that was sent to your email "
        "address: jdo*@*******.org";
    const Row rows[] = {
        {"TOTP not yet set up", totp, "{}", rcTwoFactorNotActivated, "Activate 2FA", "PNG", true,
         false},
        {"TOTP code missing", activeTotp, R"({"code":""})", rcTwoFactorBadCode,
         "Please enter the verification code from your Authenticator app.", "-1", false, false},
        {"TOTP code wrong", activeTotp, wrongCode, rcTwoFactorBadCode,
         "Invalid authentication code.", "-1", false, true},
        {"TOTP code wrong, no trusted devices",
         [&](TwoFactorCheck& t) {
             activeTotp(t);
             noTrust(t);
         },
         wrongCode, rcTwoFactorBadCode, "Invalid authentication code.", "0", false, true},
        {"e-mail code sent", email, "{}", rcTwoFactorBadCode, sent, "-1", false, false},
        {"e-mail code wrong", email, wrongCode, rcTwoFactorBadCode, "Invalid authentication code.",
         "-1", false, true},
        {"e-mail code expired", email, "", rcTwoFactorBadCode, "Invalid authentication code.", "-1",
         false, true},
        {"passkey to register", fido, "{}", rcTwoFactorFido2Registration,
         "Start Fido2/WebAuthn credential registration.", R"({"publicKey":{"challenge":1}})", false,
         false},
        {"passkey to present", fidoActive, "{}", rcTwoFactorFido2Assertion,
         "Start Fido2/WebAuthn assertion.", R"({"publicKey":{"allow":1}})", false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.situation);
        SetUp();
        // Reset for each row, so the expected number 1 does not depend on how many passkey rows
        // came before.
        TFakeFido2::challenges = 0;
        row.setUp(*this);
        std::string json = row.json;
        if (json.empty()) {  // the code that expired
            // The code is made directly on the account, with no mail involved, and offered eleven
            // minutes later. It is the right code, yet the answer is the same as for a wrong one
            // and counts as a failed sign-in.
            json = R"({"code":")" + std::string(account->GenerateCode()) + "\"}";
            Advance(11 * 60);
        }
        const TTwoFactorOutcome outcome = SignIn(json);
        EXPECT_FALSE(outcome.Passed);
        EXPECT_EQ(outcome.Result, row.result);
        EXPECT_EQ(outcome.Text, row.text);
        if (row.data == "PNG") {
            // The first four bytes of the PNG signature. The hex escape ends before the P, which
            // is no hex digit.
            EXPECT_EQ(Text(outcome.Data).substr(0, 4), "\x89PNG");
        } else {
            EXPECT_EQ(Text(outcome.Data), row.data);
        }
        // Read from the account after the sign-in, because it is the sign-in that creates the
        // secret in the row without one.
        EXPECT_EQ(Text(outcome.Data2), row.data2IsSecret ? account->TwoFactorSecret() : "");
        EXPECT_EQ(outcome.FailedSignIn, row.failed);

        // The reply starts out holding a password in its second data block. ApplyTo must replace
        // the block even when the outcome has nothing to put there, which is the case in all rows
        // but the first.
        TCSDataPacket reply;
        reply.SetData2Text("password");
        outcome.ApplyTo(reply);
        EXPECT_EQ(reply.dwResult, row.result);
        EXPECT_EQ(reply.GetText(), row.text);
        EXPECT_EQ(reply.lpData, outcome.Data);
        EXPECT_EQ(reply.lpData2, outcome.Data2);  // never the password
    }
}

// Tests which setting decides the method. An account's own mode applies even when the server has
// the second factor turned off.
TEST_F(TwoFactorCheck, ModeChoice) {
    struct Row {
        std::int32_t accountMode;
        bool serverEnabled;
        std::int32_t serverMode;
        std::uint32_t result;  // 0: passes
    };
    // The server's mode is used for tfmServerDefault and also for an account mode that is not
    // known: 42 with tfsEmail asks for a code while the server switch is on and passes while it is
    // off. A server mode that is not known, such as 7, asks for nothing.
    const Row rows[] = {
        {tfmNone, true, tfsTotp, 0},
        {tfmServerDefault, false, tfsTotp, 0},
        {tfmServerDefault, true, tfsTotp, rcTwoFactorNotActivated},
        {tfmServerDefault, true, tfsEmail, rcTwoFactorBadCode},
        {tfmServerDefault, true, tfsFido2, 9},  // passkeys unavailable: the options fail
        {tfmServerDefault, true, 7, 0},
        {42, true, tfsEmail, rcTwoFactorBadCode},
        {42, false, tfsEmail, 0},
        {tfmTotp, false, tfsEmail, rcTwoFactorNotActivated},
        {tfmEmail, false, tfsTotp, rcTwoFactorBadCode},
        {tfmFido2, false, tfsTotp, 9},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message()
                     << row.accountMode << " " << row.serverEnabled << " " << row.serverMode);
        // A new account for each row, so a secret or code made in one row cannot influence the
        // next.
        SetUp();
        account->SetTwoFactorMode(row.accountMode);
        settings.Enabled = row.serverEnabled;
        settings.Mode = row.serverMode;
        const TTwoFactorOutcome outcome = SignIn("{}");
        EXPECT_EQ(outcome.Passed, row.result == 0);
        EXPECT_EQ(outcome.Result, row.result);
    }
    // No authenticator factory is set in this test. The rows see that as result 9, and this
    // sign-in checks the text that goes with it.
    account->SetTwoFactorMode(tfmFido2);
    EXPECT_EQ(SignIn("{}").Text, "Passkeys are not available on this server.");
}

TEST_F(TwoFactorCheck, SignInJson) {
    // With no second factor required, the JSON itself is the one thing left that can make these
    // sign-ins fail.
    account->SetTwoFactorMode(tfmNone);
    EXPECT_TRUE(SignIn(R"({"version":"18"})").Passed);
    const std::string bad24 = SysErrorMessage(24);
    const std::string bad12 = SysErrorMessage(12);
    struct Row {
        std::string json;
        std::string error;
    };
    // An array and a plain string are valid JSON but not an object, and get the same error as
    // empty or cut-off text. The 65536 blanks are no JSON either, so their different error shows
    // that the size is checked before the text is read.
    const Row rows[] = {
        {"", bad12},
        {"[]", bad12},
        {"\"text\"", bad12},
        {"{\"code\":", bad12},
        {std::string(0x10000, ' '), bad24},
    };
    for (const Row& row : rows) {
        // Shortened, or the trace of the last row would print 65536 blanks.
        SCOPED_TRACE(row.json.substr(0, 10));
        try {
            SignIn(row.json);
            ADD_FAILURE() << "accepted";
        } catch (const EOSError& e) {
            EXPECT_EQ(e.what(), row.error);
        }
    }
    // Only a console sign-in from this machine goes without JSON.
    EXPECT_TRUE(SignIn("", true, "127.0.0.1").Passed);
    EXPECT_TRUE(SignIn("", true, "0:0:0:0:0:0:0:1").Passed);
    EXPECT_THROW(SignIn("", true, "10.0.0.7"), EOSError);
    EXPECT_THROW(SignIn("", false, "127.0.0.1"), EOSError);
    // "{}" and 65533 blanks make 65535 characters. The blanks after the object do no harm.
    EXPECT_TRUE(SignIn("{}" + std::string(0xFFFF - 2, ' ')).Passed);  // the limit itself
}

// The account uses e-mail codes, so a token that is not accepted shows as a sign-in that does not
// pass but asks for a code.
TEST_F(TwoFactorCheck, TrustedDeviceTokens) {
    account->SetTwoFactorMode(tfmEmail);
    const std::string token(kToken);
    const auto withToken = [&](std::string_view value, std::string_view extra = "") {
        return R"({"token":")" + std::string(value) + "\"" + std::string(extra) + "}";
    };
    const auto accepted = [&](std::string_view value) { return SignIn(withToken(value)).Passed; };

    TCRVTwoFactorDeviceToken& stored = account->TwoFactorTokens().Add();
    stored.SetValue(token);
    // 20 days of 24 hours. The limit is inclusive, and both day numbers, 46370.5 and 46350.5, are
    // exact in a double, so the comparison is not blurred by rounding.
    stored.SetCreated(now - 20.0);  // exactly 480 hours old
    EXPECT_TRUE(accepted(token));
    EXPECT_TRUE(accepted("0123456789ABCDEF0123456789ABCDEF"));  // letter case is ignored
    EXPECT_FALSE(accepted(""));
    // One character short of the stored token: a matching beginning is not enough.
    EXPECT_FALSE(accepted("0123456789abcdef0123456789abcde"));
    // A second is 1/86400 of a day, so this steps just over the limit.
    stored.SetCreated(now - 20.0 - 1.0 / 86400);  // one second too old
    EXPECT_FALSE(accepted(token));

    // No expiry: no token is accepted, not even a new one, and none is added.
    settings.TokenExpiry = 0;
    stored.SetCreated(now);
    EXPECT_FALSE(accepted(token));
    // The refused tokens above came without a code, so one was already mailed. After more than a
    // minute the next sign-in mails a new one, which LastMailedCode then reads.
    Advance(61);
    const auto ask = SignIn("{}");
    EXPECT_EQ(Text(ask.Data), "0");
    const std::string fresh = "fedcba9876543210fedcba9876543210";
    // The code is good, so the sign-in passes, but the request for trust is ignored: the count
    // stays at the one token stored by hand.
    EXPECT_TRUE(
        SignIn(withToken(fresh, R"(,"trust":true,"code":")" + LastMailedCode() + "\"")).Passed);
    EXPECT_EQ(account->TwoFactorTokens().Count(), 1u);
    // The account is not part of the environment's data, so the changes this test makes to it
    // directly are not counted here.
    EXPECT_EQ(modified, 0);

    // Short tokens can be guessed: never stored, never accepted.
    settings.TokenExpiry = 480;
    const std::string shortToken = "abc123";
    // Put into the account directly, past the check, with a fresh date. That leaves the length of
    // the value as the reason for refusing it.
    TCRVTwoFactorDeviceToken& weak = account->TwoFactorTokens().Add();
    weak.SetValue(shortToken);
    weak.SetCreated(now);
    EXPECT_FALSE(accepted(shortToken));
}

TEST_F(TwoFactorCheck, TrustIsGrantedOnlyForAGoodCode) {
    account->SetTwoFactorMode(tfmEmail);
    const std::string fresh = "fedcba9876543210fedcba9876543210";
    // The trust value is inserted as raw JSON, so a caller can pass true, 1 or a quoted string.
    const auto trustJson = [&](std::string_view token, std::string_view code,
                               std::string_view trust) {
        return R"({"token":")" + std::string(token) + R"(","code":")" + std::string(code) +
               R"(","trust":)" + std::string(trust) + R"(,"description":"Laptop"})";
    };
    SignIn("{}");  // mails a code
    ASSERT_EQ(mails.size(), 1u);
    // A wrong code with a request for trust: no token may be left behind.
    EXPECT_FALSE(SignIn(trustJson(fresh, "000000", "true")).Passed);
    EXPECT_EQ(account->TwoFactorTokens().Count(), 0u);
    EXPECT_EQ(modified, 0);

    Advance(61);
    SignIn("{}");
    ASSERT_EQ(mails.size(), 2u);
    // A trust value that cannot be read as yes does not spoil the sign-in; it just leaves the
    // device without a token.
    EXPECT_TRUE(SignIn(trustJson(fresh, LastMailedCode(), "\"yes\"")).Passed);  // unreadable
    EXPECT_EQ(account->TwoFactorTokens().Count(), 0u);
    EXPECT_EQ(modified, 0);  // an e-mail success alone changes nothing stored

    // The four spellings that are taken as a yes, as JSON literals and as strings.
    for (const char* trust : {"true", "\"true\"", "\"1\"", "1"}) {
        SCOPED_TRACE(trust);
        // Cleared so that the count of one below belongs to this spelling.
        account->TwoFactorTokens().Clear();
        SignIn("{}");
        // Lets the grant happen a second after the mail, so the comparison of Created further down
        // tells the two moments apart.
        Advance(1);
        ASSERT_TRUE(SignIn(trustJson(fresh, LastMailedCode(), trust)).Passed);
        ASSERT_EQ(account->TwoFactorTokens().Count(), 1u);
        EXPECT_EQ(account->TwoFactorTokens()[0].Value(), fresh);
        EXPECT_EQ(account->TwoFactorTokens()[0].Description(), "Laptop");
        EXPECT_DOUBLE_EQ(account->TwoFactorTokens()[0].Created(), now);
    }
    // The token now stands in for the code.
    EXPECT_TRUE(SignIn(R"({"token":")" + fresh + "\"}").Passed);

    // Once expired, a good code with trust renews the token in place.
    Advance(20 * 86400 + 60);
    EXPECT_FALSE(SignIn(R"({"token":")" + fresh + "\"}").Passed);
    SignIn("{}");
    ASSERT_TRUE(SignIn(trustJson(fresh, LastMailedCode(), "true")).Passed);
    // Still one entry with a new date, so the old token was renewed and no second one was added
    // beside it.
    EXPECT_EQ(account->TwoFactorTokens().Count(), 1u);
    EXPECT_DOUBLE_EQ(account->TwoFactorTokens()[0].Created(), now);
}

TEST_F(TwoFactorCheck, AuthenticatorCodesFromOathtool) {
    // A known secret and time with a known code. A tool that is missing gives an empty string and
    // fails the comparison too, so the test does not go on without a working oathtool.
    if (Oathtool("JBFHX9CSUMMI2IFV", kUnixNow) != "446908") {
        CV_TOOL_MISSING("oathtool is not installed");
    }
    account->SetTwoFactorMode(tfmTotp);
    const TTwoFactorOutcome first = SignIn("{}");
    ASSERT_EQ(first.Result, rcTwoFactorNotActivated);
    const std::string secret = Text(first.Data2);
    // 32 Base32 characters of 5 bits each hold 160 bits.
    EXPECT_EQ(secret.size(), 32u);
    EXPECT_EQ(modified, 1);  // the new secret is stored
    // Until activated, every sign-in offers the same secret.
    const TTwoFactorOutcome again = SignIn(R"({"code":""})");
    EXPECT_EQ(again.Result, rcTwoFactorNotActivated);
    EXPECT_EQ(Text(again.Data2), secret);
    EXPECT_EQ(again.Data, first.Data);
    EXPECT_EQ(modified, 1);

    const auto code = [&](std::int64_t at) {
        return R"({"code":")" + Oathtool(secret, at) + "\"}";
    };
    // The first good code does two things: it lets the user in and marks the secret as activated,
    // which is the second change to be stored.
    EXPECT_TRUE(SignIn(code(unixNow)).Passed);
    EXPECT_TRUE(account->TwoFactorSecretActivated());
    EXPECT_EQ(modified, 2);
    // The same code again, or one of an earlier step, is refused and counted.
    for (const std::int64_t at : {unixNow, unixNow - 30, unixNow - 60}) {
        const TTwoFactorOutcome replay = SignIn(code(at));
        EXPECT_EQ(replay.Result, rcTwoFactorBadCode);
        EXPECT_EQ(replay.Text, "Invalid authentication code.");
        EXPECT_TRUE(replay.FailedSignIn);
    }
    // Moves into the next step, whose code has not been used.
    Advance(30);
    EXPECT_TRUE(SignIn(code(unixNow)).Passed);
    // Once activated, a missing code is asked for, not a new enrolment.
    const TTwoFactorOutcome missing = SignIn("{}");
    EXPECT_EQ(missing.Result, rcTwoFactorBadCode);
    EXPECT_FALSE(missing.FailedSignIn);
    // Outside the window of AuthDelta steps.
    settings.AuthDelta = 1;
    EXPECT_FALSE(SignIn(code(unixNow + 90)).Passed);
    EXPECT_TRUE(SignIn(code(unixNow + 30)).Passed);
}

// The module matrix of a QR image as GenerateQRCodePng draws it: a quiet
// zone of four modules, stretched to 256 x 256 pixels.
std::vector<std::vector<bool>> ReadQRModules(const SecureBytes& png) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) {
        return {};
    }
    // One byte per pixel, which the index y * 256 + x below relies on. It has to be set before
    // PNG_IMAGE_SIZE works out the buffer.
    image.format = PNG_FORMAT_GRAY;
    std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) || image.width != 256 ||
        image.height != 256) {
        return {};
    }
    const auto dark = [&](int x, int y) {
        return pixels[static_cast<std::size_t>(y * 256 + x)] < 128;
    };
    // The top-left finder pattern starts four modules in; its top edge is
    // seven modules long. Find the version whose scale puts both there.
    int x0 = 0;
    // The quiet zone is light, so the first dark pixel on the diagonal is the outer corner of the
    // finder pattern.
    while (x0 < 256 && !dark(x0, x0)) {
        ++x0;
    }
    // Follows the top edge to the right; x1 ends on the first light pixel after it.
    int x1 = x0;
    while (x1 < 256 && dark(x1, x0)) {
        ++x1;
    }
    for (int version = 1; version <= 40; ++version) {
        const int width = 17 + 4 * version;
        const int modules = width + 8;
        // The first pixel of a module, rounded up. For version 1 there are 21 + 8 = 29 modules, so
        // module 4 starts at (1024 + 28) / 29 = 36 and module 11 at (2816 + 28) / 29 = 98. A
        // version is taken only if both match the measured edges.
        const auto edge = [&](int module) { return (module * 256 + modules - 1) / modules; };
        if (edge(4) != x0 || edge(11) != x1) {
            continue;
        }
        std::vector<std::vector<bool>> matrix(static_cast<std::size_t>(width),
                                              std::vector<bool>(static_cast<std::size_t>(width)));
        for (int row = 0; row < width; ++row) {
            for (int column = 0; column < width; ++column) {
                // The pixel in the middle of the module, where stretching cannot have mixed in a
                // neighbour. In version 1, column 0 gives 9 * 256 / 58 = 39, between its edges at
                // 36 and 45.
                const int x = (2 * (column + 4) + 1) * 256 / (2 * modules);
                const int y = (2 * (row + 4) + 1) * 256 / (2 * modules);
                matrix[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)] =
                    dark(x, y);
            }
        }
        return matrix;
    }
    return {};
}

TEST_F(TwoFactorCheck, EnrolmentImageDecodesToTheUri) {
    EXPECT_EQ(Plain(TTwoFactorCheck::EnrolmentUri("jdoe", "JBFHX9CSUMMI2IFV")),
              "otpauth://totp/Corvane:jdoe?secret=JBFHX9CSUMMI2IFV&issuer=Corvane");
    // A name full of characters that have a meaning in a URI, and one letter of two UTF-8 bytes.
    // Left as they are, the ampersand, question mark and hash would cut the label or add
    // parameters; the expected text has them percent-encoded byte by byte.
    account->SetName("J. Doe & Co/\xc3\xa4?x=1#");
    account->SetTwoFactorSecret("JBFHX9CSUMMI2IFV");
    const std::string uri =
        "otpauth://totp/Corvane:J.%20Doe%20%26%20Co%2F%C3%A4%3Fx%3D1%23?secret=JBFHX9CSUMMI2IFV"
        "&issuer=Corvane";
    EXPECT_EQ(Plain(TTwoFactorCheck::EnrolmentUri(account->Name(), account->TwoFactorSecret())),
              uri);

    TCSDataPacket reply;
    Check().WriteQRCode(*account, reply);
    EXPECT_EQ(reply.GetData2Text(), "JBFHX9CSUMMI2IFV");
    const auto modules = ReadQRModules(reply.lpData);
    // Version 0 asks for the smallest one that fits. The comparison module by module works only if
    // the version, error correction level and encoding mode equal those of the image under test.
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> expected(
        QRcode_encodeString(uri.c_str(), 0, QR_ECLEVEL_L, QR_MODE_8, 1), QRcode_free);
    ASSERT_TRUE(expected);
    // Also catches the empty matrix of an unreadable image, before the loops index into it.
    ASSERT_EQ(modules.size(), static_cast<std::size_t>(expected->width));
    for (int row = 0; row < expected->width; ++row) {
        for (int column = 0; column < expected->width; ++column) {
            // In libqrencode the lowest bit of a module's byte gives its colour; the other bits
            // are masked off.
            ASSERT_EQ(modules[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)],
                      (expected->data[row * expected->width + column] & 1) != 0)
                << row << "," << column;
        }
    }
    EXPECT_TRUE(Debug().empty());

    // Too long for any QR code: the reply goes without the image.
    account->SetName(std::string(4000, 'n'));
    TCSDataPacket tooLong;
    Check().WriteQRCode(*account, tooLong);
    EXPECT_EQ(tooLong.dwDataSize(), 0u);
    EXPECT_EQ(tooLong.GetData2Text(), "JBFHX9CSUMMI2IFV");
    ASSERT_EQ(Debug().size(), 1u);
    EXPECT_EQ(Debug()[0].rfind("TdmServer.WriteQRCode: ", 0), 0u);
}

TEST_F(TwoFactorCheck, EmailCodes) {
    account->SetTwoFactorMode(tfmEmail);
    // In minutes: the mail goes out at 12:00:00 by the day-number clock and names 12:15:00 as the
    // end. The account's clock, ten seconds ahead, is not the one shown.
    settings.CodeExpiry = 15;
    SignIn("{}");
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].to, "jdoe@example.org");
    EXPECT_EQ(mails[0].subject, "Authentication code for Corvane Server login");
    const std::string code = LastMailedCode();
    EXPECT_EQ(mails[0].body, "Please use this code for authentication: " + code +
                                 "\r\nThe code expires at 2026-12-14 12:15:00.");

    // Sign-ins without a code do not flood the mailbox: the code just
    // mailed stays valid and no new one goes out for a minute.
    for (int i = 0; i < 5; ++i) {
        const auto outcome = SignIn("{}");
        EXPECT_EQ(outcome.Result, rcTwoFactorBadCode);
        EXPECT_FALSE(outcome.FailedSignIn);
        Advance(10);
    }
    EXPECT_EQ(mails.size(), 1u);
    // The loop used up fifty seconds, so this is 61 seconds after the first mail.
    Advance(11);
    SignIn("{}");
    ASSERT_EQ(mails.size(), 2u);  // a minute later: a new code replaces the old one
    // The replaced code has not reached its fifteen minutes, yet it counts as a failed sign-in.
    EXPECT_TRUE(SignIn(R"({"code":")" + code + "\"}").FailedSignIn);
    EXPECT_TRUE(SignIn(R"({"code":")" + LastMailedCode() + "\"}").Passed);
    // Used up; the next sign-in without a code gets a new one at once.
    SignIn("{}");
    EXPECT_EQ(mails.size(), 3u);

    // Masking: 20 characters with the at sign ninth; seven or fewer shown as they are.
    const std::pair<std::string, std::string> addresses[] = {
        {"abcdefgh@example.org", "abc*****@*******.org"},
        {"a@b.com", "a@b.com"},
    };
    for (const auto& [address, shown] : addresses) {
        account->SetEmail(address);
        Advance(61);
        EXPECT_EQ(
            SignIn("{}").Text,
            "Please enter the verification code that was sent to your email address: " + shown);
    }

    struct Failure {
        const char* situation;
        std::function<void()> setUp;
        std::string message;
    };
    const Failure failures[] = {
        {"sender stopped", [&] { mailAvailable = false; }, std::string(kMailStopped)},
        // An address the queue refuses.
        {"queue refuses", [&] { account->SetEmail("jdoe@"); },
         "Failed to send verification code by Email. Please contact your Administrator of "
         "Corvane Server."},
        {"no address", [&] { account->SetEmail(""); },
         "User Email not defined. Please contact your Administrator of Corvane Server."},
    };
    for (const Failure& failure : failures) {
        SCOPED_TRACE(failure.situation);
        // Each row starts from a working sender and a good address and then spoils one of them, so
        // its message has a single cause.
        mailAvailable = true;
        account->SetEmail("jdoe@example.org");
        failure.setUp();
        // Past the minute in which no new code is mailed; otherwise the sign-in could be answered
        // without trying to send.
        Advance(61);
        const std::size_t before = mails.size();
        try {
            SignIn("{}");
            ADD_FAILURE() << "answered";
        } catch (const Exception& e) {
            EXPECT_EQ(e.what(), failure.message);
        }
        // None of the failures may leave a mail behind.
        EXPECT_EQ(mails.size(), before);
    }
    // A code that could not be queued does not hold back the next one.
    mailAvailable = true;
    account->SetEmail("jdoe@");
    Advance(61);
    EXPECT_THROW(SignIn("{}"), Exception);
    account->SetEmail("jdoe@example.org");
    const std::size_t before = mails.size();
    // No time has passed since the failed attempt, so a waiting time started by that attempt would
    // leave the count unchanged.
    SignIn("{}");
    EXPECT_EQ(mails.size(), before + 1);
}

// A sign-in without a code starts a ceremony and the next one with a code finishes it. A bad
// response raises an exception and does not return an outcome.
TEST_F(TwoFactorCheck, Passkeys) {
    SetFido2AuthenticatorFactory([] { return std::make_unique<TFakeFido2>(); });
    account->SetTwoFactorMode(tfmFido2);
    // Begins with a comma and ends with the closing brace, so it completes a JSON object that was
    // left open after the code.
    const std::string trusting = R"(,"token":"fedcba9876543210fedcba9876543210","trust":true})";

    EXPECT_EQ(SignIn("{}").Result, rcTwoFactorFido2Registration);
    EXPECT_THROW(SignIn(R"({"code":"bad"})"), Exception);
    EXPECT_FALSE(account->TwoFactorFido2Activated());
    // The failed response used up the challenge.
    EXPECT_THROW(SignIn(R"({"code":"good-reg"})"), Exception);
    EXPECT_EQ(SignIn("{}").Result, rcTwoFactorFido2Registration);
    EXPECT_TRUE(SignIn(R"({"code":"good-reg")" + trusting).Passed);
    EXPECT_TRUE(account->TwoFactorFido2Activated());
    EXPECT_EQ(account->Fido2CredentialId(), "cred-id");
    // Registering stores the credential once. The assertions that follow leave the count at 1.
    EXPECT_EQ(modified, 1);

    // Now that a passkey is registered, the same empty request asks for it to be presented
    // instead.
    const TTwoFactorOutcome present = SignIn("{}");
    EXPECT_EQ(present.Result, rcTwoFactorFido2Assertion);
    EXPECT_FALSE(present.FailedSignIn);
    EXPECT_TRUE(SignIn(R"({"code":"good-assert")" + trusting).Passed);
    // The trust flag never makes a token for passkeys.
    EXPECT_EQ(account->TwoFactorTokens().Count(), 0u);
    EXPECT_EQ(modified, 1);
    // A response is good for one challenge only.
    try {
        SignIn(R"({"code":"good-assert"})");
        ADD_FAILURE() << "replayed response accepted";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "No passkey assertion has been started.");
    }
    SignIn("{}");
    try {
        SignIn(R"({"code":"forged"})");
        ADD_FAILURE() << "forged response accepted";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "passkey refused");
    }
    // The ceremony belongs to the address that started it, and only for a while.
    const auto refusal = [this](std::string_view peer) {
        try {
            SignIn(R"({"code":"good-assert"})", false, peer);
            return std::string("accepted");
        } catch (const Exception& e) {
            return std::string(e.what());
        }
    };
    SignIn("{}");
    // The attempt from the wrong address uses the ceremony up as well, so the address that started
    // it finds none on the next line and has to begin again.
    EXPECT_EQ(refusal("10.0.0.8"), "The passkey ceremony was started elsewhere.");
    EXPECT_EQ(refusal("10.0.0.7"), "No passkey assertion has been started.");
    SignIn("{}");
    // One second past the limit is refused; the last case below uses exactly the limit, which is
    // still accepted.
    Advance(TCRVUserObject::kFido2CeremonySeconds + 1);
    EXPECT_EQ(refusal("10.0.0.7"), "The passkey ceremony has expired.");
    SignIn("{}");
    Advance(TCRVUserObject::kFido2CeremonySeconds);
    EXPECT_EQ(refusal("10.0.0.7"), "accepted");
}

// The three numbers differ from one another, so two fields mixed up while copying would show.
TEST(TwoFactorSettings, ComeFromTheStorage) {
    TCRVServerSettingsStorage storage;
    storage.TwoFactorEnabled = true;
    storage.TwoFactorMode = tfsEmail;
    storage.TwoFactorTokenExpiry = 24;
    storage.TwoFactorCodeExpiry = 5;
    storage.AuthDelta = 1;
    const TTwoFactorSettings settings = TTwoFactorSettings::From(storage);
    EXPECT_TRUE(settings.Enabled);
    EXPECT_EQ(settings.Mode, tfsEmail);
    EXPECT_EQ(settings.TokenExpiry, 24);
    EXPECT_EQ(settings.CodeExpiry, 5);
    EXPECT_EQ(settings.AuthDelta, 1);
}

}  // namespace
}  // namespace cv::two_factor_test
