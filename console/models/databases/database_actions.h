#pragma once
// The database actions of the main window as flows over the session: add
// (create an empty database or upload a local one with its documents),
// delete, rename, send the properties, and the fetch of a database's tree
// with the cache of the keys of databases that have a password of their
// own. They reach the server through DatabaseRequests, show progress in the
// WaitDialog and ask the user through DatabasePrompts; the tests script all
// three.
//
// Databases are held by id: every request can reload the list, so each
// step looks its object up again.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "console/client/database_requests.h"
#include "console/models/common/edit_conflict.h"
#include "platform/secure.h"

namespace cv {

struct ConsoleSession;
class WaitDialog;

// The characters a database name may not hold: the server refuses them, and
// most cannot be part of a file name on some system.
inline constexpr std::string_view kInvalidNameChars = "<>\\/:*?\"|";
bool HasInvalidNameChars(std::string_view name) noexcept;
// The name with its extension (from the last dot) replaced by ".crvx"; one
// without an extension gets it appended.
std::string WithCrvxExtension(std::string_view name);
// The server-side name of a local database file: its last path component
// with the extension made ".crvx". Raises with the name rule's text when that
// component holds a character of kInvalidNameChars (a Linux file name may).
std::string ServerFileName(std::string_view localPath);
// The text of a refused name.
std::string BadNameCharsText();

// What the database flows ask the user.
// A prompt that cannot ask declines: each question's body answers no (or
// cancel) and a notice's shows nothing, so a stand-in overrides only what
// its test meets.
class DatabasePrompts : public EditConflictPrompt {
  public:
    virtual ~DatabasePrompts() = default;
    // "Password required": false on Cancel.
    virtual bool AskDatabasePassword(SecureString& /*password*/) { return false; }
    virtual void Warn(std::string_view /*text*/) {}
    virtual void Inform(std::string_view /*text*/) {}
};

// What the add dialog returns.
struct AddDatabaseInput {
    // The local file (upload) or the typed name (create).
    std::string fileName;
    SecureString password;
    std::string comments;
    bool createNew = false;
};

// What a flow of several requests did: the server's texts of what it
// refused, and whether Cancel ended it early.
struct DatabaseOutcome {
    std::size_t done = 0;
    std::vector<std::string> failures;
    bool cancelled = false;
};

class DatabaseActions {
  public:
    DatabaseActions(ConsoleSession& session, DatabaseRequests& requests, WaitDialog& wait,
                    DatabasePrompts& prompts)
        : session_(session), requests_(requests), wait_(wait), prompts_(prompts) {}

    // Creates or uploads; raises with the message to show (nothing is sent
    // for a name that exists or a file of a kind the server cannot take).
    // For an upload, a document the server refuses is noted and the next one
    // follows; Cancel between documents removes the database again.
    DatabaseOutcome AddDatabase(const AddDatabaseInput& input);
    // One request per id; the first refusal ends the loop. The list is read
    // again after the action whatever happened, so that deleted databases
    // leave it.
    DatabaseOutcome DeleteDatabases(std::span<const std::string> ids);
    // The name typed into the view; false when nothing was to be sent.
    // Raises on a bad or taken name and on the server's refusal; the model
    // takes the new name only once the server accepted it.
    bool RenameDatabase(std::string_view id, std::string_view typed);
    // Sends the database object of that id as it is in the model.
    // Sends the database's properties as the model now holds them, unless
    // another administrator changed what the dialog started from (opened)
    // and the administrator, told what changed, keeps their change.
    void SendProperties(std::string_view id, const TCRVFileObject& opened);

    // Reads the tree and the properties of the database; for a database of
    // key type 1 with its key from the cache, or from the password the user
    // types (then kept in the cache). False when the prompt was cancelled or
    // the fetch failed (the message was shown and the key forgotten).
    bool GetFileProperties(std::string_view id);
    // The same under the wait dialog.
    bool GetDatabaseMetadata(std::string_view id);
    // True when the server accepted the change; its answer was shown.
    bool ChangeDBPassword(std::string_view id, std::string_view oldPassword,
                          std::string_view newPassword, int keyType);
    void ForgetKey(std::string_view id);

  private:
    void UploadDatabaseFile(const AddDatabaseInput& input, const std::string& serverName,
                            DatabaseOutcome& outcome);

    ConsoleSession& session_;
    DatabaseRequests& requests_;
    WaitDialog& wait_;
    DatabasePrompts& prompts_;
};

}  // namespace cv
