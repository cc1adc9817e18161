/*
 * Decides which databases, names and rights an assignment may use, then grants one permission per
 * checked account. The constructor fills the offered databases, a free new name and the rights
 * matrix from the session, and the click handlers then keep allow and deny consistent. OkEnabled
 * and CloseError are the gates before a run. Run freezes the choices into an allow word, a deny
 * word and file names, sends the requests account by account and collects a BatchOutcome, which
 * AssignOutcomeNotice turns into the status text. Both classes read the same session, so a
 * database created during a run must be refreshed into it before later accounts can join.
 */
#include "console/models/databases/assign_database.h"

#include <algorithm>

#include "common/model/database_document.h"
#include "common/model/file_objects.h"
#include "common/model/policies.h"
#include "common/model/rights_engine.h"
#include "common/passfile/access_rights.h"
#include "common/passfile/utils.h"
#include "console/client/console_client.h"
#include "console/client/console_session.h"
#include "console/client/database_requests.h"
#include "console/client/permission_requests.h"
#include "console/client/reply_dispatcher.h"
#include "console/models/common/batch_loop.h"
#include "console/models/common/console_lookups.h"
#include "console/models/common/console_texts.h"
#include "console/models/common/wait_dialog.h"
#include "console/models/databases/database_actions.h"
#include "console/models/permissions/permission_rights.h"
#include "platform/datetime.h"
#include "platform/exceptions.h"
#include "platform/text.h"

namespace cv {
namespace {

// A new permission is everything but the administrative rights.
constexpr std::uint32_t kAssignTemplate = 0xFFF1EFFF;

// Builds a database document from scratch that holds a single permission. The new and private
// targets send it so that the database and its first permission arrive in one request.
std::string DatabaseWithPermissionXml(std::string_view fileName, const AssignAccount& account,
                                      std::uint32_t allow, std::uint32_t deny) {
    TCRVFileObject database;
    database.SetName(fileName);
    TCRVAccessRights& permission = database.AccessUsers().Add();
    permission.UserID = account.id;
    permission.Attr = allow;
    permission.AttrDeny = deny;
    return EncodeDatabaseDocument(database, DatabaseDocumentWriter::Console);
}

}  // namespace

// ---- The dialog's logic.

AssignDatabaseLogic::AssignDatabaseLogic(const ConsoleSession& session,
                                         std::vector<AssignAccount> accounts)
    : session_(session), accounts_(std::move(accounts)) {
    // Set once from the session; OkEnabled uses it to refuse the new and private targets for
    // anyone who is not a server administrator.
    newOffered_ = session.isAdmin;
    // A database administrator may give what it may grant, on databases
    // where it holds the grant right.
    const auto me = session.users.FindByID(session.myId);
    // The default policy is the first; without one, a new policy's values.
    const TCRVPolicyObject fallback;
    const TCRVPolicyObject& policy = session.policies.Count() > 0 ? session.policies[0] : fallback;
    for (std::size_t i = 0; i < session.databases.Count(); ++i) {
        const TCRVFileObject& held = session.databases[i];
        // A database with a key type other than 0 is left out for administrators too, since this
        // test comes before the rights test.
        if (held.KeyType() != 0) {
            continue;
        }
        if (!session.isAdmin) {
            const DatabaseRights rights(me.get(), held, session.groups, policy, Now());
            // 0x1000 is the same bit as the matrix's grant row. The rights are worked out from the
            // account, its groups and the policy at the present time, so a database may drop out
            // of the list between two openings of the dialog.
            if ((rights.OnDatabase() & 0x1000) == 0) {
                continue;
            }
        }
        databases_.push_back({held.ID(), held.Name()});
    }
    // -1 stands for no choice. OkEnabled then refuses the existing target, and Run's range check
    // yields an empty name instead of indexing an empty list.
    database = databases_.empty() ? -1 : 0;

    // The first free "New Database", "New Database (2)", ...
    const std::string base = ConsoleText("asNewDatabase");
    // The name is kept without extension and tested with it. If "New Database.crvx" and "New
    // Database (2).crvx" exist, n reaches 3 and the offer is "New Database (3)".
    newName = base;
    for (int n = 2; FileExistsOnServer(session, newName + ".crvx"); ++n) {
        newName = base + " (" + std::to_string(n) + ")";
    }

    // Each right as the permission editor names it.
    const std::vector<std::string> editorCaptions = DatabaseRightCaptions();
    std::vector<std::string> texts;
    for (const std::uint32_t bit : kAssignRightBits) {
        // The two bit tables have different orders, so a caption is found by the bit's position in
        // kDatabaseRightBits, not by the matrix row. A new bit in kAssignRightBits therefore needs
        // an entry there and a caption at the same index.
        const auto* at = std::find(kDatabaseRightBits.begin(), kDatabaseRightBits.end(), bit);
        texts.push_back(
            editorCaptions.at(static_cast<std::size_t>(at - kDatabaseRightBits.begin())));
    }
    matrix_.SetRows(texts);
    for (int row = 0; row < matrix_.Count(); ++row) {
        const std::uint32_t bit = kAssignRightBits[static_cast<std::size_t>(row)];
        // 0x2000 is permitted whatever the policy says; each other bit needs the policy to enable
        // it.
        bool permitted = bit == 0x2000 || policy.IsPolicyEnabled(bit);
        // The grant row needs both the policy and a server administrator. For others its deny box
        // is locked as well, so they can neither hand on the grant right nor deny it here.
        if (row == kAssignGrantRow) {
            permitted = permitted && session.isAdmin;
            matrix_.SetDenyEnabled(row, session.isAdmin);
        }
        allowPermitted_[static_cast<std::size_t>(row)] = permitted;
        // With the template's bits, rows 0 to 11 start checked and rows 12 to 15 (0x1000, 0x20000,
        // 0x40000, 0x80000) start unchecked. A row may be checked and locked at once; AllowWord
        // leaves such a row out through allowPermitted_.
        matrix_.SetAllowChecked(row, (kAssignTemplate & bit) != 0);
        matrix_.SetAllowEnabled(row, permitted);
    }
    // Connected last, when each row already has its starting checks and locks.
    matrix_.SetClicks(this);
}

// Lists all accounts handed to the dialog, including those the user has since unchecked.
std::string AssignDatabaseLogic::Caption() const {
    std::string names;
    for (const AssignAccount& account : accounts_) {
        names += (names.empty() ? "" : ", ") + account.name;
    }
    return ConsoleTextWith("asCaption", names);
}

// Reading the flag clears it. AllowClick raises it once per dialog because grantWarned_ stays set,
// so later calls return false.
bool AssignDatabaseLogic::TakeGrantWarning() noexcept {
    const bool due = grantWarningDue_;
    grantWarningDue_ = false;
    return due;
}

// Tests only what can be judged while typing: a valid index, a name that is not blank, or the
// administrator flag. Bad characters and name clashes wait for CloseError.
bool AssignDatabaseLogic::OkEnabled() const {
    switch (target) {
        case AssignTarget::Existing:
            return database >= 0 && database < static_cast<int>(databases_.size());
        case AssignTarget::New:
            return newOffered_ && !TrimText(newName).empty();
        case AssignTarget::Private:
            return newOffered_;
    }
    return false;
}

std::string AssignDatabaseLogic::CloseError() const {
    if (target != AssignTarget::New) {
        return {};
    }
    // Checks the name in the form Run will send. The extension replaces whatever follows the last
    // dot, so "Sales.old" is tested as "Sales.crvx".
    const std::string name = WithCrvxExtension(TrimText(newName));
    if (HasInvalidNameChars(name)) {
        return BadNameCharsText();
    }
    if (FileExistsOnServer(session_, name)) {
        return ConsoleTextWith("DbOverwriteError", name);
    }
    return {};
}

std::uint32_t AssignDatabaseLogic::AllowWord() const {
    std::uint32_t word = 0;
    for (int row = 0; row < matrix_.Count(); ++row) {
        // A check alone is not enough: the permitted flag filters out locked rows that still show
        // a check. With just rows 0 and 1 checked and permitted, the word is 0x2000 | 0x1 =
        // 0x2001.
        if (matrix_.AllowChecked(row) && allowPermitted_[static_cast<std::size_t>(row)]) {
            word |= kAssignRightBits[static_cast<std::size_t>(row)];
        }
    }
    return word;
}

// Takes the checks as they are, with no policy filter, because the policy limits what may be
// allowed and not what may be denied.
std::uint32_t AssignDatabaseLogic::DenyWord() const {
    std::uint32_t word = 0;
    for (int row = 0; row < matrix_.Count(); ++row) {
        if (matrix_.DenyChecked(row)) {
            word |= kAssignRightBits[static_cast<std::size_t>(row)];
        }
    }
    return word;
}

std::string AssignDatabaseLogic::MakePrivateName(std::string_view base,
                                                 const std::vector<std::string>& taken) const {
    std::string name(TrimText(base));
    for (char& c : name) {
        if (kInvalidNameChars.find(c) != std::string_view::npos) {
            c = '_';
        }
    }
    // Session names carry the extension while the names in taken do not, hence the two forms of
    // comparison. Taken covers names chosen earlier in the same run, which the session's list need
    // not hold yet.
    const auto used = [&](const std::string& candidate) {
        if (session_.databases.FindByName(candidate + ".crvx") != nullptr) {
            return true;
        }
        return std::any_of(taken.begin(), taken.end(),
                           [&](const std::string& t) { return SameText(t, candidate); });
    };
    if (!used(name)) {
        return name;
    }
    // Ends because the names in use are finite. With "Private_DB_ann" in the session and
    // "Private_DB_ann (2)" in taken, the result is "Private_DB_ann (3)".
    for (int n = 2;; ++n) {
        std::string candidate = name + " (" + std::to_string(n) + ")";
        if (!used(candidate)) {
            return candidate;
        }
    }
}

// Runs after the box has changed, so AllowChecked already gives the new state. Rows that are
// locked are never altered by these rules.
void AssignDatabaseLogic::AllowClick(int row) {
    if (matrix_.AllowChecked(row)) {
        if (matrix_.DenyEnabled(row)) {
            matrix_.SetDenyChecked(row, false);
        }
        // Rows 1 to 4 (bits 0x1, 0x2, 0x4 and 0x8) bring row 0 (0x2000) with them. The other half
        // of the rule is below: clearing row 0 clears the rest.
        if (row >= 1 && row <= 4 && matrix_.AllowEnabled(row)) {
            matrix_.SetAllowChecked(0, true);
        }
        // The grant right brings all other allows that are not locked, row 0 included.
        if (row == kAssignGrantRow && matrix_.AllowEnabled(row)) {
            for (int other = 0; other < matrix_.Count(); ++other) {
                if (other != row && matrix_.AllowEnabled(other)) {
                    matrix_.SetAllowChecked(other, true);
                }
            }
            if (!grantWarned_) {
                grantWarned_ = true;
                grantWarningDue_ = true;
            }
        }
    } else if (row == 0) {
        // Without row 0 no other allow stays, the grant row included, except in locked rows.
        for (int other = 1; other < matrix_.Count(); ++other) {
            if (matrix_.AllowEnabled(other)) {
                matrix_.SetAllowChecked(other, false);
            }
        }
    }
}

void AssignDatabaseLogic::DenyClick(int row) {
    // A locked allow keeps its check here, but AllowWord does not send it, so the deny still goes
    // out alone.
    if (matrix_.DenyChecked(row) && matrix_.AllowEnabled(row)) {
        matrix_.SetAllowChecked(row, false);
    }
}

// ---- The run.

void AssignDatabaseFlow::AssignExisting(std::string_view databaseName, const AssignAccount& account,
                                        std::uint32_t allow, std::uint32_t deny) {
    const auto database =
        std::static_pointer_cast<TCRVFileObject>(session_.databases.FindByName(databaseName));
    // Run catches this as a failure of the one account and goes on with the next.
    if (database == nullptr) {
        throw Exception(ConsoleTextWith("asNoDatabase", databaseName));
    }
    const std::string databaseId = database->ID();
    if (const TCRVAccessRights* held = database->AccessUsers().FindByID(account.id)) {
        // Its id, issuer, validity, lines and seal stay; only the words the
        // matrix stands for change.
        TCRVAccessRights changed;
        // Works on a copy, so the session's own object stays as it was if the server refuses the
        // change.
        held->AssignTo(changed);
        // Replaces the matrix's bits rather than adding to them, and keeps bits outside the mask.
        // A held 0x803 with allow 0x2001 gives 0x800 | 0x2001 = 0x2801: the old 0x3 goes, 0x800
        // stays.
        changed.Attr = (held->Attr & ~kAssignDefinedRights) | allow;
        changed.AttrDeny = (held->AttrDeny & ~kAssignDefinedRights) | deny;
        permissions_.ModifyPermission(databaseId, changed);
    } else {
        TCRVAccessRights added;
        added.UserID = account.id;
        added.Attr = allow;
        added.AttrDeny = deny;
        permissions_.AddPermission(databaseId, added);
    }
}

AssignNotice AssignOutcomeNotice(const AssignDatabaseLogic& logic, const BatchOutcome& outcome) {
    // The run goes through the checked accounts in order; those it reached
    // and that did not fail are the ones assigned.
    std::size_t reached = outcome.done + outcome.failed.size();
    std::string names;
    for (const AssignAccount& account : logic.Accounts()) {
        if (!account.checked || reached == 0) {
            continue;
        }
        // Counts down the accounts the run got to. With four checked, two done, one failed and
        // then a cancel, reached starts at 3 and the fourth account is not named.
        --reached;
        const bool failed =
            std::any_of(outcome.failed.begin(), outcome.failed.end(),
                        [&](const BatchFailure& f) { return f.name == account.name; });
        if (!failed) {
            names += (names.empty() ? "" : ", ") + account.name;
        }
    }
    AssignNotice notice;
    // With nothing done there is no success sentence, and the text consists of the failure part
    // alone.
    if (outcome.done > 0) {
        const std::string database =
            logic.target == AssignTarget::New ? WithCrvxExtension(TrimText(logic.newName))
            : logic.database >= 0 && logic.database < static_cast<int>(logic.Databases().size())
                ? logic.Databases()[static_cast<std::size_t>(logic.database)].name
                : std::string();
        notice.text = logic.target == AssignTarget::Private
                          ? ConsoleTextArgs("asDonePrivate", {names})
                          : ConsoleTextArgs("asDone", {database, names});
    }
    if (!outcome.Complete()) {
        notice.failure = true;
        // Counts refused accounts and those never reached. A total of 5 with 3 done gives 2,
        // whether or not both were tried.
        const std::string missing = std::to_string(outcome.total - outcome.done);
        const std::string why =
            !outcome.failed.empty() ? outcome.failed.front().message : ConsoleText("asStopped");
        notice.text += (notice.text.empty() ? "" : " ") +
                       ConsoleTextArgs("asNotAll", {missing, std::to_string(outcome.total), why});
    }
    return notice;
}

BatchOutcome AssignDatabaseFlow::Run(const AssignDatabaseLogic& logic) {
    BatchOutcome outcome;
    std::vector<const AssignAccount*> accounts;
    for (const AssignAccount& account : logic.Accounts()) {
        if (account.checked) {
            // Points into the logic's own account list, so that list must not change until the run
            // ends.
            accounts.push_back(&account);
        }
    }
    outcome.total = accounts.size();
    const std::uint32_t allow = logic.AllowWord();
    const std::uint32_t deny = logic.DenyWord();
    const std::string newFile = WithCrvxExtension(TrimText(logic.newName));
    const std::string existing =
        logic.database >= 0 && logic.database < static_cast<int>(logic.Databases().size())
            ? logic.Databases()[static_cast<std::size_t>(logic.database)].name
            : std::string();
    {
        // The inner block ends the batch marker first and the wait scope second, both before the
        // outcome is returned.
        const WaitScope scope(wait_);
        const BatchMarker marker(session_);
        std::vector<std::string> taken;
        bool created = false;
        // Is -1 when no account is checked; the loop then does not run and the outcome stays at
        // zero of zero.
        const int last = static_cast<int>(accounts.size()) - 1;
        for (int i = 0; i <= last; ++i) {
            if (wait_.Cancelled()) {
                outcome.cancelled = true;
                break;
            }
            const AssignAccount& account = *accounts[static_cast<std::size_t>(i)];
            std::string fileName = logic.target == AssignTarget::Existing ? existing : newFile;
            if (logic.target == AssignTarget::Private) {
                const std::string name =
                    logic.MakePrivateName(logic.prefix + "_" + account.name, taken);
                // Recorded before the request, so a name whose request fails is not given to a
                // later account in this run.
                taken.push_back(name);
                fileName = name + ".crvx";
            }
            wait_.Update(account.name + " - " + fileName, i, last);
            try {
                switch (logic.target) {
                    case AssignTarget::Existing:
                        AssignExisting(fileName, account, allow, deny);
                        break;
                    case AssignTarget::New:
                        // The first account's request makes the database;
                        // the others join it once the list holds it.
                        if (!created) {
                            databases_.CreateDatabaseWith(
                                fileName, logic.comments,
                                DatabaseWithPermissionXml(fileName, account, allow, deny));
                            // Set only once the creation has gone through: if it throws, the next
                            // account tries to create the database. It is set before the refresh,
                            // so a failing refresh does not lead to a second creation.
                            created = true;
                            // AssignExisting finds the database by name in the session, so the
                            // list must be read again before the next account.
                            databases_.Refresh(nsDatabases);
                        } else {
                            AssignExisting(fileName, account, allow, deny);
                        }
                        break;
                    case AssignTarget::Private:
                        databases_.CreatePrivateDatabase(
                            fileName, account.id,
                            DatabaseWithPermissionXml(fileName, account, allow, deny));
                        break;
                }
                ++outcome.done;
            } catch (const EAbort&) {
                // An abort ends the whole run, and the account in hand counts neither as done nor
                // as failed. The break leaves the account loop, unlike those inside the switch.
                outcome.aborted = true;
                break;
            } catch (const Exception& e) {
                outcome.failed.push_back({account.name, e.what()});
            }
        }
    }
    return outcome;
}

}  // namespace cv
