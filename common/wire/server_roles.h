#pragma once
// The roles an account holds on the server, as the settings keep them and
// the request table gates by them.

#include <cstdint>

namespace cv {

// ServerRoles bits; any of them lets an account use the console.
enum TServerRoleBits : std::uint32_t {
    srSuperAdmin = 0x1,  // the built-in administrator; set by the settings storage only
    srServerAdmin = 0x2,
    srDBAdmin = 0x4,
    srUserAdmin = 0x8,
    srADOperator = 0x10,
    srLogReader = 0x20,
    srGroupAdmin = 0x40,
};

}  // namespace cv
