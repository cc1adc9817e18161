/*
 * Answers the wizard's two requests by turning request JSON into a new key and certificate pair on
 * disk and returning the paths. A handler decodes the request, fills in a default lifetime, then
 * under one mutex picks an unused base name and has the pair written. A server certificate also
 * needs an existing authority, whose two paths are confined to the CA folder before the mutex is
 * taken. Failures leave as exceptions.
 */
#include "server/handlers/certificate_requests.h"

#include <cstdio>

#include "common/passfile/utils.h"
#include "common/wire/certificate_payloads.h"
#include "common/wire/packet.h"
#include "platform/clock.h"
#include "platform/exceptions.h"
#include "platform/secure.h"
#include "server/core/certificates.h"
#include "server/core/dispatcher.h"
#include "server/handlers/handler_env.h"
#include "server/handlers/handler_kit.h"

namespace cv {

namespace fs = std::filesystem;

namespace {

// Lifetimes in years for requests that give none. They are multiplied by 365 with no leap days, so
// 10 years become 3650 days.
constexpr int kCAYears = 10;
constexpr int kServerYears = 1;

std::string Reply(const CertificateFiles& files) {
    return EncodeCertificateReply({.keyFile = files.keyFile.string(),
                                   .certFile = files.certFile.string(),
                                   .password = SecureString()});
}

// Compares whole path components after resolving dots and links, so "CA2/x.key" does not pass for
// "CA" as it would with a text prefix. The folder's parts must all match and at least one more
// must follow, which refuses the folder itself.
bool Inside(const fs::path& file, const fs::path& folder) {
    const fs::path base = fs::weakly_canonical(folder);
    const fs::path full = fs::weakly_canonical(file);
    const auto [end, rest] = std::mismatch(base.begin(), base.end(), full.begin(), full.end());
    return end == base.end() && rest != full.end();
}

}  // namespace

void CertificateHandlers::RegisterRoutes(TRequestDispatcher& dispatcher) {
    const auto route = [this, &dispatcher](std::uint32_t code, auto make) {
        kit_.Route(*this, dispatcher, code, [this, make](HandlerCall& call) {
            // The reply is built before the packet is changed, so an exception leaves the
            // request's content in place.
            const std::string reply = (this->*make)(call.packet.GetDataText());
            call.packet.ClearText();
            call.packet.SetDataText(reply);
            call.packet.ClearData2();
        });
    };
    route(rqCreateCACertificate, &CertificateHandlers::CreateCACertificate);
    route(rqCreateServerCertificate, &CertificateHandlers::CreateServerCertificate);
}

// The caller holds mutex_ until both files are written, or two requests could pick the same name.
// A name counts as taken when either its .key or its .crt exists. The search goes from the bare
// name through "_999" and then raises.
std::string CertificateHandlers::FreeBaseName(const fs::path& folder, std::string_view kind) const {
    const DateParts today = DecodeDate(env_.clock.Now());
    char date[16];
    std::snprintf(date, sizeof date, "%04d%02d%02d", today.year % 10000, today.month % 100,
                  today.day % 100);
    const std::string base = std::string(date) + "_" + std::string(kind);
    std::error_code error;
    for (int number = 1; number < 1000; ++number) {
        const std::string name = number == 1 ? base : base + "_" + std::to_string(number);
        if (!fs::exists(folder / (name + ".key"), error) &&
            !fs::exists(folder / (name + ".crt"), error)) {
            return name;
        }
    }
    throw Exception("No free file name for the certificate in \"" + folder.string() + "\".");
}

// Relative names are taken from the CA folder; absolute ones are accepted if they resolve into it.
// Existence is not checked here, since weakly_canonical allows a missing tail.
fs::path CertificateHandlers::InsideCAFolder(const std::string& name) const {
    if (name.empty()) {
        throw Exception("The request names no CA file.");
    }
    for (const char c : name) {
        if (static_cast<unsigned char>(c) < 0x20) {
            throw Exception("The CA file name holds a control character.");
        }
    }
    fs::path file(name);
    if (file.is_relative()) {
        file = caFolder_ / file;
    }
    if (!Inside(file, caFolder_)) {
        throw Exception("The CA files must lie in \"" + caFolder_.string() + "\".");
    }
    // Returns the resolved path, the same form that Inside compared.
    return fs::weakly_canonical(file);
}

std::string CertificateHandlers::CreateCACertificate(std::string_view requestJson) {
    const CACertificateRequest request = DecodeCACertificateRequest(requestJson);
    const CertificateSubjectFields& subject = request.subject;
    const int years = request.years.value_or(kCAYears);
    const SecureString& password = request.password;

    const std::lock_guard lock(mutex_);
    const std::string base = FreeBaseName(caFolder_, "CA");
    const CertificateFiles files{caFolder_ / (base + ".key"), caFolder_ / (base + ".crt")};
    MakeCACertificate(subject, years * 365, caKeyBits, password, files);
    return Reply(files);
}

std::string CertificateHandlers::CreateServerCertificate(std::string_view requestJson) {
    const ServerCertificateRequest request = DecodeServerCertificateRequest(requestJson);
    const SigningAuthority authority{.keyFile = InsideCAFolder(request.caKeyFile),
                                     .certFile = InsideCAFolder(request.caCertFile),
                                     .password = request.caPassword};
    const CertificateSubjectFields& subject = request.subject;
    const int years = request.years.value_or(kServerYears);
    const SecureString& password = request.password;
    const std::vector<std::string>& domains = request.domains;
    const std::vector<std::string>& addresses = request.addresses;

    const std::lock_guard lock(mutex_);
    const std::string base = FreeBaseName(certFolder_, "SERVER");
    const CertificateFiles files{certFolder_ / (base + ".key"), certFolder_ / (base + ".crt")};
    MakeServerCertificate(subject, years * 365, serverKeyBits, domains, addresses, password,
                          authority, files);
    return Reply(files);
}

}  // namespace cv
