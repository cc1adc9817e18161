#pragma once
// A database object as the server hosts it: under a key of its own.

#include <cstdint>
#include <memory>
#include <string>

#include "common/model/file_objects.h"
#include "common/model/users.h"
#include "platform/secure.h"

namespace cv::test {

// A key of no secret worth whose bytes run first, first + step, ... (mod 256),
// so that two databases of one test are told apart by their keys.
TKey256 SteppedKey(std::uint8_t first, std::uint8_t step);

// A database object named so that holds that key as its own; the caller adds
// its permissions and hands it to a storage.
std::shared_ptr<TCRVFileObject> HostedDatabase(const std::string& name, const TKey256& key);

// Grants the account the rights bits (arRead, ...) on the database.
void Permit(TCRVFileObject& database, const TCRVUserObject& user, std::uint32_t attr);

}  // namespace cv::test
