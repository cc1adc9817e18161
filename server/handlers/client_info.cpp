/*
 * Serves the lists a client shows and takes in what it reports back. Each route calls a method and
 * then rebuilds the same packet as the reply, clearing the parts the reply does not use. The lists
 * are read from the settings storage, with databases filtered by the asker's effective rights.
 * Closing a database edits two separate records under two separate locks, and a print or export
 * notice checks access and fills audit fields.
 */
#include "server/handlers/client_info.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <mutex>

#include "common/model/file_objects.h"
#include "common/model/groups.h"
#include "common/model/server_settings_storage.h"
#include "common/model/users.h"
#include "common/passfile/utils.h"
#include "common/wire/packet.h"
#include "common/wire/request_codes.h"
#include "platform/clock.h"
#include "platform/text.h"
#include "server/core/dispatcher.h"
#include "server/core/server_settings.h"
#include "server/core/server_utils.h"
#include "server/handlers/client_request.h"
#include "server/handlers/handler_env.h"
#include "server/handlers/handler_kit.h"
#include "server/store/commit/database_storage.h"
#include "server/store/effective_rights.h"
#include "server/store/server_data.h"

namespace cv {

namespace {

void PutClientInfo(TCSDataPacket& packet, const std::string& data) {
    packet.ClearText();
    packet.SetDataText(data);
    packet.ClearData2();
}

// Shared by both JSON replies so that their user lists have the same shape. Roles go out as a
// decimal string, not a JSON number.
nlohmann::ordered_json UsersArray(TCRVServerSettingsStorage& storage) {
    nlohmann::ordered_json users = nlohmann::ordered_json::array();
    for (const TCRVUserObject& user : storage.Users()) {
        users.push_back({{"name", user.Name()},
                         {"id", user.ID()},
                         {"fullname", user.FullName()},
                         {"email", user.Email()},
                         {"roles", std::to_string(user.ServerRoles())}});
    }
    return users;
}

}  // namespace

void ClientInfoHandlers::RegisterRoutes(TRequestDispatcher& dispatcher) {
    kit_.Route(*this, dispatcher, rqGetDatabaseRights, [this](HandlerCall& call) {
        PutClientInfo(call.packet, DatabaseRights(*call.user));
    });
    kit_.Route(*this, dispatcher, rqGetOverviewJson,
               [this](HandlerCall& call) { PutClientInfo(call.packet, OverviewJson(*call.user)); });
    kit_.Route(*this, dispatcher, rqGetUsersJson,
               [this](HandlerCall& call) { PutClientInfo(call.packet, UsersJson()); });
    kit_.Route(*this, dispatcher, rqCloseDatabase, [this](HandlerCall& call) {
        CloseDatabase(*call.user, call.packet.GetText(), call.audit);
        call.packet.ClearText();
        call.packet.ClearData();
        call.packet.ClearData2();
    });
    // One handler serves both codes; the request type tells export from print. The name is copied
    // out first because it is sent back as the reply's text.
    const auto notice = [this](HandlerCall& call) {
        const std::string database = call.packet.GetText();
        Notice(*call.user, database, call.packet.GetDataText(),
               call.packet.dwRequestType == rqNotifyExported, call.audit);
        call.packet.SetText(database);
        call.packet.ClearData();
        call.packet.ClearData2();
    };
    kit_.Route(*this, dispatcher, rqNotifyPrinted, notice);
    kit_.Route(*this, dispatcher, rqNotifyExported, notice);
}

// Rights are asked for the database as a whole (no entry), and the time is read once so that every
// database is judged at the same moment.
std::string ClientInfoHandlers::DatabaseRights(const TCRVUserObject& user) const {
    const auto storage = env_.data.Storage();
    const TDateTime now = env_.clock.Now();
    std::vector<std::pair<std::string, std::string>> lines;
    for (const TCRVFileObject& fileObj : storage->FileObjects()) {
        const std::uint32_t rights = GetEffectiveRights(*storage, &user, fileObj, nullptr, now);
        if ((rights & kRightAccess) == 0) {
            continue;
        }
        const auto same = std::find_if(lines.begin(), lines.end(), [&](const auto& line) {
            return SameText(line.first, fileObj.Name());
        });
        if (same != lines.end()) {
            // Only the rights are replaced; the first spelling and its place in the list stay.
            // Databases "Sales" and then "SALES" give one line, "Sales=" with the rights on the
            // second.
            same->second = RightsToStr(rights);
        } else {
            lines.emplace_back(fileObj.Name(), RightsToStr(rights));
        }
    }
    std::string text;
    for (const auto& [name, rights] : lines) {
        text += name + "=" + rights + "\r\n";
    }
    return text;
}

// The rights filter applies to the databases alone; users and groups are listed in full. Unlike in
// DatabaseRights, databases with equal names stay separate, each with its id. ordered_json keeps
// the keys in the order they are added.
std::string ClientInfoHandlers::OverviewJson(const TCRVUserObject& user) const {
    const auto storage = env_.data.Storage();
    const TDateTime now = env_.clock.Now();
    nlohmann::ordered_json overview;
    nlohmann::ordered_json files = nlohmann::ordered_json::array();
    for (const TCRVFileObject& fileObj : storage->FileObjects()) {
        const std::uint32_t rights = GetEffectiveRights(*storage, &user, fileObj, nullptr, now);
        if ((rights & kRightAccess) == 0) {
            continue;
        }
        files.push_back({{"name", fileObj.Name()},
                         {"id", fileObj.ID()},
                         {"rights", RightsToStr(rights)},
                         {"comments", fileObj.Description()}});
    }
    overview["files"] = std::move(files);
    overview["users"] = UsersArray(*storage);
    nlohmann::ordered_json groups = nlohmann::ordered_json::array();
    for (const TCRVGroupObject& group : storage->Groups()) {
        groups.push_back(
            {{"name", group.Name()}, {"id", group.ID()}, {"description", group.Description()}});
    }
    overview["groups"] = std::move(groups);
    overview["mirror_role"] = std::to_string(env_.settings.MirrorRole);
    return overview.dump();
}

std::string ClientInfoHandlers::UsersJson() const {
    const auto storage = env_.data.Storage();
    nlohmann::ordered_json users;
    users["users"] = UsersArray(*storage);
    return users.dump();
}

// Clears both sides of the record: the user's list of open files and the database's list of users.
// The user's lock is released before the database's is taken, so the two are not held together
// here.
void ClientInfoHandlers::CloseDatabase(TCRVUserObject& user, std::string_view database,
                                       AuditFields& audit) {
    audit.database = database;
    {
        const std::lock_guard lock(user);
        std::erase_if(user.CurrentFiles(), [&](const std::string& line) {
            // The name is what stands before the first "="; a line without one is compared whole,
            // as find then returns npos.
            const std::string_view view(line);
            return SameText(view.substr(0, view.find('=')), database);
        });
    }
    const auto storage = env_.data.Storage();
    // An unknown name skips this half, while the user's own list has already been cleaned.
    if (const auto fileObj = storage->FileObjects().FindByName(database)) {
        const std::lock_guard lock(*fileObj);
        // Each line is "account id=time opened".
        std::erase_if(fileObj->RWUsers(), [&](const std::string& line) {
            return SameText(std::string_view(line).substr(0, line.find('=')), user.ID());
        });
    }
}

void ClientInfoHandlers::Notice(const TCRVUserObject& user, std::string_view database,
                                std::string_view reason, bool exported, AuditFields& audit) {
    // Noted before the checks, so that a refused notice still has its database and reason in the
    // audit fields.
    audit.database = database;
    audit.reason = reason;
    const auto storage = env_.data.Storage();
    const auto fileObj = OpenClientDatabase(env_.data, *storage, database);
    RequireRights(*storage, user, *fileObj, nullptr, kRightAccess, env_.clock.Now());
    // This field takes a sentence naming the database here, not an id.
    audit.objectId =
        FormatText(env_.texts.Text(exported ? "strSEntriesExported" : "strSEntriesPrinted"),
                   {fileObj->Name()});
}

}  // namespace cv
