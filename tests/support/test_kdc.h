#pragma once
// A throwaway Kerberos realm (CORP.TEST) whose KDC runs on loopback, made by
// tests/support/start-test-kdc.sh in a private temporary folder, for the tests
// that sign in with real tickets. While it lives, the process's Kerberos
// environment (and so that of programs it starts) points at the realm.

#include <filesystem>
#include <optional>
#include <string>

#include "support/temp_folder.h"

namespace cv::test {

class TestKdc {
  public:
    TestKdc();
    ~TestKdc();
    TestKdc(const TestKdc&) = delete;
    TestKdc& operator=(const TestKdc&) = delete;

    // Why the realm is missing: skipped where the Kerberos tools are not
    // installed (the script exits 77) and CI is not set, failed otherwise.
    const std::string& Skip() const noexcept { return skip_; }
    const std::string& Failure() const noexcept { return failure_; }
    bool Ready() const noexcept { return skip_.empty() && failure_.empty(); }
    const std::filesystem::path& Folder() const noexcept { return dir_; }

    // Adds a principal that signs in with this password; false (with
    // Failure set) when kadmin refuses.
    bool AddPasswordPrincipal(const std::string& principal, const std::string& password);
    // Adds a service principal with a random key and writes its key to the
    // keytab file; false (with Failure set) when kadmin refuses.
    bool AddServiceKeytab(const std::string& principal, const std::filesystem::path& keytab);

  private:
    // Removed after the KDC has stopped (members go after the destructor's body).
    std::optional<TempFolder> folder_;
    std::filesystem::path dir_;
    int kdcPid_ = 0;
    std::string skip_;
    std::string failure_;
};

}  // namespace cv::test
