/*
 * Maps an exception from a REST handler to the status and reason text of its answer, by testing
 * its dynamic type against one class after another.
 */
#include "server/rest/rest_errors.h"

namespace cv {

ApiStatus ApiStatusOf(const std::exception& error) noexcept {
    if (dynamic_cast<const ECVBadRequest*>(&error) != nullptr) {
        return {400, "Bad Request"};
    }
    if (dynamic_cast<const ECVNotAuthorized*>(&error) != nullptr) {
        return {401, "Unauthorized"};
    }
    if (dynamic_cast<const ECVForbidden*>(&error) != nullptr) {
        return {403, "Forbidden"};
    }
    if (dynamic_cast<const ECVNotFound*>(&error) != nullptr) {
        return {404, "Not Found"};
    }
    if (dynamic_cast<const ECVTwoFactorNotActivated*>(&error) != nullptr) {
        return {459, "TFA Not Activated"};
    }
    if (dynamic_cast<const ECVTwoFactorCodeRequired*>(&error) != nullptr) {
        return {460, "TFA Code Required"};
    }
    if (dynamic_cast<const ECVNotImplemented*>(&error) != nullptr) {
        return {501, "Not Implemented"};
    }
    // ECVInternal also ends here, as do exceptions unrelated to these classes, such as
    // std::bad_alloc.
    return {500, "Internal Server Error"};
}

}  // namespace cv
