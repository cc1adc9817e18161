// The shared-link pages over real HTTPS: the warning, the entry, the error
// page, their headers, openings counted once under parallel requests, and a
// real browser that shows hostile entry texts as text.

#include "server/rest/shared_link_pages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/model/file_objects.h"
#include "common/model/server_settings_storage.h"
#include "common/model/users.h"
#include "common/passfile/access_rights.h"
#include "common/passfile/entry.h"
#include "common/passfile/fields.h"
#include "common/passfile/passfile.h"
#include "platform/syserror.h"
#include "platform/text.h"
#include "rest_fixture.h"
#include "server/store/server_data.h"
#include "server/store/shared_links.h"
#include "support/page_browser.h"

namespace cv::shared_link_pages_test {
namespace {

using rest_test::RestServerTest;
using ::testing::HasSubstr;
using ::testing::Not;

// Entry texts that would become markup or script if they were not escaped.
constexpr const char* kTitlePayload = R"(<b id="pwn">T</b><script>window.pwned=1</script>)";
// Starts by closing a double-quoted attribute and its tag, so it becomes an element wherever a
// value="..." is filled without escaping. The payloads that carry script each assign a different
// number to window.pwned, from 1 in the title to 5 in the entry's URL, so a leftover value tells
// which text ran.
constexpr const char* kLoginPayload = R"("><img src=x onerror="window.pwned=2">)";
// Closes a single-quoted attribute instead. The trailing &amp; tests the escaping itself: escaped
// once it travels as &amp;amp; and reads back as &amp;, while unescaped it would read back as a
// bare &.
constexpr const char* kPassPayload = R"('><svg onload=window.pwned=3></svg>&amp;)";
// Carries no script; the field name and the author name are recognised by their element ids, which
// the browser test searches for.
constexpr const char* kFieldName = R"(<i id="pwn2">f</i>)";
constexpr const char* kFieldValue = R"(</div><iframe src="javascript:window.pwned=4"></iframe>)";
constexpr const char* kAuthorPayload = R"(<u id="pwn3">mallory</u>)";

// Finds a response header without regard to case, but returns its value as the server wrote it,
// because the position found in the lowered copy is applied to the original text. The leading
// newline in the search keeps a name from matching in the middle of a line. A missing header gives
// "-", which fails a comparison with any real value.
std::string Header(const std::string& output, std::string name) {
    std::string lowered = output;
    for (char& c : lowered) {
        // Pages can hold bytes above 127, and std::tolower is undefined for negative values, hence
        // the detour through unsigned char.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    for (char& c : name) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    const auto at = lowered.find("\n" + name + ":");
    if (at == std::string::npos) {
        return "-";
    }
    // The 2 stands for the newline before the name and the colon after it; spaces are then skipped
    // and the value ends at the carriage return.
    const auto start = output.find_first_not_of(' ', at + name.size() + 2);
    return output.substr(start, output.find('\r', start) - start);
}

// Prepares one user and one password file with three entries: one hostile, one remote desktop, one
// plain. The server is not started by SetUp, so a test can check for its tools first and then call
// StartPages.
class SharedLinkPagesTest : public RestServerTest {
  protected:
    void SetUp() override {
        TCRVUserObject& user = env_.Storage().Users().Add();
        user.SetName(kAuthorPayload);
        author = user.ID();
        auto data = std::make_unique<TPassFile>();
        TInfo2Item& entry = data->Passwords().Add();
        entry.ID = kTitlePayload;
        entry.SetLogin(kLoginPayload);
        entry.SetPass(kPassPayload);
        entry.SetURL("javascript:window.pwned=5");
        TCrwField& field = entry.Fields().Add();
        field.name = kFieldName;
        field.SetValue(kFieldValue);
        TCrwField& hidden = entry.Fields().Add();
        hidden.name = "hidden";
        hidden.SetValue("not shown");
        // The second extra field is the invisible one, so the browser test can expect field_0 on
        // the page and no field_1.
        hidden.Visible = false;
        // Links name an entry by this fingerprint, so each one is copied out before the data is
        // moved into the file object below.
        entryId = entry.FingerPrint;
        TInfo2Item& rdp = data->Passwords().Add();
        rdp.ID = "Desk";
        rdp.SetInfoClass(icRDP);
        rdp.SetURL("desk.example");
        rdpId = rdp.FingerPrint;
        TInfo2Item& plain = data->Passwords().Add();
        plain.ID = "Site";
        plain.SetURL("site.example/login");
        plainId = plain.FingerPrint;
        data->Loaded();
        file = std::make_shared<TCRVFileObject>();
        file->SetName("Team.crvx");
        file->SetFileData(std::move(data));
        // A link opens only while its maker may read and share the entry.
        TCRVAccessRights& rights = file->AccessUsers().Add();
        // Must be the same user that AddLink records as the link's author, otherwise the rights
        // granted here would not belong to the link's maker.
        rights.UserID = author;
        rights.Attr = arOpenDatabase | arRead | arShare;
        env_.Storage().FileObjects().Append(file);
    }
    void TearDown() override {
        // The listener goes before the pages it calls.
        rest_.reset();
    }

    // The order matters: the pages are built on the REST server, so that comes first, and the
    // routes are registered before the listener starts, so no request can arrive ahead of them.
    // The port is read last, once the listener is active.
    void StartPages() {
        HttpsListenerOptions listener;
        listener.loopbackOnly = true;
        listener.ioThreads = 2;
        listener.workerThreads = 4;
        rest_.emplace(env_.env, folders_, RestOptions{listener});
        pages_.emplace(env_.env, *rest_);
        rest_->SetSharedLinkRoutes(*pages_);
        rest_->StartServer();
        ASSERT_TRUE(rest_->Active()) << LoggedText();
        ASSERT_TRUE(pages_->ServesSharedLinks());
        port_ = rest_->LocalPorts().at(0);
    }

    // Writes the record straight into the store, so a test can begin with a link that is partly
    // used or already expired. The lifetime counts in days from the test clock and may be
    // negative; an empty database means the fixture's own file.
    std::string AddLink(const std::string& entry, std::int32_t max, std::int32_t count = 0,
                        TDateTime days = 1, const std::string& database = {}) {
        SharedLinkRecord link;
        link.Author = author;
        link.DBID = database.empty() ? file->ID() : database;
        link.EntryID = entry;
        link.Expires = env_.clock.Now() + days;
        link.AccessMax = max;
        link.AccessCount = count;
        return env_.data.SharedLinks()->AddLink(link);
    }
    // The exit code only tells whether curl finished its transfer; the error pages are told apart
    // by their text in the returned output, which includes the response headers.
    std::string Get(const std::string& id, const std::string& suffix = {}) {
        const auto result = Curl({Url("/shared/" + id + suffix)});
        EXPECT_EQ(result.exitCode, 0) << result.output;
        return result.output;
    }
    // Sends what the button on the warning page would send: the plus sign is the form encoding of
    // the space in "Open entry". Another method can be given to test its refusal.
    std::string Post(const std::string& id, const char* method = "POST") {
        const auto result = Curl({"-X", method, "-d", "reveal=Open+entry", Url("/shared/" + id)});
        EXPECT_EQ(result.exitCode, 0) << result.output;
        return result.output;
    }
    // Reads the stored record instead of trusting the page. An unknown link gives -1, which cannot
    // be confused with an unopened link's 0.
    std::int32_t Count(const std::string& id) {
        const auto link = env_.data.SharedLinks()->Get(id);
        return link ? link->AccessCount : -1;
    }
    std::string AuditText() {
        std::string all;
        for (const std::string& line : env_.AuditLines()) {
            all += line + "\n";
        }
        return all;
    }

    std::optional<SharedLinkPages> pages_;
    std::string author;
    std::shared_ptr<TCRVFileObject> file;
    std::string entryId;
    std::string rdpId;
    std::string plainId;
};

TEST(SharedLinkHref, OnlyWebAddressesBecomeLinks) {
    struct Case {
        const char* url;
        const char* href;
    };
    for (const Case& c : {
             Case{"https://a.example/x?y", "https://a.example/x?y"},
             Case{"HTTP://a.example", "HTTP://a.example"},
             Case{"a.example/login", "https://a.example/login"},
             Case{"a.example:8443", "https://a.example:8443"},
             Case{"javascript:alert(1)", ""},
             Case{"JavaScript://%0aalert(1)", ""},
             Case{"data:text/html,<b>", ""},
             Case{"ftp://a.example", ""},
             Case{"//a.example", ""},
             Case{"a example", ""},
         }) {
        EXPECT_EQ(SharedLinkHref(c.url), c.href) << c.url;
    }
    // Both kinds of quotes are replaced as well, since the pages put entry texts inside attributes
    // and not just between tags.
    EXPECT_EQ(HtmlEscape(R"(<a href="x" onclick='y'>&)"),
              "&lt;a href=&quot;x&quot; onclick=&#39;y&#39;&gt;&amp;");
}

TEST_F(SharedLinkPagesTest, WarningThenEntryOnceThenUsedUp) {
    CV_REQUIRE_TOOL("curl");
    StartPages();
    // Three openings allowed and one already used, so the warning must offer 3 - 1 = 2.
    const std::string id = AddLink(plainId, 3, 1);

    const std::string warning = Get(id);
    EXPECT_THAT(warning, HasSubstr("HTTP/1.1 200 OK"));
    EXPECT_THAT(warning, HasSubstr("User <strong>&lt;u id=&quot;pwn3&quot;&gt;mallory&lt;/u&gt;"
                                   "</strong> has shared a password entry with you."));
    EXPECT_THAT(warning, HasSubstr("<p>Warning! You can only open the entry 2 times!</p>"));
    EXPECT_THAT(warning, HasSubstr("<title>Shared link - Corvane Server</title>"));
    EXPECT_THAT(warning, HasSubstr(R"(name="reveal" value="Open entry")"));
    EXPECT_THAT(Header(warning, "Content-Type"), HasSubstr("text/html"));
    EXPECT_EQ(Header(warning, "Cache-Control"), "no-cache, no-store");
    EXPECT_EQ(Header(warning, "Referrer-Policy"), "no-referrer");
    EXPECT_EQ(Header(warning, "X-Content-Type-Options"), "nosniff");
    const std::string policy = Header(warning, "Content-Security-Policy");
    EXPECT_THAT(policy, HasSubstr("object-src 'none'"));
    EXPECT_THAT(policy, HasSubstr("default-src 'none'"));
    // Only the start is compared, because the nonce itself follows the dash.
    EXPECT_THAT(policy, HasSubstr("script-src 'nonce-"));
    EXPECT_THAT(policy, Not(HasSubstr("unsafe-inline")));
    // Showing the warning spends nothing; the count rises only with the POSTs below, from 1 to 2
    // and then 3.
    EXPECT_EQ(Count(id), 1);
    EXPECT_THAT(AuditText(), Not(HasSubstr(" 323 ")));

    const std::string first = Post(id);
    EXPECT_THAT(first, HasSubstr("The shared link is open."));
    EXPECT_THAT(first, HasSubstr("<h3>Site</h3>"));
    // An address without a scheme leads to https, in a new window that gets
    // neither the opener nor the referrer.
    EXPECT_THAT(first, HasSubstr(R"(<a href="https://site.example/login" target="_blank" )"
                                 R"(rel="noopener noreferrer">)"));
    EXPECT_EQ(Header(first, "Cache-Control"), "no-cache, no-store");
    EXPECT_EQ(Count(id), 2);
    EXPECT_THAT(Post(id), HasSubstr("The shared link is open."));
    EXPECT_EQ(Count(id), 3);
    // With 3 of 3 openings used, this POST is refused and must leave the count alone. The GET
    // after it shows the same error instead of a warning.
    const std::string used = Post(id);
    EXPECT_THAT(used, HasSubstr("<h1>Something went wrong.</h1>"));
    EXPECT_THAT(used, HasSubstr("<p>Error: The shared link has already been opened.</p>"));
    EXPECT_THAT(Get(id), HasSubstr("Error: The shared link has already been opened."));
    EXPECT_EQ(Count(id), 3);

    const std::string audit = AuditText();
    // The requests here need nothing but the identifier to open an entry, so the audit log names
    // the link by a derived id and must not contain the identifier itself.
    EXPECT_THAT(audit, HasSubstr("newObject=\"" + SharedLinkLogId(id) + "\""));
    EXPECT_THAT(audit, HasSubstr("objectName=\"Site\""));
    EXPECT_THAT(audit, Not(HasSubstr(id)));
}

TEST_F(SharedLinkPagesTest, FailuresShowTheErrorPage) {
    CV_REQUIRE_TOOL("curl");
    StartPages();
    // Minus 0.01 day puts the expiry 14.4 minutes in the past. No opening has been used, so expiry
    // alone explains the refusal.
    const std::string expired = AddLink(plainId, 1, 0, -0.01);
    EXPECT_THAT(Get(expired), HasSubstr("<p>Error: The shared link has expired.</p>"));
    EXPECT_THAT(Post(expired), HasSubstr("<p>Error: The shared link has expired.</p>"));
    EXPECT_EQ(Count(expired), 0);

    const std::string live = AddLink(plainId, 1);
    // This link allows a single opening and is used again further down, so a refused PUT that
    // counted would turn the later warnings into errors.
    EXPECT_THAT(Post(live, "PUT"), HasSubstr("Error: " + SysErrorMessage(22)));
    EXPECT_THAT(Get(NewSharedLinkId()), HasSubstr("Error: " + SysErrorMessage(161)));
    // A malformed identifier gets the same message as a well-formed one that was never stored.
    EXPECT_THAT(Get("nothex"), HasSubstr("Error: " + SysErrorMessage(161)));
    EXPECT_THAT(Get(AddLink(plainId, 1, 0, 1, "{gone}")),
                HasSubstr("Error: " + SysErrorMessage(2)));
    EXPECT_THAT(Get(AddLink("{00000000-0000-0000-0000-000000000000}", 1)),
                HasSubstr("Error: " + SysErrorMessage(1761)));
    // A further part after the identifier is ignored; the identifier's case
    // is not.
    EXPECT_THAT(Get(live, "/more"), HasSubstr("open the entry 1 times"));
    // The upper-case form still finds the stored link, with its one opening unspent.
    EXPECT_THAT(Get(UpperCaseAscii(live)), HasSubstr("open the entry 1 times"));
    EXPECT_EQ(Count(live), 0);
    EXPECT_THAT(AuditText(), HasSubstr("reason=\"The shared link has expired.\""));

    // A remote-desktop entry shows its address as a field to copy.
    const std::string desk = Post(AddLink(rdpId, 1));
    EXPECT_THAT(desk, HasSubstr(R"(<span>Computer:</span><div class="field_data">)"
                                R"(<input type="text" readonly id="url" value="desk.example">)"));
    EXPECT_THAT(desk, HasSubstr(R"(id="tooltip-url")"));
}

TEST_F(SharedLinkPagesTest, OneTimeLinkOpenedInParallelShowsTheEntryOnce) {
    CV_REQUIRE_TOOL("curl");
    StartPages();
    const std::string id = AddLink(plainId, 1);
    std::atomic<int> shown{0};
    std::atomic<int> refused{0};
    std::vector<std::thread> openers;
    for (int i = 0; i < 6; ++i) {
        // The lambda captures locals by reference, which holds because every thread is joined
        // before the test returns. The counters are atomic since several threads may raise them at
        // once.
        openers.emplace_back([&] {
            const auto result =
                Curl({"-X", "POST", "-d", "reveal=Open+entry", Url("/shared/" + id)});
            if (result.output.find("The shared link is open.") != std::string::npos) {
                ++shown;
            } else if (result.output.find("already been opened") != std::string::npos) {
                ++refused;
            }
        });
    }
    for (std::thread& opener : openers) {
        opener.join();
    }
    // One shown and five refused add up to the six requests, so a reply with neither text would
    // also fail the test.
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(refused, 5);
    EXPECT_EQ(Count(id), 1);
}

TEST_F(SharedLinkPagesTest, BrowserShowsHostileEntryTextsAsText) {
    if (!test::PageBrowser::Available()) {
        CV_TOOL_MISSING("chromium and python3-websocket are needed");
    }
    StartPages();
    const std::string id = AddLink(entryId, 2);
    test::PageBrowser browser;
    browser.Open(Url("/shared/" + id));
    // No element and no handler of the payloads anywhere in the document.
    const char* const kInjected =
        "document.querySelectorAll('#pwn, #pwn2, #pwn3, img, iframe, u, i, b').length + "
        "[...document.querySelectorAll('*')].filter(e => [...e.attributes].some("
        "a => a.name.startsWith('on'))).length";
    // Counts elements the payloads would create plus elements with an on... attribute; an
    // escaped-out login payload would score 2, once for its img and once for onerror. The pages
    // themselves must therefore avoid these tags and inline handlers, or the sum is no longer 0.
    EXPECT_EQ(browser.Eval(kInjected), 0);
    EXPECT_EQ(browser.Eval("document.querySelector('strong').textContent"), kAuthorPayload);
    EXPECT_EQ(browser.Eval("document.scripts.length"), 0);

    // Submits the warning page's form, so everything evaluated from here on sees the entry page.
    browser.Submit();
    // Comparing with the raw payload shows that the text arrives whole: neither stripped nor
    // escaped twice.
    EXPECT_EQ(browser.Eval("document.querySelector('h3').textContent"), kTitlePayload);
    EXPECT_EQ(browser.Eval("document.getElementById('login').value"), kLoginPayload);
    EXPECT_EQ(browser.Eval("document.getElementById('pass').value"), kPassPayload);
    EXPECT_EQ(browser.Eval("document.getElementById('field_0').value"), kFieldValue);
    EXPECT_EQ(browser.Eval("document.querySelector('#field_0').closest('.field')"
                           ".querySelector('span').textContent"),
              std::string(kFieldName) + ":");
    EXPECT_EQ(browser.Eval("document.getElementById('field_1')"), nullptr);
    EXPECT_EQ(browser.Eval(kInjected), 0);
    // The javascript: address stays text; only the page's own script is there.
    EXPECT_EQ(browser.Eval("document.querySelectorAll('a').length"), 0);
    EXPECT_EQ(browser.Eval("document.querySelector('.url').textContent"),
              "javascript:window.pwned=5");
    EXPECT_EQ(browser.Eval("document.scripts.length"), 1);
    EXPECT_EQ(browser.Eval("typeof window.pwned"), "undefined");
    // The copy button, wired by the page's script, reports what it copied.
    browser.Eval("document.querySelector('button[data-copy=\"login\"]').click()");
    // The promise resolves after half a second, leaving the click's handler time to fill in the
    // tooltip.
    EXPECT_EQ(browser.Eval("new Promise(r => setTimeout(() => r(document.getElementById("
                           "'tooltip-login').textContent), 500))"),
              std::string("Copied: ") + kLoginPayload);
    // Loading the warning and pressing copy cost nothing; the one submit is the only opening
    // counted.
    EXPECT_EQ(Count(id), 1);
}

}  // namespace
}  // namespace cv::shared_link_pages_test
