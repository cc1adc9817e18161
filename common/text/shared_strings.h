/*
 * Declares a plain struct of texts, a table that links catalogue keys to its members, and the
 * function that uses the table to fill the struct. Code that shows a text reads the member
 * directly, so the struct has to be loaded first.
 */
#pragma once
// The shared texts both programs keep at hand, read once per language change
// instead of looked up on every use: one member per key of the same name.

#include <array>
#include <string>
#include <string_view>

#include "common/text/text_catalogue.h"

namespace cv {

// The members start empty and stay so until LoadSharedStrings has run. A new one also needs a row
// in kSharedStringKeys, or it is not filled.
struct SharedStrings {
    std::string strSReadOnly;
    std::string strSEntriesPrinted;
    std::string strSEntriesExported;
    std::string strSDisabled;
    std::string strSEnabled;
    std::string strSConnected;
    std::string strSLocked;
    std::string strSReady;
    std::string strSBackupCreated;
    std::string strSFolderModified;
    std::string strSFolderDeleted;
    std::string strSFolderAdded;
    std::string strSServerOptionsModified;
    std::string strSServerPolicyModified;
    std::string strSPasswordModified;
    std::string strSPasswordDeleted;
    std::string strSPasswordAdded;
    std::string strSFileSent;
    std::string strSConnectUser;
    std::string strSConnectAdmin;
    std::string strSAlertModified;
    std::string strSAlertDeleted;
    std::string strSAlertAdded;
    std::string strSGroupModified;
    std::string strSGroupDeleted;
    std::string strSGroupAdded;
    std::string strSUserModified;
    std::string strSUserDeleted;
    std::string strSUserAdded;
    std::string strSFileModified;
    std::string strSFileDeleted;
    std::string strSFileAdded;
    std::string strSFailedConnectClient;
    std::string strSFailedConnectAdmin;
    std::string strSPasswordAccessed;
    std::string strSUserDisabled;
    std::string strSDBSizeChanges;
    std::string strSMultipleDeletion;
    std::string strSEntryExpires;
    std::string strsMasterPasswordSpecials;
    std::string strsMasterPasswordLows;
    std::string strsMasterPasswordNumerals;
    std::string strsMasterPasswordCaps;
    std::string strsMasterPasswordMustInclude;
    std::string strsMasterPasswordMustInclude2;
    std::string strsMasterPasswordMinAge;
    std::string strsMasterPasswordExpired;
    std::string strsMasterPasswordMeetCompexity;
    std::string strsMasterPasswordHistory;
    std::string strsMasterPasswordMinLength;
    std::string strsMasterPasswordNotMeet;
};

struct SharedStringKey {
    // A view that owns nothing; the table's keys are string literals, which last for the whole
    // run.
    std::string_view key;
    // Names a member without being tied to an object, so one table can fill any SharedStrings.
    std::string SharedStrings::*member;
};
// The count is part of the type, so it changes here and at the definition together, in step with
// the members.
extern const std::array<SharedStringKey, 51> kSharedStringKeys;

// Fills every member with its text in the language.
void LoadSharedStrings(const TextCatalogue& catalogue, TextLanguage language,
                       SharedStrings& strings);

}  // namespace cv
