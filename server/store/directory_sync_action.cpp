#include "server/store/directory_sync_action.h"

#include <string>

#include "common/model/groups.h"
#include "common/model/server_settings_storage.h"
#include "common/model/users.h"
#include "server/core/audit_log.h"
#include "server/core/text_store.h"
#include "server/store/server_data.h"

namespace cv {

void AuditDirectoryChange(TServerData& data, std::uint16_t eventId, const TCrvAdObject& object,
                          std::string_view textKey) {
    const std::string reason = data.Texts().Text(textKey);
    AuditEvent event;
    event.facility = 3;
    event.severity = 6;
    event.eventId = eventId;
    event.objectId = object.ID();
    event.objectName = object.Name();
    event.reason = reason;
    data.Audit().SysLog(event);
}

void ApplyDirectoryDeletion(TServerData& data, TCrvAdObject& object, bool isUser,
                            std::int32_t action) {
    switch (action) {
        case dsaDisable:
            AuditDirectoryChange(data, 704, object, "IDS_381");
            object.SetDisabled(true);
            break;
        case dsaDelete: {
            AuditDirectoryChange(data, 705, object, "IDS_382");
            const auto storage = data.Storage();
            if (isUser) {
                auto& user = static_cast<TCRVUserObject&>(object);
                data.Databases().DeletePrivateDB(user);
                storage->Users().Remove(&user);
            } else {
                storage->Groups().Remove(&static_cast<TCRVGroupObject&>(object));
            }
            break;
        }
        default:
            break;
    }
}

}  // namespace cv
