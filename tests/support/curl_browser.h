#pragma once
// A browser as a script for sign-in tests: curl fetches the authorization
// page and follows the provider's redirect to the sign-in's loopback
// listener, while the listener waits.

#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/oidc/sign_in_window.h"
#include "support/https_tools.h"

extern char** environ;

namespace cv::test {

class CurlBrowser final : public SignInBrowser {
  public:
    explicit CurlBrowser(std::filesystem::path caFile) : caFile_(std::move(caFile)) {}
    ~CurlBrowser() override {
        for (const pid_t pid : pids_) {
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
    }
    bool Open(const std::string& url) override {
        opened.push_back(url);
        std::vector<std::string> argv = {"curl",           "-s", "-L",        "--max-time",
                                         kCurlMaxTime,     "-o", "/dev/null", "--cacert",
                                         caFile_.string(), url};
        std::vector<char*> args;
        for (std::string& arg : argv) {
            args.push_back(arg.data());
        }
        args.push_back(nullptr);
        pid_t pid = 0;
        if (posix_spawnp(&pid, "curl", nullptr, nullptr, args.data(), environ) != 0) {
            return false;
        }
        pids_.push_back(pid);
        return true;
    }
    std::vector<std::string> opened;

  private:
    std::filesystem::path caFile_;
    std::vector<pid_t> pids_;
};

}  // namespace cv::test
