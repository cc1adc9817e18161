#pragma once
// A throwaway Kerberos realm (CORP.TEST) whose KDC runs on loopback, made by
// tests/model/start-test-kdc.sh in a private temporary folder, for the tests
// that sign in with real tickets. While it lives, the process's Kerberos
// environment (and so that of programs it starts) points at the realm.

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "required_tool.h"

namespace cv::test {

class TestKdc {
  public:
    TestKdc() {
        char folder[] = "/tmp/cv_kdc_XXXXXX";
        if (::mkdtemp(folder) == nullptr) {
            failure_ = "no temporary folder";
            return;
        }
        dir_ = folder;
        const auto script =
            std::filesystem::path(CV_TEST_DATA).parent_path() / "model/start-test-kdc.sh";
        const int code = Shell("'" + script.string() + "' '" + dir_.string() + "' >'" +
                               (dir_ / "start.out").string() + "' 2>&1");
        if (code == kToolsMissing) {
            // The set-up script installs them; only a machine without it may skip.
            (InContinuousIntegration() ? failure_ : skip_) =
                "the Kerberos KDC tools are missing: " + Read(dir_ / "start.out");
            return;
        }
        if (code != 0) {
            failure_ = "setting up the test realm failed (" + std::to_string(code) +
                       "): " + Read(dir_ / "start.out") + Read(dir_ / "setup.log");
            return;
        }
        kdcPid_ = std::atoi(Read(dir_ / "krb5kdc.pid").c_str());
        ::setenv("KRB5_CONFIG", (dir_ / "krb5.conf").c_str(), 1);
        ::setenv("KRB5CCNAME", ("FILE:" + (dir_ / "ccache").string()).c_str(), 1);
        ::setenv("KRB5_KTNAME", ("FILE:" + (dir_ / "service.keytab").string()).c_str(), 1);
        ::setenv("KRB5RCACHEDIR", dir_.c_str(), 1);
    }

    ~TestKdc() {
        if (kdcPid_ > 0) {
            ::kill(kdcPid_, SIGTERM);
            for (int i = 0; i < 150 && Running(kdcPid_); ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            if (Running(kdcPid_)) {
                ::kill(kdcPid_, SIGKILL);
            }
        }
        for (const char* name : {"KRB5_CONFIG", "KRB5CCNAME", "KRB5_KTNAME", "KRB5RCACHEDIR"}) {
            ::unsetenv(name);
        }
        if (!dir_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(dir_, ignored);
        }
    }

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
    bool AddPasswordPrincipal(const std::string& principal, const std::string& password) {
        const std::string command =
            "KRB5_CONFIG='" + (dir_ / "krb5.conf").string() + "' KRB5_KDC_PROFILE='" +
            (dir_ / "kdc.conf").string() +
            "' PATH=$PATH:/usr/sbin:/sbin kadmin.local -r CORP.TEST -q 'addprinc -pw " + password +
            " " + principal + "' >>'" + (dir_ / "setup.log").string() + "' 2>&1";
        if (Shell(command) != 0) {
            failure_ = "adding " + principal + " failed: " + Read(dir_ / "setup.log");
            return false;
        }
        return true;
    }

  private:
    static constexpr int kToolsMissing = 77;

    static std::string Read(const std::filesystem::path& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    static int Shell(const std::string& command) {
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // An ended process may linger as a zombie until whoever adopted it
    // reaps it.
    static bool Running(int pid) {
        const std::string stat = Read("/proc/" + std::to_string(pid) + "/stat");
        const auto end = stat.rfind(')');
        return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] != 'Z' &&
               stat[end + 2] != 'X';
    }

    std::filesystem::path dir_;
    int kdcPid_ = 0;
    std::string skip_;
    std::string failure_;
};

}  // namespace cv::test
