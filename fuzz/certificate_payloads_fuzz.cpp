// Feeds arbitrary text to the readings of the certificate requests, as the
// server reads what a console sends, and of the server's answer, as the
// console reads it. What must hold: a text that is no such document is
// refused with the system's exception, and what was read, written again and
// read back is the same request or answer.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <tuple>

#include "common/wire/certificate_payloads.h"
#include "platform/exceptions.h"

namespace {

auto Fields(const cv::CertificateSubjectFields& subject) {
    return std::tie(subject.commonName, subject.organization, subject.organizationalUnit,
                    subject.locality, subject.state, subject.country, subject.email);
}

void Require(bool same) {
    if (!same) {
        __builtin_trap();
    }
}

void CARequest(std::string_view text) {
    cv::CACertificateRequest first;
    try {
        first = cv::DecodeCACertificateRequest(text);
    } catch (const cv::Exception&) {
        return;
    }
    const cv::CACertificateRequest second =
        cv::DecodeCACertificateRequest(cv::EncodeCACertificateRequest(first));
    Require(Fields(first.subject) == Fields(second.subject) && first.password == second.password &&
            first.years == second.years);
}

void ServerRequest(std::string_view text) {
    cv::ServerCertificateRequest first;
    try {
        first = cv::DecodeServerCertificateRequest(text);
    } catch (const cv::Exception&) {
        return;
    }
    const cv::ServerCertificateRequest second =
        cv::DecodeServerCertificateRequest(cv::EncodeServerCertificateRequest(first));
    Require(first.caKeyFile == second.caKeyFile && first.caCertFile == second.caCertFile &&
            first.caPassword == second.caPassword &&
            Fields(first.subject) == Fields(second.subject) && first.password == second.password &&
            first.years == second.years && first.domains == second.domains &&
            first.addresses == second.addresses);
}

void Reply(std::string_view text) {
    cv::CertificateReply first;
    try {
        first = cv::DecodeCertificateReply(text);
    } catch (const cv::Exception&) {
        return;
    }
    const cv::CertificateReply second =
        cv::DecodeCertificateReply(cv::EncodeCertificateReply(first));
    Require(first.keyFile == second.keyFile && first.certFile == second.certFile &&
            first.password == second.password);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    CARequest(text);
    ServerRequest(text);
    Reply(text);
    return 0;
}
