/*
 * Builds the state of two dialogs in one go from a rights word or a permission: ticked rows with
 * their captions, and the texts of a seal form. Both are snapshots, so a later change to the
 * permission does not reach them.
 */
#include "console/models/permissions/permission_dialogs.h"

#include "common/passfile/access_rights.h"
#include "console/models/common/console_dates.h"
#include "console/models/common/console_lookups.h"
#include "console/models/common/console_texts.h"
#include "console/models/permissions/permission_rights.h"
#include "platform/datetime.h"

namespace cv {

std::vector<EffectiveRightsRow> EffectiveRightsRows(bool entry, std::uint32_t rights) {
    std::vector<EffectiveRightsRow> rows;
    for (std::size_t row = 0; row < kDatabaseRightBits.size(); ++row) {
        std::string text;
        if (row < 5) {
            text = ConsoleText((entry ? "EffEntry" : "EffDb") + std::to_string(row));
        } else {
            text = ConsoleText("Eff" + std::to_string(row));
        }
        rows.push_back({std::move(text), (rights & kDatabaseRightBits[row]) != 0});
    }
    return rows;
}

SealStatusForm::SealStatusForm(const ConsoleSession& session, const TCRVAccessRights& permission)
    : current(permission.SealStatus) {
    for (int status = ssNone; status <= ssBroken; ++status) {
        statuses.push_back(SealStatusToStr(status));
    }
    // A status past the list, such as 7, selects nothing: chosen becomes -1 and OkEnabled stays
    // false until a status is picked.
    chosen = current <= ssBroken ? current : -1;
    currentText = SealStatusToStr(current);
    issuer = UserOrGroupName(session, permission.Issuer);
    principal = UserOrGroupName(session, permission.UserID);
    // A date of 1 or less means no limit; with neither limit set, timeSpan stays empty.
    const bool from = permission.ValidFrom > 1;
    const bool to = permission.ExpiryDate > 1;
    if (from || to) {
        timeSpan = ConsoleText("SealValid");
        if (from) {
            timeSpan += " " + ConsoleTextWith("SealFrom", ConsoleDate(permission.ValidFrom));
        }
        if (to) {
            timeSpan += " " + ConsoleTextWith("SealTo", ConsoleDate(permission.ExpiryDate));
        }
    }
}

}  // namespace cv
