#pragma once
// Why a principal has or lacks each right, in the words every permission
// screen shows: the editor's matrices, its "Entries and folders" tree and the
// permissions view's effective-rights panel all ask here, so that a right
// reads the same wherever it is shown. The state itself is the rights
// engine's; this names what gives it (the principal's own permission, a
// group's, the server policy, a line for an entry or a folder above it) or
// what takes it away, and which seal holds an entry back from the principal.

#include <cstdint>
#include <string>
#include <vector>

namespace cv {

class ConsoleRights;
class EntryTree;
class TCRVAccessRights;
class TCRVPolicyObject;
class TCrvAdObject;
struct ConsoleSession;
struct EntryNode;

// In force; taken away by a deny or forbidden by the policy; or simply not
// given (nothing gives it, or nothing gives the access it needs).
enum class RightState { Granted, Denied, NotGiven };

struct RightReason {
    RightState state = RightState::NotGiven;
    // One letter per kind of source, in the console's language: the
    // principal's own permission, a group's, the server policy, a line for
    // the entry or a folder above it. Empty when nothing gives or takes it.
    std::string origin;
    // The sentence shown on pointing at the right.
    std::string note;
    // The short words the matrix draws beside a caption whose box alone
    // would mislead.
    std::string aside;
};

// A cell of the rights panel: a tick or a deny mark followed by the origin's
// letters ("✓ P", "✗ G"); empty for a right that is not given.
std::string RightCellText(const RightReason& reason);

// The key to the panel's marks and letters.
std::string RightCellLegend();

class RightOrigins;

// An entry or folder row of the editor's tree: the rights in force as
// letters, then what is denied there, then whether a seal holds it back;
// the words behind each right; what a seal holds back (empty: no seal); and
// whether the row has access.
struct EntryRowText {
    std::string rights;
    std::string tip;
    std::string seal;
    bool access = false;
};
EntryRowText ExplainEntryRow(const RightOrigins& origins, const EntryNode& entry);

class RightOrigins {
  public:
    // rights: the engine's answer for principal (null: none known); own: the
    // permission the screen is about, named "this permission".
    RightOrigins(const ConsoleSession& session, const ConsoleRights& rights,
                 const TCRVPolicyObject& policy, const TCrvAdObject* principal,
                 const TCRVAccessRights* own);

    bool HasPrincipal() const noexcept { return principal_ != nullptr; }

    RightReason OnDatabase(std::uint32_t bit) const;
    RightReason OnEntry(const EntryNode& entry, std::uint32_t bit) const;
    // The same with the entry's rights word already known (RightsOnNode).
    RightReason OnEntry(const EntryNode& entry, std::uint32_t bit, std::uint32_t on) const;

    // The seal in force on the entry for the principal (its own or a folder
    // above it), or null.
    const TCRVAccessRights* SealOn(const EntryNode& entry) const;
    // What that seal holds back, and from which clients.
    std::string SealNote(const TCRVAccessRights& seal) const;
    // One line naming the sealed entries and folders of the tree (the
    // uppermost of each sealed branch) and what the seal does; empty when
    // nothing is sealed for the principal.
    std::string SealSummary(const EntryTree& tree) const;

    // The words for a permission as a source: "this permission", "group
    // "Sales"" ...
    std::string SourceName(const TCRVAccessRights& from) const;
    const ConsoleRights& Rights() const noexcept { return rights_; }

  private:
    struct Sources;
    void DatabaseGivers(std::uint32_t bit, Sources& sources) const;
    void DatabaseDeniers(std::uint32_t bit, Sources& sources) const;
    RightReason Explain(bool granted, const Sources& sources, bool entry) const;
    bool OwnPrincipals(const TCRVAccessRights& from) const;

    const ConsoleSession& session_;
    const ConsoleRights& rights_;
    const TCRVPolicyObject& policy_;
    const TCrvAdObject* principal_;
    const TCRVAccessRights* own_;
    std::vector<const TCRVAccessRights*> counted_;
};

}  // namespace cv
