/*
 * Two Node.js scripts play the other side of an OpenID Connect sign-in: a provider kept running by
 * the base class, and a browser started once per URL. The test talks to the provider through extra
 * HTTP paths under its issuer address, while PeerBrowser only launches scripts and collects them
 * when it is destroyed.
 */
#include "support/test_oidc_peer.h"

#include <spawn.h>
#include <sys/wait.h>

#include <stdexcept>

extern char** environ;

namespace cv::test {

namespace {

const std::filesystem::path kPeerFolder = std::filesystem::path(CV_TEST_SUPPORT_DIR) / "oidc_peer";

// The provider's command line, once its packages are there.
std::vector<std::string> PeerCommand() {
    // Checked while the base class's arguments are built, so missing packages raise before a
    // process is started.
    if (!std::filesystem::exists(kPeerFolder / "node_modules" / "oidc-provider")) {
        throw std::runtime_error("the npm packages of " + kPeerFolder.string() +
                                 " are not installed (scripts/setup-deps.sh installs them)");
    }
    return {"/usr/bin/env", "node", (kPeerFolder / "provider.js").string()};
}

}  // namespace

TestOidcPeer::TestOidcPeer()
    : OidcPeerProcess("cv_oidc_peer", PeerCommand(),
                      "the oidc-provider peer did not start (node and openssl needed)") {}

std::string TestOidcPeer::Mint(const nlohmann::json& request) const {
    const HttpResponse answer =
        HttpClient(Http()).Post(Issuer() + "/test/mint", request.dump(), "application/json");
    if (answer.status != 200) {
        throw std::runtime_error("the peer did not mint the token: " + answer.body);
    }
    return answer.body;
}

// The status is not looked at; an answer that is not JSON makes parse throw.
nlohmann::json TestOidcPeer::Stats() const {
    return nlohmann::json::parse(HttpClient(Http()).Get(Issuer() + "/test/stats").body);
}

PeerBrowser::~PeerBrowser() {
    // Blocks without a time-out until each script has ended, which also leaves no zombies behind.
    // Exit codes are dropped, so a failed script shows only in the outcome of the sign-in.
    for (const pid_t pid : pids_) {
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
}

bool PeerBrowser::Open(const std::string& url) {
    // Recorded before the start, so a URL whose script could not be launched is listed too.
    opened.push_back(url);
    std::vector<std::string> argv = {"node", (kPeerFolder / "browser.js").string(),
                                     caFile_.string(), url};
    if (mode_ == Mode::cancel) {
        argv.emplace_back("--cancel");
    } else if (mode_ == Mode::foreignIssuer) {
        argv.insert(argv.end(), {"--issuer", "https://idp.example"});
    }
    // These pointers lead into argv's strings, so argv must be complete by now: growing it later
    // could move them. Cancel mode gives five arguments, and six entries with the closing null.
    std::vector<char*> args;
    for (std::string& arg : argv) {
        args.push_back(arg.data());
    }
    args.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp returns an error number rather than -1, and only a started script's pid is kept
    // for the destructor to wait on.
    if (posix_spawnp(&pid, "node", nullptr, nullptr, args.data(), environ) != 0) {
        return false;
    }
    pids_.push_back(pid);
    return true;
}

}  // namespace cv::test
