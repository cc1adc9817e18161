#pragma once
// What every directory synchronisation (Active Directory, Entra ID, identity
// providers) does with an object: its audit lines, and the setting's action
// for an object its directory no longer has.

#include <cstdint>
#include <string_view>

#include "platform/secure.h"
#include "server/store/settings_changes.h"

namespace cv {

class TCrvAdObject;
class TServerData;

// An audit line of facility 3, severity 6, with the text of textKey as reason.
void AuditDirectoryChange(TServerData& data, std::uint16_t eventId, const TCrvAdObject& object,
                          std::string_view textKey);

// What a synchronisation round changed, named as it goes, so that the round
// costs a record of those objects in the settings journal and not a write of
// the whole file. A round's changes stay in memory when the disk refuses
// them (SettingsChanges::Keeping): the directory tells them again.
struct DirectoryRoundChanges {
    SettingsChanges named;
    // A change that could not be named (memory ran out): the whole file is
    // written.
    bool wholeFile = false;

    void Changed(const TCrvAdObject& object, bool isUser);
    // On disk before it returns; the event log says why when it is not.
    void MakeDurable(TServerData& data) const;
};

// An object a round refreshes, named for the round only when the refresh
// changed it, so that a round that finds the directory as it was records
// nothing. Made and ended under the storage's exclusive lock.
class DirectoryObjectWatch {
  public:
    DirectoryObjectWatch(DirectoryRoundChanges& round, TCrvAdObject& object, bool isUser);
    ~DirectoryObjectWatch();
    DirectoryObjectWatch(const DirectoryObjectWatch&) = delete;
    DirectoryObjectWatch& operator=(const DirectoryObjectWatch&) = delete;

  private:
    DirectoryRoundChanges& round_;
    TCrvAdObject& object_;
    bool isUser_;
    SecureBytes before_;
};

// action dsaDisable disables the object, dsaDelete removes it (a user with its
// private database), anything else leaves it. The caller holds the storage's
// lock exclusively.
void ApplyDirectoryDeletion(TServerData& data, TCrvAdObject& object, bool isUser,
                            std::int32_t action, DirectoryRoundChanges& round);

}  // namespace cv
