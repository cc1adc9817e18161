#pragma once
// A change of a database's key as the console asks for it: the database's
// present password (when it has a password of its own), the new one and the
// new key type (0: the administrator's key, 1: the new password). JSON with
// "oldpass", "newpass" and "keytype" (a decimal text) in this order, written
// straight into wiping memory: the passwords never pass through a JSON
// library's own strings on the writing side.

#include <cstdint>
#include <string_view>

#include "platform/secure.h"

namespace cv {

struct DatabaseKeyChange {
    SecureString oldPassword;
    SecureString newPassword;
    std::int32_t keyType = 0;
};

SecureString EncodeDatabaseKeyChange(const DatabaseKeyChange& change);

// Raises the JSON library's errors for a document that is not JSON or lacks a
// member or has a password that is not a text, and Exception for a key type
// that is neither a number nor a text of decimal digits.
DatabaseKeyChange DecodeDatabaseKeyChange(std::string_view json);

}  // namespace cv
