#pragma once
// The assign database dialog without widgets: one permission on a database
// for each chosen account (user or group), on a database the server holds,
// on one new database, or on a new private database per account. The
// rights are edited in an allow/deny matrix whose click rules live here;
// AssignDatabaseFlow sends one request per checked account.
//
// On a database the server holds, only the account's own permission is
// sent (added, or changed keeping its id, validity and lines), never the
// database's whole list: a list read before another administrator's change
// would take that change back.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "console/client/database_requests.h"
#include "console/client/permission_requests.h"
#include "console/models/common/batch_loop.h"
#include "console/models/common/check_matrix_model.h"

namespace cv {

struct ConsoleSession;
class TCRVAccessRights;
class WaitDialog;

// The matrix's rows in their order: the grant right is row 12.
inline constexpr std::array<std::uint32_t, 16> kAssignRightBits = {
    0x2000, 0x1,   0x2,   0x4,     0x8,    0x20,    0x40,    0x80,
    0x100,  0x200, 0x400, 0x10000, 0x1000, 0x20000, 0x40000, 0x80000};
inline constexpr int kAssignGrantRow = 12;
// Every right the rows stand for; nothing else is ever sent.
inline constexpr std::uint32_t kAssignDefinedRights = 0xF37EF;

enum class AssignTarget { Existing, New, Private };

struct AssignAccount {
    std::string id;
    std::string name;
    bool group = false;
    bool checked = true;
};

class AssignDatabaseLogic final : private CheckMatrixClicks {
  public:
    struct DatabaseChoice {
        std::string id;
        std::string name;
    };

    AssignDatabaseLogic(const ConsoleSession& session, std::vector<AssignAccount> accounts);
    AssignDatabaseLogic(const AssignDatabaseLogic&) = delete;
    AssignDatabaseLogic& operator=(const AssignDatabaseLogic&) = delete;

    // "Assign database to ann, bob".
    std::string Caption() const;
    std::vector<AssignAccount>& Accounts() noexcept { return accounts_; }
    const std::vector<AssignAccount>& Accounts() const noexcept { return accounts_; }

    // Databases without a password of their own on which the signed-in
    // account may grant: all of them for a server administrator.
    const std::vector<DatabaseChoice>& Databases() const noexcept { return databases_; }
    // New and private databases are the server administrators'.
    bool NewTargetsOffered() const noexcept { return newOffered_; }

    AssignTarget target = AssignTarget::Existing;
    int database = -1;  // index into Databases()
    std::string newName;
    std::string comments;
    std::string prefix = "Private_DB";

    CheckMatrixModel& Matrix() noexcept { return matrix_; }
    // The grant row was checked for the first time: the dialog warns once.
    bool TakeGrantWarning() noexcept;

    bool OkEnabled() const;
    // Why OK cannot close the dialog (a new name that exists or holds a
    // character databases cannot have); empty when it can.
    std::string CloseError() const;

    // The rights of the matrix: only defined rights, and no allow the
    // default policy forbids.
    std::uint32_t AllowWord() const;
    std::uint32_t DenyWord() const;

    // The private database's name for the base (prefix "_" account): the
    // characters databases cannot have become "_", and a name the session
    // or taken already holds gets " (n)" from 2 on. Without extension.
    std::string MakePrivateName(std::string_view base, const std::vector<std::string>& taken) const;

  private:
    void AllowClick(int row) override;
    void DenyClick(int row) override;

    const ConsoleSession& session_;
    std::vector<AssignAccount> accounts_;
    std::vector<DatabaseChoice> databases_;
    bool newOffered_ = false;
    bool grantWarningDue_ = false;
    bool grantWarned_ = false;
    std::array<bool, kAssignRightBits.size()> allowPermitted_{};
    CheckMatrixModel matrix_;
};

// The run after OK: one request per checked account, in order; a refusal
// is noted with the server's text and the others go on; Cancel stops
// before the next account; the databases are read again after the action.
// The status line after a run: what was assigned to whom, and what was not
// (the first failure's reason, or that the run stopped).
struct AssignNotice {
    std::string text;
    bool failure = false;
};
AssignNotice AssignOutcomeNotice(const AssignDatabaseLogic& logic, const BatchOutcome& outcome);

class AssignDatabaseFlow {
  public:
    AssignDatabaseFlow(ConsoleSession& session, PermissionRequests& permissions,
                       DatabaseRequests& databases, WaitDialog& wait)
        : session_(session), permissions_(permissions), databases_(databases), wait_(wait) {}
    BatchOutcome Run(const AssignDatabaseLogic& logic);

  private:
    void AssignExisting(std::string_view databaseName, const AssignAccount& account,
                        std::uint32_t allow, std::uint32_t deny);

    ConsoleSession& session_;
    PermissionRequests& permissions_;
    DatabaseRequests& databases_;
    WaitDialog& wait_;
};

}  // namespace cv
