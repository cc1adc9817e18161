#pragma once
// The rules of the identity provider dialog, without widgets: the provider
// kinds, the defaults a new record takes from its kind, when OK may be
// pressed, how the edits go back into the record and the two sign-in tests.
// The client secret is never shown: the edit starts empty and the record
// only takes a secret that was typed.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/model/oidc_providers.h"
#include "common/oidc/http_client.h"
#include "common/oidc/oidc_connector.h"
#include "platform/secure.h"

namespace cv {

class SignInBrowser;

// What a sign-in test reports: the title and text of its message box.
struct ProviderTestResult {
    bool ok = false;
    std::string text;
};

class OidcProviderForm {
  public:
    // The claim rows ClaimChoices knows.
    // not translated: the rows' names, never shown
    static constexpr std::string_view kUserIdRow = "User ID";
    // not translated: the rows' names, never shown
    static constexpr std::string_view kUserNameRow = "Username";

    explicit OidcProviderForm(HttpOptions http = {});
    ~OidcProviderForm();

    // The registered kinds, in registry order.
    static std::vector<std::string> KindNames();
    // The choices of a claim row ("User ID" or "Username").
    static std::vector<std::string> ClaimChoices(std::string_view row);

    // Fills the form from the record: the kind's defaults first, then the
    // record's own values over them.
    void Load(const TOidcProvider& provider, bool isNew);
    // A kind change: a new connector; a new record takes its defaults.
    void SelectKind(int index);
    // Writes the form back; the record's secret and API address change only
    // for kinds with a management API, the secret only when one was typed.
    void Save(TOidcProvider& provider) const;

    int KindIndex() const noexcept { return kind_; }
    bool IsNew() const noexcept { return isNew_; }
    bool KindSelectable() const noexcept { return isNew_; }
    // The generic kind has no management API page.
    bool ManagementVisible() const noexcept { return kind_ > 0; }
    bool CanAccept() const noexcept;

    void SetClientSecret(std::string_view secret);
    bool SecretChanged() const noexcept { return secretChanged_; }
    // The hint the empty secret edit shows.
    std::string_view SecretPlaceholder() const noexcept;

    // "Test client login" and "Test server login" with the form's values.
    ProviderTestResult TestClientLogin(SignInBrowser& browser,
                                       std::chrono::seconds timeout = std::chrono::minutes(5));
    ProviderTestResult TestServerLogin();

    TOidcConnector* Connector() noexcept { return connector_.get(); }

    std::string displayName;
    std::string discoveryEndpoint;
    std::string redirectUri;
    std::string clientId;
    std::string baseApi;
    std::string userIdClaim;
    std::string userNameClaim;
    // One scope per line.
    std::string scopes;
    std::uint8_t responseTypes = 0;

  private:
    // False with the result's text when no connector can run the test.
    bool PrepareTest(ProviderTestResult& result);

    HttpOptions http_;
    bool isNew_ = false;
    bool hadSecret_ = false;
    int kind_ = -1;
    SecureString secret_;
    // The record's own secret, for the server test when none was typed.
    SecureString recordSecret_;
    bool secretChanged_ = false;
    std::unique_ptr<TOidcConnector> connector_;
};

// "a\nb" from {"a", "b"}.
std::string JoinLines(const std::vector<std::string>& lines);

}  // namespace cv
