/*
 * Compares dotted version numbers, turns the published update document into a status line, and
 * holds the small decisions around the survey prompt and the download page. The update path runs
 * from the fetch, through the XML reading, to the version comparison for each matching entry.
 * Whatever fails on that path ends as an empty optional, so a caller can tell "could not find out"
 * from "up to date". Nothing here keeps state: the survey functions take the current status and
 * hand back the next one.
 */
#include "console/models/shell/update_check.h"

#include <array>
#include <charconv>
#include <pugixml.hpp>

#include "console/models/common/console_texts.h"
#include "console/models/shell/window_settings.h"
#include "platform/text.h"

namespace cv {
namespace {

// Three components; false with fewer than two dots.
bool SplitVersion(std::string_view text, std::array<int, 3>& parts) noexcept {
    // Both dots are looked for before anything is written, so parts keeps its old values when the
    // result is false.
    const std::size_t first = text.find('.');
    if (first == std::string_view::npos) {
        return false;
    }
    const std::size_t second = text.find('.', first + 1);
    if (second == std::string_view::npos) {
        return false;
    }
    std::size_t third = text.find('.', second + 1);
    if (third == std::string_view::npos) {
        third = text.size();
    }
    const std::string_view pieces[] = {text.substr(0, first),
                                       text.substr(first + 1, second - first - 1),
                                       text.substr(second + 1, third - second - 1)};
    for (std::size_t i = 0; i < 3; ++i) {
        int value = 0;
        const auto [end, ec] =
            std::from_chars(pieces[i].data(), pieces[i].data() + pieces[i].size(), value);
        // The whole piece must be a number that fits an int; an empty, overflowing or mixed one
        // counts as 0, so "18.2b.1" reads as 18, 0, 1.
        parts[i] = ec == std::errc() && end == pieces[i].data() + pieces[i].size() ? value : 0;
    }
    return true;
}

}  // namespace

bool IsNewerVersion(std::string_view current, std::string_view candidate) noexcept {
    std::array<int, 3> own{};
    std::array<int, 3> other{};
    if (!SplitVersion(current, own) || !SplitVersion(candidate, other) || own[0] != other[0]) {
        return false;
    }
    // The minor number decides first and the release only breaks a tie: from 18.0.4, 18.1.0 is
    // newer, while 18.0.3 and 19.0.0 are not.
    if (other[1] != own[1]) {
        return other[1] > own[1];
    }
    return other[2] > own[2];
}

std::optional<std::string> UpdateStatusFromInfo(std::string_view xml, std::string_view ownVersion) {
    pugi::xml_document document;
    if (!document.load_buffer(xml.data(), xml.size()) || !document.document_element()) {
        return std::nullopt;
    }
    // This text stands unless an entry below replaces it, so a readable document without a
    // matching edition also counts as up to date.
    std::string status = ConsoleText("IDS_264");
    for (const pugi::xml_node child : document.document_element().children()) {
        if (child.type() != pugi::node_element ||
            !SameText(child.attribute("edition").as_string(), "STANDARD")) {
            continue;
        }
        const std::string number = child.attribute("number").as_string();
        // Each entry is compared with our own version, not with an earlier hit, so document order
        // decides which number is shown.
        if (IsNewerVersion(ownVersion, number)) {
            status = ConsoleText("IDS_268");
            if (const std::size_t at = status.find("%s"); at != std::string::npos) {
                status.replace(at, 2, number);
            }
        }
    }
    return status;
}

std::optional<std::string> FetchUpdateStatus(std::string_view address, std::string_view ownVersion,
                                             const HttpOptions& options) {
    if (address.empty()) {
        return std::nullopt;
    }
    std::string url(address);
    // The path starts with its own slash, so every trailing one goes first; the empty check keeps
    // back() off an empty string.
    while (!url.empty() && url.back() == '/') {
        url.pop_back();
    }
    url += kUpdateInfoPath;
    try {
        const HttpResponse response = HttpClient(options).Get(url);
        if (response.status != 200) {
            return std::nullopt;
        }
        return UpdateStatusFromInfo(response.body, ownVersion);
    } catch (const std::exception&) {
        // Errors raised while reading the document end here too, not only those of the request.
        return std::nullopt;
    }
}

std::int32_t SurveyStatusAfter(std::int32_t status, SurveyAnswer answer) noexcept {
    switch (answer) {
        case SurveyAnswer::TakeSurvey:
            return kSurveyNothingPending;
        case SurveyAnswer::RemindLater:
            return kSurveyAsk;
        case SurveyAnswer::NeverAsk:
            return kSurveyNever;
        case SurveyAnswer::Closed:
            // Closing the prompt without an answer leaves the status as it was.
            break;
    }
    return status;
}

bool SurveyPromptDue(std::string_view surveyAddress, std::int32_t status) noexcept {
    // The size check refuses an address that is nothing but the scheme.
    return status == kSurveyAsk && surveyAddress.starts_with("https://") &&
           surveyAddress.size() > std::string_view("https://").size();
}

std::string_view DownloadPage(int language) noexcept {
    switch (language) {
        case 2:
            return "https://www.dralmond.com/de/download/";
        case 3:
            return "https://www.dralmond.com/fr/download/";
        case 4:
            return "https://www.dralmond.com/es/download/";
        case 5:
            return "https://www.dralmond.com/nl/download/";
        default:
            return "https://www.dralmond.com/download/";
    }
}

}  // namespace cv
