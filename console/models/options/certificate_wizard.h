#pragma once
// The rules of the server certificate wizard, without widgets: which card
// follows which, when Next may be pressed, the two requests the server turns
// into keys and certificates, and the log the last card shows. The server
// makes every key; the console only collects the subject data.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/wire/certificate_payloads.h"
#include "console/client/certificate_requests.h"
#include "platform/secure.h"

namespace cv {

struct ServerOptionValues;

// The subject data of one certificate card: the subject as the request
// carries it, with the key's password and the validity.
struct CertificateSubjectForm : CertificateSubjectFields {
    SecureString password;
    int years = 1;
};

// One request the wizard wants sent before it moves on: which certificate
// the server is asked to make, with the request's JSON.
struct CertificateRequest {
    enum class Kind { None, Authority, Server };
    Kind kind = Kind::None;
    std::string data;
};

class CertificateWizard {
  public:
    enum Card : int {
        cardWelcome = 0,
        cardNewCA = 1,
        cardExistingCA = 2,
        cardServer = 3,
        cardNames = 4,
        cardDone = 5,
    };

    static constexpr int kCAYearsMin = 1, kCAYearsMax = 20, kCAYearsDefault = 10;
    static constexpr int kServerYearsMin = 1, kServerYearsMax = 3, kServerYearsDefault = 1;
    // What the log shows in place of a password.
    static constexpr std::string_view kHiddenPassword = "********";

    CertificateWizard();

    int CurrentCard() const noexcept { return card_; }
    // True: an existing root CA on the server; false: a new self-signed one.
    bool useExistingCA = true;

    CertificateSubjectForm ca;
    CertificateSubjectForm server;
    // Card 2: the root CA's files on the server and its password.
    std::string rootCertificate;
    std::string rootKey;
    SecureString rootPassword;
    // Card 4: one entry per line as typed.
    std::string domains;
    std::string addresses;
    // Card 5.
    bool installAsMain = false;
    bool installAsRest = false;

    bool CanGoBack() const noexcept;
    bool CanGoNext() const noexcept;
    // "&Next >", "&Generate" or "&Finish".
    std::string NextCaption() const;
    // True on the last card, where Next closes the wizard with OK.
    bool Finishing() const noexcept { return card_ == cardDone; }

    // The request Next on this card sends first; none (Kind::None) when
    // Next moves without asking the server.
    CertificateRequest NextRequest();
    // Moves on after Next: with the reply's data when NextRequest asked for
    // one. A reply that cannot be read raises and leaves the card as it is.
    void Next(std::string_view replyData = {});
    // Next as the user presses it: the request first, when the card asks
    // the server, and the answer is wiped once read.
    void Advance(CertificateRequests& requests);
    void Back();

    // The log of the last card, one entry per line; passwords never appear.
    const std::vector<std::string>& Log() const noexcept { return log_; }
    std::string LogText() const;

    // What the wizard produced, for the install choices.
    const std::string& ServerKey() const noexcept { return serverKey_; }
    const std::string& ServerCertificate() const noexcept { return serverCrt_; }
    const SecureString& ServerPassword() const noexcept { return serverPass_; }
    const std::string& RootCertificateUsed() const noexcept { return rootCrtUsed_; }
    bool InstallChosen() const noexcept { return installAsMain || installAsRest; }
    // The install choices into the server's options: the new files for the
    // client port and/or the REST server, with TLS switched on.
    void ApplyInstallChoices(ServerOptionValues& options) const;

    // The request bodies, public for the tests.
    std::string CARequestJson() const;
    std::string ServerRequestJson() const;

  private:
    // The log's stand-in for a password; an empty one means the private key
    // is written unencrypted.
    static std::string PasswordNote(const SecureString& password);
    void TakeCAReply(std::string_view data);
    void TakeServerReply(std::string_view data);

    int card_ = cardWelcome;
    std::vector<std::string> log_;
    std::string serverKey_;
    std::string serverCrt_;
    SecureString serverPass_;
    std::string rootCrtUsed_;
};

// The trimmed non-empty lines of a multi-line text.
std::vector<std::string> NonBlankLines(std::string_view text);
// Appends the line unless the list holds it already or it is empty.
void AddUniqueLine(std::vector<std::string>& lines, std::string_view line);
// The wizard's first domain names: "localhost", the server's name and this
// machine's domain, host name and full name, each once.
std::vector<std::string> DefaultDomainNames(std::string_view serverName);

// The country lists' entries: the ISO 3166-1 alpha-2 codes, sorted.
std::span<const std::string_view> CountryCodes();
// The territory a locale name ("de_AT.UTF-8@euro") names, when it is a known
// code; empty for "C", "POSIX" or a language alone, so that nothing is
// preselected rather than the first code.
std::string LocaleCountry(std::string_view localeName);
// Where the browse dialog of a path edit opens: at the typed file when it
// exists on this computer (the console often runs on the server), else in
// its folder when that exists, else empty (the dialog's own choice).
std::string BrowseStartPath(std::string_view typed);
// The user's country: the territory of the first set of LC_ALL, LC_ADDRESS
// and LANG, as the C library picks the address category's locale.
std::string UserCountry();

}  // namespace cv
