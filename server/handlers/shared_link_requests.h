#pragma once
// The request that makes a shared link for one entry. The link is tied to
// the database and the entry whose sharing right was checked, whatever else
// the client's XML names; its lifetime and openings are bounded, and its
// identifier is drawn here, never taken from the client.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/datetime.h"

namespace cv {

class HandlerKit;
class RequestCommit;
class TCRVUserObject;
class TRequestDispatcher;
struct AuditFields;
struct HandlerEnv;

// Whatever shows the link pages to their recipients.
class SharedLinkServer {
  public:
    virtual ~SharedLinkServer() = default;
    // Whether the pages can be opened now.
    virtual bool ServesSharedLinks() const noexcept = 0;
};

class SharedLinkHandlers {
  public:
    // The text of the refusal while the pages are not served.
    static constexpr std::string_view kNotServing =
        "Web server is not running. Please contact your Corvane Server administrator.";
    // A link lives at most this long and opens at most this often; a link
    // made without an expiry lives kDefaultDays.
    static constexpr TDateTime kMaxDays = 90;
    static constexpr TDateTime kDefaultDays = 2;
    static constexpr std::int32_t kMaxOpenings = 100;

    // All three must outlive the object.
    SharedLinkHandlers(HandlerEnv& env, HandlerKit& kit, const SharedLinkServer& server)
        : env_(env), kit_(kit), server_(server) {}

    void RegisterRoutes(TRequestDispatcher& dispatcher);

    // Makes a link to the entry that the link's XML names (its EntryID) in
    // the named database for the user, who needs the right to share it, and
    // returns the link's address. Only entry links without a second password
    // are made. The caller holds the settings storage's lock, shared.
    std::string CreateSharedLink(const std::shared_ptr<TCRVUserObject>& user,
                                 std::string_view database, std::string_view xml,
                                 AuditFields& audit, RequestCommit& commit);

    // "https://<server name>:<REST port>/shared/<id>"; the server name is the
    // setting ServerName or, when that is empty, the DNS host name.
    std::string LinkAddress(std::string_view uuid) const;

  private:
    HandlerEnv& env_;
    HandlerKit& kit_;
    const SharedLinkServer& server_;
};

}  // namespace cv
