#include "server/handlers/shared_link_requests.h"

#include <algorithm>
#include <mutex>
#include <pugixml.hpp>

#include "common/model/file_objects.h"
#include "common/model/server_settings_storage.h"
#include "common/model/users.h"
#include "common/passfile/access_rights.h"
#include "common/passfile/entry.h"
#include "common/passfile/passfile.h"
#include "common/wire/packet.h"
#include "platform/clock.h"
#include "platform/error_codes.h"
#include "platform/exceptions.h"
#include "platform/host_info.h"
#include "platform/syserror.h"
#include "server/core/dispatcher.h"
#include "server/core/file_utils.h"
#include "server/core/server_settings.h"
#include "server/handlers/client_entry.h"
#include "server/handlers/client_request.h"
#include "server/handlers/handler_env.h"
#include "server/handlers/handler_kit.h"
#include "server/store/server_data.h"
#include "server/store/shared_links.h"

namespace cv {

namespace {

// The maker's limits within the server's: no expiry means the default
// lifetime; an expiry in the past or no opening at all is refused.
void BoundLink(SharedLinkRecord& link, TDateTime now) {
    link.Created = now;
    if (link.Expires <= 0) {
        link.Expires = now + SharedLinkHandlers::kDefaultDays;
    } else if (link.Expires <= now) {
        RaiseOSError(kErrInvalidParameter);
    }
    link.Expires = std::min(link.Expires, now + SharedLinkHandlers::kMaxDays);
    if (link.AccessMax < 1) {
        RaiseOSError(kErrInvalidParameter);
    }
    link.AccessMax = std::min(link.AccessMax, SharedLinkHandlers::kMaxOpenings);
    link.AccessCount = 0;
}

}  // namespace

void SharedLinkHandlers::RegisterRoutes(TRequestDispatcher& dispatcher) {
    kit_.Route(*this, dispatcher, rqCreateSharedLink, [this](HandlerCall& call) {
        const std::string address = CreateSharedLink(
            call.user, call.packet.GetText(), call.packet.GetDataText(), call.audit, call.commit);
        call.packet.SetText(address);
        call.packet.ClearData();
        call.packet.ClearData2();
    });
}

std::string SharedLinkHandlers::CreateSharedLink(const std::shared_ptr<TCRVUserObject>& user,
                                                 std::string_view database, std::string_view xml,
                                                 AuditFields& audit, RequestCommit& commit) {
    if (!server_.ServesSharedLinks()) {
        throw Exception(std::string(kNotServing));
    }
    SharedLinkRecord link;
    {
        const auto document = ParseXmlDocument(xml);
        LoadSharedLinkFromXML(document->document_element(), link);
    }
    // Only entry links are checked against the maker's rights, and the pages
    // show entries only: nothing else is made.
    if (link.Type_ != sltEntry) {
        RaiseOSError(kErrNotSupported);
    }
    link.Author = user->ID();
    const TDateTime now = env_.clock.Now();
    BoundLink(link, now);

    {
        const LockedClientEntry held(env_, *user, {database, link.EntryID}, audit);
        const TCRVFileObject& fileObj = *held.Database();
        const TInfo2Item& entry = held.Entry();
        // A link hands the entry's values on: its maker must hold them as
        // well as the right to share them.
        RequireRights(held.Storage(), *user, fileObj, &entry, arShare, now);
        if (!MayReadUnsealed(held.Storage(), *user, fileObj, entry, now)) {
            RaiseOSError(kErrAccessDenied);
        }
        if (!entry.Hash.empty()) {
            RaiseOSError(kErrAuthLevelNotSupported);
        }
        // The page shows what these name: the entry just checked.
        link.DBID = fileObj.ID();
        link.EntryID = entry.FingerPrint;
    }
    const auto links = env_.data.SharedLinks();
    const std::string uuid = links->AddLink(std::move(link));
    // The address is answered only once the link is on disk: a link handed
    // out must not vanish with a kill.
    try {
        commit.CommitSharedLinksNow(env_.data);
    } catch (...) {
        links->RemoveLink(uuid);
        throw;
    }
    audit.newObject = SharedLinkLogId(uuid);
    return LinkAddress(uuid);
}

std::string SharedLinkHandlers::LinkAddress(std::string_view uuid) const {
    std::string host = env_.settings.ServerName;
    if (host.empty()) {
        host = DnsHostName();
    }
    if (host.find(':') != std::string::npos && host.front() != '[') {
        host = "[" + host + "]";
    }
    return "https://" + host + ":" + std::to_string(env_.settings.PortREST) + "/shared/" +
           std::string(uuid);
}

}  // namespace cv
