// Feeds arbitrary bytes to the readers of an OpenID Connect provider's
// answers: the token endpoint's (a sign-in's and an application's) and the
// userinfo endpoint's, each as a successful and as a failed answer. What
// must hold: nothing raises; an answer is refused with a reason, or taken;
// a failed answer is never taken; a sign-in's answer that is taken holds a
// token, an application's an access token and nothing else; a userinfo
// answer that is refused names nobody.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/oidc/http_client.h"
#include "common/oidc/oidc_connector.h"

namespace {

void CheckTokenAnswer(const cv::HttpResponse& answer, bool application) {
    const cv::TokenAnswer read = cv::ReadTokenAnswer(answer, application);
    if (!read.error.empty()) {
        if (!answer.Success() && read.answered) {
            __builtin_trap();
        }
        return;
    }
    if (!answer.Success() || !read.answered) {
        __builtin_trap();
    }
    if (application ? read.accessToken.empty() : read.idToken.empty() && read.accessToken.empty()) {
        __builtin_trap();
    }
    if (application && (!read.idToken.empty() || !read.refreshToken.empty() || read.scope)) {
        __builtin_trap();
    }
}

void CheckUserInfo(const cv::HttpResponse& answer) {
    const cv::UserInfoAnswer read = cv::ReadUserInfoAnswer(answer, "name.given", "sub");
    if (!read.error.empty()) {
        if (!read.userName.empty() || !read.userId.empty()) {
            __builtin_trap();
        }
        return;
    }
    if (!answer.Success()) {
        __builtin_trap();
    }
    // A claim is taken from a JSON object, which is no shorter than "{}" and
    // the claim's text.
    if (answer.body.size() < 2) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const long status : {200L, 400L}) {
        cv::HttpResponse answer;
        answer.status = status;
        answer.body = std::string(text);
        CheckTokenAnswer(answer, false);
        CheckTokenAnswer(answer, true);
        CheckUserInfo(answer);
    }
    return 0;
}
