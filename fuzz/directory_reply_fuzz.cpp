// Feeds arbitrary bytes to the readers of the directory answers of the
// identity providers: Graph's users, groups and organisations, and the
// OpenID Connect connectors' users and groups, each of the four kinds. The
// input is an answer body, whose "value" (when an array) is read as a list,
// and whose "@odata.nextLink" is checked as the next page's address. What
// must hold: a list read gives one object per entry or refuses; a text
// member read is the answer's text; a next link is accepted only when a URL
// parser finds the directory's own scheme, host and port in it, since the
// link receives the bearer token.
#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "common/oidc/graph_connector.h"
#include "common/oidc/oidc_connector.h"
#include "common/oidc/oidc_directory.h"
#include "common/passfile/outside_json.h"

namespace {

constexpr std::string_view kBase = "https://api.fuzz.example/v1/";

struct UrlParts {
    std::string scheme;
    std::string host;
    std::string port;
};

std::string Part(CURLU* url, CURLUPart part, unsigned flags) {
    char* value = nullptr;
    if (curl_url_get(url, part, &value, flags) != CURLUE_OK) {
        return {};
    }
    std::string text(value);
    curl_free(value);
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// The parts as the HTTP client's library would read them; none when it
// would refuse the address.
bool Parse(std::string_view text, UrlParts& parts) {
    const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
    const std::string copy(text);
    if (!url || curl_url_set(url.get(), CURLUPART_URL, copy.c_str(), 0) != CURLUE_OK) {
        return false;
    }
    parts.scheme = Part(url.get(), CURLUPART_SCHEME, 0);
    parts.host = Part(url.get(), CURLUPART_HOST, 0);
    parts.port = Part(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    return true;
}

void CheckNextLink(const nlohmann::json& body) {
    const auto next = body.find("@odata.nextLink");
    if (next == body.end() || !next->is_string()) {
        return;
    }
    const std::string& link = next->get_ref<const std::string&>();
    if (!cv::SameOrigin(link, kBase)) {
        return;
    }
    UrlParts base;
    UrlParts parts;
    if (!Parse(kBase, base)) {
        __builtin_trap();
    }
    if (Parse(link, parts) &&
        (parts.scheme != base.scheme || parts.host != base.host || parts.port != base.port)) {
        __builtin_trap();
    }
}

// A text member the reader took: the answer's text, or empty for null.
void CheckText(const nlohmann::json& body, const char* name, const std::string& field) {
    const auto it = body.find(name);
    if (it == body.end()) {
        return;
    }
    if ((it->is_string() && field != it->get_ref<const std::string&>()) ||
        (it->is_null() && !field.empty())) {
        __builtin_trap();
    }
}

void CheckGraph(const nlohmann::json& body) {
    cv::TAzureUser user;
    cv::ReadAzureUser(body, user);
    CheckText(body, "id", user.id);
    CheckText(body, "userPrincipalName", user.userPrincipalName);
    cv::TAzureGroup group;
    cv::ReadAzureGroup(body, group);
    CheckText(body, "displayName", group.displayName);
    cv::TAzureOrganization organization;
    cv::ReadAzureOrganization(body, organization);
    CheckText(body, "id", organization.id);
    const auto value = body.find("value");
    if (value == body.end() || !value->is_array()) {
        return;
    }
    try {
        cv::TAzureUsers users;
        cv::ReadAzureUsers(*value, users);
        if (users.Count() != value->size()) {
            __builtin_trap();
        }
    } catch (const cv::EOidcDirectoryError&) {
    }
    try {
        cv::TAzureGroups groups;
        cv::ReadAzureGroups(*value, groups);
        if (groups.Count() != value->size()) {
            __builtin_trap();
        }
    } catch (const cv::EOidcDirectoryError&) {
    }
}

void CheckConnectors(const nlohmann::json& body) {
    for (const cv::OidcConnectorClass& kind : cv::OidcConnectorClasses()) {
        const std::unique_ptr<cv::TOidcConnector> connector = kind.make({});
        cv::TOidcUser user;
        cv::TOidcGroup group;
        try {
            connector->ReadUser(body, user);
            connector->ReadGroup(body, group);
        } catch (const cv::EOidcDirectoryError&) {
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const nlohmann::json body =
        cv::ParseOutsideJson(std::span(data, size), cv::JsonFailure::Discard);
    if (!body.is_object()) {
        return 0;
    }
    CheckNextLink(body);
    CheckGraph(body);
    CheckConnectors(body);
    return 0;
}
