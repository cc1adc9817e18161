#pragma once
// A single sign-on exchange in progress on one connection.

#include <cstdint>
#include <memory>
#include <string>

#include "common/model/sspi_authenticator.h"

namespace cv {

class TCRVUserObject;

struct SsoExchange {
    std::unique_ptr<TSSPIAuthenticator> authenticator;
    // The account the first step named. It is not signed in: only a finished
    // exchange proves that the client is that account.
    std::shared_ptr<TCRVUserObject> account;
    // The first step's request code; the continuing steps must match it.
    std::uint32_t startCode = 0;
    // The account's name, the user of the audit records of the later steps.
    std::string userName;
};

}  // namespace cv
