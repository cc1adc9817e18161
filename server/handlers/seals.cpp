/*
 * Moves a permission's seal to waiting or broken for the two seal requests and mails its
 * approvers. ChangeSeal first finds the entry and the permission and checks the caller under the
 * database object's lock, then names the database in the changes, sets the state and composes the
 * mail. The recipients are gathered next, the settings are committed, and the mails are queued
 * last. A request that finds the seal already in the wanted state ends after the checks, with no
 * change and no mail.
 */
#include "server/handlers/seals.h"

#include <mutex>
#include <string>
#include <vector>

#include "common/model/file_objects.h"
#include "common/model/server_settings_storage.h"
#include "common/model/users.h"
#include "common/passfile/access_rights.h"
#include "common/passfile/passfile.h"
#include "common/wire/request_codes.h"
#include "platform/clock.h"
#include "platform/datetime.h"
#include "platform/syserror.h"
#include "platform/text.h"
#include "server/core/cv_context.h"
#include "server/core/dispatcher.h"
#include "server/core/server_utils.h"
#include "server/core/text_store.h"
#include "server/handlers/client_request.h"
#include "server/handlers/handler_env.h"
#include "server/handlers/handler_kit.h"
#include "server/store/alerts.h"
#include "server/store/commit/settings_changes.h"
#include "server/store/server_data.h"

namespace cv {

namespace {

// Both values are stored in SealStatus, where 0 stands for a permission without a seal.
inline constexpr std::uint8_t kSealWaiting = 2;
inline constexpr std::uint8_t kSealBroken = 4;

// The permission is the user's own or one of its groups'.
bool HeldBy(const TCRVAccessRights& permission, TCRVUserObject& user) {
    // The id and the group list are read under one lock, so both belong to the same state of the
    // user.
    const std::lock_guard lock(user);
    if (SameText(permission.UserID, user.ID())) {
        return true;
    }
    for (const std::string& group : user.MemberOfGroups()) {
        if (SameText(permission.UserID, group)) {
            return true;
        }
    }
    return false;
}

// The permission seals the entry: it has a seal state and a line for the
// entry or a folder above it.
bool Seals(const TCRVAccessRights& permission, const TInfo2Item& entry) {
    if (permission.SealStatus == 0) {
        return false;
    }
    // Climbs from the entry to the root, so a line for a folder seals everything beneath it: with
    // a line "F1=5", an entry two levels below F1 matches on the third round.
    for (const TInfo2Item* item = &entry; item != nullptr; item = item->ParentItem()) {
        for (const std::string& line : permission.ItemAllowRights) {
            // Compares the part before '='. A line without one is compared whole, since find then
            // gives npos and substr takes the full text.
            if (SameText(std::string_view(line).substr(0, line.find('=')), item->FingerPrint)) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

void SealHandlers::ChangeSeal(const std::shared_ptr<TCRVUserObject>& user, std::string_view address,
                              std::string_view database, std::string_view target,
                              std::string_view reason, std::uint8_t status, AuditFields& audit,
                              RequestCommit& commit) {
    SettingsChanges& changes = commit.Settings();
    audit.database = database;
    audit.reason = reason;
    // Splits at the first '=': "P1=E7" gives permission P1 and entry E7, while a bare "E7" leaves
    // the permission id empty and is taken as the entry id.
    const std::size_t eq = target.find('=');
    const std::string_view permissionId = eq == std::string_view::npos ? "" : target.substr(0, eq);
    const std::string_view entryId = eq == std::string_view::npos ? target : target.substr(eq + 1);
    audit.objectId = permissionId;
    const auto storage = env_.data.Storage();
    const auto fileObj = OpenClientDatabase(env_.data, *storage, database);
    const TDateTime now = env_.clock.Now();
    std::string path;
    TCRVAccessRights* permission = nullptr;
    {
        // HeldBy locks the user while this lock is held, so the order is database object first,
        // then user; taking them the other way round elsewhere could deadlock.
        const std::lock_guard lock(*fileObj);
        TInfo2Item& entry = FindClientEntry(*fileObj->FileData(), entryId);
        // The order of the checks decides which error is raised. Breaking tests the access right
        // before the permission is looked up, so a caller without the right is refused even for an
        // unknown permission id; asking reports the unknown id first.
        if (status == kSealBroken) {
            RequireRights(*storage, *user, *fileObj, &entry, kRightAccess, now);
        }
        permission = fileObj->AccessUsers().FindByFingerPrint(permissionId);
        if (permission == nullptr) {
            RaiseOSError(kErrInvalidOid);
        }
        if (status != kSealBroken) {
            RequireRights(*storage, *user, *fileObj, &entry, kRightAccess, now);
        }
        // Another user's seal is not the caller's to wait on or to break.
        if (!HeldBy(*permission, *user) || !Seals(*permission, entry)) {
            RaiseOSError(kErrAccessDenied);
        }
        // Copied while the lock is held, because the mail text is put together after it is
        // released.
        path = entry.FullPath();
        audit.objectName = path;
        audit.category = entry.Category;
        audit.tags = entry.Tags;
    }
    // Asking twice gets here with status 2 on both sides and returns before anything is named, so
    // the approvers are not mailed again. The audit fields are already filled.
    if (permission->SealStatus == status) {
        return;
    }
    // Permissions are kept with their database's object: a broken seal
    // must outlive a restart.
    changes.Changing(*storage, SettingsChanges::Kind::Database, fileObj->ID());
    permission->SealStatus = status;
    std::string name;
    {
        const std::lock_guard lock(*user);
        name = user->Name();
    }
    const TextStore& texts = env_.texts;
    std::string subject;
    std::string body;
    const std::string common = FormatText(texts.Text("IDS_458"), {address}) + "\r\n" +
                               FormatText(texts.Text("IDS_459"), {database}) + "\r\n" +
                               FormatText(texts.Text("IDS_460"), {path}) + "\r\n";
    const std::string time = FormatText(texts.Text("IDS_462"), {DateTimeToStr(now)});
    // Only the request for access quotes the reason in the mail; for a broken seal it is kept in
    // the audit fields alone.
    if (status == kSealWaiting) {
        subject = FormatText(texts.Text("IDS_456"), {name});
        body = FormatText(texts.Text("IDS_457"), {name}) + "\r\n" + common +
               FormatText(texts.Text("IDS_461"), {reason}) + "\r\n" + time;
    } else {
        subject = FormatText(texts.Text("IDS_463"), {name});
        body = FormatText(texts.Text("IDS_464"), {name}) + "\r\n" + common + time;
    }
    // The issuer is an approver even when not listed. Adding it changes the stored permission,
    // which is covered because the database was named above, and the next change finds it listed
    // and adds nothing.
    const bool listed =
        std::any_of(permission->Approvers.begin(), permission->Approvers.end(),
                    [&](const std::string& id) { return SameText(id, permission->Issuer); });
    if (!listed) {
        permission->Approvers.push_back(permission->Issuer);
    }
    std::vector<std::string> recipients;
    // Counts down with an unsigned index: three approvers are visited as 2, 1, 0, and an empty
    // list ends at once. An issuer just added at the end is therefore first among the recipients.
    for (std::size_t i = permission->Approvers.size(); i-- > 0;) {
        const auto approver = storage->Users().FindByID(permission->Approvers[i]);
        // An approver id that no longer leads to a user is skipped, so it does not block the
        // change for the others.
        if (approver == nullptr) {
            continue;
        }
        const std::lock_guard lock(*approver);
        // The address is copied under the approver's lock, so no user lock from this loop is still
        // held during the commit.
        if (approver->Email().find('@') != std::string::npos) {
            recipients.push_back(approver->Email());
        }
    }
    // The approvers hear of a change that stands: one the disk refused
    // (taken back by the commit, which raises) mails no one.
    commit.CommitSettingsNow(env_.data);
    for (const std::string& email : recipients) {
        env_.alerts.QueueMail(email, subject, body);
    }
}

void SealHandlers::RegisterRoutes(TRequestDispatcher& dispatcher) {
    const auto route = [this](std::uint8_t status) {
        // The status is captured by value because the returned handler outlives this call's
        // parameter.
        return [this, status](HandlerCall& call) {
            ChangeSeal(call.user, call.context.PeerAddress, call.packet.GetText(),
                       call.packet.GetDataText(), call.packet.GetData2Text(), status, call.audit,
                       call.commit);
            // A seal already as asked is left as it is.
            call.unchanged = !call.commit.Settings().NamedAny();
            call.packet.dwResult = rcOK;
        };
    };
    kit_.Route(*this, dispatcher, rqRequestSealedAccess, route(kSealWaiting));
    kit_.Route(*this, dispatcher, rqBreakSeal, route(kSealBroken));
}

}  // namespace cv
