#pragma once
// What every area's requests share: reading the list of a navigation
// section now, for a flow that needs it before it goes on (the lists as the
// server has them before an import, the database an upload just made). What
// a change leaves stale is read by ConsoleClient::FollowChanges instead. A
// virtual base, so that an interface made of several areas' (the import's)
// still has one Refresh.

#include "console/client/request_link.h"

namespace cv {

class ListReloads : public virtual RequestLink {
  public:
    // Reloads the list of a navigation section (nsDashboard: the server's
    // status).
    virtual void Refresh(int section);
};

}  // namespace cv
