/*
 * Turns a text key into the wording the console shows, in the language last set. A look-up reads
 * the chosen language's table first, then the English one, and ends at the key itself, so a gap in
 * a translation shows English rather than nothing. The language is one value for the whole
 * process, and key look-ups read it afresh on each call. The fields behind Strings() are
 * different: they are copies that LoadStrings fills, so after a change of language
 * SetConsoleLanguage has to run first and LoadStrings after it. LoadStrings also passes the names
 * of the entry kinds on through SetEntryKindTexts.
 */
#include "console/models/console_texts.h"

#include <algorithm>
#include <span>
#include <utility>

#include "console/models/console_env.h"
#include "console/models/console_text_tables.h"

namespace cv {
namespace {

// Written in the order the window reads them; the other languages follow it.
constexpr ConsoleTextEntry kEnglishTexts[] = {
    // The window's own texts.
    {"AppTitle", "Corvane Server Manager 18"},
    {"IDS_79", "Not available"},
    {"IDS_93", "Groups"},
    {"IDS_95", "Databases"},
    {"IDS_96", "Users"},
    {"IDS_140", "Notifications"},
    {"IDS_141", "Log"},
    {"IDS_221", "Log Out"},
    {"IDS_222", "Log In"},
    {"IDS_315", "Settings"},
    {"IDS_316", "Permissions"},
    {"IDS_402", "Reports"},
    {"IDS_403", "Members"},
    {"OpenSSLLoadError", "Failed to load OpenSSL Library."},
    {"NotSignedIn", "Not signed in"},
    {"btnManage", "Manage"},
    {"btnTools", "Tools"},
    {"btnHelp", "Help"},
    // The dashboard.
    {"IDS_7", "Log In"},
    {"IDS_8", "No active server connection."},
    {"IDS_10", "Corvane Server"},
    {"IDS_11", "Signed in as %s"},
    {"IDS_12", "Server is paused"},
    {"IDS_13", "Server is running"},
    {"IDS_14", "Status:"},
    {"IDS_15", "Server address:"},
    {"IDS_16",
     "The built-in administrator may still have the user name and password of the installation. "
     "Please sign in and set a new strong password."},
    {"IDS_17", "Server port:"},
    {"IDS_18", "Running since:"},
    {"IDS_19", "Server version:"},
    {"IDS_21", "Registered users:"},
    {"IDS_22", "Connected users:"},
    {"IDS_23", "Installed databases:"},
    {"IDS_24", "Warnings"},
    {"IDS_25", "Information"},
    {"IDS_26", "Updates available:"},
    {"IDS_27", "Mirroring:"},
    {"IDS_47",
     "This will shutdown Corvane Server on the target machine. Are you sure you want to continue?"},
    {"IDS_168",
     "During restart all the active users will be disconnected. \nAre you sure you want to "
     "continue?"},
    {"IDS_264", "Software is up to date."},
    {"IDS_268", "Version %s of the Corvane Server is available."},
    {"IDS_144", "We need your help:"},
    {"IDS_145", "Please take 5 minutes to complete our survey."},
    {"IDS_148", "Take survey"},
    {"IDS_149", "Remind me later"},
    {"IDS_150", "Do not ask again"},
    {"frmOptions", "Program Options"},
    {"tabGeneral", "General"},
    {"grpUserInterface", " User interface: "},
    {"lblLanguage", "Application language:"},
    {"grpSsl", " SSL/TLS Settings "},
    {"chkSSLVerifyPeer", "Verify Server Certificate"},
    {"lblLoginTitle", "LOG IN TO SERVER"},
    {"edServer", "Address"},
    {"edPort", "Port"},
    {"edLogin", "Username"},
    {"edPassword", "Password"},
    {"cbIdentityProvider", "Identity Provider"},
    {"btnGetProviders", "Discover Identity Providers"},
    {"btnLogin", "LOG IN"},
    {"AuthMode0", "Integrated Authentication"},
    {"AuthMode1", "Standard Authentication"},
    {"AuthMode2", "Azure AD Authentication"},
    {"AuthMode3", "OpenID Connect"},
    {"colKey", "Key"},
    {"colValue", "Value"},
    // Actions of the main window.
    {"acConnect", "Log In"},
    {"acDisconnect", "Log Out"},
    {"acRefresh", "Refresh"},
    {"acServerRefresh", "Refresh"},
    {"acSearch", "Search"},
    {"acServerOptions", "Server settings"},
    {"acServerPolicies", "Server policies"},
    {"acLocalPolicy", "Client security policies"},
    {"acMirrorSettings", "Server mirroring"},
    {"acServerStop", "Pause"},
    {"acServerContinue", "Continue"},
    {"acServerRestart", "Restart"},
    {"acServerShutdown", "Shut down"},
    {"acProgramOptions", "Program options"},
    {"acExit", "Exit"},
    {"acSystemLog", "System log"},
    {"acImportADs", "Import from Active Directory"},
    {"acImportAzure", "Import from Azure AD"},
    {"acImportOidc", "Import from OIDC"},
    {"acCertificateTools", "Create server certificate"},
    {"acInstallCertificate", "Install server certificate"},
    {"acInstallCertificateREST", "Install REST certificate"},
    {"acUserReport", "User report"},
    {"acGroupReport", "Group report"},
    {"acFileReport", "Database report"},
    {"acUserAdd", "New user"},
    {"acUserEdit", "Properties"},
    {"acUserDelete", "Delete"},
    {"acUserDuplicate", "Duplicate"},
    {"acUserDisconnect", "Disconnect"},
    {"acUserReset2FA", "Reset 2FA"},
    {"acUserSynchronize", "Synchronize"},
    {"acExportUsers", "Export users"},
    {"acImportUsers", "Import users"},
    {"BulkOperations", "Bulk operations"},
    {"acHelpTopics", "Help topics"},
    {"acTechnicalSupport", "Technical support"},
    {"acHomePage", "Home page"},
    {"acCheckUpdates", "Search for updates"},
    {"acAbout", "About Corvane Server"},
    // The databases view, its actions and dialogs.
    {"acFileAdd", "New database"},
    {"acFileDelete", "Delete"},
    {"acFileEdit", "Properties"},
    {"acFileRename", "Rename"},
    {"acPermissions", "Permissions"},
    {"DbBadChars",
     "A database name cannot contain any of the following characters:\n< > \\ / : * ? \" |"},
    {"DbOverwriteError", "\"%s\" already exists."},
    {"DbUnsupportedFormat", "Unsupported database format"},
    {"DbSendingDatabase", "Sending database to server..."},
    {"DbSendingDocuments", "Sending documents to server..."},
    {"DbDeleteConfirm", "This will delete the selected databases. Continue?"},
    {"DbNotFound", "File object not found."},
    {"DbGone", "Could not access the file object."},
    {"DbNameTaken", "Another database with the same name already exists."},
    {"DbTreeError", "Could not receive database tree."},
    {"DbReceivingMetadata", "Receiving the database metadata..."},
    {"DbPasswordRequired", "Password required"},
    {"DbPasswordLabel", "Database password:"},
    {"DbFiltered", "Filtered databases | %1 of %2 total"},
    {"DbAll", "All databases | %1 total"},
    {"DbNone", "No databases installed"},
    {"DbColSize", "Size"},
    {"DbColModified", "Modified"},
    {"DbColConnections", "Connections"},
    {"DbColEntries", "Entries"},
    {"DbAddCaption", "Add database to server"},
    {"DbAddExisting", "Add existing database"},
    {"DbCreateNew", "Create new database"},
    {"DbFileName", "File name:"},
    {"DbBrowse", "Browse"},
    {"DbMasterPassword", "Master password:"},
    {"DbComments", "Comments:"},
    {"DbFilter", "Corvane Database"},
    {"DbExistingNote",
     "The database's current master password is needed. Afterwards the server makes the "
     "database's master password correspond to the administrator account's password."},
    {"DbNewNote",
     "The master password of server databases always corresponds to the password of the built-in "
     "administrator account."},
    {"DbPropsCaption", "%s Properties"},
    {"DbGeneral", "General"},
    {"DbAdvanced", "Advanced"},
    {"DbFileType", "File type:"},
    {"DbFileTypeValue", "CRVX Database"},
    {"DbSize", "Size:"},
    {"DbSizeValue", "%1 Bytes"},
    {"DbModified", "Modified:"},
    {"DbConnectedTo", "Users currently connected to \"%s\":"},
    {"DbColType", "Type"},
    {"DbColDepartment", "Department"},
    {"DbColTime", "Time"},
    {"DbRefresh", "Refresh"},
    {"DbDisconnect", "Disconnect"},
    {"DbLogAccess", "Monitor and log all cases of user access to entries"},
    {"DbReasonDelete", "Users must specify a reason when deleting any entry"},
    {"DbLogAccessConfirm",
     "Activating this feature may significantly increase the size of the log and loading of "
     "server and clients. Use monitoring only when really required. Continue?"},
    {"DbSecurity", "Security:"},
    {"DbEncryptWith", "Encrypt Database on Server with:"},
    {"DbKeyType0", "Administrator password (Automatic access to permissions management)"},
    {"DbKeyType1", "Custom password (Permissions management requires verification)"},
    {"DbChangeSettings", "Change settings"},
    {"DbKeyCaption", "%s encryption settings"},
    {"DbKeyHeading", "Change Database encryption settings"},
    {"DbKeyWarning",
     "WARNING: This password is used for actual encryption of the database in the server "
     "storage. If you forget the password, it will be not possible to open or manage the "
     "database!"},
    {"DbOldPassword", "Old password:"},
    {"DbNewPassword", "New password:"},
    {"DbConfirmPassword", "Confirm password:"},
    {"DbKeyOldEmpty", "Please enter the current password for the database."},
    {"DbKeyNewEmpty", "Please enter a non-empty password for the database."},
    {"DbKeyMismatch", "The entered passwords do not match."},
    {"DbKeyTooShort", "The new password must be at least 8 characters long."},
    {"DbUploadSkipped", "These documents were not sent:"},
    // The groups view, its actions and dialogs.
    {"acGroupNew", "New group"},
    {"acGroupEdit", "Properties"},
    {"acGroupDelete", "Delete"},
    {"acGroupDuplicate", "Duplicate"},
    {"acGroupSynchronize", "Synchronize"},
    {"acGroupSynchronizeHint", "Synchronize with AD"},
    {"colDomain", "Domain"},
    {"groupsFiltered", "Filtered groups | %1 of %2 total"},
    {"groupsAll", "All groups | %1 total"},
    {"groupsNone", "No registered groups"},
    {"groupDeleteConfirm", "Are you sure you want to delete the selected group(s)?"},
    {"groupDeleting", "Deleting %s"},
    {"groupSynchronizing", "Synchronizing %s"},
    {"groupBatchDone", "%done of %total groups done."},
    {"groupBatchCancelled", "Cancelled after %done of %total groups."},
    {"groupNew", "New group"},
    {"groupProperties", "%s properties"},
    {"groupNoName", "No empty name allowed."},
    {"groupNameTaken", "A group with the same name already exists."},
    {"groupByDepartment", "Add users to \"%s\" by Department"},
    {"txtGroup", "Group"},
    {"grpServerAdmin", "Server Administrator"},
    {"grpDBAdmin", "Database Administrator"},
    {"grpUserAdmin", "Account Administrator"},
    {"grpGroupAdmin", "Group Administrator"},
    {"grpRestricted", "Restricted User"},
    {"grpNoDepartment", "No Department"},
    {"gpTabMemberOf", "Member of:"},
    {"gpTabAdmins", "Administrators"},
    {"gpColAccount", "Account"},
    {"gpAddMore", "Add..."},
    {"gpAdd", "Add"},
    {"gpDelete", "Delete"},
    {"gpAddByDepartment", "Add users by Department"},
    {"gpName", "Name:"},
    {"gpEmail", "Email:"},
    {"gpDescription", "Description:"},
    {"gpType", "Type:"},
    {"gpDisabled", "Disabled"},
    {"gpGrouping", "Group"},
    {"gpByType", "by Type"},
    {"gpByDepartment", "by Department"},
    {"gpNoGrouping", "No grouping"},
    {"gpDepartment", "Department:"},
    {"gpInGroup", "Department members in the Group"},
    {"gpOthers", "Other Department members"},
    // The list views.
    {"edtSearch", "Filter"},
    {"btnSort", "Sort"},
    {"btnColumns", "Columns"},
    {"btnSelect", "Select"},
    {"btnMenu", "Show or hide the captions of the actions"},
    {"acSelectAllEntries", "Select all"},
    {"acSelectNoneEntries", "Select none"},
    {"acInvertSelection", "Invert selection"},
    {"colName", "Name"},
    {"colFullName", "Full name"},
    {"colDescription", "Description"},
    {"colEmail", "E-mail"},
    {"colID", "ID"},
    {"colTime", "Time"},
    {"colEvent", "Event"},
    {"colUser", "User"},
    {"colAddress", "Address"},
    {"colKind", "Kind"},
    {"colStatus", "Status"},
    {"colCount", "Number"},
    {"colRights", "Rights"},
    {"RowsTotal", "%1 total"},
    {"RowsShown", "%1 of %2 shown"},
    // The about dialog.
    {"frmAbout", "About the program"},
    {"VersionLabel", "Server Manager version: %s"},
    {"LabelRegistrierung", "Server version: %s"},
    {"OK", "OK"},
    {"Cancel", "Cancel"},
    {"frmPolicy", "Server policies"},
    {"frmLocalPolicy", "Client security policies"},
    {"PolicyEditorPending", "The policy editor is not part of this console yet."},
    {"NotYetAvailable", "This function is not part of this console yet."},
    {"IDS_166", "Changes you made will be only applied after the server restart."},
    {"IDS_167", "Do you want to restart the server now?"},
    // The shared texts.
    {"strSDescending", "Descending"},
    {"strSAscending", "Ascending"},
    {"strSReadOnly", " - [Read-Only]"},
    {"strSEntriesPrinted", "Entries of database %s have been printed"},
    {"strSEntriesExported", "Entries of database %s have been exported"},
    {"strSPermissionDeleted", "A permission has been deleted."},
    {"strSPermissionModified", "A permission has been modified."},
    {"strSPermissionAdded", "A new permission has been added."},
    {"strSUndefinded", "Undefined"},
    {"strSBackupCreated", "Backup of the server data."},
    {"strSFolderModified", "A folder has been modified."},
    {"strSFolderDeleted", "A folder has been deleted from a database."},
    {"strSFolderAdded", "A new folder has been added to a database."},
    {"strSServerOptionsModified", "The server options have been modified."},
    {"strSServerPolicyModified", "The server default security policies have been modified."},
    {"strSPasswordModified", "An entry has been modified."},
    {"strSPasswordDeleted", "An entry has been deleted from a database."},
    {"strSPasswordAdded", "A new entry has been added to a database."},
    {"strSFileSent", "A database has been sent to a user."},
    {"strSConnectUser", "A registered user has connected to server."},
    {"strSConnectAdmin", "The server administrator has connected."},
    {"strSAlertModified", "The alert properties have been modified."},
    {"strSAlertDeleted", "Notification has been deleted."},
    {"strSAlertAdded", "A new alert has been added."},
    {"strSGroupModified", "The group properties have been modified."},
    {"strSGroupDeleted", "A group has been deleted."},
    {"strSGroupAdded", "A new group has been added."},
    {"strSUserModified", "The user properties have been modified."},
    {"strSUserDeleted", "A user has been deleted."},
    {"strSUserAdded", "A new user has been added."},
    {"strSFileModified", "Access denied - already connected."},
    {"strSFileDeleted", "An existing database has been deleted."},
    {"strSFileAdded", "A new database has been installed."},
    {"strSFailedConnectClient", "Failed connection attempt (client)."},
    {"strSFailedConnectAdmin", "Failed connection attempt (admin)."},
    {"strSPasswordAccessed", "A password entry has been accessed."},
    {"strSUserDisabled", "A user has exceeded the number of allowed login attempts."},
    {"strSDisabled", "Disabled"},
    {"strSEnabled", "Enabled"},
    {"strSConnected", "Connected"},
    {"strSLocked", "Locked"},
    {"strSReady", "Ready"},
    {"strSPassword", "Password"},
    {"strSGroup", "Folder"},
    {"strsInformation", "Information"},
    {"strsIdentity", "Identity"},
    {"strsLicense", "Software License"},
    {"strsCreditCard", "Credit Card"},
    {"strsECCard", "Banking"},
    {"strsEncryptedFile", "Encrypted File"},
    {"strsRDP", "Remote Desktop Connection"},
    {"strsDocument", "Document"},
    {"strSDBSizeChanges", "Critical change of database size"},
    {"strSMultipleDeletion", "Bulk deletion of entries"},
    {"strSEntryExpires", "Expiration of entries"},
    {"strsCertificate", "Certificate"},
    {"strsMasterPasswordSpecials", " - Special symbols (&, !, #, ...)"},
    {"strsMasterPasswordLows", " - Lowercase letters (a-z)"},
    {"strsMasterPasswordNumerals", " - Numerals (0-9)"},
    {"strsMasterPasswordCaps", " - UPPERCASE letters (A-Z)"},
    {"strsMasterPasswordMustInclude",
     "- it includes at least %d of the following %d groups of characters:"},
    {"strsMasterPasswordMustInclude2", "- it includes the following groups of characters:"},
    {"strsMasterPasswordMinAge",
     "You will be able to change the authentication settings in %d day(s)."},
    {"strsMasterPasswordExpired",
     "Your master password has expired. Please change the master password in the next dialog "
     "box."},
    {"strsMasterPasswordMeetCompexity",
     "- it contains at least 3 of the following symbol groups: Capitals (A-Z), small letters "
     "(a-z), digits (0-9), special symbols (for ex. §, $, !);"},
    {"strsMasterPasswordHistory",
     "- it must not be identical to %d recently used master passwords;"},
    {"strsMasterPasswordMinLength", "- it contains at least %d symbols;"},
    {"strsMasterPasswordNotMeet",
     "The password you entered does not comply with the Master Password Policy."},
    // The management views: look-ups, the wait dialog, the picker and the
    // users' actions, view and dialog.
    {"txtUndefinedObject", "<Undefined>"},
    {"txtRoleSuperAdmin", "Super Administrator"},
    {"txtRoleServerAdmin", "Server Administrator"},
    {"txtRoleDBAdmin", "DB Administrator"},
    {"txtRoleUserAdmin", "Account Administrator"},
    {"txtRoleGroupAdmin", "Group Administrator"},
    {"txtRoleADOperator", "AD Operator"},
    {"txtRoleLogReader", "Log Reader"},
    {"txtGroupAd", "AD Group"},
    {"txtGroupStandard", "Standard Group"},
    {"txtSealed", "Sealed"},
    {"txtSealWaiting", "Waiting for Approval"},
    {"txtSealGranted", "Approval granted"},
    {"txtSealBroken", "Broken"},
    {"txtUnsealed", "Unsealed"},
    {"txtReadOnly", "Read Only"},
    {"txtReadWrite", "Read/Write"},
    {"waitPleaseWait", "Please wait..."},
    {"pickAllTitle", "Users and Groups"},
    {"pickUsersTitle", "Users"},
    {"pickGroupsTitle", "Groups"},
    {"pickAllColumn", "Full Name or Description"},
    {"pickUsersColumn", "Full Name"},
    {"pickGroupsColumn", "Description"},
    {"pickFilter", "Filter:"},
    {"colType", "Type"},
    {"colDepartment", "Department"},
    {"batchDone", "%done of %total done."},
    {"batchCancelled", "Cancelled: %done of %total done."},
    {"batchFailed", "Not done:"},
    {"progUpdatingUser", "Updating user data on the server... (%s)"},
    {"progDeletingUser", "Deleting user %s..."},
    {"progDisconnectingUser", "Disconnecting user %s..."},
    {"progResettingUser", "Resetting the second factor of %s..."},
    {"progSynchronizingUser", "Synchronizing user %s..."},
    {"msgBuiltInNoDelete", "Built-in object \"%s\" cannot be deleted."},
    {"msgDeleteUsers", "Are you sure you want to delete the selected user(s)?"},
    {"msgReset2FATitle", "Reset Two-Factor Authentication options"},
    {"msgReset2FAText",
     "This will generate new secret key and delete all trusted devices for the selected users."},
    {"msgReset2FAAsk", "Are you sure you want to continue?"},
    {"propsAddUser", "Add user"},
    {"propsCaption", "Properties of %s"},
    {"propsMultipleUsers", "Multiple users selected."},
    {"propsUserExists", "The user account \"%s\" already exists."},
    {"propsBadChars",
     "A user name cannot contain any of the following characters:\n< > \\ / : * ? \" |"},
    {"propsNoUserName", "The \"Username\" field must not be empty."},
    {"propsNoPassword", "The \"Password\" field must not be empty."},
    {"propsBadEmail", "The e-mail address is not valid."},
    {"propsBadAddress", "Enter an IPv4 or IPv6 address."},
    {"colAccount", "Account"},
    {"colAuthentication", "Authentication"},
    {"colState", "State"},
    {"colRoles", "Roles"},
    {"colOpenDatabases", "Open databases"},
    {"colUpn", "User Principal Name"},
    {"colLogonName", "AD Logon Name"},
    {"usersTitle", "USERS"},
    {"usersAll", "All users | %s total"},
    {"usersFiltered", "Filtered users | %s of %d total"},
    {"usersNone", "No registered users"},
    {"upGeneral", "General"},
    {"upAccount", "Account"},
    {"upRoles", "Roles"},
    {"upMemberOf", "Member of"},
    {"upDirectory", "Active Directory"},
    {"upAzure", "Azure AD"},
    {"upOidc", "OIDC"},
    {"upAdvanced", "Advanced"},
    {"upFullName", "Full name:"},
    {"upEmail", "Email:"},
    {"upDepartment", "Department:"},
    {"upDescription", "Description:"},
    {"upPhone", "Phone:"},
    {"upAuthentication", " Authentication: "},
    {"upAuthWindows", "On-Premises Active Directory"},
    {"upAuthStandard", "Corvane credentials"},
    {"upAuthAzure", "Azure AD"},
    {"upAuthOidc", "OpenID Connect"},
    {"upUserName", "User name:"},
    {"upPassword", "Password:"},
    {"upPasswordUnchanged", "(unchanged)"},
    {"upDisabled", "Account deactivated"},
    {"upCannotChangePassword", "User may not change password"},
    {"upMustChangePassword", "User must change password at next logon"},
    {"upTwoFactor", " Two-Factor Authentication: "},
    {"upTwoFactorMode", "Operation mode:"},
    {"upServerRoles", " Server roles: "},
    {"upRoleServerAdmin", "Server Administrator"},
    {"upRoleDBAdmin", "Database Administrator"},
    {"upRoleUserAdmin", "Account Administrator"},
    {"upRoleLogReader", "Event Log Reader"},
    {"upRoleADOperator", "Active Directory Operator"},
    {"upRoleGroupAdmin", "Group Administrator"},
    {"upAddGroup", "Add group"},
    {"upDeleteGroup", "Delete"},
    {"upUpn", "User Principal Name:"},
    {"upDN", "Distinguished Name:"},
    {"upGUID", "Object GUID:"},
    {"upSam", "AD Logon Name:"},
    {"upObjectId", "Object ID:"},
    {"upUserType", "User Type:"},
    {"upOidcId", "User ID:"},
    {"upOidcName", "Username:"},
    {"upVerifyIPGroup", " IP address verification: "},
    {"upVerifyIP", "Verify IP"},
    {"upFixedIP", "Fixed IP:"},
    {"upIPRange", "IP Range:"},
    {"upFrom", "From:"},
    {"upTo", "To:"},
    // Key names of shortcut texts.
    {"strSmkcAlt", "Alt+"},
    {"strSmkcCtrl", "Ctrl+"},
    {"strSmkcShift", "Shift+"},
    {"strSmkcDel", "Del"},
    {"strSmkcIns", "Ins"},
    {"strSmkcDown", "Down"},
    {"strSmkcRight", "Right"},
    {"strSmkcUp", "Up"},
    {"strSmkcLeft", "Left"},
    {"strSmkcHome", "Home"},
    {"strSmkcEnd", "End"},
    {"strSmkcPgDn", "PgDn"},
    {"strSmkcPgUp", "PgUp"},
    {"strSmkcSpace", "Space"},
    {"strSmkcEnter", "Enter"},
    {"strSmkcEsc", "Esc"},
    {"strSmkcTab", "Tab"},
    {"strSmkcBkSp", "BkSp"},
};

// Both keys also stand in kEnglishTexts. The look-ups below do not read this list, so adding a key
// here does not by itself stop ConsoleText from returning a translation for it; the list takes
// effect only through callers of FixedConsoleTextKeys.
constexpr std::string_view kFixedKeys[] = {"AppTitle", "txtRoleGroupAdmin"};

// Compares whole keys, case included: "strsRDP" has a small fourth letter and "strSGroup" a
// capital one, and a key written the other way is not found. The result is a view, not a copy;
// EnglishText and ConsoleText make the std::string their callers get.
std::string_view FindText(std::span<const ConsoleTextEntry> table, std::string_view key) noexcept {
    // The scan is linear because the tables are kept in reading order, not sorted by key, so a
    // binary search would miss entries. If a key stood twice in a table, the first entry would win
    // and the later one would never be seen.
    const auto it = std::find_if(table.begin(), table.end(),
                                 [&](const ConsoleTextEntry& e) { return e.key == key; });
    // An empty view stands for "no such key". An entry whose text is empty gives the same result,
    // so callers treat an empty translation as a missing one and move on to their fallback.
    return it == table.end() ? std::string_view{} : it->text;
}

// Picks the table that ConsoleText searches before it turns to English. A further language needs a
// case here besides its table; without one its texts come out in English, with no error to point
// at the omission.
std::span<const ConsoleTextEntry> TableOf(ConsoleLanguage language) noexcept {
    switch (language) {
        case ConsoleLanguage::German:
            return GermanConsoleTexts();
        case ConsoleLanguage::French:
            return FrenchConsoleTexts();
        case ConsoleLanguage::Spanish:
            return SpanishConsoleTexts();
        case ConsoleLanguage::Dutch:
            return DutchConsoleTexts();
        // English lands here on purpose, as does a value without a case. The empty span makes
        // FindText find nothing, and ConsoleText then goes to EnglishText, so the English table is
        // searched once and not twice.
        default:
            return {};
    }
}

// The state shared by the look-ups: SetConsoleLanguage writes it and ConsoleText reads it. It is a
// plain variable without a lock, so a change of language must not run at the same time as a
// look-up on another thread. Until the first change the texts are English.
ConsoleLanguage g_language = ConsoleLanguage::English;

// The one way to a writable ConsoleStrings. It stays in the unnamed namespace so that code
// elsewhere gets only the const reference of Strings(), which leaves LoadStrings as the single
// place that fills the fields.
ConsoleStrings& MutableStrings() noexcept {
    // Built on the first call, not at program start, so code that runs during static
    // initialisation can already reach it. Its fields then hold the defaults of ConsoleStrings; no
    // text is loaded until LoadStrings runs.
    static ConsoleStrings strings;
    return strings;
}

}  // namespace

// Hands out the table itself, not a copy. The array is static, so the span stays valid for the
// whole run, and its length follows the array when entries are added or removed.
std::span<const ConsoleTextEntry> EnglishConsoleTexts() noexcept {
    return kEnglishTexts;
}

// The span points at a static array, so callers may keep it. Its order carries no meaning for the
// code here.
std::span<const std::string_view> FixedConsoleTextKeys() noexcept {
    return kFixedKeys;
}

// Makes the key and the member pointer from one word, so the two cannot drift apart:
// CV_STRING_KEY(strSReady) becomes {"strSReady", &ConsoleStrings::strSReady}. A member renamed in
// ConsoleStrings alone stops the build here. The key in kEnglishTexts is an ordinary string the
// compiler does not check; if that one differs, the field is filled with the key's name instead of
// a text.
#define CV_STRING_KEY(name)          \
    ConsoleStringKey {               \
#name, &ConsoleStrings::name \
    }
// Drives the loop in LoadStrings: a field of ConsoleStrings that is not listed here is never
// filled by it. The size is written out and must be changed together with the entries. One entry
// too many does not compile, but one too few does: the last element is then left zeroed, with a
// null member pointer that LoadStrings would write through.
const std::array<ConsoleStringKey, 68> kConsoleStringKeys = {
    CV_STRING_KEY(strSDescending),
    CV_STRING_KEY(strSAscending),
    CV_STRING_KEY(strSReadOnly),
    CV_STRING_KEY(strSEntriesPrinted),
    CV_STRING_KEY(strSEntriesExported),
    CV_STRING_KEY(strSPermissionDeleted),
    CV_STRING_KEY(strSPermissionModified),
    CV_STRING_KEY(strSPermissionAdded),
    CV_STRING_KEY(strSUndefinded),
    CV_STRING_KEY(strSBackupCreated),
    CV_STRING_KEY(strSFolderModified),
    CV_STRING_KEY(strSFolderDeleted),
    CV_STRING_KEY(strSFolderAdded),
    CV_STRING_KEY(strSServerOptionsModified),
    CV_STRING_KEY(strSServerPolicyModified),
    CV_STRING_KEY(strSPasswordModified),
    CV_STRING_KEY(strSPasswordDeleted),
    CV_STRING_KEY(strSPasswordAdded),
    CV_STRING_KEY(strSFileSent),
    CV_STRING_KEY(strSConnectUser),
    CV_STRING_KEY(strSConnectAdmin),
    CV_STRING_KEY(strSAlertModified),
    CV_STRING_KEY(strSAlertDeleted),
    CV_STRING_KEY(strSAlertAdded),
    CV_STRING_KEY(strSGroupModified),
    CV_STRING_KEY(strSGroupDeleted),
    CV_STRING_KEY(strSGroupAdded),
    CV_STRING_KEY(strSUserModified),
    CV_STRING_KEY(strSUserDeleted),
    CV_STRING_KEY(strSUserAdded),
    CV_STRING_KEY(strSFileModified),
    CV_STRING_KEY(strSFileDeleted),
    CV_STRING_KEY(strSFileAdded),
    CV_STRING_KEY(strSFailedConnectClient),
    CV_STRING_KEY(strSFailedConnectAdmin),
    CV_STRING_KEY(strSPasswordAccessed),
    CV_STRING_KEY(strSUserDisabled),
    CV_STRING_KEY(strSDisabled),
    CV_STRING_KEY(strSEnabled),
    CV_STRING_KEY(strSConnected),
    CV_STRING_KEY(strSLocked),
    CV_STRING_KEY(strSReady),
    CV_STRING_KEY(strSPassword),
    CV_STRING_KEY(strSGroup),
    CV_STRING_KEY(strsInformation),
    CV_STRING_KEY(strsIdentity),
    CV_STRING_KEY(strsLicense),
    CV_STRING_KEY(strsCreditCard),
    CV_STRING_KEY(strsECCard),
    CV_STRING_KEY(strsEncryptedFile),
    CV_STRING_KEY(strsRDP),
    CV_STRING_KEY(strsDocument),
    CV_STRING_KEY(strSDBSizeChanges),
    CV_STRING_KEY(strSMultipleDeletion),
    CV_STRING_KEY(strSEntryExpires),
    CV_STRING_KEY(strsCertificate),
    CV_STRING_KEY(strsMasterPasswordSpecials),
    CV_STRING_KEY(strsMasterPasswordLows),
    CV_STRING_KEY(strsMasterPasswordNumerals),
    CV_STRING_KEY(strsMasterPasswordCaps),
    CV_STRING_KEY(strsMasterPasswordMustInclude),
    CV_STRING_KEY(strsMasterPasswordMustInclude2),
    CV_STRING_KEY(strsMasterPasswordMinAge),
    CV_STRING_KEY(strsMasterPasswordExpired),
    CV_STRING_KEY(strsMasterPasswordMeetCompexity),
    CV_STRING_KEY(strsMasterPasswordHistory),
    CV_STRING_KEY(strsMasterPasswordMinLength),
    CV_STRING_KEY(strsMasterPasswordNotMeet),
};
#undef CV_STRING_KEY

// The position is the meaning: ShortcutKeyName uses the numeric value of a ShortcutKey as the
// index, so this order must match the enumerators. Value 0 gives "strSmkcAlt", 3 gives
// "strSmkcDel" and 17, the last, gives "strSmkcBkSp". An enumerator inserted in the middle without
// its key at the same place here would shift the names of those after it.
const std::array<std::string_view, 18> kShortcutKeyTextKeys = {
    "strSmkcAlt",   "strSmkcCtrl",  "strSmkcShift", "strSmkcDel",  "strSmkcIns", "strSmkcDown",
    "strSmkcRight", "strSmkcUp",    "strSmkcLeft",  "strSmkcHome", "strSmkcEnd", "strSmkcPgDn",
    "strSmkcPgUp",  "strSmkcSpace", "strSmkcEnter", "strSmkcEsc",  "strSmkcTab", "strSmkcBkSp",
};

// Only notes the choice. ConsoleText follows at once, but the fields behind Strings() and the
// entry kind names keep the former language until LoadStrings is called, and texts already handed
// out as std::string do not change at all.
void SetConsoleLanguage(ConsoleLanguage language) {
    // The value is stored unchecked. One that has no table is kept as well, and TableOf then leads
    // its look-ups to English.
    g_language = language;
}

// Returns the value last set, not the language actually seen: for a language without a table it
// still names that language while the texts are English.
ConsoleLanguage GetConsoleLanguage() noexcept {
    return g_language;
}

// Fills a text that has one gap marked %s. For example, with English set, the key "groupDeleting"
// and the value "Sales" give "Deleting Sales". Other marks are left as they stand, so "%1 of %2",
// "%d" or "%done" must be filled by the caller.
std::string ConsoleTextWith(std::string_view key, std::string_view value) {
    // Takes the translated text first, so the value lands where that language puts its %s, which
    // may be elsewhere in the sentence than in English. An unknown key comes back as itself and,
    // having no %s, leaves here unchanged.
    std::string text = ConsoleText(key);
    // A text without %s is no error: the value is dropped and the text returned as it is. A
    // translation that lost its mark therefore shows a sentence without the name.
    if (const auto at = text.find("%s"); at != std::string::npos) {
        // Replaces the two characters of the mark. In "Deleting %s" the mark is at 9, so the nine
        // characters before it stay and the value follows them. Only the first %s is replaced and
        // the result is not searched again, so a value that itself contains %s, such as an odd
        // user name, is shown literally.
        text.replace(at, 2, value);
    }
    return text;
}

// Looks in the English table whatever language is set. It serves as the second step of ConsoleText
// and also gives callers a wording that does not vary with the user's choice.
std::string EnglishText(std::string_view key) {
    const std::string_view text = FindText(kEnglishTexts, key);
    // The last fallback: an unknown key is returned as the text. A mistyped key thus appears on
    // screen under its own name, where it can be spotted, instead of leaving a blank label. Only
    // an empty key gives an empty result.
    return std::string(text.empty() ? key : text);
}

// Tries three sources in turn: the table of the current language, the English table, the key. For
// German, a key found in the German table ends the search there; one missing from it gets the
// English wording. The caller receives its own string, which a later change of language does not
// touch.
std::string ConsoleText(std::string_view key) {
    // Reads g_language on every call and keeps no cache, which is why these look-ups need no
    // reload after SetConsoleLanguage.
    const std::string_view text = FindText(TableOf(g_language), key);
    // Tests for an empty text rather than for a missing entry, so a translation left blank also
    // falls back to English.
    return text.empty() ? EnglishText(key) : std::string(text);
}

// Refers to the same object for the whole run. A reference kept by a caller shows the new texts
// after the next LoadStrings, but a view or a c_str() pointer taken from a field must not be kept
// across that call, because the assignment may move the characters.
const ConsoleStrings& Strings() noexcept {
    return MutableStrings();
}

// Brings the stored copies in line with the current language. Call it once at the start, before
// the fields of Strings() are read, and again after each SetConsoleLanguage. Repeating it is
// harmless, since it overwrites each listed field and passes the kind names on again.
void LoadStrings() {
    ConsoleStrings& strings = MutableStrings();
    // Walks the key table instead of naming the fields one by one, so a new text takes part as
    // soon as it has its line in kConsoleStringKeys.
    for (const ConsoleStringKey& entry : kConsoleStringKeys) {
        // The member pointer selects the field and the key selects its text. The dot in
        // entry.member binds more tightly than the .* operator, so no brackets are needed. Through
        // the fallbacks of ConsoleText, a field without a translation gets the English text and
        // not an empty one.
        strings.*entry.member = ConsoleText(entry.key);
    }
    // The entry kinds take their names through a struct of their own. It is filled from the fields
    // just loaded, so this part must stay after the loop; ahead of it, the kinds would get the
    // previous language, or the defaults on the first call.
    TEntryKindTexts kinds;
    // These ten assignments are written by hand and do not follow kConsoleStringKeys. The name of
    // a further kind needs a line here as well as its entry in that table, or it is loaded into
    // Strings() but not passed on.
    kinds.strSPassword = strings.strSPassword;
    kinds.strsCreditCard = strings.strsCreditCard;
    kinds.strsLicense = strings.strsLicense;
    kinds.strsIdentity = strings.strsIdentity;
    kinds.strsInformation = strings.strsInformation;
    kinds.strsECCard = strings.strsECCard;
    kinds.strsEncryptedFile = strings.strsEncryptedFile;
    kinds.strsDocument = strings.strsDocument;
    kinds.strsRDP = strings.strsRDP;
    kinds.strsCertificate = strings.strsCertificate;
    // Handed over in one call once all ten names are set, so the receiver is not given a set that
    // mixes two languages.
    SetEntryKindTexts(kinds);
}

// Gives the name of one key, not of a whole shortcut. The English names of Alt, Ctrl and Shift
// already end in a plus sign, so a caller can simply join the parts: "Ctrl+" and "Del" make
// "Ctrl+Del".
std::string ShortcutKeyName(ShortcutKey key) {
    // Uses at() so that a value outside the 18 names throws std::out_of_range instead of reading
    // past the array. A negative value is covered too, because the cast to std::size_t turns it
    // into a very large index.
    return ConsoleText(kShortcutKeyTextKeys.at(static_cast<std::size_t>(key)));
}

}  // namespace cv
