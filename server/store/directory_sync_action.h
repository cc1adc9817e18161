#pragma once
// What every directory synchronisation (Active Directory, Entra ID, identity
// providers) does with an object: its audit lines, and the setting's action
// for an object its directory no longer has.

#include <cstdint>
#include <string_view>

namespace cv {

class TCrvAdObject;
class TServerData;

// An audit line of facility 3, severity 6, with the text of textKey as reason.
void AuditDirectoryChange(TServerData& data, std::uint16_t eventId, const TCrvAdObject& object,
                          std::string_view textKey);

// action dsaDisable disables the object, dsaDelete removes it (a user with its
// private database), anything else leaves it. The caller holds the storage's
// lock exclusively.
void ApplyDirectoryDeletion(TServerData& data, TCrvAdObject& object, bool isUser,
                            std::int32_t action);

}  // namespace cv
