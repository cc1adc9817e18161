#pragma once
// The requests of every area as the console's connection sends them: one
// object serves all the interfaces a window's models take. The calls are
// declared in their areas' interfaces and sent there through the link; a
// new call is not written here again.

#include "console/client/alert_requests.h"
#include "console/client/certificate_requests.h"
#include "console/client/database_requests.h"
#include "console/client/group_requests.h"
#include "console/client/identity_requests.h"
#include "console/client/permission_requests.h"
#include "console/client/request_link.h"

namespace cv {

class ConsoleClient;

class ConsoleRequests final : public ImportRequests,
                              public AlertRequests,
                              public DatabaseRequests,
                              public PermissionRequests,
                              public CertificateRequests,
                              public IdentityRequests {
  public:
    explicit ConsoleRequests(ConsoleClient& client) : RequestLink(client) {}
};

}  // namespace cv
