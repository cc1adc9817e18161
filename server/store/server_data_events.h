#pragma once
// What the data layer calls that other parts of the server provide. Every
// call has a default that does nothing, for the parts that have none.

#include <cstdint>
#include <memory>
#include <string>

#include "common/passfile/passfile_fwd.h"

namespace cv {

class TCRVFileObject;

class TServerDataEvents {
  public:
    // Stops the server in order and ends the process with the exit code.
    // Without a host such a stop is only logged.
    virtual void StopOwnService(int /*exitCode*/) {}
    // Loads the identity platform's discovery document.
    virtual void LoadGraphConfig() {}
    // The expiring-entries check run after every open, under the settings
    // storage's lock that the caller holds.
    virtual void CheckExpiringEntries(TCRVFileObject& /*database*/) {}
    virtual void RaiseAlert(std::int32_t /*alertType*/, const std::string& /*message*/,
                            const std::shared_ptr<TCRVFileObject>& /*database*/,
                            const std::string& /*param*/, bool /*storageLocked*/) {}

  protected:
    ~TServerDataEvents() = default;
};

// The events of a data layer that nothing else listens to.
TServerDataEvents& NoServerDataEvents() noexcept;

}  // namespace cv
