// Feeds arbitrary bytes to the REST sign-in's reader of its JSON body. What
// must hold: a body within the bounds that is a JSON object gives each input
// as the text of its member (a member of another kind counts as absent),
// and any other body gives no input at all, the headers included.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/passfile/outside_json.h"
#include "server/rest/http_message.h"
#include "server/rest/rest_auth.h"

namespace {

std::string_view View(const cv::SecureString& text) {
    return {text.data(), text.size()};
}

std::string_view Member(const nlohmann::json& body, const char* name) {
    if (!body.is_object()) {
        return {};
    }
    const auto it = body.find(name);
    return it != body.end() && it->is_string() ? std::string_view(it->get_ref<const std::string&>())
                                               : std::string_view();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    cv::RestRequest request;
    request.method = "POST";
    request.target = "/api/v1/login";
    request.body.assign(reinterpret_cast<const char*>(data), size);
    // Headers count only without a body.
    request.headers.push_back({"user", "header-user"});
    request.headers.push_back({"pass", "header-pass"});
    const cv::SignInInputs inputs = cv::ReadSignInInputs(request);
    if (request.body.empty()) {
        if (inputs.user != "header-user" || View(inputs.pass) != "header-pass") {
            __builtin_trap();
        }
        return 0;
    }
    const nlohmann::json body = cv::ParseOutsideJson(request.body, cv::JsonFailure::Discard);
    if (inputs.user != Member(body, "user") || View(inputs.pass) != Member(body, "pass") ||
        View(inputs.idToken) != Member(body, "id_token") || inputs.idp != Member(body, "idp") ||
        View(inputs.code) != Member(body, "tfacode")) {
        __builtin_trap();
    }
    return 0;
}
