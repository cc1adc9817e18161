/*
 * Steps TSSPIAuthenticator through client and server exchanges against a scripted GSS layer, so no
 * real tickets are involved. A test queues statuses and tokens in FakeGss, hands over the peer's
 * token with Feed, asks for the next token, then inspects the stream, IsDone and the recorded
 * calls. Replies are consumed in queue order, so each must be queued before the step that uses it.
 * The name tests bring a server to a finished exchange and compare user names with the initiator
 * that FakeGss reports at that moment. Parsing of the realm setting is checked alone and through
 * those name checks.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "common/model/sspi_authenticator.h"
#include "platform/exceptions.h"
#include "platform/stream.h"

namespace cv::sspi_authenticator_test {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes B(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// Remembers the usage it was acquired for, so that each recorded step can show whether the
// credential matches the side taking the step.
struct FakeCredential : GssCredential {
    explicit FakeCredential(GssCredUsage u) : usage(u) {}
    GssCredUsage usage;
};
struct FakeContext : GssContext {};

// One recorded step call.
struct Call {
    bool client = false;
    std::string target;
    std::uint32_t flags = 0;
    Bytes input;
    // Taken on entry to the step, before Answer creates a context: false on the first step of an
    // exchange, true on later ones.
    bool hadContext = false;
    GssCredUsage usage = GssCredUsage::Initiate;
};

// Answers each step with the next scripted status and token.
class FakeGss : public GssLayer {
  public:
    // The minor code is fixed at 7, which is why an expected error text for a scripted failure
    // ends in "/7".
    void Reply(std::uint32_t major, std::string_view token = "") {
        replies.push_back({GssStatus{major, 7}, B(token)});
    }

    GssStatus QueryPackage(TSSPIPackage) override { return queryStatus; }
    GssStatus AcquireCredential(TSSPIPackage, GssCredUsage usage,
                                std::unique_ptr<GssCredential>& credential) override {
        ++acquired;
        // A failed status leaves the credential pointer untouched, yet the attempt has already
        // been counted.
        if (!acquireStatus.Failed()) {
            credential = std::make_unique<FakeCredential>(usage);
        }
        return acquireStatus;
    }
    GssStatus InitSecContext(GssCredential& credential, std::unique_ptr<GssContext>& context,
                             TSSPIPackage, std::string_view target, std::uint32_t flags,
                             std::span<const std::uint8_t> input, Bytes& output) override {
        // The call must be recorded before Answer runs, because Answer fills in the context and
        // hadContext would then be true every time. The input span is copied, since the caller's
        // buffer need not outlive the step.
        calls.push_back({true, std::string(target), flags, Bytes(input.begin(), input.end()),
                         context != nullptr, dynamic_cast<FakeCredential&>(credential).usage});
        return Answer(context, output);
    }
    GssStatus AcceptSecContext(GssCredential& credential, std::unique_ptr<GssContext>& context,
                               std::span<const std::uint8_t> input, Bytes& output) override {
        calls.push_back({false, "", 0, Bytes(input.begin(), input.end()), context != nullptr,
                         dynamic_cast<FakeCredential&>(credential).usage});
        return Answer(context, output);
    }
    // Ignores the context and reads the initiator field at call time, so a test can switch users
    // after the exchange without repeating it.
    GssStatus InitiatorName(const GssContext&, std::string& name) override {
        if (!nameStatus.Failed()) {
            name = initiator;
        }
        return nameStatus;
    }
    std::string DisplayStatus(GssStatus status) override {
        char text[64];
        // Eight hex digits for the major code and decimal for the minor: {0x00090000, 7} gives
        // "fake status 00090000/7".
        std::snprintf(text, sizeof text, "fake status %08X/%u", status.major, status.minor);
        return text;
    }

    std::deque<std::pair<GssStatus, Bytes>> replies;
    std::vector<Call> calls;
    int acquired = 0;
    GssStatus queryStatus;
    GssStatus acquireStatus;
    GssStatus nameStatus;
    std::string initiator = "jsmith@CORP.EXAMPLE.COM";

  private:
    // Shared by both step methods. A context is created whatever the status will be, so the step
    // after a failed one reports hadContext as true.
    GssStatus Answer(std::unique_ptr<GssContext>& context, Bytes& output) {
        if (!context) {
            context = std::make_unique<FakeContext>();
        }
        // An unscripted step marks the test as failed but does not stop it. Returning a failure
        // status here keeps front() from being called on an empty deque.
        if (replies.empty()) {
            ADD_FAILURE() << "unexpected step";
            return {GssStatus::kFailure, 0};
        }
        // The pair is copied out, so it stays valid after pop_front.
        auto [status, token] = replies.front();
        replies.pop_front();
        // The token is handed over even with a failed status; the failed-step test needs this to
        // show that such a token is not written.
        output = token;
        return status;
    }
};

constexpr std::uint32_t kComplete = 0;
constexpr std::uint32_t kContinue = GssStatus::kContinueNeeded;
constexpr std::uint32_t kDefectiveToken = 0x00090000;

std::string Text(const MemoryStream& s) {
    return std::string(s.Text());
}

// The flag names the receiving side. A server is given the client's token through
// SetClientContext, and a client is given the server's through SetServerContext.
void Feed(TSSPIAuthenticator& auth, bool toServer, std::string_view token) {
    MemoryStream s(token);
    toServer ? auth.SetClientContext(s) : auth.SetServerContext(s);
}

TEST(SSPIAuthenticator, ClientStepsContinueUntilComplete) {
    FakeGss gss;
    TSSPIAuthenticator client(1, gss);
    EXPECT_EQ(client.PackageName(), "Negotiate");
    client.SetTarget("HOST/srv.corp.example.com");
    // A server token that arrives before the first step is not used by it.
    Feed(client, false, "early");
    gss.Reply(kContinue, "c1");
    gss.Reply(kContinue, "c2");
    // The last step completes with an empty token, so the stream must stay at the four bytes of
    // "c1c2".
    gss.Reply(kComplete, "");

    MemoryStream out;
    client.GetClientContext(out);
    EXPECT_EQ(Text(out), "c1");
    EXPECT_FALSE(client.IsDone());
    Feed(client, false, "s1");
    client.GetClientContext(out);
    EXPECT_EQ(Text(out), "c1c2");  // written at the stream's position
    EXPECT_FALSE(client.IsDone());
    Feed(client, false, "s2");
    client.GetClientContext(out);
    EXPECT_TRUE(client.IsDone());
    EXPECT_EQ(out.Size(), 4);

    ASSERT_EQ(gss.calls.size(), 3u);
    // Three steps share one credential; acquiring it anew for each step would give 3 here.
    EXPECT_EQ(gss.acquired, 1);
    // The first input is expected to be empty although "early" was fed beforehand.
    const Bytes inputs[] = {{}, B("s1"), B("s2")};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(gss.calls[i].client);
        EXPECT_EQ(gss.calls[i].usage, GssCredUsage::Initiate);
        EXPECT_EQ(gss.calls[i].target, "HOST@srv.corp.example.com");
        EXPECT_EQ(gss.calls[i].flags, kGssClientContextFlags);
        EXPECT_EQ(gss.calls[i].input, inputs[i]);
        EXPECT_EQ(gss.calls[i].hadContext, i > 0);
    }
}

TEST(SSPIAuthenticator, TargetAndFlagsPerPackage) {
    struct Case {
        int package;
        const char* target;
        const char* passed;
        std::uint32_t flags;
    };
    const Case cases[] = {
        {0, "HOST/srv", "", 0},  // NTLM takes neither target nor requirements
        {1, "", "", kGssClientContextFlags},
        {2, "HOST/srv.corp", "HOST@srv.corp", kGssClientContextFlags},
        {2, "HTTP/web.corp:8080", "HTTP@web.corp:8080", kGssClientContextFlags},
        {2, "HOST/srv.corp@CORP.EXAMPLE.COM", "HOST@srv.corp", kGssClientContextFlags},
        {2, "MSSQLSvc/db.corp/inst", "MSSQLSvc@db.corp", kGssClientContextFlags},
        {1, "HOST@srv", "HOST@srv", kGssClientContextFlags},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        // A new layer and client for each row keep calls[0] tied to the row being tested.
        FakeGss gss;
        TSSPIAuthenticator client(c.package, gss);
        client.SetTarget(c.target);
        gss.Reply(kComplete, "t");
        MemoryStream out;
        client.GetClientContext(out);
        ASSERT_EQ(gss.calls.size(), 1u);
        EXPECT_EQ(gss.calls[0].target, c.passed);
        EXPECT_EQ(gss.calls[0].flags, c.flags);
        EXPECT_TRUE(client.IsDone());
    }
}

TEST(SSPIAuthenticator, ServerStepTakesRestOfStreamAndAccepts) {
    FakeGss gss;
    TSSPIAuthenticator server(2, gss);
    EXPECT_EQ(server.PackageName(), "Kerberos");
    MemoryStream in("headerTOKEN");
    // Position 6 is just past "header", so only the five bytes of "TOKEN" may reach the library.
    in.SetPosition(6);
    server.SetClientContext(in);
    gss.Reply(kContinue, "answer");
    MemoryStream out;
    server.GetServerContext(out);
    EXPECT_EQ(Text(out), "answer");
    EXPECT_FALSE(server.IsDone());
    ASSERT_EQ(gss.calls.size(), 1u);
    EXPECT_FALSE(gss.calls[0].client);
    EXPECT_EQ(gss.calls[0].usage, GssCredUsage::Accept);
    EXPECT_EQ(gss.calls[0].input, B("TOKEN"));

    Feed(server, true, "next");
    gss.Reply(kComplete, "final");
    server.GetServerContext(out);
    EXPECT_TRUE(server.IsDone());
    EXPECT_EQ(gss.calls[1].input, B("next"));
    EXPECT_TRUE(gss.calls[1].hadContext);

    // The client's closing call on a finished context has no token: nothing to do.
    Feed(server, true, "");
    MemoryStream last;
    // No reply is queued here, so a step taken by mistake would be reported by Answer as well as
    // by the call count below.
    server.GetServerContext(last);
    EXPECT_TRUE(server.IsDone());
    EXPECT_EQ(last.Size(), 0);
    EXPECT_EQ(gss.calls.size(), 2u);
    // A token on a finished context still goes to the library, which refuses it.
    Feed(server, true, "more");
    gss.Reply(kDefectiveToken);
    EXPECT_THROW(server.GetServerContext(last), EGSSError);
    // The refused token also takes back the finished state reached earlier.
    EXPECT_FALSE(server.IsDone());
}

TEST(SSPIAuthenticator, FailedStepRaisesAndWritesNothing) {
    FakeGss gss;
    TSSPIAuthenticator client(1, gss);
    gss.Reply(kDefectiveToken, "error token");
    // The stream starts with "x" so that anything written by the failing step would show up in the
    // comparison below.
    MemoryStream out("x");
    try {
        client.GetClientContext(out);
        FAIL() << "no exception";
    } catch (const EGSSError& e) {
        EXPECT_STREQ(e.what(), "fake status 00090000/7");
        EXPECT_EQ(e.Status().major, kDefectiveToken);
    }
    EXPECT_EQ(Text(out), "x");
    EXPECT_FALSE(client.IsDone());

    // Credentials that cannot be had fail the step before any context call.
    FakeGss noCreds;
    noCreds.acquireStatus = {0x00070000, 3};
    TSSPIAuthenticator server(2, noCreds);
    Feed(server, true, "t");
    EXPECT_THROW(server.GetServerContext(out), EGSSError);
    EXPECT_TRUE(noCreds.calls.empty());
}

TEST(SSPIAuthenticator, ConstructionChecksPackage) {
    FakeGss gss;
    // The package numbers used in these tests run from 0 to 2, so these two lie just outside at
    // either end. They are refused with EOSError, whereas a valid number that the library does not
    // support gives EGSSError.
    for (int bad : {-1, 3}) {
        try {
            TSSPIAuthenticator auth(bad, gss);
            FAIL() << bad;
        } catch (const EOSError& e) {
            EXPECT_EQ(e.Code(), 87u);
        }
    }
    gss.queryStatus = {GssStatus::kBadMech, 0};
    EXPECT_THROW(TSSPIAuthenticator(0, gss), EGSSError);
}

// A server side whose exchange has finished, for the name checks.
class NameCheck : public ::testing::Test {
  protected:
    // Takes the server through a single completing step. It queues its own reply, so a test must
    // not leave unused replies in the queue before calling it.
    TSSPIAuthenticator& Finished() {
        Feed(server_, true, "t");
        gss_.Reply(kComplete, "");
        MemoryStream out;
        server_.GetServerContext(out);
        return server_;
    }
    // Must be declared before server_, whose initializer uses it: members are built in declaration
    // order and destroyed in reverse, so the layer outlives the authenticator.
    FakeGss gss_;
    TSSPIAuthenticator server_{1, gss_};
};

TEST_F(NameCheck, KerberosNameForms) {
    auto& auth = Finished();
    EXPECT_TRUE(auth.CheckUserNameSam(" corp\\JSmith "));
    EXPECT_TRUE(auth.CheckUserPrincipalName("JSMITH@corp.example.com\t"));
    EXPECT_TRUE(auth.CheckUserName(" JSMITH"));
    EXPECT_EQ(auth.LastError(), "");

    // The error text quotes the given name untrimmed, with its leading space, so the caller sees
    // exactly what was supplied.
    EXPECT_FALSE(auth.CheckUserNameSam(" CORP\\other"));
    EXPECT_EQ(auth.LastError(),
              "Client Logon Name: \" CORP\\other\"; Impersonated sAMAccountName: \"CORP\\jsmith\"");
    EXPECT_FALSE(auth.CheckUserPrincipalName("jsmith@OTHER.COM"));
    EXPECT_EQ(auth.LastError(),
              "Client UPN: \"jsmith@OTHER.COM\"; Impersonated UPN: \"jsmith@CORP.EXAMPLE.COM\"");
    // The plain check leaves the last error alone.
    EXPECT_FALSE(auth.CheckUserName("other"));
    EXPECT_EQ(auth.LastError(),
              "Client UPN: \"jsmith@OTHER.COM\"; Impersonated UPN: \"jsmith@CORP.EXAMPLE.COM\"");
    // Letter case is ignored for ASCII letters only.
    gss_.initiator = "\xC3\xA9mile@CORP.EXAMPLE.COM";
    // The two UTF-8 letters differ only in the second byte, A9 against 89. That is the same 0x20
    // bit that separates ASCII cases, so a fold applied blindly to every byte would wrongly match
    // them.
    EXPECT_FALSE(auth.CheckUserName("\xC3\x89MILE"));
}

TEST_F(NameCheck, RealmToDomainSetting) {
    auto& auth = Finished();
    // The key is lower case while the realm is upper case, so the lookup must ignore case. A
    // listed domain replaces the first label, and CORP\jsmith stops matching.
    auth.SetRealmDomains({{"corp.example.com", "ACME"}});
    EXPECT_TRUE(auth.CheckUserNameSam("ACME\\jsmith"));
    EXPECT_FALSE(auth.CheckUserNameSam("CORP\\jsmith"));
    gss_.initiator = "jsmith@EXAMPLE";  // a one-label realm is its own domain
    EXPECT_TRUE(auth.CheckUserNameSam("example\\jsmith"));
}

// Realms come out trimmed and in upper case, while domains are trimmed but keep their case. The
// last entry for a repeated realm wins, and entries without "=", without a realm or without a
// domain are skipped: of "NOEQUALS;=EMPTY;EMPTY.COM=;;B.COM=B" only B.COM remains.
TEST(RealmDomains, SettingTextBecomesTheMap) {
    using Map = std::map<std::string, std::string>;
    const struct {
        const char* text;
        Map expected;
    } cases[] = {
        {"", {}},
        {"CORP.EXAMPLE.COM=EXAMPLE", {{"CORP.EXAMPLE.COM", "EXAMPLE"}}},
        {" corp.example.com = Example ; lab.example.com=LABS;",
         {{"CORP.EXAMPLE.COM", "EXAMPLE"}, {"LAB.EXAMPLE.COM", "LABS"}}},
        {"A.COM=X;A.COM=Y", {{"A.COM", "Y"}}},
        {"NOEQUALS;=EMPTY;EMPTY.COM=;;B.COM=B", {{"B.COM", "B"}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseRealmDomains(c.text), c.expected) << c.text;
    }
}

TEST_F(NameCheck, ParsedRealmDomainsNameTheSamDomain) {
    auto& auth = Finished();
    auth.SetRealmDomains(ParseRealmDomains("corp.example.com=EXAMPLE"));
    const struct {
        const char* initiator;
        const char* sam;
        bool matches;
    } cases[] = {
        {"jsmith@CORP.EXAMPLE.COM", "EXAMPLE\\jsmith", true},
        {"jsmith@CORP.EXAMPLE.COM", "CORP\\jsmith", false},
        {"jsmith@LAB.EXAMPLE.COM", "LAB\\jsmith", true},  // not listed: the first label
    };
    for (const auto& c : cases) {
        gss_.initiator = c.initiator;
        EXPECT_EQ(auth.CheckUserNameSam(c.sam), c.matches) << c.initiator << " " << c.sam;
    }
}

TEST_F(NameCheck, NtlmNameForms) {
    gss_.initiator = "ACME\\jsmith";
    auto& auth = Finished();
    EXPECT_TRUE(auth.CheckUserNameSam("acme\\jsmith"));
    EXPECT_TRUE(auth.CheckUserName("jsmith"));
    // NTLM does not tell the principal name.
    EXPECT_FALSE(auth.CheckUserPrincipalName("jsmith@acme.example.com"));
    // The impersonated name is reported as empty; it is not guessed from the NTLM domain.
    EXPECT_EQ(auth.LastError(), "Client UPN: \"jsmith@acme.example.com\"; Impersonated UPN: \"\"");
}

// The default initiator would match these names, so the refusals can only come from the state of
// the exchange.
TEST_F(NameCheck, NoFinishedExchange) {
    // No server context at all.
    EXPECT_FALSE(server_.CheckUserNameSam("CORP\\jsmith"));
    EXPECT_EQ(server_.LastError(), "ImpersonateSecurityContext failed. Error: 00080000");
    EXPECT_FALSE(server_.CheckUserName("jsmith"));

    // A context whose exchange still continues proves nothing either.
    Feed(server_, true, "t");
    gss_.Reply(kContinue, "more");
    MemoryStream out;
    server_.GetServerContext(out);
    EXPECT_FALSE(server_.CheckUserPrincipalName("jsmith@CORP.EXAMPLE.COM"));
    EXPECT_EQ(server_.LastError(), "ImpersonateSecurityContext failed. Error: 00080000");
    EXPECT_FALSE(server_.CheckUserName("jsmith"));
}

TEST_F(NameCheck, NameNotReadable) {
    auto& auth = Finished();
    // Set after the exchange has finished, so only the reading of the name fails. The message
    // shows the major code of kFailure, 000D0000, and leaves out the minor code 5.
    gss_.nameStatus = {GssStatus::kFailure, 5};
    EXPECT_FALSE(auth.CheckUserPrincipalName("jsmith@CORP.EXAMPLE.COM"));
    EXPECT_EQ(auth.LastError(), "ImpersonateSecurityContext failed. Error: 000D0000");
    EXPECT_FALSE(auth.CheckUserName("jsmith"));
    // The plain check failed too, but the text from the check before it still stands.
    EXPECT_EQ(auth.LastError(), "ImpersonateSecurityContext failed. Error: 000D0000");
}

}  // namespace
}  // namespace cv::sspi_authenticator_test
