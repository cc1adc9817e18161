/*
 * Carries out the console's actions on databases: adding, deleting, renaming, sending and reading
 * properties, and changing passwords. Each action checks names and ids against the session's list
 * first, then calls the request object. Uploading is the longest path: the local file is opened
 * with its password, sent as a plain database, and followed by its documents one by one. Some
 * actions report trouble by throwing, others warn through the prompts and return false, but EAbort
 * is always passed on where it is caught. Keys of databases with their own password are shared
 * through the session's openDatabases map.
 */
#include "console/models/databases/database_actions.h"
#include "common/model/request_documents.h"

#include <filesystem>
#include <memory>

#include "common/model/file_objects.h"
#include "common/passfile/curfile.h"
#include "common/passfile/entries.h"
#include "common/passfile/entry.h"
#include "common/passfile/file_kinds.h"
#include "common/passfile/kdf.h"
#include "common/passfile/legacy_reader.h"
#include "common/passfile/passfile.h"
#include "common/passfile/passfile_file.h"
#include "console/client/console_client.h"
#include "console/client/console_session.h"
#include "console/client/database_requests.h"
#include "console/client/reply_loaders.h"
#include "console/models/common/batch_loop.h"
#include "console/models/common/console_lookups.h"
#include "console/models/common/console_texts.h"
#include "console/models/common/wait_dialog.h"
#include "platform/exceptions.h"
#include "platform/stream.h"
#include "platform/text.h"

namespace cv {

namespace {

// The documents of a database in the order the tree shows them: a group's
// entries follow the group.
void CollectDocuments(const TInfo2Items& items, std::vector<const TInfo2Item*>& out) {
    for (std::size_t i = 0; i < items.Count(); ++i) {
        const TInfo2Item& item = items[i];
        if (item.InfoClass() == icDocument) {
            // The list holds pointers into the item tree, so the database that owns the items must
            // outlive it.
            out.push_back(&item);
        }
        if (item.IsGroup) {
            CollectDocuments(item.SubItems(), out);
        }
    }
}

// Picks the reader by file kind. A new kind needs a case here and a place in the type check of
// UploadDatabaseFile, which runs before the key is derived.
std::unique_ptr<TPassFile> ReadLocalDatabase(TFileType kind, const std::filesystem::path& path,
                                             const TKey256& key) {
    switch (kind) {
        case ftCRVF:
            return LoadPassFileFromFile(path, key);
        case ftCRW:
            return LoadLegacyPassFile(path, key);
        case ftCRVX:
            return LoadPassFileFromZip(path, key);
        default:
            throw Exception(ConsoleText("DbUnsupportedFormat"));
    }
}

// Returns a view into the caller's text, valid only as long as that text. For "  ab " first is 2
// and last is 3, so the length is 2; text made of blanks alone gives an empty view.
std::string_view TrimBlanks(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// The name without its extension (from the last dot).
std::string_view WithoutExtension(std::string_view name) {
    // "a.b.crvx" gives "a.b", a name without a dot comes back whole, and ".crvx" gives an empty
    // name, which ServerFileName refuses.
    const auto dot = name.rfind('.');
    return dot == std::string_view::npos ? name : name.substr(0, dot);
}

}  // namespace

bool HasInvalidNameChars(std::string_view name) noexcept {
    return name.find_first_of(kInvalidNameChars) != std::string_view::npos;
}

// Replaces the extension instead of adding one, so applying it twice changes nothing. "old.crw"
// becomes "old.crvx", and "report.2" becomes "report.crvx".
std::string WithCrvxExtension(std::string_view name) {
    return std::string(WithoutExtension(name)) + ".crvx";
}

std::string BadNameCharsText() {
    return ConsoleText("DbBadChars");
}

std::string ServerFileName(std::string_view localPath) {
    // Only the part after the last slash counts: "/data/old.crw" becomes "old.crvx". The path's
    // folders are not held to the rules for names.
    const auto slash = localPath.rfind('/');
    const std::string_view fileName =
        slash == std::string_view::npos ? localPath : localPath.substr(slash + 1);
    if (HasInvalidNameChars(fileName) || WithoutExtension(fileName).empty()) {
        throw Exception(BadNameCharsText());
    }
    return WithCrvxExtension(fileName);
}

// ---- The calls over the console's connection.

// ---- The flows.

DatabaseOutcome DatabaseActions::AddDatabase(const AddDatabaseInput& input) {
    // A typed name is trimmed here and checked just below; for an upload, ServerFileName does its
    // own check and throws.
    const std::string serverName = input.createNew ? WithCrvxExtension(TrimBlanks(input.fileName))
                                                   : ServerFileName(input.fileName);
    if (input.createNew &&
        (HasInvalidNameChars(input.fileName) || TrimBlanks(input.fileName).empty())) {
        throw Exception(BadNameCharsText());
    }
    if (FileExistsOnServer(session_, serverName)) {
        throw Exception(ConsoleTextWith("DbOverwriteError", serverName));
    }
    DatabaseOutcome outcome;
    // Lives until the method returns, so it spans the whole upload, documents included. The name
    // checks come before it and fail without a wait dialog.
    const WaitScope wait(wait_);
    wait_.Update(ConsoleText("DbSendingDatabase"), 0, 0);
    if (input.createNew) {
        requests_.CreateDatabase(serverName, input.comments);
        outcome.done = 1;
    } else {
        UploadDatabaseFile(input, serverName, outcome);
    }
    return outcome;
}

void DatabaseActions::UploadDatabaseFile(const AddDatabaseInput& input,
                                         const std::string& serverName, DatabaseOutcome& outcome) {
    const std::filesystem::path path(input.fileName);
    TCurFile file;
    file.FileType = GetFileType(path);
    // Refuses other kinds before the file's details are read and a key is derived from the
    // password.
    if (file.FileType != ftCRVF && file.FileType != ftCRW && file.FileType != ftCRVX) {
        throw Exception(ConsoleText("DbUnsupportedFormat"));
    }
    file.LocalFileName = input.fileName;
    file.GetInfoFromFile(path);
    file.Key = file.KeyFromPassword(input.password, nullptr);
    const std::unique_ptr<TPassFile> database = ReadLocalDatabase(file.FileType, path, file.Key);
    {
        // The plain database exists only in wiping memory and only until
        // it is sent.
        MemoryStream plain;
        database->SaveToStream(plain, false, file.Key);
        requests_.UploadDatabase(serverName, plain.Bytes());
    }
    // The database itself counts as one, so a file with three documents that all go through ends
    // with done at 4.
    outcome.done = 1;
    // Only the ftCRVX kind goes on to send documents; for the other two the upload is complete
    // here.
    if (file.FileType != ftCRVX) {
        return;
    }
    std::vector<const TInfo2Item*> documents;
    CollectDocuments(database->Passwords(), documents);
    const int total = static_cast<int>(documents.size());
    for (int i = 0; i < total; ++i) {
        wait_.Update(ConsoleText("DbSendingDocuments"), i + 1, total);
        // Asked before each document, so a cancel takes effect between two uploads and never in
        // the middle of one.
        if (wait_.Cancelled()) {
            outcome.cancelled = true;
            break;
        }
        const TInfo2Item& document = *documents[static_cast<std::size_t>(i)];
        try {
            MemoryStream content;
            file.LoadDocumentFromDB(document, content);
            requests_.UploadDocument(serverName, content.Bytes(), document.FingerPrint);
            ++outcome.done;
        } catch (const EAbort&) {
            throw;
        } catch (const Exception& e) {
            // A document that fails is noted with its id and the rest still go; the database stays
            // on the server without it.
            outcome.failures.push_back(document.ID + ": " + e.what());
        }
    }
    if (outcome.cancelled) {
        // An upload cut short leaves nothing behind: the list read now
        // names the new database.
        requests_.Refresh(nsDatabases);
        for (std::size_t i = 0; i < session_.databases.Count(); ++i) {
            // The upload gave no id to this method, so the new database is found by the name it
            // was sent under, which AddDatabase had checked to be free.
            if (SameText(session_.databases[i].Name(), serverName)) {
                const std::string id = session_.databases[i].ID();
                requests_.DeleteDatabase(id);
                break;
            }
        }
    }
}

// Stops at the first refusal, unlike the document upload, which carries on. If the second of three
// ids is refused, done is 1, there is one failure and the third is not tried.
DatabaseOutcome DatabaseActions::DeleteDatabases(std::span<const std::string> ids) {
    DatabaseOutcome outcome;
    {
        const WaitScope wait(wait_);
        const BatchMarker batch(session_);
        for (const std::string& id : ids) {
            if (wait_.Cancelled()) {
                outcome.cancelled = true;
                break;
            }
            try {
                requests_.DeleteDatabase(id);
                ++outcome.done;
            } catch (const EAbort&) {
                // The caller gets the exception instead of the outcome, so the count of databases
                // already deleted is not reported.
                throw;
            } catch (const Exception& e) {
                outcome.failures.push_back(e.what());
                break;
            }
        }
    }
    return outcome;
}

// Returns false when there is nothing to do (a blank or unchanged name), throws when the name
// cannot be used, and returns true once the server has accepted it.
bool DatabaseActions::RenameDatabase(std::string_view id, std::string_view typed) {
    const std::string_view trimmed = TrimBlanks(typed);
    if (trimmed.empty()) {
        return false;
    }
    // Checks only the part before the last dot, because WithCrvxExtension drops what follows it.
    if (HasInvalidNameChars(WithoutExtension(trimmed))) {
        throw Exception(BadNameCharsText());
    }
    const std::string newName = WithCrvxExtension(trimmed);
    auto database = FindDatabaseByID(session_, id);
    if (database == nullptr) {
        throw Exception(ConsoleText("DbNotFound"));
    }
    if (database->Name() == newName) {
        return false;
    }
    for (std::size_t i = 0; i < session_.databases.Count(); ++i) {
        const TCRVFileObject& other = session_.databases[i];
        // The database itself is skipped by id, so a new name that SameText holds equal to its old
        // one is not taken for a clash.
        if (!SameText(other.ID(), id) && SameText(other.Name(), newName)) {
            throw Exception(ConsoleText("DbNameTaken"));
        }
    }
    // The request carries the object with its new name; the model takes it
    // only when the server accepted it.
    TCRVFileObject renamed;
    database->AssignTo(renamed);
    renamed.SetName(newName);
    requests_.ModifyDatabase(database->ID(), DatabaseRequestDocument(renamed));
    // Looked up again because the session's object may have been replaced or removed during the
    // request; if it is gone, there is nothing to update.
    if (auto current = FindDatabaseByID(session_, id)) {
        current->SetName(newName);
    }
    return true;
}

// Expects the session's object to hold the user's edit and opened to hold the state from before
// it. The server's present state is compared with opened, so a change made meanwhile by someone
// else is noticed before the edit overwrites it.
void DatabaseActions::SendProperties(std::string_view id, const TCRVFileObject& opened) {
    const auto database = FindDatabaseByID(session_, id);
    if (database == nullptr) {
        throw Exception(ConsoleText("DbNotFound"));
    }
    // The reload replaces the model's object: the edit is kept aside first.
    TCRVFileObject edited;
    database->AssignTo(edited);
    // Puts the old state back before the refresh, so the session does not keep an unsent edit if
    // the refresh throws or the user declines to save.
    opened.AssignTo(*database);
    requests_.Refresh(nsDatabases);
    const auto now = FindDatabaseByID(session_, id);
    // A database missing after the refresh is passed on as gone from the server. If MaySave says
    // no, nothing is sent.
    if (!MaySave(prompts_, opened.Name(),
                 now != nullptr ? FileObjectChanges(opened, *now) : GoneFromServer())) {
        return;
    }
    requests_.ModifyDatabase(edited.ID(), DatabaseRequestDocument(edited));
}

bool DatabaseActions::GetFileProperties(std::string_view id) {
    const auto database = FindDatabaseByID(session_, id);
    if (database == nullptr) {
        prompts_.Warn(ConsoleText("DbNotFound"));
        return false;
    }
    const std::string databaseId = database->ID();
    const bool ownKey = database->KeyType() == 1;
    // Stays empty for a database without its own key and is passed on that way.
    SecureString keyHex;
    if (ownKey) {
        if (const auto cached = session_.openDatabases.find(databaseId);
            cached != session_.openDatabases.end()) {
            keyHex = cached->second;
        } else {
            SecureString password;
            if (!prompts_.AskDatabasePassword(password)) {
                // Giving up at the password prompt is no error: nothing is cached and no warning
                // is shown.
                return false;
            }
            const TKey256 key = DeriveFileKey(password, nullptr, kdfLMD, {}, kDefaultKDFIterations);
            std::string hex = TCRVFileObject::KeyToHex(key);
            keyHex.assign(hex.begin(), hex.end());
            // The hex text passes through an ordinary string, which does not wipe itself, so it is
            // overwritten once the secure copy exists.
            SecureZero(hex.data(), hex.size());
            // Cached before the server has tried the key. Both failure paths below must therefore
            // forget it, or a mistyped password would be reused next time without asking.
            session_.openDatabases[databaseId] = keyHex;
        }
    }
    try {
        requests_.GetDatabaseProperties(databaseId, keyHex);
        return true;
    } catch (const EAbort&) {
        ForgetKey(databaseId);
        throw;
    } catch (const Exception& e) {
        ForgetKey(databaseId);
        prompts_.Warn(ConsoleText("DbTreeError") + "\n" + e.what());
        return false;
    }
}

bool DatabaseActions::GetDatabaseMetadata(std::string_view id) {
    // Checked before the wait dialog appears; GetFileProperties looks the database up again for
    // itself.
    if (FindDatabaseByID(session_, id) == nullptr) {
        prompts_.Warn(ConsoleText("DbNotFound"));
        return false;
    }
    const WaitScope wait(wait_);
    wait_.Update(ConsoleText("DbReceivingMetadata"), 0, 0);
    return GetFileProperties(id);
}

// Returns true only after the server's answer has been shown. A refusal is shown as a warning and
// gives false, while an abort passes through without a message.
bool DatabaseActions::ChangeDBPassword(std::string_view id, std::string_view oldPassword,
                                       std::string_view newPassword, int keyType) {
    std::string answer;
    try {
        answer = requests_.ChangeDatabasePassword(id, oldPassword, newPassword, keyType);
    } catch (const EAbort&) {
        throw;
    } catch (const Exception& e) {
        prompts_.Warn(e.what());
        return false;
    }
    prompts_.Inform(answer);
    return true;
}

void DatabaseActions::ForgetKey(std::string_view id) {
    // An id with no cached key is fine, which lets the failure paths call this for databases
    // without their own password too.
    if (const auto it = session_.openDatabases.find(id); it != session_.openDatabases.end()) {
        session_.openDatabases.erase(it);
    }
}

}  // namespace cv
