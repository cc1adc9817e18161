#pragma once
// The alert requests: each sends one request about one alert definition and
// reads its reply. A refused reply raises EServerRefused with the server's
// text, a lost connection EAbort, as ConsoleClient::Request does. What each
// request changes is read again by ConsoleClient::FollowChanges.

#include <string>
#include <string_view>

#include "common/wire/packet.h"
#include "common/wire/request_codes.h"
#include "console/client/list_reloads.h"

namespace cv {

class AlertRequests : public virtual ListReloads {
  public:
    // The definition as the request document "ROZazavaInfo" carries it; the
    // server numbers and identifies a new alert itself and answers its id.
    virtual std::string AddAlert(std::string_view name, std::string_view alertXml) {
        return Request(rqAddAlert, name, alertXml).GetText();
    }
    virtual void ModifyAlert(std::string_view id, std::string_view alertXml) {
        Request(rqModifyAlert, id, alertXml);
    }
    virtual void DeleteAlert(std::string_view id) { Request(rqDeleteAlert, id); }
};

}  // namespace cv
