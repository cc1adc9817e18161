#include "support/test_oidc_provider.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace cv::test {

TestOidcProvider::TestOidcProvider() : folder_("cv_oidc") {
    std::vector<std::string> argv = {"/usr/bin/python3",
                                     std::string(CV_TEST_SUPPORT_DIR) + "/oidc_provider.py",
                                     folder_.Path().string()};
    int in[2];
    int out[2];
    // Close-on-exec, so that programs a test starts later do not hold the
    // script's input open.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char*> args;
    for (std::string& arg : argv) {
        args.push_back(arg.data());
    }
    args.push_back(nullptr);
    const int failed = posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    if (failed != 0) {
        ::close(out[0]);
        pid_ = 0;
        Stop();
        throw std::runtime_error("cannot start the test OpenID Connect provider");
    }
    // The first line tells the port; the script prints it once it listens.
    FILE* output = ::fdopen(out[0], "r");
    char line[64] = {};
    if (output == nullptr || std::fgets(line, sizeof line, output) == nullptr ||
        std::sscanf(line, "PORT %d", &port_) != 1) {
        if (output != nullptr) {
            std::fclose(output);
        }
        Stop();
        throw std::runtime_error(
            "the test OpenID Connect provider did not start "
            "(python3-cryptography missing?)");
    }
    std::fclose(output);
}

std::string TestOidcProvider::Issuer() const {
    return "https://127.0.0.1:" + std::to_string(port_);
}

std::string TestOidcProvider::DiscoveryEndpoint() const {
    return Issuer() + "/.well-known/openid-configuration";
}

std::string TestOidcProvider::Mint(const nlohmann::json& request) const {
    const HttpResponse answer =
        HttpClient(Http()).Post(Issuer() + "/mint", request.dump(), "application/json");
    if (answer.status != 200) {
        throw std::runtime_error("the provider did not mint the token");
    }
    return answer.body;
}

nlohmann::json TestOidcProvider::Stats() const {
    return nlohmann::json::parse(HttpClient(Http()).Get(Issuer() + "/stats").body);
}

void TestOidcProvider::Stop() {
    if (input_ >= 0) {
        // The script ends when its input closes.
        ::close(input_);
        input_ = -1;
    }
    if (pid_ > 0) {
        int status = 0;
        for (int i = 0; i < 500 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) {
            ::usleep(10000);
        }
        if (::waitpid(pid_, &status, WNOHANG) == 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        }
        pid_ = 0;
    }
}

}  // namespace cv::test
