#pragma once
// The user CSV file: eighteen semicolon-separated columns, UTF-8, CR LF. The
// export writes the chosen accounts (never the built-in administrator); the
// import wizard reads a file (UTF-8 or UTF-16 by its byte-order mark), shows
// what it found and sends each account to the server, adding new ones and
// updating existing ones on top of what the server already holds.

#include <array>
#include <bitset>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/model/groups.h"
#include "common/model/users.h"
#include "console/client/account_requests.h"
#include "console/models/common/wait_dialog.h"
#include "platform/secure.h"

namespace cv {

inline constexpr std::size_t kUserCsvColumnCount = 18;
extern const std::array<std::string_view, kUserCsvColumnCount> kUserCsvColumns;

// Bounds of a file the wizard reads.
inline constexpr std::size_t kMaxUserCsvBytes = 64u << 20;
inline constexpr std::size_t kMaxUserCsvLineBytes = 1u << 20;
// Each account read takes far more memory than its line; this keeps a file
// of tiny lines from taking gigabytes.
inline constexpr std::size_t kMaxUserCsvAccounts = 100'000;
// More groups than a directory account can be a member of; each name listed
// is looked up among all groups.
inline constexpr std::size_t kMaxUserCsvGroupNames = 1'024;

// The file's text for the accounts; the built-in administrator is left out.
std::string UserCsvText(std::span<const TCRVUserObject* const> users,
                        const TCRVGroupObjects& groups);
// Writes it and gives the number of accounts written; raises Exception when
// the file cannot be written.
std::size_t ExportUsersCsv(std::span<const TCRVUserObject* const> users,
                           const TCRVGroupObjects& groups, const std::filesystem::path& path);
// "4 users exported to <file>." in the console's language.
std::string UsersExportedNotice(std::size_t count, std::string_view file);

// One account of a file read by the wizard.
struct UserCsvRow {
    // What will be sent: for an account the server has, its copy with the
    // file's values on top; else a new account.
    std::shared_ptr<TCRVUserObject> user;
    // The account exists: the request changes it (by its server id).
    bool exists = false;
    // It is the built-in administrator on the server (whatever the file says).
    bool builtInAdmin = false;
    // The line of the file that named it first (1 = the header).
    std::size_t line = 0;
    // The file's password, when it gives one.
    SecureString password;
    // Why nothing is sent for the row, found while the file was read: its
    // name only passes for an existing account's, a memberOf name is no one
    // group's, or a new account could not sign in. Empty for a row to send.
    std::string refusal;
    // What became of the row; before the import, "Line 4: " and the refusal.
    std::string status;
};

// Raises Exception (with the line number) for a file that cannot be read,
// and then gives no account at all. The first two columns are the name and
// the uuid whatever the first is called; a file whose second column is not
// headed "uuid" is refused, one whose first line has no ";" with a message
// that says so. A row is an existing account when its uuid is the account's
// or, failing that, its name is the account's name (SameObjectName). The
// groups a memberOf cell names are added to those the account is in (groups
// that are gone are dropped). A new account given a password and no sign-in
// kind signs in by that password. With a wait dialog the bar follows the
// reading and Cancel raises EAbort. The header names of columns the file
// has but that are not the user file's go to unknownColumns, when given.
std::vector<UserCsvRow> ReadUsersCsv(std::string_view bytes, const TCRVUserObjects& existing,
                                     const TCRVGroupObjects& groups, WaitDialog* wait = nullptr,
                                     std::vector<std::string>* unknownColumns = nullptr);
std::vector<UserCsvRow> LoadUsersCsv(const std::filesystem::path& path,
                                     const TCRVUserObjects& existing,
                                     const TCRVGroupObjects& groups, WaitDialog* wait = nullptr,
                                     std::vector<std::string>* unknownColumns = nullptr);

// The file's bytes as UTF-8: a UTF-8, UTF-16LE or UTF-16BE byte-order mark
// is honoured and dropped; without one the bytes are taken as UTF-8.
std::string DecodeCsvBytes(std::string_view bytes);

struct ConsoleSession;

struct UserImportResult {
    std::size_t added = 0;
    std::size_t updated = 0;
    std::size_t skipped = 0;
    // "Line 4 (jdoe): <the server's message>", one per refused account.
    std::vector<std::string> failures;
    bool cancelled = false;
};

// The request document of an account: the password travels only when the
// file gave one (with its hash), so that the server keeps the stored one.
std::string UserImportDocument(const UserCsvRow& row);

// Sends every row under the wait dialog (Cancel stops before the next row)
// but those refused while reading, which are failures, with the batch
// marker set; the users (and the databases, where the server
// makes private ones) are read again once the action has ended. A refused row gets its message
// as status and the run goes on. The built-in administrator is never sent.
UserImportResult ImportUsersCsv(std::vector<UserCsvRow>& rows, ConsoleSession& session,
                                AccountRequests& requests, WaitDialog& wait);

}  // namespace cv
