/*
 * Converts the records of OpenID Connect providers between memory, XML and JSON, and looks them up
 * by id, client id or display name. Two XML forms share their element names: the storage form
 * written by the SaveToXML methods carries the client secret, while the list written by
 * WriteOidcProviderList leaves it out and, depending on the view, other fields too. Both
 * collection readers build the providers in a temporary container and change the target only once
 * every element has been read. The response types travel as a three-bit number in XML and as names
 * in JSON.
 */
#include "common/model/oidc_providers.h"

#include <nlohmann/json.hpp>

#include "common/model/object_xml.h"
#include "common/passfile/utils.h"
#include "platform/text.h"

namespace cv {

// Each new provider starts with its own GUID; the loaders overwrite it with the stored Id, or with
// empty text if that attribute is missing.
TOidcProvider::TOidcProvider() : FId(GenerateGUID()) {}

const TClassInfo& TOidcProvider::StaticClassInfo() {
    using T = TOidcProvider;
    // Built once, on the first call, and returned by reference afterwards. ClientSecret needs a
    // pair of functions because its SecureString type differs from the std::string members; the
    // getter returns a view into the provider, which is valid only while the secret stays
    // unchanged.
    static const TClassInfo info =
        TClassBuilder<T>("TOidcProvider")
            .String("Id", &T::FId)
            .String("DiscoveryEndpoint", &T::FDiscoveryEndpoint)
            .String("DisplayName", &T::FDisplayName)
            .String("UserIdClaim", &T::FUserIdClaim)
            .String("ClientId", &T::FClientId)
            .String(
                "ClientSecret", [](const T& p) -> std::string_view { return p.FClientSecret; },
                [](T& p, std::string_view v) { p.FClientSecret.assign(v.begin(), v.end()); })
            .String("RedirectURI", &T::FRedirectURI)
            .DateTime("LastAccessed", &T::FLastAccessed)
            .String("UserNameClaim", &T::FUserNameClaim)
            .String("BaseAPI", &T::FBaseAPI)
            .String("ProviderName", &T::FProviderName)
            .Strings("Scopes", &T::FScopes)
            .Set("ResponseTypes", kResponseTypesInfo, &T::FResponseTypes)
            .Build();
    return info;
}

namespace {

// Indexed by the bit numbers of TResponseType, so the order must follow rtCode, rtIdToken,
// rtToken. These names go into the JSON, whereas kResponseTypeNames serves the class info.
constexpr std::string_view kResponseTypeAnswerNames[] = {"code", "id_token", "token"};

// Takes a pointer to the text member to compare, so that the three public searches share one scan.
// If several providers match, the one with the lowest index wins.
std::shared_ptr<TOidcProvider> FindProviderBy(const TOidcProviders& providers,
                                              std::string TOidcProvider::*field,
                                              std::string_view text) {
    for (std::size_t i = 0; i < providers.Count(); ++i) {
        if (SameText(providers[i].*field, text)) {
            return providers.Item(i);
        }
    }
    return nullptr;
}

}  // namespace

std::string ResponseTypeNames(std::uint8_t mask) {
    std::string names;
    // Walks from the lowest bit up, so the names come out in a fixed order: mask 5 gives "code
    // token", mask 0 gives an empty text, and bits above the third are ignored.
    for (std::size_t bit = 0; bit < std::size(kResponseTypeAnswerNames); ++bit) {
        if ((mask & (1u << bit)) != 0) {
            if (!names.empty()) {
                names += ' ';
            }
            names += kResponseTypeAnswerNames[bit];
        }
    }
    return names;
}

void TOidcProvider::SaveToXML(pugi::xml_node node) const {
    // The first attribute is fetched anew after each removal, because the handle of a removed
    // attribute can no longer be used to step on.
    while (node.first_attribute()) {
        node.remove_attribute(node.first_attribute());
    }
    SetXmlAttr(node, "Id", FId);
    SetXmlAttr(node, "ProviderName", FProviderName);
    SetXmlText(node, "DiscoveryEndpoint", FDiscoveryEndpoint);
    SetXmlText(node, "ClientId", FClientId);
    SetXmlText(node, "ClientSecret", std::string_view(FClientSecret.data(), FClientSecret.size()));
    SetXmlText(node, "DisplayName", FDisplayName);
    SetXmlDate(node, "LastAccessed", FLastAccessed);
    SetXmlText(node, "RedirectURI", FRedirectURI);
    SetXmlText(node, "UserIdClaim", FUserIdClaim);
    SetXmlText(node, "UserNameClaim", FUserNameClaim);
    SetXmlText(node, "BaseAPI", FBaseAPI);
    // The mask is written as a decimal number: code and id_token together give "3".
    SetXmlAttr(node, "ResponseTypes", std::to_string(FResponseTypes & 0x7u));
    SetXmlAttr(node, "Scopes", LinesToText(FScopes));
}

void TOidcProvider::LoadFromXML(const pugi::xml_node& node) {
    const auto scopes = XmlAttr(node, "Scopes");
    // Checked before any member is assigned, so this failure leaves the provider unchanged.
    if (!scopes) {
        throw Exception("The identity provider has no \"Scopes\".");
    }
    // Reads the members for which an absent attribute means empty text. The two claims go through
    // it as well, whereas ReadProviderView falls back to "sub" for them.
    const auto text = [&node](const char* name) { return VarAsString(XmlAttr(node, name), ""); };
    FId = text("Id");
    FProviderName = VarAsString(XmlAttr(node, "ProviderName"), "OIDC");
    FClientId = text("ClientId");
    const std::string secret = text("ClientSecret");
    FClientSecret.assign(secret.begin(), secret.end());
    FRedirectURI = text("RedirectURI");
    FDisplayName = text("DisplayName");
    FDiscoveryEndpoint = text("DiscoveryEndpoint");
    FUserIdClaim = text("UserIdClaim");
    FUserNameClaim = text("UserNameClaim");
    FBaseAPI = text("BaseAPI");
    FLastAccessed = VarAsFloat(XmlAttr(node, "LastAccessed"), 0);
    // An absent attribute counts as 3, code and id_token. The mask drops unknown bits, so 11 is
    // stored as 3. A text that is no number raises here, after most members have been assigned, so
    // a caller that needs the old state must load into a fresh object.
    FResponseTypes =
        static_cast<std::uint8_t>(VarAsInteger(XmlAttr(node, "ResponseTypes"), 3) & 0x7);
    FScopes = TextToLines(VarAsString(scopes, ""));
}

nlohmann::ordered_json TOidcProvider::ToJSON() const {
    std::string scope;
    // Joins the scopes with single spaces and passes over empty lines, so "openid", "" and
    // "profile" become "openid profile" without a double space.
    for (const std::string& one : FScopes) {
        if (!one.empty()) {
            scope += scope.empty() ? one : " " + one;
        }
    }
    nlohmann::ordered_json json;
    json["id"] = FId;
    json["provider_class"] = FProviderName;
    json["display_name"] = FDisplayName;
    json["discovery_endpoint"] = FDiscoveryEndpoint;
    json["client_id"] = FClientId;
    json["redirect_uri"] = FRedirectURI;
    json["scope"] = scope;
    json["response_type"] = ResponseTypeNames(FResponseTypes);
    return json;
}

std::shared_ptr<TOidcProvider> TOidcProviders::FindById(std::string_view id) const {
    return FindProviderBy(*this, &TOidcProvider::FId, id);
}

std::shared_ptr<TOidcProvider> TOidcProviders::FindByClientId(std::string_view clientId) const {
    return FindProviderBy(*this, &TOidcProvider::FClientId, clientId);
}

std::shared_ptr<TOidcProvider> TOidcProviders::FindByName(std::string_view name) const {
    return FindProviderBy(*this, &TOidcProvider::FDisplayName, name);
}

// Gaps are filled: with OIDC_1 and OIDC_3 taken, the result is OIDC_2. The loop ends because a
// finite collection cannot occupy every number. FindByName ignores case, so oidc_1 also blocks
// OIDC_1. The name is not reserved; a second call before it is used returns the same one.
std::string TOidcProviders::GetUniqueName(std::string_view base) const {
    for (std::size_t n = 1;; ++n) {
        std::string name = std::string(base) + "_" + std::to_string(n);
        if (FindByName(name) == nullptr) {
            return name;
        }
    }
}

void TOidcProviders::SaveToXML(pugi::xml_node node) const {
    pugi::xml_node list = node.append_child("OidcProviders");
    for (const TOidcProvider& provider : *this) {
        provider.SaveToXML(list.append_child("OidcProvider"));
    }
}

void TOidcProviders::LoadFromXML(const pugi::xml_node& node) {
    std::vector<std::shared_ptr<TOidcProvider>> read;
    if (const pugi::xml_node list = node.child("OidcProviders")) {
        for (const pugi::xml_node& element : XmlElements(list)) {
            // A fresh object for each element, since a LoadFromXML that raises can leave its
            // object half filled.
            auto provider = std::make_shared<TOidcProvider>();
            provider->LoadFromXML(element);
            read.push_back(std::move(provider));
        }
    }
    Clear();
    for (auto& provider : read) {
        Append(std::move(provider));
    }
}

void TOidcProviders::SaveToJSON(nlohmann::ordered_json& json) const {
    // Made an array explicitly, so that an empty collection is written as [] and not as null.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const TOidcProvider& provider : *this) {
        list.push_back(provider.ToJSON());
    }
    // The assignment replaces a "providers" pair that is already there and leaves the object's
    // other keys alone.
    json["providers"] = std::move(list);
}

namespace {

// Expects a newly appended element: unlike TOidcProvider::SaveToXML, it does not remove old
// attributes first.
void WriteProviderView(pugi::xml_node child, const TOidcProvider& provider, OidcProviderView view) {
    const bool full = view == OidcProviderView::Console;
    SetXmlAttr(child, "Id", provider.FId);
    SetXmlAttr(child, "ProviderName", provider.FProviderName);
    SetXmlText(child, "DiscoveryEndpoint", provider.FDiscoveryEndpoint);
    SetXmlText(child, "ClientId", provider.FClientId);
    SetXmlText(child, "DisplayName", provider.FDisplayName);
    // LastAccessed, the two claims and BaseAPI go to the console only. ReadProviderView fills
    // these gaps with 0, "sub" and empty text, so a provider read from a pre-sign-in list must not
    // be taken for the full record.
    if (full) {
        SetXmlDate(child, "LastAccessed", provider.FLastAccessed);
    }
    SetXmlText(child, "RedirectURI", provider.FRedirectURI);
    if (full) {
        SetXmlText(child, "UserIdClaim", provider.FUserIdClaim);
        SetXmlText(child, "UserNameClaim", provider.FUserNameClaim);
        SetXmlText(child, "BaseAPI", provider.FBaseAPI);
    }
    SetXmlAttr(child, "ResponseTypes", std::to_string(provider.FResponseTypes & 0x7u));
    SetXmlAttr(child, "Scopes", LinesToText(provider.FScopes));
}

void ReadProviderView(TOidcProvider& provider, const pugi::xml_node& node) {
    provider.FId = VarAsString(XmlAttr(node, "Id"), "");
    provider.FProviderName = VarAsString(XmlAttr(node, "ProviderName"), "OIDC");
    provider.FDiscoveryEndpoint = VarAsString(XmlAttr(node, "DiscoveryEndpoint"), "");
    provider.FClientId = VarAsString(XmlAttr(node, "ClientId"), "");
    provider.FDisplayName = VarAsString(XmlAttr(node, "DisplayName"), "");
    provider.FLastAccessed = VarAsFloat(XmlAttr(node, "LastAccessed"), 0);
    provider.FRedirectURI = VarAsString(XmlAttr(node, "RedirectURI"), "");
    provider.FUserIdClaim = VarAsString(XmlAttr(node, "UserIdClaim"), "sub");
    provider.FUserNameClaim = VarAsString(XmlAttr(node, "UserNameClaim"), "sub");
    provider.FBaseAPI = VarAsString(XmlAttr(node, "BaseAPI"), "");
    provider.FResponseTypes =
        static_cast<std::uint8_t>(VarAsInteger(XmlAttr(node, "ResponseTypes"), 3) & 0x7);
    // Without the attribute FScopes keeps its value, which for a new provider is openid, profile
    // and offline_access. TOidcProvider::LoadFromXML raises in the same case.
    if (const auto scopes = XmlAttr(node, "Scopes")) {
        provider.FScopes = TextToLines(*scopes);
    }
    // A ClientSecret attribute in the input is not looked at, and clearing also covers a provider
    // that already held a secret. Secrets in the target collection go when ReadOidcProviderList
    // replaces its providers.
    provider.FClientSecret.clear();
}

}  // namespace

void WriteOidcProviderList(pugi::xml_node node, const TOidcProviders& providers,
                           OidcProviderView view) {
    pugi::xml_node list = node.append_child(kOidcProvidersElement);
    for (const TOidcProvider& provider : providers) {
        WriteProviderView(list.append_child("OidcProvider"), provider, view);
    }
}

// Takes the list element itself, whereas TOidcProviders::LoadFromXML takes its parent.
void ReadOidcProviderList(const pugi::xml_node& list, TOidcProviders& providers) {
    TOidcProviders read;
    for (const pugi::xml_node& child : XmlElements(list)) {
        ReadProviderView(read.Add(), child);
    }
    providers.Clear();
    for (std::size_t i = 0; i < read.Count(); ++i) {
        // Item returns a shared pointer, so the provider outlives the temporary collection.
        providers.Append(read.Item(i));
    }
}

}  // namespace cv
