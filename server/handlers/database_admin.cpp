#include "server/handlers/database_admin.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "common/model/database_document.h"
#include "common/model/file_objects.h"
#include "common/model/object_names.h"
#include "common/model/object_xml.h"
#include "common/model/rights_engine.h"
#include "common/model/server_settings_storage.h"
#include "common/model/sync_files.h"
#include "common/model/users.h"
#include "common/passfile/access_rights.h"
#include "common/passfile/curfile.h"
#include "common/passfile/entry.h"
#include "common/passfile/kdf.h"
#include "common/passfile/passfile.h"
#include "common/passfile/reencrypt_folder.h"
#include "common/passfile/utils.h"
#include "common/wire/database_key_change.h"
#include "common/wire/database_tree.h"
#include "common/wire/packet.h"
#include "common/wire/request_codes.h"
#include "platform/clock.h"
#include "platform/error_codes.h"
#include "platform/safe_write.h"
#include "platform/secure.h"
#include "platform/stream.h"
#include "platform/syserror.h"
#include "platform/text.h"
#include "server/core/audit_log.h"
#include "server/core/cv_context.h"
#include "server/core/dispatcher.h"
#include "server/core/server_utils.h"
#include "server/handlers/client_request.h"
#include "server/handlers/handler_env.h"
#include "server/handlers/handler_kit.h"
#include "server/store/alerts.h"
#include "server/store/commit/database_storage.h"
#include "server/store/commit/settings_changes.h"
#include "server/store/effective_rights.h"
#include "server/store/server_data.h"
#include "server/store/store_paths.h"
#include "server/store/views.h"

namespace cv {

namespace fs = std::filesystem;

namespace {

inline constexpr std::uint32_t kAdminRight = 0x1000;

// A name a database is given (made, installed or renamed to) reads as the
// names of accounts and groups do: the rule for their names holds for the
// name without its extension, and it is taken when another database's is
// the same name or one it passes for in another script. Names kept from
// before stay as they are.
void CheckNewDatabaseName(const TCRVFileObjects& files, std::string_view name,
                          const TCRVFileObject* self) {
    CheckDatabaseName(name);
    const std::string stem = ChangeFileExt(name, "");
    try {
        RequireAdObjectName(stem);
    } catch (const EOSError&) {
        throw EInvalidDatabaseName(name);
    }
    for (const TCRVFileObject& other : files) {
        if (&other != self &&
            RelationOfNames(ChangeFileExt(other.Name(), ""), stem) != NameRelation::Two) {
            RaiseOSError(kErrFileExists);
        }
    }
}
// A database's name is more than its extension: ".crvx" names nothing.
void RequireNamedDatabase(std::string_view name) {
    if (ChangeFileExt(name, "").empty()) {
        throw EInvalidDatabaseName(name);
    }
}

// The OLE error of an oversized key-change document.
inline constexpr std::uint32_t kKeyChangeSizeTooBig = 0x800288C5;
inline constexpr std::uint32_t kKeyChangeDocumentLimit = 0xFFFF;
inline constexpr std::uint16_t kKeyChangeEventModified = 605;

// The permissions of a sent database document; nothing else of it is the
// sender's to set on a new database. The caller issues each: an issuer may
// change a permission's seal, so it is never the sender's word.
void AddPermissions(TCRVFileObject& fileObj, std::string_view xml, const TCRVUserObject& caller) {
    if (xml.empty()) {
        return;
    }
    TCRVFileObject sent;
    DecodeDatabaseDocument(xml, sent);
    for (TCRVAccessRights& permission : sent.AccessUsers()) {
        // The console's upload form names the holder "Id" and nothing else.
        if (permission.UserID.empty()) {
            permission.UserID = std::exchange(permission.ID, {});
        }
        // Changes and deletions name a permission by its id: every one has
        // an id of its own.
        if (permission.ID.empty() ||
            fileObj.AccessUsers().FindByFingerPrint(permission.ID) != nullptr) {
            permission.ID = GenerateGUID();
        }
        permission.Issuer = caller.ID();
        permission.AssignTo(fileObj.AccessUsers().Add());
    }
}

// The permissions of a database document that replaced the stored ones
// (before): a kept permission keeps its issuer, and its seal and approvers
// unless the caller may change that seal; a new one is issued by the caller
// and has an id of its own; a sealed one left out stays, unless the caller
// may drop it.
void SettleSentPermissions(const TCRVServerSettingsStorage& storage, TCRVAccessUsers& sent,
                           const std::vector<TCRVAccessRights>& before, std::string_view callerId) {
    for (std::size_t i = 0; i < sent.Count(); ++i) {
        TCRVAccessRights& permission = sent[i];
        // A second copy of an id is a new permission.
        const bool first =
            !permission.ID.empty() && sent.FindByFingerPrint(permission.ID) == &permission;
        const auto stored = std::find_if(
            before.begin(), before.end(),
            [&](const TCRVAccessRights& old) { return first && SameText(old.ID, permission.ID); });
        if (stored == before.end()) {
            if (!first) {
                permission.ID = GenerateGUID();
            }
            permission.Issuer = std::string(callerId);
            continue;
        }
        permission.Issuer = stored->Issuer;
        if (!MayChangeSeal(storage, permission.UserID, stored->Issuer, stored->Approvers,
                           callerId)) {
            permission.SealStatus = stored->SealStatus;
            permission.Approvers = stored->Approvers;
        }
    }
    for (const TCRVAccessRights& stored : before) {
        if (sent.FindByFingerPrint(stored.ID) == nullptr &&
            !MayDropPermission(storage, stored, callerId)) {
            stored.AssignTo(sent.Add());
        }
    }
}

// The text of a deletion's last error; the success text when there was none.
std::string AdminDeleteErrorText(int err) {
    if (err == 0) {
        return "The operation completed successfully.";
    }
    const std::uint32_t code = OSErrorCode(err);
    return code != 0 ? SysErrorMessage(code) : std::string(std::strerror(err));
}

void AddTreeItems(EntryTree& tree, EntryNode* parent, const TInfo2Items& items,
                  const DatabaseRights* asker, const DatabaseRights::Inherited* above) {
    for (const TInfo2Item& item : items) {
        EntryNode& node = tree.Add(parent);
        node.name = item.ID;
        node.fingerPrint = item.FingerPrint;
        if (item.IsGroup) {
            node.folder = true;
            if (asker != nullptr) {
                const DatabaseRights::Inherited below = asker->Below(item, *above);
                AddTreeItems(tree, &node, item.SubItems(), asker, &below);
            } else {
                AddTreeItems(tree, &node, item.SubItems(), nullptr, nullptr);
            }
            continue;
        }
        node.kind = static_cast<int>(item.InfoClass());
        if (asker != nullptr &&
            (!MayReadEntry(asker->OnEntry(item, *above)) ||
             asker->SealOn(item, *above) != nullptr || !MayReadThroughLink(*asker, item))) {
            continue;
        }
        node.user = item.GetLogin();
        node.url = item.GetURL();
    }
}

// The 64 hexadecimal digits as a key; false for anything else.
bool KeyFromHex(std::string_view hex, TKey256& key) {
    if (hex.size() != key.size() * 2) {
        return false;
    }
    for (std::size_t i = 0; i < key.size(); ++i) {
        const int high = HexDigitValue(hex[2 * i]);
        const int low = HexDigitValue(hex[2 * i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        key[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return true;
}

}  // namespace

std::unique_ptr<pugi::xml_document> ReadDatabaseAdminDocument(std::string_view xml) {
    auto document = std::make_unique<pugi::xml_document>();
    if (!document->load_buffer(xml.data(), xml.size()) || XmlNestsTooDeep(*document) ||
        !document->document_element()) {
        RaiseOSError(kErrInvalidData);
    }
    CheckDocumentPermissionNumbers(document->document_element());
    return document;
}

std::string DatabaseTreeText(const TInfo2Items& passwords, const DatabaseRights* asker) {
    EntryTree tree;
    if (asker != nullptr) {
        const DatabaseRights::Inherited top = asker->Below(nullptr);
        AddTreeItems(tree, nullptr, passwords, asker, &top);
    } else {
        AddTreeItems(tree, nullptr, passwords, nullptr, nullptr);
    }
    return EncodeDatabaseTree(tree);
}

void DatabaseAdminHandlers::RegisterRoutes(TRequestDispatcher& dispatcher) {
    kit_.Route(*this, dispatcher, rqGetDatabases, [this](HandlerCall& call) {
        call.packet.ClearText();
        call.packet.SetDataText(ListDatabases(*call.user));
        call.packet.ClearData2();
    });
    const auto create = [this](HandlerCall& call) {
        const auto fileObj = CreateDatabase(*call.user, call.packet.GetText(),
                                            call.packet.GetDataText(), call.packet.GetData2Text(),
                                            call.packet.dwRequestType == rqCreatePrivateDatabase,
                                            call.audit, &call.commit.Settings());
        call.packet.SetText(fileObj->Name());
        call.packet.ClearData();
        call.packet.ClearData2();
    };
    kit_.Route(*this, dispatcher, rqCreateDatabase, create);
    kit_.Route(*this, dispatcher, rqCreatePrivateDatabase, create);
    kit_.Route(*this, dispatcher, rqUploadDatabase, [this](HandlerCall& call) {
        const auto fileObj =
            InstallDatabase(*call.user, call.packet.GetText(),
                            {call.packet.lpData.data(), call.packet.lpData.size()},
                            call.packet.GetData2Text(), call.audit, &call.commit.Settings());
        call.packet.SetText(fileObj->Name());
        call.packet.ClearData();
        call.packet.ClearData2();
    });
    kit_.Route(*this, dispatcher, rqModifyDatabase, [this](HandlerCall& call) {
        const std::string id = call.packet.GetText();
        ModifyDatabase(*call.user, id, call.packet.GetDataText(), call.audit,
                       &call.commit.Settings());
        call.packet.SetText(id);
        call.packet.ClearData();
        call.packet.ClearData2();
    });
    const auto tree = [this](HandlerCall& call) {
        TreeView view =
            DatabaseTree(*call.user, call.packet.GetText(), call.packet.GetDataText(), call.audit);
        call.packet.SetDataText(view.tree);
        call.packet.SetData2Text(view.properties);
    };
    kit_.Route(*this, dispatcher, rqGetDatabaseTree, tree);
    kit_.Route(*this, dispatcher, rqGetDatabaseProperties, tree);
    kit_.Route(*this, dispatcher, rqChangeDatabasePassword, [this](HandlerCall& call) {
        const std::string message = ChangeDatabaseKey(
            *call.user, call.packet.GetText(), call.packet.GetDataText(), call.audit, call.commit);
        call.successEvent = kKeyChangeEventModified;
        call.packet.SetText(message);
        call.packet.ClearData();
        call.packet.ClearData2();
    });
    kit_.Route(*this, dispatcher, rqDeleteDatabase, [this](HandlerCall& call) {
        DeleteDatabase(call.packet.GetText(), call.audit, &call.commit.Settings());
        call.packet.ClearText();
        call.packet.ClearData();
        call.packet.ClearData2();
    });
}

std::string DatabaseAdminHandlers::ListDatabases(const TCRVUserObject& user) const {
    const auto storage = env_.data.Storage();
    const auto document = NewServerInfoDocument();
    env_.views.WriteDatabasesXml(document->document_element(), *storage, &user);
    return ServerInfoText(*document);
}

std::shared_ptr<TCRVFileObject> DatabaseAdminHandlers::NewDatabaseObject(std::string_view name) {
    RequireNamedDatabase(name);
    const auto storage = env_.data.Storage();
    CheckNewDatabaseName(storage->FileObjects(), name, nullptr);
    // A database whose folder is there already would take over files it
    // does not own.
    if (fs::exists(DatabaseFolder(env_.data.StorageDir(), name))) {
        RaiseOSError(kErrFileExists);
    }
    auto fileObj = std::make_shared<TCRVFileObject>();
    fileObj->SetName(name);
    fileObj->SetKey(storage->AdminKey());
    fileObj->SetKeyType(0);
    auto info = std::make_shared<TCurFile>();
    info->FileType = ftCRVX;
    info->Key = storage->AdminKey();
    fileObj->SetFileInfo(info);
    fileObj->SetFileModified(false);
    fileObj->SetLastModified(env_.clock.Now());
    return fileObj;
}

std::shared_ptr<TCRVFileObject> DatabaseAdminHandlers::CreateDatabase(
    const TCRVUserObject& caller, std::string_view name, std::string_view details,
    std::string_view permissionsXml, bool privateDatabase, AuditFields& audit,
    SettingsChanges* changes) {
    SettingsChanges own;
    SettingsChanges& record = changes != nullptr ? *changes : own;
    audit.database = name;
    const auto storage = env_.data.Storage();
    auto fileObj = NewDatabaseObject(name);
    TCRVUserObject* owner = nullptr;
    if (privateDatabase) {
        if (!details.empty()) {
            if (auto user = storage->Users().FindByID(details)) {
                owner = user.get();
                fileObj->SetDescription(FormatText(env_.texts.Text("IDS_282"), {owner->Name()}));
            }
        }
    } else {
        fileObj->SetDescription(details);
    }
    // Read before anything is written, so that a bad document leaves no trace.
    AddPermissions(*fileObj, permissionsXml, caller);

    if (owner != nullptr) {
        record.Changing(*storage, SettingsChanges::Kind::Account, owner->ID());
        owner->SetPrivateDB(fileObj->ID());
    }
    // In the settings, with its key and permissions and its owner, before
    // the answer; a refusal takes the owner's change back too.
    try {
        env_.data.Databases().AddDatabase(
            fileObj,
            [&](const fs::path& folder) {
                WriteEmptyDatabase(folder / kDatabaseFileName, *fileObj);
            },
            &record);
    } catch (...) {
        // A request's own record is taken back by the request.
        if (changes == nullptr) {
            own.RollBack(*storage);
        }
        throw;
    }
    env_.data.Databases().OpenFileObject(*fileObj);
    fileObj->SetSize(FolderSize(DatabaseFolder(env_.data.StorageDir(), fileObj->Name())));
    env_.alerts.EnumAlerts(nullptr, taFileAdded,
                           FormatText(env_.texts.Text("IDS_143"), {fileObj->Name()}), fileObj.get(),
                           {}, {}, true);
    audit.database.clear();
    return fileObj;
}

std::shared_ptr<TCRVFileObject> DatabaseAdminHandlers::InstallDatabase(
    const TCRVUserObject& user, std::string_view name, std::span<const std::uint8_t> packed,
    std::string_view permissionsXml, AuditFields& audit, SettingsChanges* changes) {
    audit.database = name;
    const auto storage = env_.data.Storage();
    auto fileObj = NewDatabaseObject(name);
    PackedDatabase upload(packed);
    TPassFile& db = upload.File();
    db.EncType = etAES_CBC;
    db.KDFType = kdfLMD;
    fileObj->SetDescription(db.Comments);
    fileObj->FileInfo()->EncType = db.EncType;
    fileObj->FileInfo()->KDFType = db.KDFType;
    if (user.RoleDBAdmin()) {
        TCRVAccessRights& permission = fileObj->AccessUsers().Add();
        permission.UserID = user.ID();
        permission.Attr = 0xFFFFFFFF;
        permission.Issuer = user.ID();
    }
    AddPermissions(*fileObj, permissionsXml, user);

    // In the settings file, with its key and permissions, before the answer.
    env_.data.Databases().AddDatabase(
        fileObj,
        [&](const fs::path& folder) {
            SavePassFileToFile(folder / kDatabaseFileName, fileObj->Key(), db);
        },
        changes);
    fileObj->SetSize(FolderSize(DatabaseFolder(env_.data.StorageDir(), fileObj->Name())));
    env_.alerts.EnumAlerts(nullptr, taFileAdded,
                           FormatText(env_.texts.Text("IDS_143"), {fileObj->Name()}), fileObj.get(),
                           {}, {}, true);
    audit.database.clear();
    return fileObj;
}

void DatabaseAdminHandlers::ModifyDatabase(const TCRVUserObject& user, std::string_view id,
                                           std::string_view xml, AuditFields& audit,
                                           SettingsChanges* changes) {
    RequestCommit own;
    SettingsChanges& record = changes != nullptr ? *changes : own.Settings();
    audit.database = id;
    const auto storage = env_.data.Storage();
    const auto fileObj = storage->FileObjects().FindByID(id);
    if (fileObj == nullptr) {
        RaiseOSError(kErrFileNotFound);
    }
    if (!user.RoleServerAdmin()) {
        RequireRights(*storage, user, *fileObj, nullptr, kAdminRight, env_.clock.Now());
    }
    const std::unique_ptr<pugi::xml_document> document = ReadDatabaseAdminDocument(xml);
    const pugi::xml_node root = document->document_element();

    // The new name is checked before the object changes.
    TCRVFileObject incoming;
    incoming.SetName(fileObj->Name());
    incoming.LoadFromXML(root);
    CheckDatabaseName(incoming.Name());
    const std::string newName = ChangeFileExt(incoming.Name(), kDatabaseObjectExt);
    RequireNamedDatabase(newName);
    CheckDatabaseName(newName);
    if (newName != fileObj->Name()) {
        CheckNewDatabaseName(storage->FileObjects(), newName, fileObj.get());
    }
    if (const auto other = storage->FileObjects().FindByName(newName);
        other != nullptr && other != fileObj) {
        RaiseOSError(kErrFileExists);
    }

    const std::lock_guard lock(*fileObj);
    record.Changing(*storage, SettingsChanges::Kind::Database, fileObj->ID());
    const std::string oldName = fileObj->Name();
    try {
        // The key and its kind belong to the key-change request alone.
        const std::string objectId = fileObj->ID();
        const TKey256 key = fileObj->Key();
        const std::int32_t keyType = fileObj->KeyType();
        std::vector<TCRVAccessRights> before(fileObj->AccessUsers().Count());
        for (std::size_t i = 0; i < before.size(); ++i) {
            fileObj->AccessUsers()[i].AssignTo(before[i]);
        }
        fileObj->LoadFromXML(root);
        SettleSentPermissions(*storage, fileObj->AccessUsers(), before, user.ID());
        fileObj->SetID(objectId);
        fileObj->SetKey(key);
        fileObj->SetKeyType(keyType);
        fileObj->SetName(oldName);
        if (!SameText(oldName, newName)) {
            // In the settings with its folder, and the other changes with it.
            env_.data.Databases().RenameDatabase(*fileObj, newName, &record);
        } else {
            fileObj->SetName(newName);
        }
        if (changes == nullptr) {
            own.CommitSettingsNow(env_.data);
        }
    } catch (...) {
        if (changes == nullptr) {
            own.Settings().RollBack(*storage);
        }
        throw;
    }
    if (TPassFile* db = fileObj->FileData()) {
        db->Comments = fileObj->Description();
    }
    audit.database = newName;
    audit.objectId = fileObj->ID();
    env_.alerts.EnumAlerts(&user, taFileModified, FormatText(env_.texts.Text("IDS_190"), {newName}),
                           fileObj.get(), {}, {}, true);
}

void DatabaseAdminHandlers::DeleteDatabase(std::string_view id, AuditFields& audit,
                                           SettingsChanges* changes) {
    audit.database = id;
    audit.objectId = id;
    const auto storage = env_.data.Storage();
    const auto fileObj = storage->FileObjects().FindByID(id);
    if (fileObj == nullptr) {
        RaiseOSError(kErrFileNotFound);
    }
    // Requests that hold the database finish first; they keep their own
    // reference to the object, which outlives its removal here.
    const std::lock_guard lock(*fileObj);
    const fs::path single = SingleDatabaseFile(env_.data.StorageDir(), fileObj->Name());
    audit.database = single.string();
    audit.objectName = single.string();
    // Out of the settings file before the answer, and before the files go.
    const int lastError = env_.data.Databases().RemoveDatabase(*fileObj, changes);
    // Nothing is left to save: a holder's later change must not bring the
    // files back.
    fileObj->SetFileModified(false);
    env_.alerts.EnumAlerts(
        nullptr, taFileDeleted,
        FormatText(env_.texts.Text("IDS_60"), {single.string(), AdminDeleteErrorText(lastError)}),
        fileObj.get(), {}, {}, true);
}

}  // namespace cv

namespace cv {

DatabaseAdminHandlers::TreeView DatabaseAdminHandlers::DatabaseTree(const TCRVUserObject& user,
                                                                    std::string_view id,
                                                                    std::string_view key,
                                                                    AuditFields& audit) {
    audit.objectId = id;
    const auto storage = env_.data.Storage();
    const auto fileObj = storage->FileObjects().FindByID(id);
    if (fileObj == nullptr) {
        RaiseOSError(kErrFileNotFound);
    }
    audit.objectName = fileObj->Name();
    if (!user.RoleServerAdmin()) {
        RequireRights(*storage, user, *fileObj, nullptr, kAdminRight, env_.clock.Now());
    }
    if (fileObj->KeyType() == 1) {
        TKey256 sent{};
        const bool parsed = KeyFromHex(key, sent);
        const bool same = SameKey(sent, fileObj->Key());
        SecureZero(sent.data(), sent.size());
        if (!parsed || !same) {
            throw Exception(env_.texts.Text("IDS_305"));
        }
    }
    TreeView view;
    {
        const std::lock_guard lock(*fileObj);
        view.properties = EncodeDatabaseDocument(*fileObj, DatabaseDocumentWriter::Server);
    }
    env_.data.Databases().OpenFileObject(*fileObj);
    const std::lock_guard lock(*fileObj);
    // An administrator who holds permissions on the database is held by
    // them here too; one who holds none administers it from outside.
    const DatabaseRights asker(*storage, &user, *fileObj, env_.clock.Now());
    view.tree = DatabaseTreeText(fileObj->FileData()->Passwords(),
                                 asker.Counted().empty() ? nullptr : &asker);
    return view;
}

}  // namespace cv

namespace cv {

namespace {

// The console derives a database's own key from its password the same way
// (it sends that key for the tree view), whatever the database file's header
// says about its own key derivation.
TKey256 DatabaseKeyOf(std::string_view password) {
    return DeriveFileKey(password, nullptr, kdfLMD, {}, kDefaultKDFIterations);
}

}  // namespace

std::string DatabaseAdminHandlers::ChangeDatabaseKey(const TCRVUserObject& user,
                                                     std::string_view id, std::string_view json,
                                                     AuditFields& audit, RequestCommit& commit) {
    audit.objectId = id;
    if (json.size() > kKeyChangeDocumentLimit) {
        RaiseOSError(kKeyChangeSizeTooBig);
    }
    const auto storage = env_.data.Storage();
    std::shared_ptr<TCRVFileObject> fileObj;
    {
        const std::shared_lock storageLock(*storage);
        fileObj = storage->FileObjects().FindByID(id);
        if (fileObj == nullptr) {
            RaiseOSError(kErrFileNotFound);
        }
        if (!user.RoleServerAdmin()) {
            RequireRights(*storage, user, *fileObj, nullptr, kAdminRight, env_.clock.Now());
        }
    }
    const std::string name = fileObj->Name();
    audit.database = name;
    DatabaseKeyChange request = DecodeDatabaseKeyChange(json);
    const std::int32_t keyType = request.keyType;

    {
        // Loading (and the expiry check of the entries) needs the storage
        // lock only shared, so it comes before the exclusive lock below.
        const std::shared_lock storageLock(*storage);
        env_.data.Databases().OpenFileObject(*fileObj);
    }
    // The periodic save skips a round while the files change.
    const std::lock_guard saving(env_.data.Databases().SavingFiles());
    // The storage before the database, as every request takes them: the new
    // key reaches the server data file while the database is still locked,
    // and no request on the database waits inside the storage lock meanwhile.
    const std::unique_lock storageLock(*storage);
    if (storage->FileObjects().FindByID(id) != fileObj) {
        RaiseOSError(kErrFileNotFound);
    }
    TKey256 adminKey = storage->AdminKey();
    std::unique_lock lock(*fileObj);
    TPassFile* db = fileObj->FileData();
    if (db == nullptr || !fileObj->FileInfo()) {
        RaiseOSError(kErrFileNotFound);
    }
    TCurFile& info = *fileObj->FileInfo();
    if (fileObj->KeyType() == 1) {
        TKey256 oldKey = DatabaseKeyOf(request.oldPassword);
        const bool same = SameKey(oldKey, fileObj->Key());
        SecureZero(oldKey.data(), oldKey.size());
        if (!same) {
            RaiseOSError(kErrWrongPassword);
        }
    }
    if (info.LocalFileName.empty()) {
        info.LocalFileName =
            (DatabaseFolder(env_.data.StorageDir(), name) / kDatabaseFileName).string();
    }
    TCurFile newFile = info;
    newFile.Key = keyType != 0 ? DatabaseKeyOf(request.newPassword) : adminKey;
    newFile.EncType = etAES_CBC;
    // The passwords' memory is wiped as it is released.
    request = {};
    SecureZero(adminKey.data(), adminKey.size());

    TFolderReencryption change(info, newFile);
    try {
        change.PrepareDocuments();
    } catch (const std::exception& e) {
        const std::string text = FormatText(env_.texts.Text("IDS_289"), {name, e.what()});
        env_.audit.SysLog({.user = user.Name(),
                           .address = user.CurrentIP(),
                           .facility = 4,
                           .severity = 3,
                           .eventId = kKeyChangeEventModified,
                           .database = name,
                           .objectId = std::string(id),
                           .objectName = name,
                           .reason = text});
        throw Exception(text);
    }
    const TEncryptionType oldDataType = db->EncType;
    db->EncType = etAES_CBC;
    try {
        MemoryStream rekeyed;
        db->SaveToStream(rekeyed, true, newFile.Key);
        change.PrepareDatabase(rekeyed.Bytes());
        // Named in the journal before it takes the old file's place.
        env_.data.Databases().NameRekeyedFile(*fileObj, info.LocalFileName, rekeyed.Bytes(),
                                              newFile.Key);
        change.Apply();
    } catch (...) {
        db->EncType = oldDataType;
        throw;
    }
    // The server data file holds the key: it is written before the old
    // files go, and a failed write puts the old ones back.
    const TKey256 oldKey = fileObj->Key();
    const std::int32_t oldKeyType = fileObj->KeyType();
    const TEncryptionType oldInfoType = info.EncType;
    fileObj->SetKey(newFile.Key);
    fileObj->SetKeyType(keyType);
    info.Key = newFile.Key;
    info.EncType = etAES_CBC;
    try {
        commit.WriteWholeSettingsNow(env_.data);
    } catch (...) {
        fileObj->SetKey(oldKey);
        fileObj->SetKeyType(oldKeyType);
        info.Key = oldKey;
        info.EncType = oldInfoType;
        db->EncType = oldDataType;
        change.Rollback();
        throw;
    }
    change.Commit();
    fileObj->SetFileModified(false);
    env_.data.Databases().ListRekeyedFiles(*fileObj, change);
    const std::string message = FormatText(env_.texts.Text("IDS_288"), {name});
    audit.reason = message;
    return message;
}

}  // namespace cv
