/*
 * A script starts the directory server from an LDIF file and leaves its pid and ports in files,
 * which the constructor reads back. Failures are kept as text, so check Ready() before using the
 * ports or calling Modify. Changes go through the ldapmodify tool over the server's local socket,
 * and a refused one also makes Ready() false. Stop may be called early; the destructor calls it
 * again.
 */
#include "support/test_slapd.h"

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/required_tool.h"
#include "support/test_certificates.h"

namespace cv::test {

namespace {

constexpr int kSlapdToolsMissing = 77;

std::string ReadSlapdFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

int RunShell(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool Alive(int pid) {
    const std::string stat = ReadSlapdFile("/proc/" + std::to_string(pid) + "/stat");
    // In "88 (slapd) S 1" the last ')' is at index 9 and the state letter at 11. A zombie counts
    // as ended, and so does a pid without a stat file, whose text is empty.
    const auto end = stat.rfind(')');
    return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] != 'Z' &&
           stat[end + 2] != 'X';
}

}  // namespace

TestSlapd::TestSlapd(const std::string& ldif, const std::filesystem::path& keytab) {
    try {
        folder_.emplace("cv_slapd");
    } catch (const std::exception&) {
        failure_ = "no temporary folder";
        return;
    }
    dir_ = folder_->Path();
    {
        // The inner block closes the stream, so the data is on file before the script reads it.
        std::ofstream out(dir_ / "data.ldif");
        out << ldif;
    }
    const auto& certificates = SharedCertificates();
    const auto script = std::filesystem::path(CV_TEST_SUPPORT_DIR) / "start-test-slapd.sh";
    std::string command = "'" + script.string() + "' '" + (dir_ / "srv").string() + "' '" +
                          certificates.CACert().string() + "' '" +
                          (certificates.ca / "default_CA.key").string() + "' '" +
                          (dir_ / "data.ldif").string() + "'";
    // The keytab is an optional last argument, left out altogether when no path was given.
    if (!keytab.empty()) {
        command += " '" + keytab.string() + "'";
    }
    std::filesystem::create_directories(dir_ / "srv");
    const int code = RunShell(command + " >'" + (dir_ / "start.out").string() + "' 2>&1");
    if (code == kSlapdToolsMissing) {
        (InContinuousIntegration() ? failure_ : skip_) =
            "the directory server's tools are missing: " + ReadSlapdFile(dir_ / "start.out");
        return;
    }
    if (code != 0) {
        failure_ = "starting the test directory failed (" + std::to_string(code) +
                   "): " + ReadSlapdFile(dir_ / "start.out");
        return;
    }
    pid_ = std::atoi(ReadSlapdFile(dir_ / "srv" / "slapd.pid").c_str());
    std::istringstream ports(ReadSlapdFile(dir_ / "srv" / "ports"));
    // The TLS port comes first in the file; a port that cannot be read stays 0.
    ports >> tlsPort_ >> plainPort_;
}

TestSlapd::~TestSlapd() {
    Stop();
}

void TestSlapd::Stop() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        // Up to 250 * 20 ms = 5 s for an orderly end before the server is killed.
        for (int i = 0; i < 250 && Alive(pid_); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (Alive(pid_)) {
            ::kill(pid_, SIGKILL);
        }
        ::waitpid(pid_, nullptr, WNOHANG);
        // Makes a second call do nothing, so the destructor cannot signal a pid the system has
        // since given to another process.
        pid_ = 0;
    }
}

std::filesystem::path TestSlapd::CaFile() const {
    return SharedCertificates().CACert();
}

bool TestSlapd::Modify(const std::string& ldif) {
    const auto file = dir_ / "change.ldif";
    {
        std::ofstream out(file);
        out << ldif;
    }
    std::string socket = (dir_ / "srv" / "ldapi").string();
    std::string encoded;
    // In an ldapi URL the socket path stands where the host would, so its slashes must be escaped:
    // /tmp/a/srv/ldapi becomes %2Ftmp%2Fa%2Fsrv%2Fldapi.
    for (const char c : socket) {
        encoded += c == '/' ? std::string("%2F") : std::string(1, c);
    }
    const std::string command = "PATH=$PATH:/usr/sbin ldapmodify -x -H 'ldapi://" + encoded +
                                "' -D '" + kAdminDn + "' -w '" + kAdminPassword + "' -f '" +
                                file.string() + "' >'" + (dir_ / "modify.out").string() + "' 2>&1";
    if (RunShell(command) != 0) {
        // The output file is overwritten by each call, so the text covers this change alone.
        failure_ = "ldapmodify failed: " + ReadSlapdFile(dir_ / "modify.out");
        return false;
    }
    return true;
}

}  // namespace cv::test
