#pragma once
// The failures of the REST handlers. A handler raises one of these; the
// request road turns it into the JSON error answer with the status and reason
// text of its class. Anything else becomes a 500 answer.

#include <string>
#include <string_view>

#include "platform/exceptions.h"

namespace cv {

class ECVBadRequest : public Exception {
  public:
    using Exception::Exception;
};
class ECVNotAuthorized : public Exception {
  public:
    using Exception::Exception;
};
class ECVForbidden : public Exception {
  public:
    using Exception::Exception;
};
class ECVNotFound : public Exception {
  public:
    using Exception::Exception;
};
class ECVTwoFactorNotActivated : public Exception {
  public:
    using Exception::Exception;
};
class ECVTwoFactorCodeRequired : public Exception {
  public:
    using Exception::Exception;
};
// A failure whose message was written for the client; other failures that
// reach the road are answered with a generic text (their detail is logged).
class ECVInternal : public Exception {
  public:
    using Exception::Exception;
};
class ECVNotImplemented : public Exception {
  public:
    using Exception::Exception;
};

struct ApiStatus {
    int status = 500;
    std::string_view reason;
};

// The status and reason text of a failure's class.
ApiStatus ApiStatusOf(const std::exception& error) noexcept;

}  // namespace cv
