#pragma once
// An OpenID Connect provider of the tests run as a script on a free loopback
// port over HTTPS: the script is given a fresh folder as its last argument,
// writes its throwaway authority there (ca.pem), says "PORT <n>" once it
// listens and ends when its input closes.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/oidc/http_client.h"
#include "support/script_process.h"
#include "support/temp_folder.h"

namespace cv::test {

class OidcPeerProcess {
  public:
    // Raises std::runtime_error, starting with `failure`, when the script
    // does not start.
    OidcPeerProcess(std::string_view folderPrefix, std::vector<std::string> argv,
                    std::string_view failure);
    ~OidcPeerProcess() { Stop(); }
    OidcPeerProcess(const OidcPeerProcess&) = delete;
    OidcPeerProcess& operator=(const OidcPeerProcess&) = delete;

    int Port() const noexcept { return port_; }
    // "https://127.0.0.1:<port>", also the issuer.
    std::string Issuer() const;
    std::string DiscoveryEndpoint() const;
    std::filesystem::path CaFile() const { return folder_ / "ca.pem"; }
    HttpOptions Http() const { return {.caFile = CaFile(), .timeoutSeconds = 10}; }

    void Stop();

  private:
    TempFolder folder_;
    std::optional<ScriptProcess> process_;
    int port_ = 0;
};

}  // namespace cv::test
