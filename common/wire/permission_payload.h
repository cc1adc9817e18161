#pragma once
// A permission as the add and modify requests carry it: the permission's JSON
// object, written compactly by the console and read by the server.

#include <string>
#include <string_view>

#include "common/passfile/access_rights.h"

namespace cv {

std::string EncodePermission(const TCRVAccessRights& permission);

// Raises EOSError 13 (the data is invalid) for anything but a JSON object;
// otherwise sets what the object carries in a readable form and leaves the
// rest of the permission as it is (a permission is not copied, so the caller
// gives the one to fill).
void DecodePermission(std::string_view json, TCRVAccessRights& permission);

}  // namespace cv
