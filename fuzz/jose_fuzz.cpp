// Feeds what a client sends for token sign-in to the checks the server runs on
// it: the compact JWS reader, then the whole validation as ID token and as
// access token by a generic provider's connector and by Entra ID's, against
// discovery documents and keys in their cache files (a key id the cache lacks
// is fetched from a closed loopback port, so nothing leaves the machine). A
// first byte of 1 reads the rest as a provider's JSON Web Key instead and
// checks a signature with it. The seeds hold tokens signed with the cached key.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "common/oidc/jose.h"
#include "common/oidc/oidc_connector.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kProvider = "https://127.0.0.1:9";
constexpr const char* kClientId = "fuzz-client";
// The public half of the key the seeds were signed with.
constexpr const char* kKeySet =
    R"({"keys":[{"kty":"EC","crv":"P-256","use":"sig","alg":"ES256","kid":"k1",)"
    R"("x":"3593OvmErVpn9vyxo00Md32kJa3kLvIt_hBe9kLkvlo",)"
    R"("y":"H-_LI0zI3mMLlk277yzZ_qoUn54PPGlthMtxF-6t514"}]})";

void WriteFile(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

std::unique_ptr<cv::TOidcConnector> Connector(const fs::path& folder, std::string_view kind,
                                              const std::string& issuer,
                                              const std::string& discovery) {
    const std::string name(kind == "OIDC" ? "oidc" : "entra");
    WriteFile(folder / (name + ".json"),
              R"({"issuer":")" + issuer + R"(","authorization_endpoint":")" + kProvider +
                  R"(/authorize","token_endpoint":")" + kProvider + R"(/token","jwks_uri":")" +
                  kProvider + "/" + name + R"(/keys"})");
    WriteFile(folder / (name + ".keys.json"), kKeySet);
    auto connector = cv::MakeOidcConnector(kind, {.caFile = {}, .timeoutSeconds = 2});
    connector->DiscoveryEndpoint = discovery;
    connector->ClientId = kClientId;
    connector->ConfigFile = folder / (name + ".json");
    connector->PublicKeysFile = folder / (name + ".keys.json");
    if (!connector->LoadConfig()) {
        std::abort();
    }
    return connector;
}

struct Connectors {
    Connectors() {
        char pattern[] = "/tmp/cv-jose-fuzz-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) {
            std::abort();
        }
        folder = pattern;
        generic = Connector(folder, "OIDC", kProvider,
                            std::string(kProvider) + "/.well-known/openid-configuration");
        entra = Connector(
            folder, "Entra ID", std::string(kProvider) + "/{tenantid}/v2.0",
            std::string(kProvider) + "/organizations/v2.0/.well-known/openid-configuration");
    }
    ~Connectors() {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    fs::path folder;
    std::unique_ptr<cv::TOidcConnector> generic;
    std::unique_ptr<cv::TOidcConnector> entra;
};

void CheckKey(std::string_view text) {
    const nlohmann::json jwk = nlohmann::json::parse(text, nullptr, false);
    try {
        const cv::jose::PublicKey key = cv::jose::PublicKey::FromJwk(jwk);
        for (const char* alg : {"ES256", "ES384", "ES512", "ES256K", "RS256", "PS512"}) {
            if (key.Allows(alg)) {
                volatile bool verified = key.Verify(alg, text, text.substr(0, 64));
                (void)verified;
            }
        }
        volatile std::size_t size = key.ToPem().size();
        (void)size;
    } catch (const cv::jose::EJoseError&) {
        // A key the module refuses.
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Connectors connectors;
    if (size == 0) {
        return 0;
    }
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] == 1) {
        CheckKey(text);
        return 0;
    }
    try {
        const cv::jose::CompactJws jws = cv::jose::ParseCompactJws(text);
        volatile std::size_t sink = jws.Algorithm().size() + jws.KeyId().size();
        (void)sink;
    } catch (const cv::jose::EJoseError&) {
        // Not a compact JWS.
    }
    for (cv::TOidcConnector* connector : {connectors.generic.get(), connectors.entra.get()}) {
        connector->id_token = cv::SecureString(text);
        connector->access_token = cv::SecureString(text);
        volatile bool accepted = connector->ValidateIdToken();
        accepted = connector->ValidateAccessToken();
        (void)accepted;
    }
    return 0;
}
