#pragma once
// What the console learns about the account and machine it runs on, where it
// keeps its files, and a few value formats. On this system the account's
// identity is its uid on this machine, the domain names come from the
// resolver and from the user's Kerberos credentials, and the application data
// live under $XDG_CONFIG_HOME.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/datetime.h"

namespace cv {

class TInfo2Item;

// ---- Account and machine ----

// The computer's DNS domain; empty when it is in none.
std::string GetDnsDomainName();
// The domain part of GetSamUserName (before its first backslash); the whole
// name when it has no backslash.
std::string GetLogonDomainName();
// DOMAIN\user: with a Kerberos principal in the user's default credential
// cache, the first label of its realm and its user name (the NetBIOS domain
// is by convention that label); otherwise the computer's short name in upper
// case and the login name. Empty when the account cannot be looked up.
std::string GetSamUserName();
// The principal (user@REALM) of the user's default Kerberos credential cache;
// empty when there is none, as for a local account.
std::string GetUpnUserName();
// The name the console signs in with as the desktop user: GetSamUserName, as
// the console never asks for the user-principal form.
std::string GetLogonUserName();

// A stable text naming this user on this machine: the machine id and the
// uid, "<machine-id>:<uid>". Empty when the machine id cannot be read.
std::string GetCurrentUserSid();
// The id of the file system that holds the file (the program by default), as
// 8 upper-case hexadecimal digits; empty when it cannot be read.
std::string GetExeVolumeSerial();
std::string GetExeVolumeSerial(const std::filesystem::path& file);
// The console's hardware token: SHA-1 of the UTF-8 bytes of the user text
// followed by the volume id, as 40 lower-case hexadecimal digits.
std::string ComputeHardwareToken(std::string_view userSid, std::string_view volumeSerial);
std::string ComputeHardwareToken();

// ---- Folders ----

// The running program file.
std::filesystem::path ProgramFile();
// Sets the application data folder. Portable mode (a file "usb.ini" beside
// the program, or the program on a removable drive): the program's folder.
// Otherwise $XDG_CONFIG_HOME (or ~/.config) followed by "Dralmond/Corvane 18",
// created (mode 0700) when missing; without either base folder it stays the
// program's folder, and a failure to create it is ignored.
void InitAppDataFolder();
void InitAppDataFolder(const std::filesystem::path& programFile);
// The folder InitAppDataFolder chose; empty before it ran.
std::filesystem::path AppDataFolder();
// Where the system's programs live, with a trailing separator.
std::string GetSystemFolder();

// ---- Program and values ----

// The program's version "major.minor.release".
std::string GetExeVersionString();
// Each text split at its first two full stops into major, minor and release
// (a part without a number counts 0; a text without full stops is all
// release); the difference of the first parts that differ, A minus B, kept
// within the 32-bit range.
std::int32_t CompareVersionStrings(std::string_view a, std::string_view b);
// "YYYY-MM-DD hh:mm:ss" read by character positions (any separators); a part
// without a number counts 0; 0 when the parts form no valid date and time.
TDateTime ParseIsoDateTime(std::string_view text);

// Display names of the entry kinds in the console's language.
// not translated: English until LoadStrings hands on the console's language
struct TEntryKindTexts {
    std::string strSPassword = "Password";
    std::string strsCreditCard = "Credit Card";
    std::string strsLicense = "Software License";
    std::string strsIdentity = "Identity";
    std::string strsInformation = "Information";
    std::string strsECCard = "Banking";
    std::string strsEncryptedFile = "Encrypted File";
    std::string strsDocument = "Document";
    std::string strsRDP = "Remote Desktop Connection";
    std::string strsCertificate = "Certificate";
};
// Set by the console at start and on a language change, on its GUI thread.
void SetEntryKindTexts(const TEntryKindTexts& texts);
// The display name of an entry kind; kind 12 gives the template's name when
// a template is given.
std::string GetEntryTypeName(std::uint8_t kind, const TInfo2Item* templateItem);

}  // namespace cv
