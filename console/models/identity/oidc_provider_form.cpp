/*
 * Moves an identity provider's values between its record, the dialog's public fields and a live
 * connector. Load and SelectKind pick the kind and make its connector; the edits then stay in the
 * public fields until Save writes them to a record. The two sign-in tests copy those fields into
 * the same connector_ and run it, so they try unsaved edits without touching the record. A typed
 * secret is held apart from the stored one, and secretChanged_ decides which of them counts.
 */
#include "console/models/identity/oidc_provider_form.h"

#include <filesystem>
#include <system_error>

#include "common/oidc/sign_in_window.h"
#include "common/passfile/utils.h"
#include "console/models/common/console_texts.h"
#include "console/models/options/certificate_wizard.h"
#include "platform/text.h"

namespace cv {
namespace {

// Uses the overloads of remove that take an error_code, so a file that is missing or cannot be
// deleted raises nothing and the test goes on.
void RemoveCacheFiles(const TOidcConnector& connector) {
    std::error_code error;
    if (!connector.ConfigFile.empty()) {
        std::filesystem::remove(connector.ConfigFile, error);
    }
    if (!connector.PublicKeysFile.empty()) {
        std::filesystem::remove(connector.PublicKeysFile, error);
    }
}

}  // namespace

OidcProviderForm::OidcProviderForm(HttpOptions http) : http_(std::move(http)) {}

OidcProviderForm::~OidcProviderForm() = default;

std::vector<std::string> OidcProviderForm::KindNames() {
    std::vector<std::string> names;
    for (const OidcConnectorClass& item : OidcConnectorClasses()) {
        names.emplace_back(item.name);
    }
    return names;
}

std::vector<std::string> OidcProviderForm::ClaimChoices(std::string_view row) {
    if (SameText(row, kUserIdRow)) {
        return {"oid", "sub"};
    }
    if (SameText(row, kUserNameRow)) {
        return {"name", "preferred_username", "sub"};
    }
    return {};
}

// isNew_ has to be set before SelectKind, which reads it to decide whether the kind's defaults go
// into the fields. The record's values follow that call because, for a new record, it would
// overwrite them. A provider name that matches no registered kind leaves kind_ at -1 and the form
// without a connector.
void OidcProviderForm::Load(const TOidcProvider& provider, bool isNew) {
    isNew_ = isNew;
    kind_ = -1;
    const auto kinds = OidcConnectorClasses();
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        if (SameText(kinds[i].name, provider.FProviderName)) {
            kind_ = static_cast<int>(i);
        }
    }
    SelectKind(kind_);
    displayName = provider.FDisplayName;
    discoveryEndpoint = provider.FDiscoveryEndpoint;
    clientId = provider.FClientId;
    redirectUri = provider.FRedirectURI;
    baseApi = provider.FBaseAPI;
    userIdClaim = provider.FUserIdClaim;
    userNameClaim = provider.FUserNameClaim;
    scopes = JoinLines(provider.FScopes);
    responseTypes = provider.FResponseTypes;
    // The edit never shows a stored secret; a record from the server has
    // none at hand anyway.
    hadSecret_ = !provider.FClientSecret.empty() || !isNew;
    recordSecret_ = provider.FClientSecret;
    // A secret typed while an earlier record was loaded must not reach this one.
    secret_.clear();
    secretChanged_ = false;
}

// The index counts in the order of KindNames; one outside that range, such as -1, drops the
// connector, and the tests then only report that a kind must be selected. A pointer taken from
// Connector() before this call is dead after it. An existing record's fields stay untouched.
void OidcProviderForm::SelectKind(int index) {
    const auto kinds = OidcConnectorClasses();
    if (index < 0 || static_cast<std::size_t>(index) >= kinds.size()) {
        kind_ = -1;
        connector_.reset();
        return;
    }
    kind_ = index;
    connector_ = kinds[static_cast<std::size_t>(index)].make(http_);
    if (isNew_) {
        userIdClaim = connector_->UserIdClaim;
        userNameClaim = connector_->UserNameClaim;
        baseApi = connector_->BaseAPI;
        scopes = JoinLines(connector_->Scopes);
        responseTypes = connector_->ResponseTypes;
    }
}

bool OidcProviderForm::CanAccept() const noexcept {
    return !displayName.empty() && !discoveryEndpoint.empty() && !clientId.empty() &&
           !redirectUri.empty();
}

// Counts as typed even when the secret is empty, so for a kind with a management page Save then
// clears the stored one.
void OidcProviderForm::SetClientSecret(std::string_view secret) {
    secret_.assign(secret.begin(), secret.end());
    secretChanged_ = true;
}

std::string_view OidcProviderForm::SecretPlaceholder() const noexcept {
    return hadSecret_ ? "(unchanged)" : "";
}

void OidcProviderForm::Save(TOidcProvider& provider) const {
    if (kind_ >= 0) {
        provider.FProviderName = std::string(OidcConnectorClasses()[std::size_t(kind_)].name);
    }
    provider.FDisplayName = displayName;
    provider.FDiscoveryEndpoint = discoveryEndpoint;
    provider.FClientId = clientId;
    provider.FRedirectURI = redirectUri;
    if (ManagementVisible()) {
        if (secretChanged_) {
            provider.FClientSecret = secret_;
        }
        provider.FBaseAPI = baseApi;
        // "api/v1" becomes "api/v1/" and "api/v1/" stays as it is. An empty address stays empty,
        // and has to be tested first because back() needs at least one character.
        if (!provider.FBaseAPI.empty() && provider.FBaseAPI.back() != '/') {
            provider.FBaseAPI += '/';
        }
    }
    provider.FUserIdClaim = userIdClaim;
    provider.FUserNameClaim = userNameClaim;
    provider.FScopes = NonBlankLines(scopes);
    provider.FResponseTypes = responseTypes;
}

bool OidcProviderForm::PrepareTest(ProviderTestResult& result) {
    if (!connector_) {
        result.text = ConsoleText("oidcSelectFirst");
        return false;
    }
    // The files go before the connector is used, so a test cannot be answered from what an earlier
    // one stored.
    RemoveCacheFiles(*connector_);
    connector_->DiscoveryEndpoint = discoveryEndpoint;
    connector_->ClientId = clientId;
    connector_->RedirectURI = redirectUri;
    return true;
}

ProviderTestResult OidcProviderForm::TestClientLogin(SignInBrowser& browser,
                                                     std::chrono::seconds timeout) {
    ProviderTestResult result;
    if (!PrepareTest(result)) {
        return result;
    }
    TOidcConnector& connector = *connector_;
    connector.Scopes = NonBlankLines(scopes);
    connector.ResponseTypes = responseTypes;
    connector.UserIdClaim = userIdClaim;
    connector.UserNameClaim = userNameClaim;
    if (!connector.LoadConfig() || !connector.Login(browser, timeout) ||
        !connector.ValidateTokens()) {
        result.text = connector.LastError;
        return result;
    }
    result.ok = true;
    result.text = ConsoleText("oidcClaimUserId") + "=" + connector.user_id + "\r\n" +
                  ConsoleText("oidcClaimUserName") + "=" + connector.UserName + "\r\n";
    return result;
}

ProviderTestResult OidcProviderForm::TestServerLogin() {
    ProviderTestResult result;
    if (!PrepareTest(result)) {
        return result;
    }
    TOidcConnector& connector = *connector_;
    // With an untouched edit the record's secret is tried; a typed one is used even when it is
    // empty.
    connector.ClientSecret = secretChanged_ ? secret_ : recordSecret_;
    connector.BaseAPI = baseApi;
    if (!connector.LoadConfig() || !connector.GetApplicationToken()) {
        result.text = connector.LastError;
        return result;
    }
    result.ok = true;
    result.text = ConsoleTextWith("oidcClientIdResult", clientId);
    return result;
}

// The separator is added only once the text has content, so empty lines at the start vanish: {"",
// "a", "b"} gives "a\nb", while {"a", "", "b"} keeps its gap as "a\n\nb".
std::string JoinLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        if (!text.empty()) {
            text += '\n';
        }
        text += line;
    }
    return text;
}

}  // namespace cv
