#pragma once
// The two points where the server's hosts differ. The service and the
// desktop program run the same core; each hands it its variant, which names
// the single sign-on targets and says what a failed save of the server's
// settings storage does.

#include <string>

#include "server/core/file_utils.h"

namespace cv {

// What follows the first failed save of the settings storage after a
// successful one (the failure itself is logged once per run of failures).
enum class SaveFailureAnswer {
    // The server stops and its host ends with an error code.
    StopServer,
    // The server keeps serving but refuses every change until a save
    // succeeds: a change it cannot write must not be acknowledged.
    RefuseChanges,
};

class HostVariant {
  public:
    virtual ~HostVariant() = default;
    // The single sign-on target named after the computer's name of the kind,
    // for the listener's port.
    virtual std::string SingleSignOnTarget(ComputerNameKind kind, int port) const = 0;
    virtual SaveFailureAnswer AnswerToFailedSave() const noexcept = 0;
};

// The service registers a service principal name of its own class where it
// can (else "HOST/" and the name) and stops when its data cannot be saved.
const HostVariant& ServiceHostVariant() noexcept;
// The desktop program registers nothing (always "HOST/" and the name) and
// keeps running when its data cannot be saved.
const HostVariant& DesktopHostVariant() noexcept;

}  // namespace cv
