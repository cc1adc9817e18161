#include "support/hosted_database.h"

#include <cstddef>

namespace cv::test {

TKey256 SteppedKey(std::uint8_t first, std::uint8_t step) {
    TKey256 key;
    for (std::size_t i = 0; i < key.size(); ++i) {
        key[i] = static_cast<std::uint8_t>(first + i * step);
    }
    return key;
}

std::shared_ptr<TCRVFileObject> HostedDatabase(const std::string& name, const TKey256& key) {
    auto database = std::make_shared<TCRVFileObject>();
    database->SetName(name);
    database->SetKey(key);
    // The key type of a database that has a key of its own rather than the
    // server's.
    database->SetKeyType(1);
    return database;
}

void Permit(TCRVFileObject& database, const TCRVUserObject& user, std::uint32_t attr) {
    TCRVAccessRights& permission = database.AccessUsers().Add();
    permission.UserID = user.ID();
    permission.Attr = attr;
}

}  // namespace cv::test
