/*
 * Copies a fixed set of catalogue texts into the members of a SharedStrings object. The table
 * pairs each key with a pointer to the member that receives its text, and LoadSharedStrings walks
 * it for the language asked for. The texts are held as a snapshot, so a change of language shows
 * in them after the next load.
 */
#include "common/text/shared_strings.h"

namespace cv {

// Each row names a member twice, as the catalogue's key and as the target, and the two spellings
// must agree. Case counts: strSEntryExpires has a capital as its fourth letter,
// strsMasterPasswordCaps does not. The size must equal the number of rows: one row too many does
// not compile, but a missing row leaves an empty key and a null member pointer at the end, which
// the load below must not meet.
const std::array<SharedStringKey, 51> kSharedStringKeys = {{
    {"strSReadOnly", &SharedStrings::strSReadOnly},
    {"strSEntriesPrinted", &SharedStrings::strSEntriesPrinted},
    {"strSEntriesExported", &SharedStrings::strSEntriesExported},
    {"strSDisabled", &SharedStrings::strSDisabled},
    {"strSEnabled", &SharedStrings::strSEnabled},
    {"strSConnected", &SharedStrings::strSConnected},
    {"strSLocked", &SharedStrings::strSLocked},
    {"strSReady", &SharedStrings::strSReady},
    {"strSBackupCreated", &SharedStrings::strSBackupCreated},
    {"strSFolderModified", &SharedStrings::strSFolderModified},
    {"strSFolderDeleted", &SharedStrings::strSFolderDeleted},
    {"strSFolderAdded", &SharedStrings::strSFolderAdded},
    {"strSServerOptionsModified", &SharedStrings::strSServerOptionsModified},
    {"strSServerPolicyModified", &SharedStrings::strSServerPolicyModified},
    {"strSPasswordModified", &SharedStrings::strSPasswordModified},
    {"strSPasswordDeleted", &SharedStrings::strSPasswordDeleted},
    {"strSPasswordAdded", &SharedStrings::strSPasswordAdded},
    {"strSFileSent", &SharedStrings::strSFileSent},
    {"strSConnectUser", &SharedStrings::strSConnectUser},
    {"strSConnectAdmin", &SharedStrings::strSConnectAdmin},
    {"strSAlertModified", &SharedStrings::strSAlertModified},
    {"strSAlertDeleted", &SharedStrings::strSAlertDeleted},
    {"strSAlertAdded", &SharedStrings::strSAlertAdded},
    {"strSGroupModified", &SharedStrings::strSGroupModified},
    {"strSGroupDeleted", &SharedStrings::strSGroupDeleted},
    {"strSGroupAdded", &SharedStrings::strSGroupAdded},
    {"strSUserModified", &SharedStrings::strSUserModified},
    {"strSUserDeleted", &SharedStrings::strSUserDeleted},
    {"strSUserAdded", &SharedStrings::strSUserAdded},
    {"strSFileModified", &SharedStrings::strSFileModified},
    {"strSFileDeleted", &SharedStrings::strSFileDeleted},
    {"strSFileAdded", &SharedStrings::strSFileAdded},
    {"strSFailedConnectClient", &SharedStrings::strSFailedConnectClient},
    {"strSFailedConnectAdmin", &SharedStrings::strSFailedConnectAdmin},
    {"strSPasswordAccessed", &SharedStrings::strSPasswordAccessed},
    {"strSUserDisabled", &SharedStrings::strSUserDisabled},
    {"strSDBSizeChanges", &SharedStrings::strSDBSizeChanges},
    {"strSMultipleDeletion", &SharedStrings::strSMultipleDeletion},
    {"strSEntryExpires", &SharedStrings::strSEntryExpires},
    {"strsMasterPasswordSpecials", &SharedStrings::strsMasterPasswordSpecials},
    {"strsMasterPasswordLows", &SharedStrings::strsMasterPasswordLows},
    {"strsMasterPasswordNumerals", &SharedStrings::strsMasterPasswordNumerals},
    {"strsMasterPasswordCaps", &SharedStrings::strsMasterPasswordCaps},
    {"strsMasterPasswordMustInclude", &SharedStrings::strsMasterPasswordMustInclude},
    {"strsMasterPasswordMustInclude2", &SharedStrings::strsMasterPasswordMustInclude2},
    {"strsMasterPasswordMinAge", &SharedStrings::strsMasterPasswordMinAge},
    {"strsMasterPasswordExpired", &SharedStrings::strsMasterPasswordExpired},
    {"strsMasterPasswordMeetCompexity", &SharedStrings::strsMasterPasswordMeetCompexity},
    {"strsMasterPasswordHistory", &SharedStrings::strsMasterPasswordHistory},
    {"strsMasterPasswordMinLength", &SharedStrings::strsMasterPasswordMinLength},
    {"strsMasterPasswordNotMeet", &SharedStrings::strsMasterPasswordNotMeet},
}};

// Overwrites the caller's object in place, one member after another. Should a lookup throw, the
// members before it hold the new language and the rest their former texts.
void LoadSharedStrings(const TextCatalogue& catalogue, TextLanguage language,
                       SharedStrings& strings) {
    for (const SharedStringKey& entry : kSharedStringKeys) {
        // The dot binds tighter than .*, so this selects the member that entry.member points to.
        // For the first row it assigns strings.strSReadOnly.
        strings.*entry.member = catalogue.Text(language, entry.key);
    }
}

}  // namespace cv
