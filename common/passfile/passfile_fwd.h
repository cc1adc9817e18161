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

// How much of a member a written copy holds.
enum class TExportScope : std::uint8_t {
    // Left out, a group with its content.
    None,
    // Without its protected values: an entry's password, user name,
    // addresses, comment, secret, custom fields, TANs, attachments and
    // history, a group's comment. A group's content is asked for member by
    // member.
    Bare,
    Whole,
};

// Asked for every entry and group while a database is written; scope starts
// Whole.
using TOnExportItemEvent =
    std::function<void(TPassFile& sender, TInfo2Item& item, TExportScope& scope)>;

}  // namespace cv
