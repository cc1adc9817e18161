#pragma once
// What headers need to name a database without its definition: the type
// itself, the enumerations of its settings that other objects keep, and the
// export filter.

#include <cstdint>
#include <functional>

namespace cv {

class TInfo2Item;
class TPassFile;
struct TEnumInfo;

// Where backups of a database go.
enum TFileLocation : std::int32_t {
    flLocal = 0,
    flUSB = 1,
    flInternet = 2,
    flCRVServer = 3,
    flDropbox = 4,
    flGoogleDrive = 5,
    flOneDrive = 6,
    flBoxNet = 7,
    flHiDrive = 8,
};
extern const TEnumInfo kFileLocationInfo;

// How a database is opened, and how an account signed in.
enum TAuthenticationType : std::int32_t {
    atPasswordOnly = 0,
    atPasswordAndExtKey = 1,
    atExtKeyOnly = 2,
    atIntegrated = 3,
    atAzure = 4,
    atOidc = 5,
};
extern const TEnumInfo kAuthenticationTypeInfo;

// Asked for every entry and group while a database is written; clearing
// allow leaves the member (and a group's content) out.
using TOnExportItemEvent = std::function<void(TPassFile& sender, TInfo2Item& item, bool& allow)>;

}  // namespace cv
