#pragma once
// One single sign-on exchange (Negotiate, Kerberos or NTLM), on the client or
// the server side, and the checks of the account behind a finished server
// side. Tokens are opaque bytes carried in streams.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/model/gss_layer.h"
#include "platform/stream.h"

namespace cv {

class TSSPIAuthenticator {
  public:
    // `package` is the package index 0 "NTLM", 1 "Negotiate" or 2 "Kerberos";
    // another value raises the text for error 87. A package whose mechanism is
    // not installed raises EGSSError.
    explicit TSSPIAuthenticator(int package, GssLayer& layer = SystemGssLayer());
    ~TSSPIAuthenticator();
    TSSPIAuthenticator(const TSSPIAuthenticator&) = delete;
    TSSPIAuthenticator& operator=(const TSSPIAuthenticator&) = delete;

    std::string_view PackageName() const noexcept;
    // The server's service principal name, "SERVICE/host" (or "SERVICE@host").
    const std::string& Target() const noexcept { return target_; }
    void SetTarget(std::string target) { target_ = std::move(target); }
    bool IsDone() const noexcept { return done_; }
    const std::string& LastError() const noexcept { return lastError_; }

    // NetBIOS domains of Kerberos realms for the SAM-compatible name, keyed by
    // realm (ASCII letter case ignored). A realm not listed maps to its first
    // label in upper case ("CORP.EXAMPLE.COM" -> "CORP").
    void SetRealmDomains(std::map<std::string, std::string> realmDomains) {
        realmDomains_ = std::move(realmDomains);
    }

    // Client step with the current server token as input; writes the next
    // client token to `stream` at its position. A failed step raises EGSSError
    // and writes nothing.
    void GetClientContext(Stream& stream);
    // Takes everything from the stream's position to its end as the server token.
    void SetServerContext(Stream& stream);
    // Takes everything from the stream's position to its end as the client token.
    void SetClientContext(Stream& stream);
    // Server step with the current client token as input; writes the server
    // token to `stream`. Failures as for GetClientContext.
    // On either side, a step after the context is complete with an empty
    // token from the peer does nothing: with Kerberos the server finishes
    // first, and the client's closing step still sends an (empty) token.
    void GetServerContext(Stream& stream);

    // Name checks of the server side after the exchange. The SAM and UPN checks
    // leave the reason of a false result in LastError; CheckUserName does not.
    bool CheckUserNameSam(std::string_view sam);
    bool CheckUserPrincipalName(std::string_view upn);
    bool CheckUserName(std::string_view user);

  private:
    // State of one side of the exchange.
    struct AuthSeq {
        bool initialized = false;  // a first step has succeeded
        bool established = false;  // the last step completed the context
        std::unique_ptr<GssCredential> credential;
        std::unique_ptr<GssContext> context;
    };
    enum class NameForm { Sam, Upn, Plain };

    void Step(AuthSeq& seq, bool client, std::span<const std::uint8_t> input,
              std::vector<std::uint8_t>& output);
    [[noreturn]] void RaiseStatus(GssStatus status);
    // The client's name in the given form, read from the server context;
    // raises when there is no established server context.
    std::string ImpersonatedName(NameForm form);
    std::string DomainOfRealm(std::string_view realm) const;
    // Compares the client's name in `form` with `expected`; a mismatch is
    // reported as `clientLabel: "expected"; ownLabel: "name"`.
    bool CheckName(NameForm form, std::string_view expected, std::string_view clientLabel,
                   std::string_view ownLabel);

    GssLayer& layer_;
    TSSPIPackage package_;
    std::string target_;
    bool done_ = false;
    std::string lastError_;
    std::vector<std::uint8_t> clientToken_;
    std::vector<std::uint8_t> serverToken_;
    AuthSeq authServer_;
    AuthSeq authClient_;
    std::map<std::string, std::string> realmDomains_;
};

// The realm-to-domain setting: "REALM=DOMAIN" pairs separated by ";", for
// realms whose NetBIOS domain is not their first label
// ("CORP.EXAMPLE.COM=EXAMPLE;LAB.EXAMPLE.COM=LABS"). Blanks around the parts
// are dropped, both sides are upper-cased, and pairs with an empty side are
// skipped; a later pair for the same realm wins.
std::map<std::string, std::string> ParseRealmDomains(std::string_view text);

}  // namespace cv
