#include "server/handlers/certificate_requests.h"

#include <charconv>
#include <nlohmann/json.hpp>

#include <cstdio>

#include "common/passfile/outside_json.h"
#include "common/passfile/utils.h"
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
using Json = nlohmann::json;

namespace {

constexpr int kCAYears = 10;
constexpr int kServerYears = 1;

// A string member, or empty when absent; another type raises.
std::string Member(const Json& object, const char* name) {
    const auto it = object.find(name);
    if (it == object.end() || it->is_null()) {
        return {};
    }
    if (!it->is_string()) {
        throw Exception(std::string("\"") + name + "\" must be a string.");
    }
    return it->get<std::string>();
}

int Years(const Json& object, const char* name, int fallback) {
    const auto it = object.find(name);
    if (it == object.end() || it->is_null()) {
        return fallback;
    }
    // The console sends the validity as decimal text; a number is read too.
    std::int64_t years = 0;
    if (it->is_number_integer()) {
        years = it->get<std::int64_t>();
    } else if (it->is_string()) {
        const std::string& text = it->get_ref<const std::string&>();
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), years);
        if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
            throw Exception(std::string("\"") + name + "\" must be an integer.");
        }
    } else {
        throw Exception(std::string("\"") + name + "\" must be an integer.");
    }
    if (years < 1 || years > 100) {
        throw Exception(std::string("\"") + name + "\" must lie in 1..100.");
    }
    return static_cast<int>(years);
}

SecureString Password(const Json& object, const char* name) {
    std::string text = Member(object, name);
    SecureString password(text.begin(), text.end());
    SecureZero(text.data(), text.size());
    return password;
}

CertificateSubject Subject(const Json& object) {
    return CertificateSubject{.country = Member(object, "C"),
                              .state = Member(object, "S"),
                              .locality = Member(object, "L"),
                              .organization = Member(object, "O"),
                              .organizationalUnit = Member(object, "OU"),
                              .commonName = Member(object, "CN"),
                              .email = Member(object, "MAIL")};
}

// The array's texts that are not blank, as given.
std::vector<std::string> Texts(const Json& request, const char* name) {
    std::vector<std::string> texts;
    const auto it = request.find(name);
    if (it == request.end() || it->is_null()) {
        return texts;
    }
    if (!it->is_array()) {
        throw Exception(std::string("\"") + name + "\" must be an array.");
    }
    for (const Json& element : *it) {
        if (!element.is_string()) {
            throw Exception(std::string("\"") + name + "\" must hold strings.");
        }
        const std::string text = element.get<std::string>();
        if (!TrimText(text).empty()) {
            texts.emplace_back(TrimText(text));
        }
    }
    return texts;
}

const Json& Object(const Json& request, const char* name) {
    const auto it = request.find(name);
    if (it == request.end() || !it->is_object()) {
        throw Exception(std::string("The request has no \"") + name + "\" object.");
    }
    return *it;
}

Json ParseRequest(std::string_view text) {
    Json request = ParseOutsideJson(text, JsonFailure::Discard);
    if (!request.is_object()) {
        throw Exception("The request is not a JSON object.");
    }
    return request;
}

std::string Reply(const CertificateFiles& files) {
    nlohmann::ordered_json reply;
    reply["private"] = files.keyFile.string();
    reply["public"] = files.certFile.string();
    reply["pass"] = "";
    return reply.dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool Inside(const fs::path& file, const fs::path& folder) {
    const fs::path base = fs::weakly_canonical(folder);
    const fs::path full = fs::weakly_canonical(file);
    const auto [end, rest] = std::mismatch(base.begin(), base.end(), full.begin(), full.end());
    return end == base.end() && rest != full.end();
}

}  // namespace

void CertificateHandlers::RegisterRoutes(TRequestDispatcher& dispatcher) {
    const auto route = [this, &dispatcher](std::uint32_t code, auto make) {
        kit_.Route(dispatcher, code, [this, make](HandlerCall& call) {
            const std::string reply = (this->*make)(call.packet.GetDataText());
            call.packet.ClearText();
            call.packet.SetDataText(reply);
            call.packet.ClearData2();
        });
    };
    route(rqCreateCACertificate, &CertificateHandlers::CreateCACertificate);
    route(rqCreateServerCertificate, &CertificateHandlers::CreateServerCertificate);
}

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
    return fs::weakly_canonical(file);
}

std::string CertificateHandlers::CreateCACertificate(std::string_view requestJson) {
    const Json request = ParseRequest(requestJson);
    const Json& ca = Object(request, "CA");
    const CertificateSubject subject = Subject(ca);
    const int years = Years(ca, "YEARS", kCAYears);
    const SecureString password = Password(ca, "PASS");

    const std::lock_guard lock(mutex_);
    const std::string base = FreeBaseName(caFolder_, "CA");
    const CertificateFiles files{caFolder_ / (base + ".key"), caFolder_ / (base + ".crt")};
    MakeCACertificate(subject, years * 365, caKeyBits, password, files);
    return Reply(files);
}

std::string CertificateHandlers::CreateServerCertificate(std::string_view requestJson) {
    const Json request = ParseRequest(requestJson);
    const Json& ca = Object(request, "CA");
    const Json& server = Object(request, "SERVER");
    const SigningAuthority authority{.keyFile = InsideCAFolder(Member(ca, "private")),
                                     .certFile = InsideCAFolder(Member(ca, "public")),
                                     .password = Password(ca, "pass")};
    const CertificateSubject subject = Subject(server);
    const int years = Years(server, "years", kServerYears);
    const SecureString password = Password(server, "pass");
    const std::vector<std::string> domains = Texts(request, "Domains");
    const std::vector<std::string> addresses = Texts(request, "Addresses");

    const std::lock_guard lock(mutex_);
    const std::string base = FreeBaseName(certFolder_, "SERVER");
    const CertificateFiles files{certFolder_ / (base + ".key"), certFolder_ / (base + ".crt")};
    MakeServerCertificate(subject, years * 365, serverKeyBits, domains, addresses, password,
                          authority, files);
    return Reply(files);
}

}  // namespace cv
