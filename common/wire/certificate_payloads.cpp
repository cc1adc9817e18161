/*
 * Turns the certificate requests and their answer into JSON text and back. The encoders build
 * ordered objects, so members leave in the order they are added; the decoders first insist on an
 * object and then pick members through small typed readers. A request member of the wrong kind
 * raises, while the same in an answer counts as absent. The subject's key table serves both
 * directions, so a key changed there changes for writer and reader together. The structures hold
 * passwords as SecureString, and they become ordinary strings to pass through the JSON library.
 */
#include "common/wire/certificate_payloads.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cstdint>
#include <utility>

#include "common/passfile/outside_json.h"
#include "common/passfile/utils.h"
#include "platform/exceptions.h"

namespace cv {
namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Copies by length and not up to a terminator, so a zero byte inside a password does not cut it
// short.
std::string PlainText(const SecureString& secret) {
    return std::string(secret.data(), secret.size());
}

// The subject's members by key, in their fixed order; the e-mail address
// goes last (after the members a caller adds) and only when there is one.
constexpr std::pair<const char*, std::string CertificateSubjectFields::*> kSubjectMembers[] = {
    {"CN", &CertificateSubjectFields::commonName},
    {"O", &CertificateSubjectFields::organization},
    {"OU", &CertificateSubjectFields::organizationalUnit},
    {"L", &CertificateSubjectFields::locality},
    {"S", &CertificateSubjectFields::state},
    {"C", &CertificateSubjectFields::country},
};
constexpr const char* kEmailMember = "MAIL";

// Empty fields are written too, as empty strings, so these six keys are in the object whatever the
// user filled in.
void AddSubject(OrderedJson& object, const CertificateSubjectFields& subject) {
    for (const auto& [key, member] : kSubjectMembers) {
        object[key] = subject.*member;
    }
}

void AddEmail(OrderedJson& object, const CertificateSubjectFields& subject) {
    if (!subject.email.empty()) {
        object[kEmailMember] = subject.email;
    }
}

// The key is passed in because the two requests spell it differently, "YEARS" and "years", and
// JSON keys are case-sensitive. A validity of 10 is written as "10"; without one the key is left
// out.
void AddYears(OrderedJson& object, const char* name, const std::optional<int>& years) {
    if (years) {
        object[name] = std::to_string(*years);
    }
}

// A string member, or empty when absent; another type raises.
std::string Member(const Json& object, const char* name) {
    const auto it = object.find(name);
    // A null counts as absent, so a sender may write the key without a value.
    if (it == object.end() || it->is_null()) {
        return {};
    }
    if (!it->is_string()) {
        throw Exception(std::string("\"") + name + "\" must be a string.");
    }
    return it->get<std::string>();
}

// Accepts 10 and "10" alike. A number with a fraction part is refused even when it is whole, as
// 5.0 is, because the library holds it as a floating-point value.
std::optional<int> Years(const Json& object, const char* name) {
    const auto it = object.find(name);
    if (it == object.end() || it->is_null()) {
        return std::nullopt;
    }
    // Read in 64 bits so that a large number reaches the range check as it is: 4294967297 cut to
    // 32 bits would pass as 1.
    std::int64_t years = 0;
    if (it->is_number_integer()) {
        years = it->get<std::int64_t>();
    } else if (it->is_string()) {
        const std::string& text = it->get_ref<const std::string&>();
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), years);
        // The conversion stops at the first character that is no digit, so the end must be
        // compared as well: "10y" reads as 10 but ends one character early. Leading blanks are
        // refused too, since from_chars does not skip them.
        if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
            throw Exception(std::string("\"") + name + "\" must be an integer.");
        }
    } else {
        throw Exception(std::string("\"") + name + "\" must be an integer.");
    }
    if (years < 1 || years > 100) {
        throw Exception(std::string("\"") + name + "\" must lie in 1..100.");
    }
    // The range check above makes this narrowing lossless.
    return static_cast<int>(years);
}

// A missing password comes back empty and a member that is not a string raises, both through
// Member. The ordinary string in between is overwritten before it is released.
SecureString Password(const Json& object, const char* name) {
    std::string text = Member(object, name);
    SecureString password(text.begin(), text.end());
    SecureZero(text.data(), text.size());
    return password;
}

// Absent subject members become empty strings and raise nothing, so a caller that needs a common
// name must check for it.
CertificateSubjectFields Subject(const Json& object) {
    CertificateSubjectFields subject;
    for (const auto& [key, member] : kSubjectMembers) {
        subject.*member = Member(object, key);
    }
    subject.email = Member(object, kEmailMember);
    return subject;
}

// The array's texts that are not blank, without their blanks at either end.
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
        // A null inside the array raises, whereas a null in place of the array gave an empty list
        // above.
        if (!element.is_string()) {
            throw Exception(std::string("\"") + name + "\" must hold strings.");
        }
        const std::string text = element.get<std::string>();
        // The entry " web1 " is kept as "web1" and one of blanks alone is dropped. Order and
        // duplicates stay as sent.
        if (!TrimText(text).empty()) {
            texts.emplace_back(TrimText(text));
        }
    }
    return texts;
}

// Returns a reference into the request, so the parsed document must outlive it; the decoders hold
// the document in a local variable for that reason.
const Json& Object(const Json& request, const char* name) {
    const auto it = request.find(name);
    if (it == request.end() || !it->is_object()) {
        throw Exception(std::string("The request has no \"") + name + "\" object.");
    }
    return *it;
}

// The caller supplies the message, so that a bad request and a bad answer are worded differently.
Json ParseObject(std::string_view text, const char* notAnObject) {
    Json object = ParseOutsideJson(text, JsonFailure::Discard);
    if (!object.is_object()) {
        throw Exception(notAnObject);
    }
    return object;
}

// A member of the answer when it is a string.
std::optional<std::string> ReplyMember(const Json& reply, const char* name) {
    // Absent and empty stay distinct here: "pass":"" gives a password that is present and empty,
    // while a null or a number gives none.
    const auto it = reply.find(name);
    if (it == reply.end() || !it->is_string()) {
        return std::nullopt;
    }
    return it->get<std::string>();
}

}  // namespace

// The result has the form {"CA":{"CN":...,"C":...,"PASS":...,"YEARS":"10","MAIL":...}}, the last
// two only where given.
std::string EncodeCACertificateRequest(const CACertificateRequest& request) {
    OrderedJson object;
    AddSubject(object, request.subject);
    object["PASS"] = PlainText(request.password);
    AddYears(object, "YEARS", request.years);
    AddEmail(object, request.subject);
    OrderedJson document;
    document["CA"] = std::move(object);
    // The default error handling raises on bytes that are not valid UTF-8, so a name or password
    // is not altered on its way out.
    return document.dump();
}

std::string EncodeServerCertificateRequest(const ServerCertificateRequest& request) {
    OrderedJson document;
    document["CA"] = OrderedJson{{"private", request.caKeyFile},
                                 {"public", request.caCertFile},
                                 {"pass", PlainText(request.caPassword)}};
    OrderedJson subject;
    AddSubject(subject, request.subject);
    // The keys are in lower case here and in upper case in the CA request; the matching decoders
    // expect just these spellings.
    subject["pass"] = PlainText(request.password);
    AddYears(subject, "years", request.years);
    AddEmail(subject, request.subject);
    document["SERVER"] = std::move(subject);
    // Both lists are written even when empty, as [].
    document["Domains"] = request.domains;
    document["Addresses"] = request.addresses;
    return document.dump();
}

std::string EncodeCertificateReply(const CertificateReply& reply) {
    // An object even when it carries nothing: the reader takes only objects.
    OrderedJson object = OrderedJson::object();
    if (reply.keyFile) {
        object["private"] = *reply.keyFile;
    }
    if (reply.certFile) {
        object["public"] = *reply.certFile;
    }
    if (reply.password) {
        object["pass"] = PlainText(*reply.password);
    }
    // Unlike in the requests, invalid UTF-8 is replaced here, so an odd byte in a file name does
    // not keep the answer from being sent.
    return object.dump(-1, ' ', false, Json::error_handler_t::replace);
}

CACertificateRequest DecodeCACertificateRequest(std::string_view json) {
    const Json document = ParseObject(json, "The request is not a JSON object.");
    const Json& ca = Object(document, "CA");
    CACertificateRequest request;
    // The first faulty member raises, so the order of these reads decides which fault the sender
    // is told about.
    request.subject = Subject(ca);
    request.years = Years(ca, "YEARS");
    request.password = Password(ca, "PASS");
    return request;
}

ServerCertificateRequest DecodeServerCertificateRequest(std::string_view json) {
    const Json document = ParseObject(json, "The request is not a JSON object.");
    const Json& ca = Object(document, "CA");
    // Both objects are looked up before their members are read, so a missing "SERVER" is reported
    // ahead of a faulty member in "CA".
    const Json& server = Object(document, "SERVER");
    ServerCertificateRequest request;
    request.caKeyFile = Member(ca, "private");
    request.caCertFile = Member(ca, "public");
    request.caPassword = Password(ca, "pass");
    request.subject = Subject(server);
    request.years = Years(server, "years");
    request.password = Password(server, "pass");
    request.domains = Texts(document, "Domains");
    request.addresses = Texts(document, "Addresses");
    return request;
}

CertificateReply DecodeCertificateReply(std::string_view json) {
    const Json object = ParseObject(json, "The server's answer is not a JSON object.");
    CertificateReply reply;
    reply.keyFile = ReplyMember(object, "private");
    reply.certFile = ReplyMember(object, "public");
    if (std::optional<std::string> pass = ReplyMember(object, "pass")) {
        // The secure copy has to be made before the ordinary string is overwritten.
        reply.password = SecureString(pass->begin(), pass->end());
        SecureZero(pass->data(), pass->size());
    }
    return reply;
}

}  // namespace cv
