/*
 * Answers the web client's requests for databases, folders and entries with JSON. RouteApiRequest
 * hands the route's member function to kit_.Run, which passes it a RestCall; the handler reads the
 * connection, storage and database from that, then fills call.response.body or throws an ECV
 * exception to refuse. Reading handlers go through the entry tree and leave out or blank what
 * rights, seals and links withhold. Changing handlers parse the body, go through entries_ or
 * tree_, and push the change to the database's clients once it has succeeded. Handlers use
 * call.database and the signed-in client without a null test, so both must be set before they run.
 */
#include "server/rest/rest_api.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <shared_mutex>

#include "common/model/file_objects.h"
#include "common/model/policies.h"
#include "common/model/server_settings_storage.h"
#include "common/model/users.h"
#include "common/passfile/entries.h"
#include "common/passfile/entry.h"
#include "common/passfile/outside_json.h"
#include "common/passfile/passfile.h"
#include "common/passfile/second_key_cache.h"
#include "common/passfile/textcipher.h"
#include "common/passfile/utils.h"
#include "common/wire/packet.h"
#include "common/wire/request_codes.h"
#include "platform/clock.h"
#include "platform/error_codes.h"
#include "platform/exceptions.h"
#include "platform/secure.h"
#include "platform/syserror.h"
#include "platform/text.h"
#include "server/core/audit_log.h"
#include "server/core/server_connections.h"
#include "server/handlers/client_request.h"
#include "server/handlers/entries.h"
#include "server/handlers/entry_tree.h"
#include "server/handlers/handler_env.h"
#include "server/handlers/handler_kit.h"
#include "server/rest/entry_json.h"
#include "server/rest/rest_errors.h"
#include "server/store/effective_rights.h"
#include "server/store/server_data.h"

namespace cv {

namespace {

// Marks both outcomes of a move in the audit: a refused one carries a severity and a reason, a
// done one the new object, category and tags.
constexpr std::uint16_t kApiEventEntryMoved = 307;

// Gives callers a JSON object or throws, so they can call find on the result without testing its
// kind. Text that parses but is no object, such as "[1]" or "5", is refused like text that does
// not parse.
RestJson ParseBodyObject(const RestRequest& request) {
    if (request.body.empty()) {
        throw ECVBadRequest("The request has no body.");
    }
    RestJson body;
    try {
        body = ParseOutsideJson<RestJson>(request.body);
    } catch (const nlohmann::json::exception&) {
        throw ECVBadRequest("The body is no JSON object.");
    }
    if (!body.is_object()) {
        throw ECVBadRequest("The body is no JSON object.");
    }
    return body;
}

// A missing key, a value that is no array and an item that is no text all get the same refusal. An
// empty array is accepted and gives an empty list; order and duplicates are kept as sent.
std::vector<std::string> TextArray(const RestJson& body, const char* key) {
    const auto found = body.find(key);
    if (found == body.end() || !found->is_array()) {
        throw ECVBadRequest(std::string("\"") + key + "\" must be an array of texts.");
    }
    std::vector<std::string> list;
    for (const auto& item : *found) {
        if (!item.is_string()) {
            throw ECVBadRequest(std::string("\"") + key + "\" must be an array of texts.");
        }
        list.push_back(item.get<std::string>());
    }
    return list;
}

// Pads to eight upper-case digits, so 255 becomes "000000FF". Eight digits and the terminator need
// 9 of the 16 bytes.
std::string HexWord(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

// Never raises for a policy that is absent or cannot give the value as a number: both read as "0",
// so the answer keeps the field.
std::string PolicyNumber(const TCRVPolicyObject* policy, TPolicyValue value) {
    if (policy == nullptr) {
        return "0";
    }
    try {
        return std::to_string(policy->IntValue(value));
    } catch (const std::exception&) {
        return "0";
    }
}

// A modify request's new state: a copy of the stored entry with its history
// grown by the stored state, the client's object applied. The stored entry
// stays untouched until the shared operation takes the copy, so a refused
// change leaves no trace.
class JsonEntryUpdate final : public EntryUpdate {
  public:
    // Keeps a reference to the object and a view of the second password, so both must outlive this
    // object; the author's name is copied.
    JsonEntryUpdate(RestJson& object, std::string_view secondPassword, std::string_view author,
                    TDateTime now)
        : object_(object), secondPassword_(secondPassword), author_(author), now_(now) {}

    // Builds the new state for the shared operation, which is given this object by ModifyEntry.
    // The returned reference points into copy_, so it lasts until the next call or the end of this
    // object. If the password is wrong or the client's object is refused, the exception leaves
    // before anything is returned.
    TInfo2Item& Make(TInfo2Item& stored) override {
        // The copy must carry the stored properties before the password check below, which is made
        // on the copy, and before JsonToEntry, so that what the client's object does not change
        // keeps its stored value.
        copy_ = std::make_unique<TInfo2Item>(stored.Database());
        stored.CopyPropsTo(*copy_);
        copy_->AssignAttachments(stored);
        copy_->AssignHistory(stored);
        // Checked before the history grows.
        if (!stored.Hash.empty() && !copy_->CheckSecondKey(secondPassword_)) {
            throw ECVForbidden("Invalid second password");
        }
        const TPassFile* db = stored.Database();
        // The entry's own setting decides first: 1 keeps history, 0 does not, and any other value
        // follows the database's setting. An entry without a database then keeps none.
        if (stored.KeepHistory == 1 ||
            (stored.KeepHistory != 0 && db != nullptr && db->KeepHistory)) {
            // The stored state goes into the copy's list, not its own. This has to follow
            // AssignHistory, which brings the earlier versions over.
            stored.AddToHistory(copy_->HistoryItems());
        }
        copy_->Author = author_;
        JsonToEntry(object_, *copy_, secondPassword_, now_);
        return *copy_;
    }

  private:
    RestJson& object_;
    std::string_view secondPassword_;
    std::string author_;
    TDateTime now_;
    std::unique_ptr<TInfo2Item> copy_;
};

}  // namespace

// kit_ is built from env_ and auth_ by its initializer in the class, so these two must stay
// declared before it.
RestApi::RestApi(HandlerEnv& env, TSignIn& signIn, TSignInFactors& factors, EntryHandlers& entries,
                 EntryTreeHandlers& tree, TdmREST& rest)
    : env_(env), entries_(entries), tree_(tree), auth_(env, signIn, factors, rest) {}

void RestApi::RouteApiRequest(const RestRoute& route, RestConnection& connection,
                              const RestRequest& request, const RequestPath& path,
                              RestResponse& response) {
    // The handler is a pointer to a member function, copied into the lambda and bound to this
    // object there; Run decides when, and whether, it is called.
    kit_.Run(connection, request, path, response, route,
             [this, handler = route.handler](RestCall& call) { (this->*handler)(call); });
}

void RestApi::Login(RestCall& call) {
    auth_.Login(call.connection, call.request, call.response);
}

void RestApi::Logout(RestCall& call) {
    auth_.Logout(call.connection, call.request, call.response);
}

void RestApi::OidcProviders(RestCall& call) {
    auth_.SendOidcProviders(call.response);
}

void RestApi::UnknownCommand(RestCall& /*call*/) {
    throw ECVBadRequest(SysErrorMessage(kErrBadPathName));
}

void RestApi::NoAnswer(RestCall& call) {
    call.response.body.clear();
}

namespace {

// Turns an id into an entry or a "not found" answer, so callers need no null test. An empty id is
// refused without a lookup. The reference points into the database's own tree and must not be used
// once that tree may have changed.
TInfo2Item& ApiEntry(TPassFile& db, std::string_view fingerprint) {
    TInfo2Item* entry = fingerprint.empty() ? nullptr : db.FindItem(fingerprint);
    if (entry == nullptr) {
        throw ECVNotFound(SysErrorMessage(kErrInvalidName));
    }
    return *entry;
}

}  // namespace

void RestApi::ListDatabases(RestCall& call) {
    TCRVServerSettingsStorage* const storage = call.storage;
    const TDateTime now = call.now;
    RestJson answer;
    {
        RestJson list = RestJson::array();
        for (TCRVFileObject& database : storage->FileObjects()) {
            // A null entry asks for the rights on the database as a whole. A database without the
            // access right is left out of the list without any error.
            const std::uint32_t rights =
                GetEffectiveRights(*storage, call.connection.client.get(), database, nullptr, now);
            if ((rights & kRightAccess) == 0) {
                continue;
            }
            RestJson item;
            item["name"] = database.Name();
            item["fingerprint"] = database.ID();
            item["date"] = RestDateText(database.LastModified());
            item["rights"] = RightsToStr(rights);
            item["reasondelete"] = database.ReasonDelete() ? "1" : "0";
            // Held for the rest of this turn of the loop, so FileData and its hash are read under
            // the lock, and this loop locks one database at a time. With no file data the item
            // simply has no "hash" field.
            const TCRVFileObject::ReadLock databaseLock(database);
            if (const TPassFile* db = database.FileData(); db != nullptr) {
                item["hash"] = SecondPasswordFlag(db->Hash);
            }
            list.push_back(std::move(item));
        }
        answer["databases"] = std::move(list);
        const auto policy = storage->DefaultPolicy();
        // Without a default policy all info classes are shown as allowed, while the number fields
        // below become "0".
        answer["infoclasses"] = HexWord(policy ? policy->InfoClasses() : kAllInfoClasses);
        answer["policyforce"] = PolicyNumber(policy.get(), TPolicyValue::PolicyForce);
        answer["policyminlength"] = PolicyNumber(policy.get(), TPolicyValue::PolicyMinLength);
        answer["policyincludeatleast"] =
            PolicyNumber(policy.get(), TPolicyValue::PolicyIncludeAtLeast);
        answer["policymingroups"] = PolicyNumber(policy.get(), TPolicyValue::PolicyMinGroups);
        answer["policyselectedgroups"] =
            PolicyNumber(policy.get(), TPolicyValue::PolicySelectedGroups);
    }
    call.response.body = JsonText(answer);
}

void RestApi::ListFolder(RestCall& call) {
    TCRVServerSettingsStorage* const storage = call.storage;
    const TDateTime now = call.now;
    const TCRVUserObject& user = *call.connection.client;
    const auto& database = call.database;
    RestJson answer;
    TPassFile& db = *database->FileData();
    const std::string folderId = call.Query("folder");
    const DatabaseRights rights(*storage, &user, *database, now);
    // items and listed move together: the database's top level with a null entry, or a folder with
    // its sub-items. Below(listed) further down relies on the pair matching, since it gives the
    // rights that these items inherit.
    TInfo2Items* items = &db.Passwords();
    TInfo2Item* listed = nullptr;
    if (!folderId.empty()) {
        TInfo2Item& folder = ApiEntry(db, folderId);
        // The folder itself must be readable; the test on each item below does not cover the
        // folder's name and parent, which go into the answer too.
        if ((rights.OnEntry(folder) & kRightRead) == 0) {
            throw ECVForbidden(SysErrorMessage(kErrAccessDenied));
        }
        listed = &folder;
        items = &folder.SubItems();
        const TInfo2Item* parent = folder.ParentItem();
        answer["name"] = folder.ID;
        answer["parent"] = parent != nullptr ? parent->FingerPrint : std::string();
        // The flag belongs to the level named by "parent": the parent folder's hash, or the
        // database's for a folder at the top level.
        answer["hash"] = SecondPasswordFlag(parent != nullptr ? parent->Hash : db.Hash);
    } else {
        answer["name"] = database->Name();
        answer["parent"] = "";
        answer["hash"] = SecondPasswordFlag(db.Hash);
    }
    RestJson entries = RestJson::array();
    // Worked out once for the listed level and reused for each item, both for its rights and for
    // its seal.
    const DatabaseRights::Inherited inherited = rights.Below(listed);
    for (TInfo2Item& item : *items) {
        const std::uint32_t itemRights = rights.OnEntry(item, inherited);
        // Only what the user may read: names, logins and addresses too.
        if ((itemRights & kRightRead) == 0) {
            continue;
        }
        // A sealed entry shows that it is there, nothing it holds.
        const bool sealed = rights.SealOn(item, inherited) != nullptr;
        // The rights text is told of the seal as well, so the client can mark the entry; the
        // fields are blanked afterwards because EntryToShortJson fills them from the item.
        RestJson shown = EntryToShortJson(item, GetEntryRightsText(itemRights, sealed));
        if (sealed) {
            shown["login"] = "";
            shown["url"] = "";
        } else if (!MayReadThroughLink(rights, item)) {
            // Only the login is blanked here, as a link shows its master's login and this user may
            // not read the master.
            shown["login"] = "";
        }
        entries.push_back(std::move(shown));
    }
    answer["entries"] = std::move(entries);
    answer["infoclasses"] = HexWord(db.InfoClasses);
    answer["reasondelete"] = database->ReasonDelete() ? "1" : "0";
    call.response.body = JsonText(answer);
}

namespace {

// One search over a tree, adding its hits to found. It holds only references, so the rights, the
// folded query, the decipher and the result array must outlive the walk.
struct SearchWalk {
    const DatabaseRights& rights;
    const FoldedText& query;
    TextDecipher& values;
    RestJson& found;

    // A stored value deciphers to fewer bytes than its Base64 text decodes
    // to (the last block keeps a byte for its count), and a text has no
    // more code points than bytes: a longer query cannot be in it, and the
    // value need not be deciphered.
    bool MayHold(std::string_view stored) const noexcept {
        // Four Base64 characters stand for three bytes, less one for each "=" at the end. A stored
        // text of 24 characters ending in "==" gives 18, then 16: a query of 15 code points may be
        // in it, one of 16 may not. An empty text gives 0, which keeps the loop from indexing
        // before its start and makes the result false.
        std::size_t decoded = stored.size() / 4 * 3;
        for (std::size_t i = 0; i < 2 && decoded > 0 && stored[stored.size() - 1 - i] == '='; ++i) {
            --decoded;
        }
        return decoded > 0 && query.CodePoints() < decoded;
    }

    bool Matches(const TInfo2Item& item, bool linkReadable) const {
        // The values kept in clear first; the ciphered ones only when they
        // are long enough to hold the query.
        if (query.FoundIn(item.ID) || query.FoundIn(item.Tags)) {
            return true;
        }
        // A link shows the login of its master, found only by following it,
        // and only by one who may read the master.
        if (item.IsLink ? linkReadable && query.FoundIn(item.GetLogin())
                        : MayHold(item.Login) && query.FoundIn(values.Text(item.Login))) {
            return true;
        }
        // Reached only when the name, tags and login did not match, so the address and the comment
        // are deciphered last, and the comment only if the address fails too.
        return (MayHold(item.URL) && query.FoundIn(values.Text(item.URL))) ||
               (MayHold(item.Comment) && query.FoundIn(values.Text(item.Comment)));
    }

    // Goes depth first: a folder's content is searched before the folder itself is tested, so hits
    // below a folder stand ahead of it in the answer.
    void Walk(TInfo2Items& items, const DatabaseRights::Inherited& inherited) {
        for (TInfo2Item& item : items) {
            const std::uint32_t itemRights = rights.OnEntry(item, inherited);
            if ((itemRights & kRightRead) == 0) {
                // What cannot be read is left out with everything below it.
                continue;
            }
            // The descent comes before the seal test on purpose of order: a sealed folder is not
            // matched itself, but its children are still visited, each judged by its own rights
            // and seal with what it inherits from here.
            if (item.IsGroup) {
                Walk(item.SubItems(), rights.Below(item, inherited));
            }
            // What a seal holds from the user is not searched.
            if (rights.SealOn(item, inherited) != nullptr) {
                continue;
            }
            const bool linkReadable = MayReadThroughLink(rights, item);
            if (Matches(item, linkReadable)) {
                // The seal is passed as false because sealed entries were skipped above.
                RestJson shown = EntryToShortJson(item, GetEntryRightsText(itemRights, false));
                if (!linkReadable) {
                    shown["login"] = "";
                }
                found.push_back(std::move(shown));
            }
        }
    }
};

}  // namespace

void RestApi::SearchEntries(RestCall& call) {
    TCRVServerSettingsStorage* const storage = call.storage;
    const TDateTime now = call.now;
    // An empty query is no error: nothing is searched and the answer has an empty list.
    const std::string query = call.Query("query");
    RestJson found = RestJson::array();
    {
        const auto& database = call.database;
        if (!query.empty()) {
            TPassFile& db = *database->FileData();
            TInfo2Item* start = nullptr;
            // A parent that is unknown or is no folder leaves start null, and the whole database
            // is searched instead of refusing the request.
            if (const std::string parent = call.Query("parent"); !parent.empty()) {
                if (TInfo2Item* folder = db.FindItem(parent);
                    folder != nullptr && folder->IsGroup) {
                    start = folder;
                }
            }
            // The rights are worked out once for the database and once per
            // folder, not again for every entry.
            const DatabaseRights rights(*storage, call.connection.client.get(), *database, now);
            // One folded query and one decipher serve the whole walk; they are named locals
            // because SearchWalk refers to them.
            const FoldedText folded(query);
            TextDecipher values;
            SearchWalk{rights, folded, values, found}.Walk(
                start != nullptr ? start->SubItems() : db.Passwords(), rights.Below(start));
        }
    }
    RestJson answer;
    answer["name"] = "Search results";
    answer["parent"] = "";
    answer["entries"] = std::move(found);
    call.response.body = JsonText(answer);
}

void RestApi::ReadEntry(RestCall& call) {
    TCRVServerSettingsStorage* const storage = call.storage;
    const TDateTime now = call.now;
    const std::string dbId = call.Query("db");
    const std::string entryId = call.Query("entry");
    const auto& database = call.database;
    // When the entry id is the database's own id, the request only tests the database's second
    // password. It answers with the name alone and turns the audit line off, as no entry was read.
    if (SameText(entryId, dbId)) {
        if (!database->FileData()->CheckSecondKey(call.SecondPassword())) {
            throw ECVForbidden("Invalid second password");
        }
        const RestJson answer = {{"name", database->Name()}};
        call.response.body = JsonText(answer);
        call.audited = false;
        return;
    }
    {
        TInfo2Item& entry = ApiEntry(*database->FileData(), entryId);
        const TCRVUserObject* user = call.connection.client.get();
        const std::uint32_t rights = GetEffectiveRights(*storage, user, *database, &entry, now);
        const DatabaseRights holder(*storage, user, *database, now);
        // Each test can refuse alone: the read right, a seal on the entry, the master behind a
        // link, and the bin's own rule. All give the same "access denied", so the answer does not
        // tell which one failed.
        if ((rights & kRightRead) == 0 || holder.SealOn(entry) != nullptr ||
            !MayReadThroughLink(holder, entry) ||
            !MayReachInBin(*storage, *user, *database, entry, now)) {
            throw ECVForbidden(SysErrorMessage(kErrAccessDenied));
        }
        // A version that links to what the user may not read shows none of
        // the master's values.
        const auto linkReadable = [&holder](const TInfo2Item& version) {
            return MayReadThroughLink(holder, version);
        };
        call.response.body = JsonText(EntryToJson(entry, call.SecondPassword(), linkReadable));
        // Set after the conversion, so if EntryToJson raises, the path is not recorded here.
        call.audit.objectName = entry.FullPath();
    }
}

void RestApi::AddEntry(RestCall& call) {
    const TDateTime now = call.now;
    const auto& database = call.database;
    RestJson object = ParseBodyObject(call.request);
    std::string parentId = call.Query("parent");
    if (!parentId.empty()) {
        // Covers the lookup only and is released at the end of the block, before the shared
        // operation changes the database.
        const TCRVFileObject::ReadLock databaseLock(*database);
        if (database->FileData()->FindItem(parentId) == nullptr) {
            // An unknown folder means the top level.
            parentId.clear();
        }
    }
    auto entry = std::make_unique<TInfo2Item>();
    JsonToEntry(object, *entry, {}, now);
    // Copied now because the entry is moved into the operation below and can no longer be asked
    // afterwards.
    const std::string fingerprint = entry->FingerPrint;
    EntryChange change;
    // The operation names the database and the folder its own way; the
    // line, refused or not, names the request's database by id.
    AuditFields operation;
    TranslateFailures([&] {
        change = entries_.AddEntry(call.Asker(), database->Name(), std::move(entry), parentId,
                                   rqAddEntry, operation);
    });
    // Reached only when the operation went through; a failure leaves by exception before these
    // fields are filled.
    call.audit.objectId = fingerprint;
    call.audit.objectName = operation.objectName;
    call.audit.category = operation.category;
    call.audit.tags = operation.tags;
    TCSDataPacket push;
    push.dwRequestType = rqAddEntry;
    push.SetText(database->Name());
    // For an added entry the second text is the folder's id, empty for the top level; ModifyEntry
    // puts the entry's own id there.
    push.SetData2Text(parentId);
    PushEntryChange(env_.connections, env_.data, noSender_, push, change.database, change.entryId,
                    now);
    // The client gets its object back as it stands after JsonToEntry has worked on it.
    call.response.body = JsonText(object);
}

void RestApi::ModifyEntry(RestCall& call) {
    const TDateTime now = call.now;
    const std::string entryId = call.Query("entry");
    const std::string databaseName = call.database->Name();
    {
        const TCRVFileObject::ReadLock databaseLock(*call.database);
        // Called for its exception alone: an unknown id is answered as "not found" before the body
        // is even parsed.
        ApiEntry(*call.database->FileData(), entryId);
    }
    RestJson object = ParseBodyObject(call.request);
    // Nothing is changed yet; this only holds what Make needs when the operation asks for the new
    // state.
    JsonEntryUpdate update(object, call.SecondPassword(), call.connection.userName, now);
    EntryChange change;
    TranslateFailures([&] {
        entries_.ModifyEntry(call.Asker(), databaseName, update, entryId, rqModifyEntry, call.audit,
                             change);
    });
    // Set after the operation, which was given the same audit record, so these two values are the
    // ones that stand.
    call.audit.database = databaseName;
    call.audit.objectId = entryId;
    TCSDataPacket push;
    push.dwRequestType = rqModifyEntry;
    push.SetText(databaseName);
    push.SetData2Text(entryId);
    PushEntryChange(env_.connections, env_.data, noSender_, push, change.database, change.entryId,
                    now);
    call.response.body.clear();
}

void RestApi::DeleteEntries(RestCall& call) {
    const auto& database = call.database;
    const RestJson body = ParseBodyObject(call.request);
    // A reason that is missing or is no text counts as empty, which matters only if the database
    // demands one; blanks alone do not satisfy it either.
    const auto reason = body.find("reason");
    const std::string reasonText =
        reason != body.end() && reason->is_string() ? reason->get<std::string>() : std::string();
    const std::vector<std::string> ids = TextArray(body, "entries");
    if (database->ReasonDelete() && TrimText(reasonText).empty()) {
        throw ECVForbidden("No reason to delete specified");
    }
    std::string idList;
    for (const std::string& id : ids) {
        // One id a line: a line break inside one would name another.
        if (id.find_first_of("\r\n") != std::string::npos) {
            throw ECVBadRequest(SysErrorMessage(kErrInvalidData));
        }
        // Each id ends with its own line break, so "A" and "B" become "A\r\nB\r\n", and an empty
        // array gives an empty text.
        idList += id + "\r\n";
    }
    AuditFields audit;
    EntryListResult result;
    TranslateFailures([&] {
        result = tree_.DeleteEntries(call.Asker(), database->Name(), reasonText, idList,
                                     rqDeleteEntries, false, audit, ListAnswer::Whole);
    });
    if (!result.failures.empty()) {
        // Nothing was deleted. An id the database does not hold, or an item
        // the client may not delete, is the client's fault; as a move's, the
        // answer gives the reason without echoing the ids or naming the
        // items. A right refused is a refusal, as a move or a change answers
        // it.
        if (result.firstFailure == SysErrorMessage(kErrAccessDenied)) {
            // The refusal is recognised by its text, so the operation must report a denied right
            // with this very system message; any other text is answered as a bad request.
            throw ECVForbidden(result.firstFailure);
        }
        throw ECVBadRequest(result.firstFailure);
    }
    // One push carries the whole list of deleted ids; with nothing deleted the other clients are
    // not disturbed.
    if (!result.done.empty()) {
        TCSDataPacket push;
        push.dwRequestType = rqDeleteEntries;
        push.SetText(database->Name());
        push.SetData2Text(result.done);
        env_.connections.BroadcastToDatabaseClients(noSender_, push, database->Name());
    }
    call.response.body.clear();
}

void RestApi::MoveEntries(RestCall& call) {
    TCRVServerSettingsStorage* const storage = call.storage;
    const auto& database = call.database;
    const RestJson body = ParseBodyObject(call.request);
    const auto target = body.find("target");
    std::string targetId =
        target != body.end() && target->is_string() ? target->get<std::string>() : std::string();
    const std::vector<std::string> ids = TextArray(body, "entries");
    {
        const TCRVFileObject::ReadLock databaseLock(*database);
        TInfo2Item* folder = targetId.empty() ? nullptr : database->FileData()->FindItem(targetId);
        // An empty, missing or unknown target means the top level. The id is cleared so that the
        // operation and the pushes say the same, and the null folder makes the check below ask for
        // the modify right on the database itself.
        if (folder == nullptr) {
            targetId.clear();
        }
        if ((GetEffectiveRights(*storage, call.connection.client.get(), *database, folder,
                                call.now) &
             kRightModify) == 0) {
            throw ECVForbidden(SysErrorMessage(kErrAccessDenied));
        }
    }
    // All or none: a move refused for one item leaves every item where it
    // was, and only the item that refused it is named in the audit.
    std::vector<AuditFields> audits;
    // Starts one past the last index, meaning "no item". With three ids, 3 says that the failure
    // belongs to none of them, and 1 names the second.
    std::size_t refusedAt = ids.size();
    try {
        TranslateFailures([&] {
            tree_.MoveEntries(call.Asker(), database->Name(), targetId, ids, audits, refusedAt);
        });
    } catch (const std::exception& e) {
        // Both lists are checked because audits is filled by the operation and may be shorter than
        // ids when it stops early.
        const bool named = refusedAt < ids.size() && refusedAt < audits.size();
        env_.audit.SysLog(
            {.user = call.connection.userName,
             .address = call.request.remoteAddress,
             .severity = 3,
             .eventId = kApiEventEntryMoved,
             .database = database->Name(),
             .objectId = named ? std::string_view(ids[refusedAt]) : "",
             .objectName = named ? std::string_view(audits[refusedAt].objectName) : "",
             .reason = e.what()});
        throw ECVBadRequest(e.what());
    }
    // Runs from the last id to the first: three ids give 2, 1, 0. The test comes before the
    // decrement takes effect in the body, so an empty list is skipped without the unsigned index
    // being used.
    for (std::size_t i = ids.size(); i-- > 0;) {
        // Relies on the operation leaving one audit record for each id, in the same order, when it
        // succeeds.
        const AuditFields& audit = audits[i];
        env_.audit.SysLog({.user = call.connection.userName,
                           .address = call.request.remoteAddress,
                           .eventId = kApiEventEntryMoved,
                           .database = database->Name(),
                           .objectId = ids[i],
                           .objectName = audit.objectName,
                           .newObject = audit.newObject,
                           .category = audit.category,
                           .tags = audit.tags});
        TCSDataPacket push;
        push.dwRequestType = rqMoveEntry;
        push.SetText(database->Name());
        // A move needs three values: the database, the target folder (empty for the top level)
        // and, in the second text, the moved id. Hence one push for each item.
        push.SetDataText(targetId);
        push.SetData2Text(ids[i]);
        env_.connections.BroadcastToDatabaseClients(noSender_, push, database->Name());
    }
    call.response.body.clear();
}

void RestApi::UsersV2(RestCall& call) {
    // "/v2.0/users/<id>": the id is the path's fourth part.
    std::string_view id = call.path.path;
    // Each turn drops the text up to and including the next slash: "/v2.0/users/42" becomes
    // "v2.0/users/42", "users/42", then "42". A path with too few slashes ends up empty, which
    // means no id.
    for (int part = 0; part < 3; ++part) {
        const std::size_t slash = id.find('/');
        id = slash == std::string_view::npos ? std::string_view{} : id.substr(slash + 1);
    }
    // Cuts off whatever follows the id; without another slash, find gives npos and the whole rest
    // is kept.
    id = id.substr(0, id.find('/'));
    std::shared_ptr<TCRVUserObject> user;
    if (!id.empty()) {
        const auto storage = env_.data.Storage();
        // Shared, as the users are only looked up. It ends with the block, while user keeps the
        // found object alive for the method test below.
        const std::shared_lock lock(*storage);
        user = storage->Users().FindByID(id);
        if (!user) {
            throw ECVNotFound(SysErrorMessage(kErrInvalidOid));
        }
    }
    const std::string& method = call.request.method;
    // An id that names no user has already been refused above, whatever the method, so these three
    // answer empty for a known user or for no id at all.
    if (method == "GET" || method == "POST" || method == "DELETE") {
        // Nothing to do.
    } else if (method == "PATCH") {
        // Only a request without an id can get here with no user, so this is where PATCH demands
        // one.
        if (!user) {
            throw ECVNotFound(SysErrorMessage(kErrNoSuchUser));
        }
    } else {
        throw ECVBadRequest(SysErrorMessage(kErrNotSupported));
    }
    call.response.body.clear();
}

}  // namespace cv
