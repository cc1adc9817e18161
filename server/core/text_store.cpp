#include "server/core/text_store.h"

#include <span>
#include <string>
#include <utility>

#include "server/core/text_tables.h"

namespace cv {

namespace {

// English, the language every key has.
constexpr ServerTextEntry kEnglish[] = {
    {"strRSP_NO_ADMIN", "The admin account cannot login from the client."},
    {"strDEF_ADMIN_DESC", "Administrator (built-in account)"},
    {"strRSP_PASSWORD_ERROR_ALREADY_LOGGED", "Already logged in (from IP %s)."},
    {"strRSP_PASSWORD_ERROR_IP", "IP is not authorized."},
    {"strRSP_PASSWORD_ERROR", "Invalid user name or password."},
    {"strSEntryAccessed", "Accessing entry: %s - %s"},
    {"IDS_248",
     "This client application is not supported. Please use another one or contact the "
     "administrator of Corvane Server."},
    {"IDS_79", "Error loading settings:"},
    {"IDS_168", "Error deleting old logs:"},
    {"IDS_253", "Error writing log message: "},
    {"IDS_255", "Could not access directory \"%s\". Error: %s"},
    // Backups.
    {"IDS_27a", "Starting backup of databases..."},
    {"IDS_28a", "Backup of databases completed. File name: %s"},
    {"IDS_328", "Could not save the file \"%s\""},
    {"IDS_988", "Deleting old backup file \"%s\"."},
    {"IDS_531", "Initializing log:"},
    {"IDS_532", "Initializing SSL:"},
    // Mirroring.
    {"IDS_825", "The server has not been configured for mirroring."},
    {"IDS_826", "The server has been configured as Principal."},
    {"IDS_827", "The server has been configured as Mirror."},
    {"IDS_828", "Unknown mirroring role."},
    {"IDS_812", "Initializing..."},
    {"IDS_813", "Initialization of the mirror settings failed:"},
    {"IDS_589", "Failed to connect to the mirror server."},
    {"IDS_823", "Retrieving the mirror server status..."},
    {"IDS_824", "Failed to get the mirror server status."},
    {"IDS_333", "Synchronizing with the mirror server..."},
    {"IDS_341", "Synchronized with the mirror server."},
    {"IDS_339", "Failed to synchronize with the mirror server."},
    {"IDS_351", "Mirroring client error:"},
    {"IDS_362", "The remote server is not configured as mirror."},
    {"IDS_363", "Could not post changes to the mirror server. "},
    {"IDS_3", "Server is started on port %d."},
    {"IDS_37", "Could not start the server:"},
    {"IDS_155", "Server initialization"},
    {"IDS_158", "Server initialization:"},
    {"IDS_159", "TLS error:"},
    {"IDS_162", "Error stopping the server:"},
    {"IDS_165", "The storage folder cannot be used:"},
    {"IDS_304", "Could not start the discovery listener:"},
    {"IDS_210", "Not supported transport protocol."},
    {"IDS_316", "Server is stopped. Please try again later."},
    {"IDS_317", "A network error occurred. Please reconnect and try again."},
    {"IDS_189", "Password entry locked by user \"%s\" [%s]."},
    {"IDS_90", "Creating entry: %s - %s"},
    {"IDS_117", "Updating entry: %s - %s"},
    {"IDS_178", "The object is in use or locked by another user."},
    {"IDS_193", "Entry \"%s\" [%s] has been deleted."},
    {"IDS_91", "Deleting group: %s - %s"},
    {"IDS_93", "Deleting entry: %s - %s"},
    {"IDS_598", "Moving item to trash: %s - %s"},
    {"IDS_233", "%d entries have been deleted at once from the database \"%s\"."},
    {"IDS_601", "Restoring item from the recycle bin: %s - %s"},
    {"IDS_96", "Renaming group: %s - %s"},
    {"IDS_203", "Operation is not allowed."},
    {"IDS_452", "New permission on \"%s\" has been added."},
    {"IDS_453", "Permission on \"%s\" has been modified."},
    {"IDS_318", "Permission for \"%s\" on \"%s\" has been deleted."},
    {"IDS_456", "Corvane Server: Approve access of \"%s\" to an entry"},
    {"IDS_457", "User \"%s\" has requested access to a sealed entry."},
    {"IDS_458", "User address: %s"},
    {"IDS_459", "Database: %s"},
    {"IDS_460", "Entry: %s"},
    {"IDS_461", "Reason to access: %s"},
    {"IDS_462", "Server time: %s"},
    {"IDS_463", "Corvane Server: User \"%s\" has accessed a sealed entry."},
    {"IDS_464", "User \"%s\" has broken the seal of an entry."},
    {"IDS_44", "Database \"%s\" sent in RW mode."},
    {"IDS_750", "Updating database \"%s\" properties."},
    // Database administration.
    {"IDS_143", "New database \"%s\" has been installed."},
    {"IDS_190", "Database \"%s\" has been modified."},
    {"IDS_305", "Invalid database password."},
    {"IDS_183", "Wrong data size transferred."},
    // Data files, database storage and the storage folder scan.
    {"IDS_60", "Deleting Database \"%s\" - %s"},
    {"IDS_140", "Synchronizing storage directory \"%s\"..."},
    {"IDS_142", "Could not open file object \"%s\"."},
    {"IDS_151", "Synchronizing the storage directory completed."},
    {"IDS_227",
     "Corvane Server encountered a critical error of saving configuration data and the service "
     "has been stopped. Error:"},
    {"IDS_279", "Unsupported data format."},
    {"IDS_282", "Private DB for %s"},
    {"IDS_293", "Invalid local policy file."},
    {"IDS_294", "Loading default local policy:"},
    {"IDS_295", "Load server configuration:"},
    {"IDS_297", "Saving default local policy:"},
    {"IDS_299", "Error saving file \"%s\""},
    {"IDS_393", "The size of database \"%s\" has been decreased by %d %%."},
    {"IDS_394", "The size of database \"%s\" has been increased by %d %%."},
    {"IDS_398", "Unable to save data."},
    {"IDS_399", "Server cannot write in the program directory."},
    {"IDS_400", "Make sure the server account has full access rights on \"%s\"."},
    {"IDS_403", "Server cannot write in the data directory."},
    {"IDS_406",
     "You are still using the default admin password. Please set a new strong password as soon "
     "as possible."},
    {"IDS_407", "Low disk space."},
    {"IDS_408",
     "%s GB of free space remaining on disk. You may need to perform a disk cleanup to avoid "
     "possible data loss."},
    {"IDS_409", "Low RAM"},
    {"IDS_410",
     "%s GB of RAM available. You may need to adjust your system to increase the server "
     "performance."},
    {"IDS_411", "Full logs folder."},
    {"IDS_412",
     "%d files of total size %s GB found in the logs folder. You may want to archive or delete "
     "old log files."},
    {"IDS_413", "Full backup folder"},
    {"IDS_414",
     "%d files of total size %s GB found in the backup folder. You may want to archive or delete "
     "old backup files."},
    {"IDS_416", "Synchronize with Active Directory (AD)"},
    {"IDS_417",
     "User objects with WinNT AD path found. Please re-synchronize all users and groups with "
     "Active Directory."},
    {"IDS_466", "Private_DB_%s.crvx"},
    {"IDS_502", "Critical error: could not save databases. Stopping server..."},
    {"IDS_588", "Failed to save synchronization settings."},
    {"IDS_261", "Changing the administrator password..."},
    {"IDS_262", "Saving \"%s\" with the new administrator password..."},
    {"IDS_265", "Error saving database \"%s\" with the new administrator password."},
    {"IDS_266", "The administrator password has been changed."},
    {"IDS_288", "Admin password for the database \"%s\" has been changed."},
    {"IDS_289", "Could not change admin password for the database \"%s\": %s."},
    // Sign-in.
    {"IDS_42", "User login (IP Address: %s, Username: %s, Additional: %s)"},
    {"IDS_53", "The account has no right to access the Server Manager."},
    {"IDS_235",
     "This method of authentication is not supported. Please use another one or contact the "
     "administrator of Corvane Server."},
    {"IDS_241", "User made %d failed attempts to login and has been disabled."},
    {"IDS_325", "You are already logged in to the Server Manager."},
    {"IDS_506", "Connection from your IP address is temporary blocked."},
    {"IDS_507",
     "%d failed attempts to login as \"%s\" from %s. This IP address will be temporary blocked."},
    {"IDS_592",
     "OpenID Connect authentication is not supported. Please contact your Corvane Server "
     "administrator."},
    {"IDS_593",
     "No OIDC Identity Providers defined. Please contact your Corvane Server administrator."},
    // Second factor at sign-in.
    {"IDS_344", "Invalid authentication code."},
    {"IDS_345", "Activate 2FA"},
    {"IDS_348", "Please enter the verification code from your Authenticator app."},
    {"IDS_349", "User Email not defined. Please contact your Administrator of Corvane Server."},
    {"IDS_353", "Authentication code for Corvane Server login"},
    {"IDS_354", "Please use this code for authentication: %s"},
    {"IDS_355", "The code expires at %s."},
    {"IDS_357", "Please enter the verification code that was sent to your email address:"},
    {"IDS_358",
     "Failed to send verification code by Email. Please contact your Administrator of Corvane "
     "Server."},
    // Sign-in by single sign-on and by token.
    {"IDS_237",
     "Integrated Windows Authentication is not supported. Please sign in with your user name and "
     "password."},
    {"IDS_239", "For this account, Single-Sign-On is not supported."},
    {"IDS_448",
     "The Azure AD authentication is not supported. Please contact your Corvane Server "
     "administrator."},
    // Audit event names.
    {"IDS_618", "Access rights on a database have been modified"},
    {"IDS_619", "The user changes their master password."},
    {"IDS_620", "Sending a database to the user"},
    {"IDS_621", "The user closes a database."},
    {"IDS_622", "Modifying properties of a database."},
    {"IDS_703", "Opening the database."},
    {"IDS_623", "Locking an entry."},
    {"IDS_624", "Unlocking an entry."},
    {"IDS_625", "Updating an entry."},
    {"IDS_626", "Creating a new entry."},
    {"IDS_627", "Accessing an entry."},
    {"IDS_628", "Deleting an entry."},
    {"IDS_629", "Moving an entry."},
    {"IDS_631", "Creating a new folder."},
    {"IDS_632", "Deleting a folder."},
    {"IDS_633", "Receiving a document content from the user"},
    {"IDS_634", "Sending a document content to the user."},
    {"IDS_635", "Deleting a document content from the database."},
    {"IDS_636", "Log on to the Server Manager."},
    {"IDS_638", "Installing a new database on the server."},
    {"IDS_639", "Modifing the Default Server Policies."},
    {"IDS_640", "Modifying the server options."},
    {"IDS_641", "Creating or modifying of a group."},
    {"IDS_642", "Creating or modifying of a notification."},
    {"IDS_643", "Creating or modifying of a user."},
    {"IDS_644", "Deleting a database from the server."},
    {"IDS_645", "Deleting a user from the server."},
    {"IDS_646", "Deleting a group from the server."},
    {"IDS_647", "Deleting a notification from the server."},
    {"IDS_648", "Disconnecting a user from the server."},
    {"IDS_649", "Stopping the server."},
    {"IDS_650", "Starting the server."},
    {"IDS_651", "Sending the list of available databases."},
    {"IDS_652", "Receiving the database from the server."},
    {"IDS_654", "Restarting the server."},
    {"IDS_274", "This group does not support synchronization with Active Directory."},
    {"IDS_283", "This user does not support synchronization with Active Directory."},
    {"IDS_275", "This user does not support synchronization with Azure AD."},
    {"IDS_276", "Synchronization with Azure AD started ..."},
    {"IDS_277", "Synchronization with Azure AD is complete."},
    {"IDS_278", "Error accessing Azure AD."},
    {"IDS_522A", "New object has been added by synchronizing with Azure AD."},
    {"IDS_523A", "Error by adding a new object by synchronizing with Azure AD."},
    {"IDS_488", "Invalid Tenant ID."},
    {"IDS_772", "Error by synchronizing a group object with Azure AD."},
    {"IDS_784", "Error by synchronizing a user object with Azure AD."},
    // Alerts and mail.
    {"IDS_120", "No email recipients defined."},
    {"IDS_121", "Corvane Server Notification - "},
    {"IDS_122", "Notification Time: "},
    {"IDS_123", "Notification Type: "},
    {"IDS_125", "IP Address: "},
    {"IDS_126", "User Name: "},
    {"IDS_127", "Message: "},
    {"IDS_128", "Notes: "},
    {"IDS_129", "Failed to send email to \"%s\". Error: %s"},
    {"IDS_130", "Failed to process alert \"%s\". Error: %s."},
    {"IDS_371", "Entry \"%s\" expires on %s."},
    {"IDS_372", "Database \"%s\" contains %d entries which may expire in the next %d days."},
    {"IDS_134", "Notification \"%s\" has been deleted."},
    {"IDS_136", "User \"%s\" has been deleted."},
    {"IDS_135", "Group \"%s\" has been deleted."},
    {"IDS_191", "New group \"%s\" has been added."},
    {"IDS_192", "Group \"%s\" has been modified."},
    {"IDS_486", "Synchronization in progress. Please try again later."},
    {"IDS_176", "New alert \"%s\" has been created."},
    {"IDS_177", "Notification \"%s\" has been modified."},
    {"IDS_196", "Server security policies have been modified."},
    {"IDS_197", "New user \"%s\" has been added."},
    {"IDS_198", "User \"%s\" has been modified."},
    // Sign-in ports, start-up line and the first administrator password
    {"strInitialPasswordFileRemoved",
     "The built-in administrator's password was changed; the file %s with its first password has "
     "been removed."},
    {"strInitialPasswordFileKept",
     "The built-in administrator's password was changed, but the file %s with its first password "
     "could not be removed: %s"},
    {"strConsolePortOnly",
     "Port %d serves clients only: sign in to the console on port %d (setting PortSrvMan)."},
    {"strStartedOnPorts",
     "Server is started on port %d for clients (PortNumber) and port %d for the console "
     "(PortSrvMan)."},
    // Damaged data files and failed saves
    {"strSettingsUnreadable",
     "The server cannot start: its settings file %s cannot be read (%s). The file was left as it "
     "is."},
    {"strSettingsKeptCopy", "A copy of it is kept as %s."},
    {"strSettingsRestore",
     "Restore the file crv_srv.cfg from the newest backup, %s, delete %s and start the server "
     "again."},
    {"strSettingsNoBackup", "No backup to restore it from was found in %s."},
    {"strSettingsDigestMismatch", "its content does not match the digest in %s"},
    {"strSettingsDigestUnusable", "its digest file %s is damaged"},
    {"strSettingsFileMissing", "the file is missing, but %s shows that it was written"},
    {"strSettingsDigestWritten",
     "The settings file %s had no digest; its digest is now kept in %s."},
    {"strSettingsNotLoaded",
     "The settings could not be read from their file and are never written over it."},
    {"strDataFileUnreadable",
     "The data file %s cannot be read (%s). A copy of it is kept as %s; the server goes on without "
     "its content."},
    {"strSaveFailedRefusing",
     "The server cannot save its data: %s It keeps serving, but refuses every change until a save "
     "succeeds."},
    {"strSaveWorksAgain", "The server's data are saved again; changes are accepted."},
    {"strBaseNotWritable", "The server cannot start: its data folder %s cannot be written: %s"},
};

constexpr std::string_view kFixedKeys[] = {"IDS_466"};

// The shared texts and their keys, in the order UpdateStrings copies them.
constexpr std::pair<std::string_view, std::string ServerTexts::*> kSharedTexts[] = {
    {"strSReadOnly", &ServerTexts::strSReadOnly},
    {"strSEntriesPrinted", &ServerTexts::strSEntriesPrinted},
    {"strSEntriesExported", &ServerTexts::strSEntriesExported},
    {"strRSP_NO_ADMIN", &ServerTexts::strRSP_NO_ADMIN},
    {"strDEF_ADMIN_DESC", &ServerTexts::strDEF_ADMIN_DESC},
    {"strRSP_PASSWORD_ERROR_ALREADY_LOGGED", &ServerTexts::strRSP_PASSWORD_ERROR_ALREADY_LOGGED},
    {"strRSP_PASSWORD_ERROR_IP", &ServerTexts::strRSP_PASSWORD_ERROR_IP},
    {"strRSP_PASSWORD_ERROR", &ServerTexts::strRSP_PASSWORD_ERROR},
    {"strSDisabled", &ServerTexts::strSDisabled},
    {"strSEnabled", &ServerTexts::strSEnabled},
    {"strSConnected", &ServerTexts::strSConnected},
    {"strSLocked", &ServerTexts::strSLocked},
    {"strSReady", &ServerTexts::strSReady},
    {"strSBackupCreated", &ServerTexts::strSBackupCreated},
    {"strSFolderModified", &ServerTexts::strSFolderModified},
    {"strSFolderDeleted", &ServerTexts::strSFolderDeleted},
    {"strSFolderAdded", &ServerTexts::strSFolderAdded},
    {"strSServerOptionsModified", &ServerTexts::strSServerOptionsModified},
    {"strSServerPolicyModified", &ServerTexts::strSServerPolicyModified},
    {"strSPasswordModified", &ServerTexts::strSPasswordModified},
    {"strSPasswordDeleted", &ServerTexts::strSPasswordDeleted},
    {"strSPasswordAdded", &ServerTexts::strSPasswordAdded},
    {"strSFileSent", &ServerTexts::strSFileSent},
    {"strSConnectUser", &ServerTexts::strSConnectUser},
    {"strSConnectAdmin", &ServerTexts::strSConnectAdmin},
    {"strSAlertModified", &ServerTexts::strSAlertModified},
    {"strSAlertDeleted", &ServerTexts::strSAlertDeleted},
    {"strSAlertAdded", &ServerTexts::strSAlertAdded},
    {"strSGroupModified", &ServerTexts::strSGroupModified},
    {"strSGroupDeleted", &ServerTexts::strSGroupDeleted},
    {"strSGroupAdded", &ServerTexts::strSGroupAdded},
    {"strSUserModified", &ServerTexts::strSUserModified},
    {"strSUserDeleted", &ServerTexts::strSUserDeleted},
    {"strSUserAdded", &ServerTexts::strSUserAdded},
    {"strSFileModified", &ServerTexts::strSFileModified},
    {"strSFileDeleted", &ServerTexts::strSFileDeleted},
    {"strSFileAdded", &ServerTexts::strSFileAdded},
    {"strSFailedConnectClient", &ServerTexts::strSFailedConnectClient},
    {"strSFailedConnectAdmin", &ServerTexts::strSFailedConnectAdmin},
    {"strSEntryAccessed", &ServerTexts::strSEntryAccessed},
    {"strSPasswordAccessed", &ServerTexts::strSPasswordAccessed},
    {"strSUserDisabled", &ServerTexts::strSUserDisabled},
    {"strSDBSizeChanges", &ServerTexts::strSDBSizeChanges},
    {"strSMultipleDeletion", &ServerTexts::strSMultipleDeletion},
    {"strSEntryExpires", &ServerTexts::strSEntryExpires},
    {"strsMasterPasswordSpecials", &ServerTexts::strsMasterPasswordSpecials},
    {"strsMasterPasswordLows", &ServerTexts::strsMasterPasswordLows},
    {"strsMasterPasswordNumerals", &ServerTexts::strsMasterPasswordNumerals},
    {"strsMasterPasswordCaps", &ServerTexts::strsMasterPasswordCaps},
    {"strsMasterPasswordMustInclude", &ServerTexts::strsMasterPasswordMustInclude},
    {"strsMasterPasswordMustInclude2", &ServerTexts::strsMasterPasswordMustInclude2},
    {"strsMasterPasswordMinAge", &ServerTexts::strsMasterPasswordMinAge},
    {"strsMasterPasswordExpired", &ServerTexts::strsMasterPasswordExpired},
    {"strsMasterPasswordMeetCompexity", &ServerTexts::strsMasterPasswordMeetCompexity},
    {"strsMasterPasswordHistory", &ServerTexts::strsMasterPasswordHistory},
    {"strsMasterPasswordMinLength", &ServerTexts::strsMasterPasswordMinLength},
    {"strsMasterPasswordNotMeet", &ServerTexts::strsMasterPasswordNotMeet},
    {"IDS_310", &ServerTexts::IDS_310},
    {"IDS_248", &ServerTexts::IDS_248},
};

}  // namespace

std::span<const ServerTextEntry> EnglishServerTexts() noexcept {
    return kEnglish;
}

std::span<const std::string_view> FixedServerTextKeys() noexcept {
    return kFixedKeys;
}

ProgramTexts ServerProgramTexts() noexcept {
    // One table per language.
    static const std::span<const TextEntry> tables[kTextLanguageCount] = {
        EnglishServerTexts(), GermanServerTexts(), FrenchServerTexts(), SpanishServerTexts(),
        DutchServerTexts()};
    ProgramTexts texts{.tables = {}, .fixedKeys = FixedServerTextKeys()};
    for (std::size_t language = 0; language < texts.tables.size(); ++language) {
        texts.tables[language] = std::span(tables).subspan(language, 1);
    }
    return texts;
}

TextStore::TextStore() : catalogue_(ServerProgramTexts()) {
    UpdateStrings();
    SetErrorTextSource(this);
}

TextStore::~TextStore() {
    ClearErrorTextSource(this);
}

std::string TextStore::ErrorText(std::uint32_t code) const {
    return catalogue_.ErrorText(ActiveLanguage(), code);
}

std::string TextStore::Text(TextLanguage language, std::string_view key) const {
    return catalogue_.Text(language, key);
}

std::string TextStore::Text(std::string_view key) const {
    return Text(ActiveLanguage(), key);
}

bool TextStore::SetActiveLanguage(int language) {
    const auto chosen = TextLanguageOf(language);
    if (!chosen) {
        return false;
    }
    const std::lock_guard lock(changeMutex_);
    active_ = *chosen;
    Publish();
    return true;
}

void TextStore::UpdateStrings() {
    const std::lock_guard lock(changeMutex_);
    Publish();
}

void TextStore::Publish() {
    auto texts = std::make_shared<ServerTexts>();
    const TextLanguage language = active_.load();
    for (const auto& [key, member] : kSharedTexts) {
        (*texts).*member = Text(language, key);
    }
    texts_.store(std::move(texts));
}

}  // namespace cv
