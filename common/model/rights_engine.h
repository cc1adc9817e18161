#pragma once
// The one rights engine: what a user or group may do on a database, or on one
// entry or folder of it, from the database's permissions, the principal's
// direct and inherited groups, the default policy and the per-entry allow and
// deny lines. The server applies it to every request; the console shows it
// (permissions view, permission editor, assign dialog, reports), so that an
// administrator sees the rights the server will apply.
//
// The rule, for a principal P, the database's permission list L and a time t:
// - Counted permissions: those of L active at t whose principal is P (any
//   letter case), then those of every group reached from P's MemberOfGroups,
//   depth first, a disabled group neither counted nor followed.
// - Database level: allow = the default policy applied to the OR of the
//   counted Attr; deny = the OR of the counted AttrDeny; result allow AND NOT
//   deny. Deny wins over every allow and over the policy.
// - Entry level: the database-level allow, without arOpenDatabase when it
//   lacks arRead; plus, from each counted permission, the value of the
//   nearest ItemAllowRights line naming the entry or a folder above it (lines
//   are not merged along the path); minus the database-level deny and every
//   ItemDenyRights line naming the entry or a folder above it: a folder's deny
//   reaches everything below it, whatever lines the entries carry. The policy
//   does not apply to entry lines.
// - A missing or disabled principal counts no permission.
// - Seals: an entry is sealed for the principal when a counted permission
//   that the principal did not issue has a seal in force (status 1 to 3) and
//   an allow line naming the entry or a folder above it. The server asks
//   this here, with the principal, on every route, never of a database
//   copy prepared for whoever asked last.
//
// Nothing is cached: build a DatabaseRights for one question, under the locks
// that keep the database object and the groups still.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/datetime.h"

namespace cv {

class TCRVAccessRights;
class TCRVFileObject;
class TCRVGroupObjects;
class TCRVPolicyObject;
class TCRVServerSettingsStorage;
class TCrvAdObject;
class TInfo2Item;

// The rights word of a "fingerprint=rights" line: the value in decimal; 0
// when there is none or it is no number. Words above 0x7FFFFFFF are read
// from their signed or unsigned form alike.
std::uint32_t LineRights(std::string_view line) noexcept;

// Whether the rights word is a whole decimal number that LineRights reads as
// itself: in the signed or the unsigned 32-bit range. A request that sets
// rights refuses any other: read as 0 it would drop a deny.
bool IsRightsWord(std::string_view text) noexcept;
// Whether the line is "fingerprint=rights" with such a rights word.
bool IsRightsLine(std::string_view line) noexcept;

// The first line of the list whose name is the fingerprint (ASCII letters in
// any case), or null.
const std::string* FindItemLine(const std::vector<std::string>& lines,
                                std::string_view fingerPrint) noexcept;

// The value of that line, as LineRights reads it; 0 when no line has it.
std::uint32_t ItemRightsOf(const std::vector<std::string>& lines,
                           std::string_view fingerPrint) noexcept;

// The rule above for one principal (a user or a group) on one database. Holds
// pointers into the database object, so it lives under the caller's locks and
// no longer than the question.
class DatabaseRights {
  public:
    // Per counted permission, the nearest allow line naming the folder or one
    // above it, and the OR of every deny line on that path (none when no line
    // names them).
    struct Inherited {
        std::vector<std::optional<std::uint32_t>> allow;
        std::vector<std::optional<std::uint32_t>> deny;
        // The first seal in force that names the folder or one above it.
        const TCRVAccessRights* seal = nullptr;
    };

    DatabaseRights(const TCrvAdObject* principal, const TCRVFileObject& database,
                   const TCRVGroupObjects& groups, const TCRVPolicyObject& defaultPolicy,
                   TDateTime now);
    // With the groups and the default policy (the first policy, or the values
    // of a new policy when there is none) of the settings storage; adds
    // nothing to it, so a reader under the shared lock may ask.
    DatabaseRights(TCRVServerSettingsStorage& settings, const TCrvAdObject* principal,
                   const TCRVFileObject& database, TDateTime now);

    // Database level: allow with the policy applied, deny, and the result.
    std::uint32_t Allow() const noexcept { return allow_; }
    std::uint32_t Deny() const noexcept { return deny_; }
    std::uint32_t OnDatabase() const noexcept { return allow_ & ~deny_; }
    // The permissions that count, the principal's own before its groups'.
    const std::vector<const TCRVAccessRights*>& Counted() const noexcept { return counted_; }

    // What the entries at the top of the database inherit.
    Inherited Top() const;
    // What the entries directly in the folder inherit; folder null for the
    // top level of the database. An item at the top of the recycle bin
    // stands where it was deleted from: it keeps the lines and seals of that
    // folder and the folders above it.
    Inherited Below(const TInfo2Item* folder) const;
    // What the item inherits from where it stands (as Below says).
    Inherited Above(const TInfo2Item& item) const;
    // The same from what the folder itself inherits; a folder named by its
    // fingerprint serves trees that are no database (the console's).
    Inherited Below(const TInfo2Item& folder, const Inherited& above) const;
    Inherited Below(std::string_view folderFingerPrint, const Inherited& above) const;

    // The rights word on an entry or folder that inherits above.
    std::uint32_t OnEntry(const TInfo2Item& entry, const Inherited& above) const;
    std::uint32_t OnEntry(std::string_view fingerPrint, const Inherited& above) const;
    std::uint32_t OnEntry(const TInfo2Item& entry) const;

    // The seal in force on the entry (rule above), or null.
    const TCRVAccessRights* SealOn(const TInfo2Item& entry, const Inherited& above) const;
    const TCRVAccessRights* SealOn(const TInfo2Item& entry) const;
    // Whether the item, moved into the folder (null: the top level or the
    // recycle bin), stays under every seal in force on it now.
    bool MoveKeepsSeals(const TInfo2Item& item, const TInfo2Item* folder) const;

  private:
    // The first seal in force whose allow lines name the item, or null.
    const TCRVAccessRights* SealNaming(std::string_view fingerPrint) const;
    // What lies below the places (nearest first) after the first skipped.
    Inherited Inheriting(const std::vector<std::string_view>& places, std::size_t skipped) const;

    void Init(const TCrvAdObject* principal, const TCRVFileObject& database,
              const TCRVGroupObjects& groups, const TCRVPolicyObject& defaultPolicy, TDateTime now);

    std::vector<const TCRVAccessRights*> counted_;
    // The counted permissions whose seals hold the principal.
    std::vector<const TCRVAccessRights*> seals_;
    std::uint32_t allow_ = 0;
    std::uint32_t deny_ = 0;
    // No permission names an item: every entry has the same rights.
    bool noItemLines_ = true;
};

// How the console's screens depart from the server's rule, each on purpose:
// - With no permission selected, the permissions view shows what the policy
//   leaves of every right (the policy applied to all bits set), the editor
//   what the policy gives on its own (applied to no bit).
// - A disabled principal keeps the bits the policy sets to true, which the
//   server never grants it (it gives 0): without arOpenDatabase these open
//   nothing.
// - The permissions view drops arShare, arSeal and arSecondPass from an entry
//   that has no arOpenDatabase; the editor and the server keep them.
// Everything else is DatabaseRights.
enum class ConsoleRightsScreen { PermissionsView, Editor };

class ConsoleRights {
  public:
    // principal null: no permission or no principal selected.
    ConsoleRights(ConsoleRightsScreen screen, const TCrvAdObject* principal,
                  const TCRVFileObject& database, const TCRVGroupObjects& groups,
                  const TCRVPolicyObject& defaultPolicy, TDateTime now);

    std::uint32_t Allow() const noexcept { return allow_; }
    std::uint32_t Deny() const noexcept { return deny_; }
    std::uint32_t OnDatabase() const noexcept { return allow_ & ~deny_; }
    // The permissions that count; none without a principal or for a
    // disabled one.
    std::vector<const TCRVAccessRights*> Counted() const {
        return rights_ ? rights_->Counted() : std::vector<const TCRVAccessRights*>{};
    }

    DatabaseRights::Inherited Top() const;
    DatabaseRights::Inherited Below(std::string_view folderFingerPrint,
                                    const DatabaseRights::Inherited& above) const;
    // 0 without a principal.
    std::uint32_t OnEntry(std::string_view fingerPrint,
                          const DatabaseRights::Inherited& above) const;

  private:
    ConsoleRightsScreen screen_;
    bool principal_ = false;
    // Absent for a disabled principal: no permission counts.
    std::optional<DatabaseRights> rights_;
    std::uint32_t allow_ = 0;
    std::uint32_t deny_ = 0;
};

}  // namespace cv
