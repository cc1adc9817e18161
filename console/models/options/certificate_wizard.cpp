/*
 * Leads through a sequence of cards to a server certificate issued under a new or an existing root
 * CA, and can then put the resulting paths into the server options. card_ holds the position:
 * NextRequest encodes what the current card has to ask, Advance sends it, and Next stores the
 * reply and moves on. Both CA branches meet in rootKey, rootCertificate and rootPassword, from
 * which the server request is built. NextRequest starts log_ and TakeServerReply completes it, so
 * they must run in that order. The free functions derive name lists, country codes and browse
 * paths.
 */
#include "console/models/options/certificate_wizard.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>

#include "common/model/server_options_document.h"
#include "common/passfile/utils.h"
#include "console/models/common/console_texts.h"
#include "platform/exceptions.h"
#include "platform/host_info.h"
#include "platform/scoped_wipe.h"

namespace cv {
namespace {

// The answer's members; an answer that is no JSON object is named in the
// console's language.
CertificateReply DecodeReply(std::string_view data) {
    // The decoder's own message is dropped for the translated one. Exceptions of other types pass
    // through unchanged.
    try {
        return DecodeCertificateReply(data);
    } catch (const Exception&) {
        throw Exception(ConsoleText("certReplyNotJson"));
    }
}

// Sorted, for the binary search.
constexpr std::array<std::string_view, 249> kCountryCodes = {
    "AD", "AE", "AF", "AG", "AI", "AL", "AM", "AO", "AQ", "AR", "AS", "AT", "AU", "AW", "AX", "AZ",
    "BA", "BB", "BD", "BE", "BF", "BG", "BH", "BI", "BJ", "BL", "BM", "BN", "BO", "BQ", "BR", "BS",
    "BT", "BV", "BW", "BY", "BZ", "CA", "CC", "CD", "CF", "CG", "CH", "CI", "CK", "CL", "CM", "CN",
    "CO", "CR", "CU", "CV", "CW", "CX", "CY", "CZ", "DE", "DJ", "DK", "DM", "DO", "DZ", "EC", "EE",
    "EG", "EH", "ER", "ES", "ET", "FI", "FJ", "FK", "FM", "FO", "FR", "GA", "GB", "GD", "GE", "GF",
    "GG", "GH", "GI", "GL", "GM", "GN", "GP", "GQ", "GR", "GS", "GT", "GU", "GW", "GY", "HK", "HM",
    "HN", "HR", "HT", "HU", "ID", "IE", "IL", "IM", "IN", "IO", "IQ", "IR", "IS", "IT", "JE", "JM",
    "JO", "JP", "KE", "KG", "KH", "KI", "KM", "KN", "KP", "KR", "KW", "KY", "KZ", "LA", "LB", "LC",
    "LI", "LK", "LR", "LS", "LT", "LU", "LV", "LY", "MA", "MC", "MD", "ME", "MF", "MG", "MH", "MK",
    "ML", "MM", "MN", "MO", "MP", "MQ", "MR", "MS", "MT", "MU", "MV", "MW", "MX", "MY", "MZ", "NA",
    "NC", "NE", "NF", "NG", "NI", "NL", "NO", "NP", "NR", "NU", "NZ", "OM", "PA", "PE", "PF", "PG",
    "PH", "PK", "PL", "PM", "PN", "PR", "PS", "PT", "PW", "PY", "QA", "RE", "RO", "RS", "RU", "RW",
    "SA", "SB", "SC", "SD", "SE", "SG", "SH", "SI", "SJ", "SK", "SL", "SM", "SN", "SO", "SR", "SS",
    "ST", "SV", "SX", "SY", "SZ", "TC", "TD", "TF", "TG", "TH", "TJ", "TK", "TL", "TM", "TN", "TO",
    "TR", "TT", "TV", "TW", "TZ", "UA", "UG", "UM", "US", "UY", "UZ", "VA", "VC", "VE", "VG", "VI",
    "VN", "VU", "WF", "WS", "YE", "YT", "ZA", "ZM", "ZW",
};

}  // namespace

CertificateWizard::CertificateWizard() {
    // not translated: the product's names in a certificate
    ca.commonName = "Corvane Root CA";
    ca.years = kCAYearsDefault;
    // not translated: the product's names in a certificate
    server.commonName = "Corvane Server";
    server.years = kServerYearsDefault;
}

bool CertificateWizard::CanGoBack() const noexcept {
    return card_ != cardWelcome;
}

bool CertificateWizard::CanGoNext() const noexcept {
    // Passwords are not among the conditions: an empty one is accepted, and PasswordNote says so
    // in the log.
    switch (card_) {
        case cardWelcome:
            return true;
        case cardNewCA:
            return !ca.commonName.empty();
        case cardExistingCA:
            return !rootCertificate.empty() && !rootKey.empty();
        case cardServer:
            return !server.commonName.empty();
        case cardNames:
            // Lines of blanks count: they are dropped when sent.
            return !domains.empty() || !addresses.empty();
        default:
            return true;
    }
}

std::string CertificateWizard::NextCaption() const {
    if (card_ == cardNames) {
        return ConsoleText("certGenerate");
    }
    return ConsoleText(card_ == cardDone ? "certFinish" : "certNext");
}

// Yields a note or a fixed mask, so that the password itself does not get into the log text.
std::string CertificateWizard::PasswordNote(const SecureString& password) {
    return password.empty() ? ConsoleText("certNoPasswordNote") : std::string(kHiddenPassword);
}

// More than a getter: on cardNames each call clears the log and starts it again. card_ is left
// alone, so a failed request can be repeated from the same card without doubling the lines.
CertificateRequest CertificateWizard::NextRequest() {
    if (card_ == cardNewCA) {
        return {CertificateRequest::Kind::Authority, CARequestJson()};
    }
    if (card_ == cardNames) {
        // The log lists the root CA's files before the server is asked, so
        // that a failure still shows what was used.
        log_.clear();
        // Kept apart from rootCertificate, which may change after going back: ApplyInstallChoices
        // must name the CA file that went into the request.
        rootCrtUsed_ = rootCertificate;
        log_.push_back(ConsoleText("certLogRootPublic"));
        log_.push_back(rootCertificate);
        // The commands are meant for clients, so the server's folder is dropped:
        // "/srv/ca/root.pem" gives "root.pem" here and the target "root.crt" below.
        // update-ca-certificates picks up only files ending in ".crt".
        const std::string rootFile = std::filesystem::path(rootCertificate).filename().string();
        log_.push_back(ConsoleText("certLogWindowsClient"));
        // not translated: a command line to type as it stands
        log_.push_back("certutil -addstore \"ROOT\" " + rootFile);
        log_.push_back(ConsoleText("certLogDebianClient"));
        // not translated: a command line to type as it stands
        log_.push_back("cp " + rootFile + " /usr/local/share/ca-certificates/" +
                       std::filesystem::path(rootFile).stem().string() + ".crt");
        log_.push_back("update-ca-certificates");
        log_.emplace_back();
        log_.push_back(ConsoleText("certLogRootPrivate"));
        log_.push_back(rootKey);
        log_.push_back(ConsoleTextWith("certLogRootPassword", PasswordNote(rootPassword)));
        log_.emplace_back();
        return {CertificateRequest::Kind::Server, ServerRequestJson()};
    }
    return {};
}

// An exception from either request leaves before Next runs, so the wizard stays on its card and
// the step can be tried again. Cards without a request pass an empty reply on.
void CertificateWizard::Advance(CertificateRequests& requests) {
    const CertificateRequest request = NextRequest();
    std::string reply;
    switch (request.kind) {
        case CertificateRequest::Kind::Authority:
            reply = requests.CreateCACertificate(request.data);
            break;
        case CertificateRequest::Kind::Server:
            reply = requests.CreateServerCertificate(request.data);
            break;
        case CertificateRequest::Kind::None:
            break;
    }
    // Set up before Next, so that a reply holding a password is covered even when decoding it
    // throws.
    const ScopedWipe wipe(reply);
    Next(reply);
}

// A reply is taken in before card_ changes, so one that cannot be decoded leaves the wizard where
// it was. The data is ignored on cards that send no request, and on cardDone the call does
// nothing.
void CertificateWizard::Next(std::string_view replyData) {
    switch (card_) {
        case cardWelcome:
            card_ = useExistingCA ? cardExistingCA : cardNewCA;
            break;
        case cardNewCA:
            TakeCAReply(replyData);
            card_ = cardServer;
            break;
        case cardExistingCA:
        case cardServer:
            // Relies on the order of the card constants: cardServer directly after cardExistingCA,
            // and cardNames directly after cardServer.
            ++card_;
            break;
        case cardNames:
            TakeServerReply(replyData);
            card_ = cardDone;
            break;
        default:
            break;
    }
}

// The two CA cards are alternatives, so a plain step down would not always reach the card the user
// came from. cardExistingCA returns to the welcome card, and cardServer asks useExistingCA which
// branch was taken.
void CertificateWizard::Back() {
    if (card_ == cardExistingCA) {
        card_ = cardWelcome;
    } else if (card_ == cardServer) {
        card_ = useExistingCA ? cardExistingCA : cardNewCA;
    } else if (card_ != cardWelcome) {
        --card_;
    }
}

// To be called once the server's reply has been taken in, since that is what fills the paths and
// the password. The two choices are independent: both may be set and then share the same files,
// and without either the options stay untouched.
void CertificateWizard::ApplyInstallChoices(ServerOptionValues& options) const {
    if (installAsMain) {
        options.SSLCertFile = serverCrt_;
        options.SSLKeyFile = serverKey_;
        options.SSLKeyFilePassword = serverPass_;
        options.UseServerSSL = true;
        options.SSLCAFile = rootCrtUsed_;
    }
    if (installAsRest) {
        options.SSLCertFileREST = serverCrt_;
        options.SSLKeyFileREST = serverKey_;
        options.SSLKeyFilePasswordREST = serverPass_;
        options.UseSSLforREST = true;
        options.SSLCAFileREST = rootCrtUsed_;
    }
}

std::string CertificateWizard::LogText() const {
    std::string text;
    for (const std::string& line : log_) {
        text += line;
        text += '\n';
    }
    return text;
}

std::string CertificateWizard::CARequestJson() const {
    return EncodeCACertificateRequest({.subject = ca, .password = ca.password, .years = ca.years});
}

std::string CertificateWizard::ServerRequestJson() const {
    // The CA fields hold the paths typed on cardExistingCA or those TakeCAReply stored, so the
    // request is built alike for both branches.
    return EncodeServerCertificateRequest({.caKeyFile = rootKey,
                                           .caCertFile = rootCertificate,
                                           .caPassword = rootPassword,
                                           .subject = server,
                                           .password = server.password,
                                           .years = server.years,
                                           .domains = NonBlankLines(domains),
                                           .addresses = NonBlankLines(addresses)});
}

// Stores the new CA in the same fields the existing CA card uses. Decoding comes first, so a reply
// that is no JSON object changes nothing.
void CertificateWizard::TakeCAReply(std::string_view data) {
    CertificateReply reply = DecodeReply(data);
    if (reply.keyFile) {
        rootKey = std::move(*reply.keyFile);
    }
    if (reply.certFile) {
        rootCertificate = std::move(*reply.certFile);
    }
    // The server does not send a password back; the new CA's key is under
    // the one typed here.
    if (reply.password && !reply.password->empty()) {
        rootPassword = std::move(*reply.password);
    } else {
        rootPassword.assign(ca.password.begin(), ca.password.end());
    }
}

void CertificateWizard::TakeServerReply(std::string_view data) {
    CertificateReply reply = DecodeReply(data);
    log_.emplace_back();
    if (reply.keyFile) {
        serverKey_ = std::move(*reply.keyFile);
        log_.push_back(ConsoleText("certLogServerPrivate"));
        // Logged from the member, because the reply's string has been moved from.
        log_.push_back(serverKey_);
        log_.emplace_back();
    }
    if (reply.certFile) {
        serverCrt_ = std::move(*reply.certFile);
        log_.push_back(ConsoleText("certLogServerPublic"));
        log_.push_back(serverCrt_);
        log_.emplace_back();
    }
    if (reply.password) {
        if (!reply.password->empty()) {
            serverPass_ = std::move(*reply.password);
        } else {
            serverPass_.assign(server.password.begin(), server.password.end());
        }
        log_.push_back(ConsoleTextWith("certLogPassword", PasswordNote(serverPass_)));
    }
}

// Splits at newlines and trims blanks, tabs and the carriage return of CR LF text. Order and
// duplicates are kept: " a.example \r\n\nb" gives "a.example" and "b".
std::vector<std::string> NonBlankLines(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        while (!line.empty() &&
               (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
            line.remove_suffix(1);
        }
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
            line.remove_prefix(1);
        }
        if (!line.empty()) {
            lines.emplace_back(line);
        }
        // The last line has no newline. Going on would compute npos + 1, which wraps to 0, so
        // nothing would be removed and the loop would not end.
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
    return lines;
}

// The comparison is exact, so names that differ only in case are both kept.
void AddUniqueLine(std::vector<std::string>& lines, std::string_view line) {
    if (!line.empty() && std::find(lines.begin(), lines.end(), line) == lines.end()) {
        lines.emplace_back(line);
    }
}

// "localhost" is first, then the server's name, then this machine's own names. Empty and repeated
// ones drop out: with the server name "pc1" on a host called "pc1", that name appears once.
std::vector<std::string> DefaultDomainNames(std::string_view serverName) {
    std::vector<std::string> names{"localhost"};
    AddUniqueLine(names, serverName);
    AddUniqueLine(names, DnsDomainName());
    AddUniqueLine(names, DnsHostName());
    AddUniqueLine(names, FullyQualifiedDnsName());
    return names;
}

std::span<const std::string_view> CountryCodes() {
    return kCountryCodes;
}

// "de_at.UTF-8" is cut to "de_at", and its territory becomes "AT". "C.UTF-8" has no underscore and
// gives an empty string.
std::string LocaleCountry(std::string_view localeName) {
    // language[_territory][.codeset][@modifier]
    const std::size_t end = localeName.find_first_of(".@");
    const std::string_view name = localeName.substr(0, end);
    const std::size_t underscore = name.find('_');
    if (underscore == std::string_view::npos) {
        return {};
    }
    std::string territory(name.substr(underscore + 1));
    // Converted by hand for ASCII only, so the result does not depend on the process's locale. The
    // table is in capitals, and the search compares exactly.
    std::transform(territory.begin(), territory.end(), territory.begin(), [](char c) {
        return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    });
    // Also refuses territories of another length: "en_USA" leaves "USA", which is not in the
    // table.
    if (!std::binary_search(kCountryCodes.begin(), kCountryCodes.end(), territory)) {
        return {};
    }
    return territory;
}

// An existing file is returned as it is. For "/etc/ssl/new.pem" that does not exist the result is
// "/etc/ssl", if that is a folder. A bare "new.pem" has no parent and gives an empty string. The
// error code overloads keep an unreadable path from throwing.
std::string BrowseStartPath(std::string_view typed) {
    if (typed.empty()) {
        return {};
    }
    std::error_code error;
    const std::filesystem::path path(typed);
    if (std::filesystem::is_regular_file(path, error)) {
        return path.string();
    }
    const std::filesystem::path folder = path.parent_path();
    if (!folder.empty() && std::filesystem::is_directory(folder, error)) {
        return folder.string();
    }
    return {};
}

std::string UserCountry() {
    // This is the precedence locales follow: LC_ALL overrides the category, and LANG is the
    // fallback. The first variable that is not empty decides even when it names no country:
    // LC_ALL=C gives an empty result although LANG is de_DE.
    for (const char* variable : {"LC_ALL", "LC_ADDRESS", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0') {
            return LocaleCountry(value);
        }
    }
    return {};
}

}  // namespace cv
