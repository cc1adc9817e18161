/*
 * The Kerberos work is done by a shell script and kadmin.local; the class runs them, reads back
 * the files they leave in dir_ and turns failures into text instead of exceptions. The Kerberos
 * variables are set only once the realm is up, so check Ready() before adding principals. A
 * refused principal also fills failure_, after which Ready() is false.
 */
#include "support/test_kdc.h"

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/required_tool.h"

namespace cv::test {

namespace {

constexpr int kToolsMissing = 77;

// A file that cannot be opened gives an empty string, which callers build on: a missing pid file
// becomes pid 0, a missing stat file a process that has ended.
std::string ReadKdcFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// system() returns a wait status, not the exit code: on Linux exit code 77 arrives as 77 * 256 =
// 19712. A shell that did not exit normally gives -1, which no exit code equals.
int Shell(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// An ended process may linger as a zombie until whoever adopted it
// reaps it.
bool Running(int pid) {
    const std::string stat = ReadKdcFile("/proc/" + std::to_string(pid) + "/stat");
    // The process name may itself hold a ')', so the last one counts. In "412 (krb5kdc) Z 1" it is
    // at index 12 and the state letter at 14.
    const auto end = stat.rfind(')');
    return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] != 'Z' &&
           stat[end + 2] != 'X';
}

}  // namespace

TestKdc::TestKdc() {
    try {
        folder_.emplace("cv_kdc");
    } catch (const std::exception&) {
        failure_ = "no temporary folder";
        return;
    }
    dir_ = folder_->Path();
    const auto script = std::filesystem::path(CV_TEST_SUPPORT_DIR) / "start-test-kdc.sh";
    const int code = Shell("'" + script.string() + "' '" + dir_.string() + "' >'" +
                           (dir_ / "start.out").string() + "' 2>&1");
    if (code == kToolsMissing) {
        // The set-up script installs them; only a machine without it may skip.
        (InContinuousIntegration() ? failure_ : skip_) =
            "the Kerberos KDC tools are missing: " + ReadKdcFile(dir_ / "start.out");
        return;
    }
    if (code != 0) {
        failure_ = "setting up the test realm failed (" + std::to_string(code) +
                   "): " + ReadKdcFile(dir_ / "start.out") + ReadKdcFile(dir_ / "setup.log");
        return;
    }
    kdcPid_ = std::atoi(ReadKdcFile(dir_ / "krb5kdc.pid").c_str());
    ::setenv("KRB5_CONFIG", (dir_ / "krb5.conf").c_str(), 1);
    ::setenv("KRB5CCNAME", ("FILE:" + (dir_ / "ccache").string()).c_str(), 1);
    ::setenv("KRB5_KTNAME", ("FILE:" + (dir_ / "service.keytab").string()).c_str(), 1);
    ::setenv("KRB5RCACHEDIR", dir_.c_str(), 1);
}

TestKdc::~TestKdc() {
    // Pid 0 means no KDC was started; kill(0, ...) would signal this process's own group.
    if (kdcPid_ > 0) {
        ::kill(kdcPid_, SIGTERM);
        // The KDC gets up to 150 * 20 ms = 3 s to end by itself before it is killed.
        for (int i = 0; i < 150 && Running(kdcPid_); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (Running(kdcPid_)) {
            ::kill(kdcPid_, SIGKILL);
        }
    }
    // Later tests in this process would otherwise be pointed at a realm whose folder is gone.
    for (const char* name : {"KRB5_CONFIG", "KRB5CCNAME", "KRB5_KTNAME", "KRB5RCACHEDIR"}) {
        ::unsetenv(name);
    }
}

bool TestKdc::AddPasswordPrincipal(const std::string& principal, const std::string& password) {
    const std::string command =
        "KRB5_CONFIG='" + (dir_ / "krb5.conf").string() + "' KRB5_KDC_PROFILE='" +
        (dir_ / "kdc.conf").string() +
        "' PATH=$PATH:/usr/sbin:/sbin kadmin.local -r CORP.TEST -q 'addprinc -pw " + password +
        " " + principal + "' >>'" + (dir_ / "setup.log").string() + "' 2>&1";
    if (Shell(command) != 0) {
        failure_ = "adding " + principal + " failed: " + ReadKdcFile(dir_ / "setup.log");
        return false;
    }
    return true;
}

bool TestKdc::AddServiceKeytab(const std::string& principal, const std::filesystem::path& keytab) {
    const std::string prefix = "KRB5_CONFIG='" + (dir_ / "krb5.conf").string() +
                               "' KRB5_KDC_PROFILE='" + (dir_ / "kdc.conf").string() +
                               "' PATH=$PATH:/usr/sbin:/sbin kadmin.local -r CORP.TEST -q ";
    const std::string log = " >>'" + (dir_ / "setup.log").string() + "' 2>&1";
    // The order matters: ktadd needs the principal to exist, and || skips it when addprinc has
    // failed.
    if (Shell(prefix + "'addprinc -randkey " + principal + "'" + log) != 0 ||
        Shell(prefix + "'ktadd -k " + keytab.string() + " " + principal + "'" + log) != 0) {
        failure_ = "adding " + principal + " failed: " + ReadKdcFile(dir_ / "setup.log");
        return false;
    }
    return true;
}

}  // namespace cv::test
