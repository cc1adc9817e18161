#pragma once
// A throwaway directory server with a small Active Directory-like schema,
// started by tests/support/start-test-slapd.sh on loopback in a private
// temporary folder and loaded with the LDIF given. LDAPS uses a certificate
// the shared test authority issues; plain LDAP serves SASL GSSAPI when a
// keytab with ldap/localhost is given.

#include <filesystem>
#include <optional>
#include <string>

#include "support/temp_folder.h"

namespace cv::test {

class TestSlapd {
  public:
    explicit TestSlapd(const std::string& ldif, const std::filesystem::path& keytab = {});
    ~TestSlapd();
    TestSlapd(const TestSlapd&) = delete;
    TestSlapd& operator=(const TestSlapd&) = delete;

    // Skipped where the tools are missing and CI is not set, failed otherwise.
    const std::string& Skip() const noexcept { return skip_; }
    const std::string& Failure() const noexcept { return failure_; }
    bool Ready() const noexcept { return skip_.empty() && failure_.empty(); }

    int TlsPort() const noexcept { return tlsPort_; }
    int PlainPort() const noexcept { return plainPort_; }
    // The authority that verifies the server's certificate.
    std::filesystem::path CaFile() const;

    // Applies an LDIF change record as the directory's administrator; false
    // (with the tool's output in Failure) when it is refused.
    bool Modify(const std::string& ldif);
    // Stops the server (later requests fail to connect).
    void Stop();

    static constexpr const char* kAdminDn = "CN=admin,DC=corp,DC=test";
    static constexpr const char* kAdminPassword = "admin-secret";
    // An ordinary account the server's limits apply to; the data must
    // hold it (AdWorld does).
    static constexpr const char* kReaderDn = "CN=reader,CN=Users,DC=corp,DC=test";
    static constexpr const char* kReaderPassword = "reader-secret";

  private:
    std::optional<TempFolder> folder_;
    std::filesystem::path dir_;
    int pid_ = 0;
    int tlsPort_ = 0;
    int plainPort_ = 0;
    std::string skip_;
    std::string failure_;
};

}  // namespace cv::test
