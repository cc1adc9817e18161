#pragma once
// The certificate store "Data/certs.cfg": the certificates of the server's
// certification authority and its server certificates, and the passwords of
// the TLS key files of the console/client listener and of the REST listener.
// An enciphered settings container (0600, written through a temporary file).

#include <string>
#include <vector>

#include "common/passfile/settings_container.h"
#include "platform/secure.h"

namespace cv {

class TCertStorageContainer : public TCustomSettingsContainer {
  public:
    static const TClassInfo& StaticClassInfo();
    const TClassInfo& ClassInfo() const noexcept override { return StaticClassInfo(); }

    TCertStorageContainer() = default;

    std::vector<std::string> CACerts;
    std::vector<std::string> ServerCerts;
    SecureString SSLKeyFilePassword;
    SecureString SSLKeyFilePasswordREST;
};

}  // namespace cv
