/*
 * Changes the lists a database keeps beside its entries: categories, generator templates and
 * icons. Each operation passes a small function to ChangeList, which tests the rights, opens and
 * locks the database, runs the function and marks the database changed in the request's commit.
 * The routes take the database name from the packet's text and the remaining arguments from its
 * two data blocks. After a successful change the same packet goes out to the database's clients,
 * and only then are its blocks cleared for the reply, because the push needs them filled.
 */
#include "server/handlers/database_lists.h"

#include <algorithm>
#include <mutex>

#include "common/model/file_objects.h"
#include "common/model/server_settings_storage.h"
#include "common/passfile/passfile.h"
#include "common/passfile/xmlparser.h"
#include "common/wire/packet.h"
#include "common/wire/request_codes.h"
#include "platform/clock.h"
#include "platform/numformat.h"
#include "platform/stream.h"
#include "platform/syserror.h"
#include "platform/text.h"
#include "server/core/cv_context.h"
#include "server/core/dispatcher.h"
#include "server/core/server_connections.h"
#include "server/handlers/client_request.h"
#include "server/handlers/handler_env.h"
#include "server/handlers/handler_kit.h"
#include "server/store/commit/database_changes.h"
#include "server/store/server_data.h"

namespace cv {

namespace {

// The OLE error of an oversized template or icon document.
inline constexpr std::uint32_t kListSizeTooBig = 0x800288C5;
// In bytes, for template and icon documents alike. The limit itself is allowed: 65535 bytes pass,
// 65536 are refused.
inline constexpr std::uint32_t kListDocumentLimit = 0xFFFF;

// A view into the packet's own buffer, not a copy, so it must not be used once the packet's data
// is cleared. The routes keep to this: the change has returned before finish clears anything.
std::span<const std::uint8_t> ListData(const TCSDataPacket& packet) {
    return {packet.lpData.data(), packet.lpData.size()};
}

}  // namespace

// Reads the checksum as a signed 64-bit number, so that both the signed and the unsigned spelling
// of a 32-bit value are accepted. Text that is no number raises nothing and gives 0, and the
// caller then looks for an icon with checksum 0.
std::uint32_t IconCrcOf(std::string_view text) noexcept {
    std::int64_t value = 0;
    if (!TryStrToInt64(text, value)) {
        return 0;
    }
    // Keeps the low 32 bits: "-1" and "4294967295" both become 0xFFFFFFFF.
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(value));
}

namespace {

// Opens the database, tests the database-level rights and runs the change
// under the database object's lock; the database is then marked changed.
template <typename Change>
std::shared_ptr<TCRVFileObject> ChangeList(HandlerEnv& env, const TCRVUserObject& user,
                                           std::string_view database, std::uint32_t rights,
                                           AuditFields& audit, RequestCommit& commit,
                                           Change&& change) {
    // Set before the first step that can raise, so the audit fields name the database even when
    // the lookup or the rights test ends the request.
    audit.database = database;
    const auto storage = env.data.Storage();
    auto fileObj = FindClientDatabase(*storage, database);
    const TDateTime now = env.clock.Now();
    // Tested before the database is opened and locked: a refused caller causes no load and does
    // not wait for the lock.
    RequireRights(*storage, user, *fileObj, nullptr, rights, now);
    env.data.Databases().OpenFileObject(*fileObj);
    // Held until the function returns, so the change and its mark are one step for other requests
    // that take this lock. When the change raises, the lock is released and the database is not
    // marked.
    const std::lock_guard lock(*fileObj);
    change(*fileObj->FileData());
    // The lists are the database's own: only a full write holds them.
    DatabaseChanges changes;
    changes.TouchAll();
    MarkDatabaseChanged(env.data, &commit, *fileObj, now, changes);
    return fileObj;
}

}  // namespace

std::shared_ptr<TCRVFileObject> DatabaseListHandlers::AddCategory(const TCRVUserObject& user,
                                                                  std::string_view database,
                                                                  std::string_view category,
                                                                  AuditFields& audit,
                                                                  RequestCommit& commit) {
    return ChangeList(env_, user, database, kRightAccess, audit, commit,
                      [&](TPassFile& db) { db.AddCategory(category); });
}

// Removes the first category that matches without regard to case: from "Web" and "Mail", the
// request "MAIL" leaves "Web". An unknown category is no error; the list stays as it is and the
// request still succeeds.
std::shared_ptr<TCRVFileObject> DatabaseListHandlers::DeleteCategory(const TCRVUserObject& user,
                                                                     std::string_view database,
                                                                     std::string_view category,
                                                                     AuditFields& audit,
                                                                     RequestCommit& commit) {
    return ChangeList(env_, user, database, kRightAccess, audit, commit, [&](TPassFile& db) {
        std::vector<std::string> lines = db.Categories();
        const auto found = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
            return AnsiSameText(line, category);
        });
        if (found != lines.end()) {
            lines.erase(found);
            // The lines are a copy, so the erase reaches the database only through this call.
            db.SetCategories(lines);
        }
    });
}

// Asks for the modify right on top of access, unlike adding or deleting a single category.
std::shared_ptr<TCRVFileObject> DatabaseListHandlers::ClearCategories(const TCRVUserObject& user,
                                                                      std::string_view database,
                                                                      AuditFields& audit,
                                                                      RequestCommit& commit) {
    return ChangeList(env_, user, database, kRightAccess | kRightModify, audit, commit,
                      [](TPassFile& db) { db.SetCategories({}); });
}

// The size and the XML are checked before ChangeList, so a bad document is refused without opening
// or locking the database. The parser outlives the change, which runs before ChangeList returns.
std::shared_ptr<TCRVFileObject> DatabaseListHandlers::SetGenTemplate(
    const TCRVUserObject& user, std::string_view database, std::span<const std::uint8_t> xml,
    std::string_view id, AuditFields& audit, RequestCommit& commit) {
    if (xml.size() > kListDocumentLimit) {
        RaiseOSError(kListSizeTooBig);
    }
    TXmlParser parser;
    MemoryStream stream(xml);
    parser.LoadFromStream(stream);
    if (parser.Root().NodeName().empty()) {
        RaiseOSError(kErrInvalidData);
    }
    return ChangeList(env_, user, database, kRightAccess, audit, commit, [&](TPassFile& db) {
        TGenTemplate* found = db.GenTemplates().FindById(id);
        // The id only selects the template to overwrite; without a match a new one is added, and
        // its content comes from the document.
        TGenTemplate& target = found != nullptr ? *found : db.GenTemplates().Add();
        target.LoadFromXml(parser.Root());
    });
}

std::shared_ptr<TCRVFileObject> DatabaseListHandlers::DeleteGenTemplate(const TCRVUserObject& user,
                                                                        std::string_view database,
                                                                        std::string_view id,
                                                                        AuditFields& audit,
                                                                        RequestCommit& commit) {
    return ChangeList(env_, user, database, kRightAccess, audit, commit, [&](TPassFile& db) {
        TGenTemplates& templates = db.GenTemplates();
        for (std::size_t i = 0; i < templates.Count(); ++i) {
            if (SameText(templates[i].ID, id)) {
                // Returning at once matters, since the deletion changes the count and the
                // positions the loop relies on. It leaves only this lambda; ChangeList goes on to
                // mark the database.
                templates.Delete(i);
                return;
            }
        }
    });
}

std::shared_ptr<TCRVFileObject> DatabaseListHandlers::SetIcon(
    const TCRVUserObject& user, std::string_view database, std::span<const std::uint8_t> document,
    std::string_view crc, AuditFields& audit, RequestCommit& commit) {
    if (document.size() > kListDocumentLimit) {
        RaiseOSError(kListSizeTooBig);
    }
    const std::uint32_t checksum = IconCrcOf(crc);
    return ChangeList(
        env_, user, database, kRightAccess | kRightModify, audit, commit, [&](TPassFile& db) {
            TIconItems& icons = db.IconItems();
            // Read into a free icon first: a damaged document
            // changes nothing.
            TIconItem read;
            const std::ptrdiff_t at = icons.FindIcon(checksum);
            if (at >= 0) {
                // The load starts from the icon's present values instead of a blank item.
                icons[static_cast<std::size_t>(at)].AssignTo(read);
            }
            MemoryStream stream(document);
            read.LoadFromStream(stream);
            // Reached only after the document was read, so a failed load leaves no empty icon in
            // the list.
            TIconItem& target = at >= 0 ? icons[static_cast<std::size_t>(at)] : icons.Add();
            read.AssignTo(target);
        });
}

// The icon is not removed: its item stays in the list, marked hidden and without its images, so
// the positions of the other icons do not shift.
std::shared_ptr<TCRVFileObject> DatabaseListHandlers::HideIcon(const TCRVUserObject& user,
                                                               std::string_view database,
                                                               std::string_view crc,
                                                               AuditFields& audit,
                                                               RequestCommit& commit) {
    const std::uint32_t checksum = IconCrcOf(crc);
    return ChangeList(env_, user, database, kRightAccess | kRightModify, audit, commit,
                      [&](TPassFile& db) {
                          const std::ptrdiff_t at = db.IconItems().FindIcon(checksum);
                          if (at < 0) {
                              // An unknown checksum is an error here, unlike an unknown category
                              // or template. The raise leaves ChangeList before the mark, and
                              // nothing is broadcast.
                              RaiseOSError(kErrInvalidOid);
                          }
                          TIconItem& icon = db.IconItems()[static_cast<std::size_t>(at)];
                          icon.Hidden = true;
                          icon.SmallData().Clear();
                          icon.LargeData().Clear();
                      });
}

// Each route makes its change as an argument of finish, so the change is complete before finish
// starts, and one that raises is never pushed or answered with rcOK. The handlers capture this
// object's address, so it must live as long as they can be called.
void DatabaseListHandlers::RegisterRoutes(TRequestDispatcher& dispatcher) {
    // After the change: pushed as received, then the reply's blocks cleared.
    const auto finish = [this](HandlerCall& call, const std::shared_ptr<TCRVFileObject>& fileObj,
                               bool clearData2) {
        // Set before the broadcast, so the pushed packet carries the result too.
        call.packet.dwResult = rcOK;
        env_.connections.BroadcastToDatabaseClients(call.context, call.packet, fileObj->Name());
        call.packet.ClearData();
        if (clearData2) {
            call.packet.ClearData2();
        }
    };
    kit_.Route(*this, dispatcher, rqAddCategory, [this, finish](HandlerCall& call) {
        finish(call,
               AddCategory(*call.user, call.packet.GetText(), call.packet.GetDataText(), call.audit,
                           call.commit),
               true);
    });
    kit_.Route(*this, dispatcher, rqDeleteCategory, [this, finish](HandlerCall& call) {
        finish(call,
               DeleteCategory(*call.user, call.packet.GetText(), call.packet.GetDataText(),
                              call.audit, call.commit),
               false);
    });
    kit_.Route(*this, dispatcher, rqClearCategories, [this, finish](HandlerCall& call) {
        finish(call, ClearCategories(*call.user, call.packet.GetText(), call.audit, call.commit),
               true);
    });
    kit_.Route(*this, dispatcher, rqSetGenTemplate, [this, finish](HandlerCall& call) {
        finish(call,
               SetGenTemplate(*call.user, call.packet.GetText(), ListData(call.packet),
                              call.packet.GetData2Text(), call.audit, call.commit),
               false);
    });
    // The id comes from the second data block, the same place as when a template is set, where the
    // first block holds the document. The icon routes follow the same layout with the checksum.
    kit_.Route(*this, dispatcher, rqDeleteGenTemplate, [this, finish](HandlerCall& call) {
        finish(call,
               DeleteGenTemplate(*call.user, call.packet.GetText(), call.packet.GetData2Text(),
                                 call.audit, call.commit),
               false);
    });
    kit_.Route(*this, dispatcher, rqSetIcon, [this, finish](HandlerCall& call) {
        finish(call,
               SetIcon(*call.user, call.packet.GetText(), ListData(call.packet),
                       call.packet.GetData2Text(), call.audit, call.commit),
               false);
    });
    kit_.Route(*this, dispatcher, rqHideIcon, [this, finish](HandlerCall& call) {
        finish(call,
               HideIcon(*call.user, call.packet.GetText(), call.packet.GetData2Text(), call.audit,
                        call.commit),
               false);
    });
}

}  // namespace cv
