#pragma once
// The console's administration of hosted databases: the list, a new empty
// database (also a user's private one), a database uploaded from the
// console, a change of a database's settings (a rename among them), the
// deletion of one, and the view of a database's entry tree and settings.
//
// Database names come from the console and become folder names in the
// storage folder, so every name is checked to be a plain file name before
// anything touches the disk. The key of a database is never changed here:
// only the key-change request re-encrypts its files.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace pugi {
class xml_document;
}

namespace cv {

class RequestCommit;
class SettingsChanges;

class HandlerKit;
class TCRVFileObject;
class TCRVUserObject;
class DatabaseRights;
class TInfo2Items;
class TRequestDispatcher;
struct AuditFields;
struct HandlerEnv;

// The entry tree as the console reads it: folders as "group" elements with
// their names and ids, entries with name, kind, user name, URL and id. No
// password, comment, field, attachment or history value is written. With the
// rights of the one who asks, an entry it may not read, or that a seal holds
// from it, shows no user name or URL, as the REST list shows it.
std::string DatabaseTreeText(const TInfo2Items& passwords, const DatabaseRights* asker = nullptr);

// The XML document a database's change sends (its attributes and
// permissions): raises EOSError 13 for text that is no XML document, has no
// element or nests too deep (kXmlDocumentDepthLimit), and for permission
// numbers that are no decimal number in their range
// (CheckDocumentPermissionNumbers).
std::unique_ptr<pugi::xml_document> ReadDatabaseAdminDocument(std::string_view xml);

class DatabaseAdminHandlers {
  public:
    // Both must outlive the object.
    DatabaseAdminHandlers(HandlerEnv& env, HandlerKit& kit) : env_(env), kit_(kit) {}

    void RegisterRoutes(TRequestDispatcher& dispatcher);

    // The "ROZazavaInfo" document with the databases the user may see. The
    // caller holds the settings storage's lock, shared.
    std::string ListDatabases(const TCRVUserObject& user) const;

    // The operations below change the collection of databases: the caller
    // holds the settings storage's lock exclusively. What they change goes
    // with the request's record (changes), or with one of their own when
    // none is given, committed before they return.

    // A new empty database. For a private database details is the owner's
    // id, else the description. permissionsXml, when not empty, is a
    // database document whose permissions the database takes, each issued
    // by the caller.
    std::shared_ptr<TCRVFileObject> CreateDatabase(const TCRVUserObject& caller,
                                                   std::string_view name, std::string_view details,
                                                   std::string_view permissionsXml,
                                                   bool privateDatabase, AuditFields& audit,
                                                   SettingsChanges* changes = nullptr);
    // A database the console packed with the connection bootstrap key,
    // stored under the administrator key. A caller who is also a database
    // administrator gets every right on it.
    std::shared_ptr<TCRVFileObject> InstallDatabase(
        const TCRVUserObject& user, std::string_view name, std::span<const std::uint8_t> packed,
        std::string_view permissionsXml, AuditFields& audit, SettingsChanges* changes = nullptr);
    // The database object reads its settings from the XML; a new name moves
    // its folder (never over an existing one) and follows into the mirror
    // list and the open-database lists of the signed-in users.
    void ModifyDatabase(const TCRVUserObject& user, std::string_view id, std::string_view xml,
                        AuditFields& audit, SettingsChanges* changes = nullptr);
    // Deletes the database's files and drops the object; connections that
    // still hold it keep a valid object until they let go.
    void DeleteDatabase(std::string_view id, AuditFields& audit,
                        SettingsChanges* changes = nullptr);

    struct TreeView {
        // The entry tree without any secret value.
        std::string tree;
        // The "ROZazavaInfo" document with the database object and its
        // permissions.
        std::string properties;
    };
    // A database with a key of its own is shown only to a caller who sends
    // that key as 64 hexadecimal digits. The caller holds the settings
    // storage's lock, shared.
    TreeView DatabaseTree(const TCRVUserObject& user, std::string_view id, std::string_view key,
                          AuditFields& audit);

    // Moves the database and its documents to the key derived from the new
    // password (key type 1) or to the administrator key (key type 0). The
    // new files are written beside the old ones and replace them; the server
    // data file, which holds the key, is saved before the old files go, so a
    // crash leaves a database that opens with the old or the new key, and a
    // failed save puts the old ones back. Takes the settings storage's lock
    // itself, exclusively while the files change: requests on any database
    // wait meanwhile. Returns the message told.
    std::string ChangeDatabaseKey(const TCRVUserObject& user, std::string_view id,
                                  std::string_view json, AuditFields& audit, RequestCommit& commit);

  private:
    std::shared_ptr<TCRVFileObject> NewDatabaseObject(std::string_view name);

    HandlerEnv& env_;
    HandlerKit& kit_;
};

}  // namespace cv
