#pragma once
// Whether a newer console is published: the published versions come as a
// small XML document from the update address the console is configured
// with (HTTPS only, certificate checked, a short time-out), at most every
// second day. Nothing is asked when no address is configured. And the
// survey prompt's states.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/oidc/http_client.h"

namespace cv {

// The path of the update information below the configured address.
inline constexpr std::string_view kUpdateInfoPath = "/download/crvsrv18.info";

// True when candidate is a later minor or release of current's major
// version; a new major version, fewer than two dots or anything unreadable
// is not.
bool IsNewerVersion(std::string_view current, std::string_view candidate) noexcept;

// The status line for the update information: "up to date", or the last
// "STANDARD" edition newer than ours. Empty when the document is not XML.
std::optional<std::string> UpdateStatusFromInfo(std::string_view xml, std::string_view ownVersion);

// Two or more calendar days since the last check.
inline bool UpdateCheckDue(std::int64_t today, std::int64_t lastCheck) noexcept {
    return today - lastCheck > 1;
}

// Fetches and reads the update information; empty on any failure or when
// the address is empty or not https.
std::optional<std::string> FetchUpdateStatus(std::string_view address, std::string_view ownVersion,
                                             const HttpOptions& options);
// The time-out of the update request.
inline constexpr long kUpdateTimeoutSeconds = 5;

// The survey prompt's answers (the states are those of the start counter).
enum class SurveyAnswer { TakeSurvey, RemindLater, NeverAsk, Closed };
std::int32_t SurveyStatusAfter(std::int32_t status, SurveyAnswer answer) noexcept;
// The prompt is shown only when a survey page is configured (https) and
// this start made the survey due.
bool SurveyPromptDue(std::string_view surveyAddress, std::int32_t status) noexcept;

// The maker's download page in the server's language (2 German, 3 French,
// 4 Spanish, 5 Dutch, anything else English).
std::string_view DownloadPage(int language) noexcept;

}  // namespace cv
