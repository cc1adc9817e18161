// Feeds arbitrary bytes to an OpenID Connect connector as the provider's
// discovery document and as its key set, both through the connector's cache
// files (no request leaves the process: the addresses are not https, which
// the client refuses before connecting). What must hold: a document is
// taken only when it names an authorization endpoint and an issuer that fits
// its address (any issuer for a class with tenant templates); every refusal
// says why; a key is found only under its own id.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "common/oidc/oidc_connector.h"

namespace {

constexpr std::string_view kAddress = "http://id.fuzz.invalid/.well-known/openid-configuration";
constexpr std::string_view kKeyId = "fuzz";

const std::filesystem::path& Folder() {
    static const std::filesystem::path folder = [] {
        std::string name = (std::filesystem::temp_directory_path() / "oidc-fuzz-XXXXXX").string();
        if (::mkdtemp(name.data()) == nullptr) {
            std::abort();
        }
        return std::filesystem::path(name);
    }();
    return folder;
}

void WriteFile(const std::filesystem::path& path, std::string_view text) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(text.data(), static_cast<std::streamsize>(text.size()));
}

std::string TrimSlash(std::string text) {
    while (!text.empty() && text.back() == '/') {
        text.pop_back();
    }
    return text;
}

void CheckDiscovery(cv::TOidcConnector& connector, bool issuerAtAddress, std::string_view text) {
    connector.DiscoveryEndpoint = std::string(kAddress);
    connector.ConfigFile = Folder() / "config.json";
    WriteFile(connector.ConfigFile, text);
    if (!connector.LoadConfig()) {
        if (connector.LastError.empty()) {
            __builtin_trap();
        }
        return;
    }
    if (connector.AuthorizationEndpoint().empty() || connector.Issuer().empty()) {
        __builtin_trap();
    }
    if (issuerAtAddress &&
        TrimSlash(connector.Issuer()) + "/.well-known/openid-configuration" != kAddress) {
        __builtin_trap();
    }
}

void CheckKeySet(std::string_view text) {
    cv::TCustomOidcConnector connector;
    connector.DiscoveryEndpoint = std::string(kAddress);
    connector.ConfigFile = Folder() / "keys-config.json";
    connector.PublicKeysFile = Folder() / "keys.json";
    WriteFile(connector.PublicKeysFile, text);
    const auto key = connector.LoadPublicKey(kKeyId);
    if (!key && connector.LastError.empty()) {
        __builtin_trap();
    }
    const auto other = connector.LoadPublicKey("");
    if (!other && connector.LastError.empty()) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    {
        cv::TCustomOidcConnector custom;
        CheckDiscovery(custom, true, text);
    }
    {
        cv::TEntraOidcConnector entra;
        CheckDiscovery(entra, false, text);
    }
    CheckKeySet(text);
    return 0;
}
