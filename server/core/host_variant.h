#pragma once
// Where the server's hosts differ. The service and the desktop program run
// the same core; each hands it its variant, which names the single sign-on
// targets. (A failed save is answered alike by both: the server keeps serving
// and refuses changes until a save succeeds.)

#include <string>

#include "server/core/file_utils.h"

namespace cv {

class HostVariant {
  public:
    virtual ~HostVariant() = default;
    // The single sign-on target named after the computer's name of the kind,
    // for the listener's port.
    virtual std::string SingleSignOnTarget(ComputerNameKind kind, int port) const = 0;
};

// The service registers a service principal name of its own class where it
// can (else "HOST/" and the name).
const HostVariant& ServiceHostVariant() noexcept;
// The desktop program registers nothing (always "HOST/" and the name).
const HostVariant& DesktopHostVariant() noexcept;

}  // namespace cv
