#pragma once
// The certificate requests as both programs carry them: the console asks the
// server to make a root CA, or a server certificate signed by one of the CA
// files in the server's CA folder, and the server answers with the files it
// wrote. Each is one JSON object; the validity travels as decimal text and is
// read as a number too.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/secure.h"

namespace cv {

struct CertificateSubjectFields {
    std::string commonName;
    std::string organization;
    std::string organizationalUnit;
    std::string locality;
    std::string state;
    std::string country;
    // Left out of the request when empty.
    std::string email;
};

struct CACertificateRequest {
    CertificateSubjectFields subject;
    SecureString password;
    // Years of validity, 1 to 100; the server's default when left out.
    std::optional<int> years;
};

struct ServerCertificateRequest {
    // The CA's files as the server names them, and the password of its key.
    std::string caKeyFile;
    std::string caCertFile;
    SecureString caPassword;
    CertificateSubjectFields subject;
    SecureString password;
    std::optional<int> years;
    // Names and addresses the certificate is for; blank ones are dropped.
    std::vector<std::string> domains;
    std::vector<std::string> addresses;
};

// The files the server wrote; each member is there only when the answer
// carried it as a text. The server sends an empty password: the key is under
// the one in the request.
struct CertificateReply {
    std::optional<std::string> keyFile;
    std::optional<std::string> certFile;
    std::optional<SecureString> password;
};

std::string EncodeCACertificateRequest(const CACertificateRequest& request);
std::string EncodeServerCertificateRequest(const ServerCertificateRequest& request);
std::string EncodeCertificateReply(const CertificateReply& reply);

// Each raises Exception with a text that names what is wrong: a document
// that is not a JSON object, a missing "CA" (or "SERVER") object, a member of
// the wrong kind, a validity outside 1 to 100.
CACertificateRequest DecodeCACertificateRequest(std::string_view json);
ServerCertificateRequest DecodeServerCertificateRequest(std::string_view json);
CertificateReply DecodeCertificateReply(std::string_view json);

}  // namespace cv
