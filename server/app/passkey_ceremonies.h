#pragma once
// The accounts' passkey ceremonies as the server runs them: the account
// model's interface over the identity module's server authenticator.

#include <memory>

#include "common/model/fido2_authenticator.h"

namespace cv {

// For SetFido2AuthenticatorFactory.
std::unique_ptr<Fido2Ceremonies> NewServerPasskeyCeremonies();

}  // namespace cv
