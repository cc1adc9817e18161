/*
 * Runs a GSS-API token exchange for the client or the server side, then compares the name of the
 * authenticated client with an expected one. A caller stores the peer's token with
 * SetServerContext or SetClientContext and then asks for the answer with GetClientContext or
 * GetServerContext; both end in Step. Each side keeps its own credential and context between
 * steps, while the two token buffers are shared: one side's input is the other side's output. The
 * name checks read the server context, so they succeed only after the server side is established.
 */
#include "common/model/sspi_authenticator.h"

#include <cstdio>

#include "platform/error_codes.h"
#include "platform/syserror.h"
#include "platform/text.h"

namespace cv {

namespace {

// Indexed by the numeric value of package_, so the order must follow the package indexes 0 to 2
// that the constructor accepts.
constexpr std::string_view kPackageNames[] = {"NTLM", "Negotiate", "Kerberos"};

bool IsBlank(char c) noexcept {
    // The cast keeps bytes from 0x80 up, such as those of UTF-8 letters, from comparing as
    // negative numbers and being trimmed as blanks.
    return static_cast<unsigned char>(c) <= ' ';
}

std::string_view Trimmed(std::string_view text) noexcept {
    while (!text.empty() && IsBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// A service principal name "SERVICE/host[/name][@REALM]" as the host-based
// service name "SERVICE@host" that the library resolves to a principal of the
// host's realm. A name without "/" is taken as it is.
std::string HostBasedService(std::string_view spn) {
    const auto slash = spn.find('/');
    if (slash == std::string_view::npos) {
        return std::string(spn);
    }
    std::string_view host = spn.substr(slash + 1);
    host = host.substr(0, host.find_first_of("/@"));
    std::string result(spn.substr(0, slash));
    result += '@';
    result += host;
    return result;
}

void ReadRest(Stream& stream, std::vector<std::uint8_t>& token) {
    // With nothing left in the stream the token becomes empty, replacing the previous one; Step
    // relies on this to recognise an empty closing token.
    const std::int64_t remaining = stream.Remaining();
    token.assign(remaining > 0 ? static_cast<std::size_t>(remaining) : 0, 0);
    stream.ReadBuffer(token);
}

}  // namespace

TSSPIAuthenticator::TSSPIAuthenticator(int package, GssLayer& layer) : layer_(layer) {
    // The range must be checked before the cast, since package_ later serves as an array index.
    if (package < 0 || package > 2) {
        throw EOSError(kErrInvalidParameter);
    }
    package_ = static_cast<TSSPIPackage>(package);
    const GssStatus status = layer_.QueryPackage(package_);
    if (status.Failed()) {
        RaiseStatus(status);
    }
}

TSSPIAuthenticator::~TSSPIAuthenticator() = default;

std::string_view TSSPIAuthenticator::PackageName() const noexcept {
    return kPackageNames[static_cast<int>(package_)];
}

void TSSPIAuthenticator::RaiseStatus(GssStatus status) {
    std::string message = layer_.DisplayStatus(status);
    // The codes stand in when the layer has no text. The result takes 14 + 8 + 1 + 8 characters
    // and a terminator, 32 of the 40 bytes.
    if (message.empty()) {
        char code[40];
        std::snprintf(code, sizeof code, "GSS-API error %08X:%08X", status.major, status.minor);
        message = code;
    }
    throw EGSSError(message, status);
}

void TSSPIAuthenticator::Step(AuthSeq& seq, bool client, std::span<const std::uint8_t> input,
                              std::vector<std::uint8_t>& output) {
    // Reset before anything can raise, so a failed step never leaves IsDone true from an earlier
    // one.
    done_ = false;
    output.clear();
    // The library refuses further calls on a finished context. A peer whose
    // closing step produced no token still sends that empty token, which
    // needs no answer.
    if (seq.established && input.empty()) {
        done_ = true;
        return;
    }
    // Acquired at the first step of this side and kept in seq for the later ones.
    if (!seq.credential) {
        const GssStatus status = layer_.AcquireCredential(
            package_, client ? GssCredUsage::Initiate : GssCredUsage::Accept, seq.credential);
        if (status.Failed()) {
            RaiseStatus(status);
        }
    }
    GssStatus status;
    if (client) {
        // NTLM has no target and no context requirements.
        const bool ntlm = package_ == TSSPIPackage::spNTLM;
        const std::string target = (!ntlm && !target_.empty()) ? HostBasedService(target_) : "";
        // Until a client step has succeeded, the stored server token is ignored and the library
        // gets an empty input, because the client opens the exchange.
        status = layer_.InitSecContext(
            *seq.credential, seq.context, package_, target, ntlm ? 0 : kGssClientContextFlags,
            seq.initialized ? input : std::span<const std::uint8_t>{}, output);
    } else {
        status = layer_.AcceptSecContext(*seq.credential, seq.context, input, output);
    }
    // Raising here skips the caller's write to the stream, and the clearing keeps a partial token
    // out of the shared buffer.
    if (status.Failed()) {
        output.clear();
        RaiseStatus(status);
    }
    seq.initialized = true;
    // A status without "continue needed" completes the context, even when this last step produced
    // a token the peer must still receive.
    seq.established = !status.ContinueNeeded();
    done_ = seq.established;
}

void TSSPIAuthenticator::GetClientContext(Stream& stream) {
    // Step empties clientToken_ first, so when it returns early on a finished context nothing is
    // written.
    Step(authClient_, true, serverToken_, clientToken_);
    stream.WriteBuffer(clientToken_);
}

void TSSPIAuthenticator::SetServerContext(Stream& stream) {
    ReadRest(stream, serverToken_);
}

void TSSPIAuthenticator::SetClientContext(Stream& stream) {
    ReadRest(stream, clientToken_);
}

void TSSPIAuthenticator::GetServerContext(Stream& stream) {
    Step(authServer_, false, clientToken_, serverToken_);
    stream.WriteBuffer(serverToken_);
}

std::map<std::string, std::string> ParseRealmDomains(std::string_view text) {
    std::map<std::string, std::string> result;
    while (!text.empty()) {
        const auto end = text.find(';');
        const std::string_view pair = text.substr(0, end);
        // Without a further ";" the rest becomes empty, which ends the loop after this pair. For
        // "corp.example.com = example;LAB;X=" the result holds only CORP.EXAMPLE.COM with EXAMPLE:
        // "LAB" has no "=" and "X=" has no domain.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        const auto equals = pair.find('=');
        if (equals == std::string_view::npos) {
            continue;
        }
        const std::string_view realm = Trimmed(pair.substr(0, equals));
        const std::string_view domain = Trimmed(pair.substr(equals + 1));
        if (!realm.empty() && !domain.empty()) {
            result[UpperCaseAscii(realm)] = UpperCaseAscii(domain);
        }
    }
    return result;
}

std::string TSSPIAuthenticator::DomainOfRealm(std::string_view realm) const {
    // SetRealmDomains accepts keys in any letter case, so the entries are compared one by one; a
    // map lookup would miss a key written in lower case.
    for (const auto& [key, domain] : realmDomains_) {
        if (SameText(key, realm)) {
            return domain;
        }
    }
    return UpperCaseAscii(realm.substr(0, realm.find('.')));
}

std::string TSSPIAuthenticator::ImpersonatedName(NameForm form) {
    std::string display;
    // Starts as a failure, so a missing or unfinished context takes the same path to the exception
    // as a name query that fails.
    GssStatus status{GssStatus::kNoContext, 0};
    // Only a finished exchange proves who the client is.
    if (authServer_.context && authServer_.established) {
        status = layer_.InitiatorName(*authServer_.context, display);
    }
    if (status.Failed()) {
        char message[64];
        std::snprintf(message, sizeof message, "ImpersonateSecurityContext failed. Error: %08X",
                      status.major);
        throw Exception(message);
    }
    // NTLM names come as "DOMAIN\user", Kerberos names as "user@REALM".
    const auto backslash = display.find('\\');
    // Tested before "@", so a name holding both characters is read as domain and user.
    // "EXAMPLE\anna" gives itself as Sam and "anna" as Plain; it carries no realm to form a Upn
    // from.
    if (backslash != std::string::npos) {
        switch (form) {
            case NameForm::Sam:
                return display;
            case NameForm::Upn:
                return "";
            case NameForm::Plain:
                return display.substr(backslash + 1);
        }
    }
    const auto at = display.rfind('@');
    if (at == std::string::npos) {
        return form == NameForm::Plain ? display : "";
    }
    switch (form) {
        case NameForm::Sam:
            return DomainOfRealm(std::string_view(display).substr(at + 1)) + '\\' +
                   display.substr(0, at);
        case NameForm::Upn:
            return display;
        case NameForm::Plain:
            break;
    }
    return display.substr(0, at);
}

bool TSSPIAuthenticator::CheckName(NameForm form, std::string_view expected,
                                   std::string_view clientLabel, std::string_view ownLabel) {
    try {
        const std::string name = ImpersonatedName(form);
        if (SameText(Trimmed(name), Trimmed(expected))) {
            return true;
        }
        std::string message(clientLabel);
        message.append(": \"").append(expected).append("\"; ");
        message.append(ownLabel).append(": \"").append(name).append("\"");
        // Thrown to reach the handler below, which records a mismatch and a failed name query
        // alike. A match leaves lastError_ untouched, so its text belongs to the latest false
        // result.
        throw Exception(message);
    } catch (const std::exception& e) {
        lastError_ = e.what();
        return false;
    }
}

bool TSSPIAuthenticator::CheckUserNameSam(std::string_view sam) {
    return CheckName(NameForm::Sam, sam, "Client Logon Name", "Impersonated sAMAccountName");
}

bool TSSPIAuthenticator::CheckUserPrincipalName(std::string_view upn) {
    return CheckName(NameForm::Upn, upn, "Client UPN", "Impersonated UPN");
}

bool TSSPIAuthenticator::CheckUserName(std::string_view user) {
    try {
        return SameText(Trimmed(ImpersonatedName(NameForm::Plain)), Trimmed(user));
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace cv
