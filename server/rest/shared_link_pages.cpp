/*
 * Answers requests for a shared link with an HTML page: a GET shows a warning with the openings
 * left and the expiry, a POST spends one opening and shows the entry, and a failure of either
 * becomes the error page. The entry is first copied into a plain view while the storage and its
 * database are locked, and the HTML is built from that copy after the locks are gone. Fragments
 * are escaped as they are built, because the template step inserts its values as they stand. On a
 * POST the order is read, claim, commit, render, so an entry that cannot be read costs no opening
 * and an uncommitted claim shows nothing.
 */
#include "server/rest/shared_link_pages.h"

#include <array>
#include <cstdio>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <utility>
#include <vector>

#include "common/model/file_objects.h"
#include "common/model/otpauth.h"
#include "common/model/server_settings_storage.h"
#include "common/model/users.h"
#include "common/passfile/access_rights.h"
#include "common/passfile/entry.h"
#include "common/passfile/fields.h"
#include "common/passfile/passfile.h"
#include "common/passfile/utils.h"
#include "platform/clock.h"
#include "platform/datetime.h"
#include "platform/error_codes.h"
#include "platform/exceptions.h"
#include "platform/random.h"
#include "platform/syserror.h"
#include "platform/text.h"
#include "server/core/audit_log.h"
#include "server/core/text_store.h"
#include "server/handlers/client_request.h"
#include "server/handlers/handler_env.h"
#include "server/store/commit/database_storage.h"
#include "server/store/commit/request_commit.h"
#include "server/store/effective_rights.h"
#include "server/store/server_data.h"
#include "server/store/shared_links.h"

namespace cv {

namespace {

// Successful openings and failures share this event; the records differ in severity (6 or 3), and
// only a failure carries a reason.
constexpr std::uint16_t kEventLinkAccessed = 323;

// Holds markup around the %s, so the name put there must already be escaped.
constexpr std::string_view kLinkWarningHeader =
    "User <strong>%s</strong> has shared a password entry "
    "with you.";
constexpr std::string_view kLinkContentHeader =
    "The shared link is open. Keep the information safe and close this page after use.";
constexpr std::string_view kLinkButton = "Open entry";
constexpr std::string_view kLinkErrorHeader = "Something went wrong.";
constexpr std::string_view kLinkErrorContact = "Contact the sender to request a new link.";
constexpr std::string_view kLinkErrorExplain =
    "The link you are attempting to open may have expired, already been accessed, or removed.";
constexpr std::string_view kLinkUsedUp = "The shared link has already been opened.";
constexpr std::string_view kLinkExpired = "The shared link has expired.";
// Shown in place of the real message when the failure is neither an EOSError nor a
// LinkPageFailure; the real one goes to the audit log only.
constexpr std::string_view kLinkNotOpened = "The shared link could not be opened.";

// script and style only with the answer's nonce; no plug-ins, frames,
// remote loads or base changes; the form posts back to the page only.
constexpr std::string_view kLinkPolicyFormat =
    "default-src 'none'; script-src 'nonce-%s'; style-src 'nonce-%s'; "
    "form-action 'self'; base-uri 'none'; frame-ancestors 'none'; object-src 'none'";

// Markup that AddLinkField inserts unescaped into each copy button.
constexpr std::string_view kLinkCopyIcon =
    "<svg width=\"24\" height=\"24\" viewBox=\"0 0 24 24\" aria-hidden=\"true\">"
    "<rect x=\"8\" y=\"8\" width=\"12\" height=\"13\" rx=\"2\" fill=\"none\" stroke=\"#fff\" "
    "stroke-width=\"2\"/><path d=\"M16 8 V5 a2 2 0 0 0 -2 -2 H6 a2 2 0 0 0 -2 2 v10 a2 2 0 0 0 "
    "2 2 h2\" fill=\"none\" stroke=\"#fff\" stroke-width=\"2\"/></svg>";

// What the pages show of one entry, read under the database's lock.
struct LinkEntryView {
    std::string databaseName;
    std::string databaseId;
    std::string fullPath;
    std::string name;
    // Decides how url is presented: as a labelled copy field for RDP, PuTTy and TeamViewer,
    // otherwise as a web link or plain text.
    TInfoClass kind = icPassword;
    std::string url;
    // Absent means the page has no such row; a present but empty text still gets one. The same
    // holds for password.
    std::optional<std::string> login;
    std::optional<std::string> password;
    struct Field {
        std::string label;
        std::string value;
        // Position in the entry's own field list, not in this vector, so the HTML ids may have
        // gaps but stay distinct.
        std::size_t index = 0;
    };
    std::vector<Field> fields;
    // Input for computing the current code; the secret itself is not written to the page.
    std::string totpSecret;
};

// The failure of one page: its message goes on the error page.
class LinkPageFailure : public Exception {
  public:
    using Exception::Exception;
};

// Replaces the first "%s" only and does not scan the inserted value, so a user name containing
// "%s" stays as it is. A format without the mark comes back unchanged.
std::string LinkFormat(std::string_view format, std::string_view value) {
    std::string text(format);
    if (const auto at = text.find("%s"); at != std::string::npos) {
        text.replace(at, 2, value);
    }
    return text;
}

// Turns 16 random bytes into 32 hex digits, high half first: 0xA7 becomes "a7". Hex digits need no
// escaping in an HTML attribute or in the policy header.
std::string LinkNonce() {
    std::array<std::uint8_t, 16> bytes{};
    RandomBytes(bytes);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t byte : bytes) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0F];
    }
    return text;
}

// The identifier: the part after "/shared/" at the start of the path.
std::string LinkIdOfPath(std::string_view path) {
    constexpr std::string_view kPrefix = "/shared/";
    // The length test also protects the substr below, which throws std::out_of_range when its
    // start lies past the end.
    if (path.size() < kPrefix.size() || !SameText(path.substr(0, kPrefix.size()), kPrefix)) {
        RaiseOSError(kErrBadPathName);
    }
    std::string_view rest = path.substr(kPrefix.size());
    // Drops whatever follows the next "/"; without one, find returns npos and the whole rest is
    // kept.
    rest = rest.substr(0, rest.find('/'));
    if (!IsSharedLinkIdShaped(rest)) {
        RaiseOSError(kErrBadPathName);
    }
    // One spelling for the lookup and the log, however the address was typed.
    return LowerCaseAscii(rest);
}

// Falls back to the stored author id when no such user exists. The name is copied into the result
// before the user's lock is released.
std::string LinkAuthorName(TCRVServerSettingsStorage& storage, const std::string& author) {
    if (const auto user = storage.Users().FindByID(author)) {
        const std::lock_guard lock(*user);
        return user->Name();
    }
    return author;
}

// The caller must hold the storage lock. Copies what the page needs out of the database, so that
// the returned view stays valid after both locks are released. Throws if the database, the entry
// or the maker's right to share is missing.
LinkEntryView ReadLinkEntry(HandlerEnv& env, TCRVServerSettingsStorage& storage,
                            const SharedLinkRecord& link) {
    const auto fileObj = storage.FileObjects().FindByID(link.DBID);
    if (fileObj == nullptr) {
        RaiseOSError(kErrFileNotFound);
    }
    // Has to come before FileData is read below; a database that still has no data afterwards ends
    // as "entry not found".
    env.data.Databases().OpenFileObject(*fileObj);
    const std::lock_guard lock(*fileObj);
    TPassFile* const file = fileObj->FileData();
    // An empty EntryID is not looked up at all but treated as a missing entry.
    const TInfo2Item* const entry =
        file != nullptr && !link.EntryID.empty() ? file->FindItem(link.EntryID) : nullptr;
    if (entry == nullptr) {
        RaiseOSError(kErrEntryNotFound);
    }
    // A link is its maker's share: it opens only while the maker still
    // exists, may share the entry and read it, and no seal holds it.
    const auto author = storage.Users().FindByID(link.Author);
    const TDateTime now = env.clock.Now();
    // The null test must stay first: the calls after it use the author, and || stops at the first
    // true part.
    if (author == nullptr ||
        (GetEffectiveRights(storage, author.get(), *fileObj, entry, now) & arShare) == 0 ||
        !MayReadUnsealed(storage, *author, *fileObj, *entry, now)) {
        throw LinkPageFailure(env.texts.Text("strSharedLinkUnavailable"));
    }
    LinkEntryView view;
    view.databaseName = fileObj->Name();
    view.databaseId = fileObj->ID();
    view.fullPath = entry->FullPath();
    view.name = entry->ID;
    view.kind = entry->InfoClass();
    view.url = entry->GetURL();
    if (entry->HasLogin()) {
        view.login = entry->GetLogin();
    }
    if (entry->HasPass()) {
        view.password = entry->GetPass();
    }
    const TCrwFields& fields = entry->GetFields();
    for (std::size_t i = 0; i < fields.Count(); ++i) {
        const TCrwField& field = fields[i];
        // Hidden and empty fields are left out, while i still counts them: if field 0 is hidden,
        // the first one shown has index 1 and the id "field_1".
        if (field.Visible && !field.Value.empty()) {
            view.fields.push_back({field.name, field.GetValue(), i});
        }
    }
    view.totpSecret = entry->Secret;
    return view;
}

// Appends one read-only row with a copy button. The id links the parts: the button names the input
// in data-copy, and the tooltip is "tooltip-" plus the same id, so ids must be unique within a
// page. Label, value and id are escaped here; callers pass raw text.
void AddLinkField(std::string& html, std::string_view label, std::string_view value,
                  std::string_view id) {
    const std::string safeId = HtmlEscape(id);
    html += "<div class=\"field\"><span>";
    html += HtmlEscape(label);
    html += ":</span><div class=\"field_data\"><input type=\"text\" readonly id=\"";
    html += safeId;
    html += "\" value=\"";
    html += HtmlEscape(value);
    html += "\"><div class=\"tooltip\"><button type=\"button\" data-copy=\"";
    html += safeId;
    html += "\"><span class=\"tooltiptext\" id=\"tooltip-";
    html += safeId;
    html += "\">Copy to clipboard</span>";
    html += kLinkCopyIcon;
    html += "</button></div></div></div>\r\n";
}

std::string LinkContentFragment(const LinkEntryView& entry, bool includeTotp) {
    std::string html = "<h3>" + HtmlEscape(entry.name) + "</h3>\r\n";
    if (!entry.url.empty()) {
        switch (entry.kind) {
            case icRDP:
                AddLinkField(html, "Computer", entry.url, "url");
                break;
            case icPuTTy:
                AddLinkField(html, "Host", entry.url, "url");
                break;
            case icTeamViewer:
                AddLinkField(html, "Partner ID", entry.url, "url");
                break;
            default: {
                const std::string href = SharedLinkHref(entry.url);
                html += "<div class=\"url\">";
                if (href.empty()) {
                    html += HtmlEscape(entry.url);
                } else {
                    html += "<a href=\"" + HtmlEscape(href) +
                            "\" target=\"_blank\" rel=\"noopener noreferrer\">" + HtmlEscape(href) +
                            "</a>";
                }
                html += "</div>\r\n";
                break;
            }
        }
    }
    if (entry.login) {
        AddLinkField(html, "Username", *entry.login, "login");
    }
    if (entry.password) {
        AddLinkField(html, "Password", *entry.password, "pass");
    }
    for (const LinkEntryView::Field& field : entry.fields) {
        AddLinkField(html, field.label, field.value, "field_" + std::to_string(field.index));
    }
    if (includeTotp && !entry.totpSecret.empty()) {
        // The code is computed once, when the page is built, and an empty result leaves the row
        // out.
        const std::string code = TcvOTPAuthenticator().GetOTP(entry.totpSecret);
        if (!code.empty()) {
            AddLinkField(html, "TOTP", code, "totp");
        }
    }
    return html;
}

// Only reads the record; showing the warning does not use up an opening.
std::string LinkWarningFragment(const SharedLinkRecord& link) {
    const TimeParts time = DecodeTime(link.Expires);
    char clock[16];
    // Pads both parts to two digits, so five past nine reads "09:05".
    std::snprintf(clock, sizeof clock, "%02d:%02d", time.hour, time.minute);
    return "<p>Warning! You can only open the entry " + std::to_string(link.OpeningsLeft()) +
           " times!</p><br><p>Access to the entry expires on " +
           HtmlEscape(DateToStr(link.Expires)) + " at " + clock + ".</p>";
}

// Escapes the message here, so callers pass it raw.
std::string LinkErrorFragment(std::string_view message) {
    return "<div class=\"error-message\"><h3>" + std::string(kLinkErrorContact) + "</h3><p>" +
           std::string(kLinkErrorExplain) + "</p><p>Error: " + HtmlEscape(message) + "</p></div>";
}

// The template with each placeholder replaced, in one pass, so that nothing
// a value holds is taken for a placeholder.
std::string FillLinkTemplate(
    std::string_view page, std::span<const std::pair<std::string_view, std::string_view>> values) {
    std::string out;
    out.reserve(page.size() + 4096);
    std::size_t at = 0;
    while (at < page.size()) {
        // For "a<#NONCE>b" mark is 1 and close is 8, so the name is the 5 characters from position
        // 3, and copying resumes at 9.
        const std::size_t mark = page.find("<#", at);
        if (mark == std::string_view::npos) {
            out += page.substr(at);
            break;
        }
        out += page.substr(at, mark - at);
        const std::size_t close = page.find('>', mark);
        // Without a closing ">" the name stays empty, which matches no key; close + 1 is therefore
        // never computed from npos.
        const std::string_view name = close == std::string_view::npos
                                          ? std::string_view()
                                          : page.substr(mark + 2, close - mark - 2);
        bool replaced = false;
        for (const auto& [key, value] : values) {
            if (!name.empty() && SameText(name, key)) {
                out += value;
                replaced = true;
                break;
            }
        }
        if (replaced) {
            at = close + 1;
        } else {
            // An unknown placeholder stays in the page as written. Only its "<#" is skipped, so a
            // known one further on is still found.
            out += "<#";
            at = mark + 2;
        }
    }
    return out;
}

}  // namespace

std::string SharedLinkHref(std::string_view url) {
    const std::string_view text = TrimText(url);
    const std::string lower = LowerCaseAscii(text);
    // Tested on the lower-case copy, but the trimmed original is returned, because paths can
    // depend on case.
    if (lower.starts_with("http://") || lower.starts_with("https://")) {
        return std::string(text);
    }
    if (text.empty() || text.find("//") != std::string_view::npos) {
        return {};
    }
    // "name:" before any "/", "?" or "#" without a dot in the name is a
    // scheme (javascript:, data:, mailto:); "host.example:8080" is an address.
    const std::size_t colon = text.find(':');
    const std::size_t end = text.find_first_of("/?#");
    if (colon != std::string_view::npos && (end == std::string_view::npos || colon < end) &&
        text.substr(0, colon).find('.') == std::string_view::npos) {
        return {};
    }
    for (const char c : text) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed and be
        // refused as control characters.
        if (static_cast<unsigned char>(c) <= ' ' || c == '\\') {
            return {};
        }
    }
    return "https://" + std::string(text);
}

void SharedLinkPages::ServeSharedLink(RestConnection& /*connection*/, const RestRequest& request,
                                      const RequestPath& path, RestResponse& response) {
    // One fresh value per answer: the template and the policy header must carry the same one, or
    // the browser blocks the page's script and style.
    const std::string nonce = LinkNonce();
    std::string header;
    std::string content;
    SharedLinkPage page = SharedLinkPage::Error;
    // Stays empty when the path holds no well-formed identifier; the failure is then logged
    // without a link.
    std::string logId;
    bool failed = false;
    // message goes to the audit log, shown to the visitor; they differ only for unexpected
    // exceptions.
    std::string message;
    std::string shown;
    try {
        const std::string id = LinkIdOfPath(path.path);
        logId = SharedLinkLogId(id);
        const auto links = env_.data.SharedLinks();
        const std::optional<SharedLinkRecord> link = links->Get(id);
        if (!link) {
            RaiseOSError(kErrBadPathName);
        }
        const bool post = request.method == "POST";
        if (!post && request.method != "GET") {
            RaiseOSError(kErrBadCommand);
        }
        LinkEntryView entry;
        std::string author;
        {
            // This block ends before the claim, so the storage lock is not held while the opening
            // is written to disk.
            const auto storage = env_.data.Storage();
            const std::shared_lock lock(*storage);
            entry = ReadLinkEntry(env_, *storage, *link);
            author = LinkAuthorName(*storage, link->Author);
        }
        const TDateTime now = env_.clock.Now();
        if (!post) {
            // These tests only inform the visitor; the binding ones are made by ClaimOpening on
            // the POST, as the link may run out between the two requests.
            if (link->UsedUp()) {
                throw LinkPageFailure(std::string(kLinkUsedUp));
            }
            if (link->Expired(now)) {
                throw LinkPageFailure(std::string(kLinkExpired));
            }
            page = SharedLinkPage::Warning;
            header = LinkFormat(kLinkWarningHeader, HtmlEscape(author));
            content = LinkWarningFragment(*link);
        } else {
            // Tested and counted in one step: of two openings at once of a
            // link with one left, one sees the entry.
            switch (links->ClaimOpening(id, now)) {
                case SharedLinkClaim::Opened:
                    break;
                // The link was found above, but may have been removed since.
                case SharedLinkClaim::NotFound:
                    RaiseOSError(kErrBadPathName);
                case SharedLinkClaim::UsedUp:
                    throw LinkPageFailure(std::string(kLinkUsedUp));
                case SharedLinkClaim::Expired:
                    throw LinkPageFailure(std::string(kLinkExpired));
            }
            // The opening is counted on disk before the entry is shown: a
            // kill must not give a used-up link another look.
            RequestCommit commit;
            commit.CommitSharedLinksNow(env_.data);
            page = SharedLinkPage::Content;
            header = std::string(kLinkContentHeader);
            content = LinkContentFragment(entry, link->IncludeTOTP);
            env_.audit.SysLog({.address = request.remoteAddress,
                               .facility = 1,
                               .severity = 6,
                               .eventId = kEventLinkAccessed,
                               .database = entry.databaseName,
                               .objectId = entry.databaseId,
                               .objectName = entry.fullPath,
                               .newObject = logId});
        }
    } catch (const EOSError& e) {
        // Messages of these two exception types reach the visitor unchanged, so a text thrown as
        // either must be fit for whoever holds the link.
        failed = true;
        message = e.what();
        shown = message;
    } catch (const LinkPageFailure& e) {
        failed = true;
        message = e.what();
        shown = message;
    } catch (const std::exception& e) {
        // Whatever else went wrong (a database that does not load) is for
        // the administrator's eyes, not for whoever holds the link.
        failed = true;
        message = e.what();
        shown = kLinkNotOpened;
    }
    if (failed) {
        // Overwrites whatever the try block had already set, so a failure after the content was
        // built still shows only the error page.
        page = SharedLinkPage::Error;
        header = std::string(kLinkErrorHeader);
        content = LinkErrorFragment(shown);
        env_.audit.SysLog({.address = request.remoteAddress,
                           .facility = 1,
                           .severity = 3,
                           .eventId = kEventLinkAccessed,
                           .newObject = logId,
                           .reason = message});
    }
    // The pairs only view header, content and nonce, which must stay unchanged until the template
    // is filled.
    const std::pair<std::string_view, std::string_view> values[] = {
        {"TITLE", kTitle},
        {"SHAREDLINK_HEADER", header},
        {"SHAREDLINK_CONTENT", content},
        {"SHAREDLINK_BUTTON", kLinkButton},
        {"NONCE", nonce},
    };
    // The error page goes out with 200 too, so the status does not tell a failed opening from a
    // good one.
    response.status = 200;
    response.body = FillLinkTemplate(SharedLinkTemplate(page), values);
    response.SetHeader("Content-Type", "text/html; charset=utf-8");
    // no-store keeps a page that may show a password out of the browser's cache.
    response.SetHeader("Cache-Control", "no-cache, no-store");
    response.SetHeader("Pragma", "no-cache");
    std::string policy(kLinkPolicyFormat);
    // The format has two marks, for script and style. The loop ends because the nonce, being hex,
    // never brings in a new "%s".
    for (std::size_t at; (at = policy.find("%s")) != std::string::npos;) {
        policy.replace(at, 2, nonce);
    }
    response.SetHeader("Content-Security-Policy", policy);
    response.SetHeader("Referrer-Policy", "no-referrer");
    response.SetHeader("X-Frame-Options", "DENY");
    // The pages are for the recipient's own browser, never for scripts of
    // another site.
    response.RemoveHeader("Access-Control-Allow-Origin");
    response.RemoveHeader("Access-Control-Allow-Credentials");
    response.RemoveHeader("Access-Control-Allow-Private-Network");
}

}  // namespace cv
