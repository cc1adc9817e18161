#pragma once
// The pages a shared link's recipient sees: a GET of the link's address
// shows a warning (who shared it, how often and until when it opens) with a
// button; the button posts to the same address, which counts one opening and
// shows the entry. Every failure shows the error page. The link's identifier
// is the only credential.
//
// Every text of the entry and the accounts is HTML-escaped, only http and
// https addresses become links, the pages allow no script or style but their
// own (a per-answer nonce), are never cached and send no referrer.

#include <string>
#include <string_view>

#include "platform/text.h"
#include "server/handlers/shared_link_requests.h"
#include "server/rest/tdm_rest.h"

namespace cv {

struct HandlerEnv;

// The page templates; each holds the placeholders <#TITLE>,
// <#SHAREDLINK_HEADER>, <#SHAREDLINK_CONTENT>, <#NONCE> and the warning page
// <#SHAREDLINK_BUTTON>.
enum class SharedLinkPage { Warning, Content, Error };
std::string_view SharedLinkTemplate(SharedLinkPage page) noexcept;

// Where the address an entry holds leads, as a link: http and https
// addresses as they are, an address without a scheme (no "//", no "x:")
// with "https://" in front, anything else (javascript:, data:, ftp://...)
// nowhere (empty).
std::string SharedLinkHref(std::string_view url);

class SharedLinkPages final : public SharedLinkRoutes, public SharedLinkServer {
  public:
    static constexpr std::string_view kTitle = "Shared link - Corvane Server";

    // Both must outlive the object.
    SharedLinkPages(HandlerEnv& env, const TdmREST& rest) : env_(env), rest_(rest) {}

    // Answers a page with status 200; every failure of the link becomes the
    // error page.
    void ServeSharedLink(RestConnection& connection, const RestRequest& request,
                         const RequestPath& path, RestResponse& response) override;

    // The pages are served while the REST listener runs.
    bool ServesSharedLinks() const noexcept override { return rest_.Active(); }

  private:
    HandlerEnv& env_;
    const TdmREST& rest_;
};

}  // namespace cv
