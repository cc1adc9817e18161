#pragma once
// The group properties dialog and the add-users-by-department dialog without
// widgets: the fields, the person lists with their grouping and sorting, the
// rules of OK and of the buttons, and what OK stores into the group. They
// send nothing; GroupActions sends what they changed.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cv {

struct ConsoleSession;
class TCrvAdObject;
class TCRVGroupObject;
class TCRVUserObject;

// How the members and administrators lists are grouped.
enum class PersonGrouping : int { None = 0, ByType = 1, ByDepartment = 3 };

// What the dialog keeps while the console runs: one grouping for both person
// lists, and each sortable list's column and direction.
struct GroupPropsViewState {
    PersonGrouping grouping = PersonGrouping::ByDepartment;
    int membersColumn = 0;
    bool membersAscending = true;
    int memberOfColumn = 0;
    bool memberOfAscending = true;
};

// The read-only type box: "Standard Group", "AD Security Group", "Azure AD
// Group", "OIDC Group", and the entry a group's AuthMode shows.
std::vector<std::string> GroupTypeEntries();
int GroupTypeIndex(std::uint32_t authMode) noexcept;
// The AuthMode OK stores: the group's own while it names a type (the box
// cannot change it), a plain group's for one that names none.
std::uint32_t StoredGroupAuthMode(std::uint32_t authMode) noexcept;

// A row of the members or administrators list: Account, Type, Full name,
// Department.
struct PersonRow {
    std::shared_ptr<TCrvAdObject> object;
    bool isGroup = false;
    bool disabled = false;
    std::vector<std::string> cells;
};
PersonRow MakePersonRow(std::shared_ptr<TCrvAdObject> object);
// A row of the member-of list: Name, Type, Description.
PersonRow MakeMemberOfRow(std::shared_ptr<TCRVGroupObject> group);

// The list groups of the grouping in their order, and the one a row goes to.
std::vector<std::string> PersonListGroups(const ConsoleSession& session, PersonGrouping grouping);
std::string PersonListGroupOf(const PersonRow& row, PersonGrouping grouping);
// Orders rows by a column (0 the name); groups and users never mix: groups
// first ascending, last descending.
void SortPersonRows(std::vector<PersonRow>& rows, int column, bool ascending);

class GroupPropsLogic {
  public:
    GroupPropsLogic(const ConsoleSession& session, TCRVGroupObject& group, bool adding,
                    GroupPropsViewState& state);

    std::string Caption() const;
    // A mirror takes no changes: every control that edits is read-only.
    bool ReadOnly() const noexcept;
    // Member-of and administrators are offered to server and account
    // administrators only.
    bool ShowsMemberOfAndAdmins() const noexcept;

    std::string name, email, description;
    bool disabled = false;
    int typeIndex = 0;

    std::vector<PersonRow>& Members() noexcept { return members_; }
    std::vector<PersonRow>& MemberOf() noexcept { return memberOf_; }
    std::vector<PersonRow>& Admins() noexcept { return admins_; }
    bool MembersModified() const noexcept { return membersModified_; }

    // The picker's choice; the group itself and rows already listed are
    // skipped. True when something was added.
    bool AddMembers(std::span<const std::shared_ptr<TCrvAdObject>> chosen);
    bool AddMemberOf(std::span<const std::shared_ptr<TCrvAdObject>> chosen);
    bool AddAdmins(std::span<const std::shared_ptr<TCrvAdObject>> chosen);
    // Removes the rows at the positions given.
    void RemoveMembers(std::span<const std::size_t> rows);
    void RemoveMemberOf(std::span<const std::size_t> rows);
    void RemoveAdmins(std::span<const std::size_t> rows);
    // The members list replaced by what the department dialog returned.
    void SetMembers(std::span<const std::shared_ptr<TCrvAdObject>> members);
    // A click on a column header of the members or member-of list.
    void SortMembersBy(int column);
    void SortMemberOfBy(int column);
    void SetGrouping(PersonGrouping grouping) noexcept { state_.grouping = grouping; }
    PersonGrouping Grouping() const noexcept { return state_.grouping; }

    static bool OkEnabled(std::string_view name);
    // The text OK fails with, empty when the dialog may close.
    std::string OkError() const;
    // Stores the fields into the group; true when there is something to
    // send (a change, a changed list, or a new group).
    bool Store();

  private:
    void Load();

    const ConsoleSession& session_;
    TCRVGroupObject& group_;
    bool adding_;
    GroupPropsViewState& state_;
    std::vector<PersonRow> members_;
    std::vector<PersonRow> memberOf_;
    std::vector<PersonRow> admins_;
    // Ids the console cannot show (an object it has no copy of): kept, so a
    // save never drops what the list did not offer.
    std::vector<std::string> unseenMembers_;
    std::vector<std::string> unseenMemberOf_;
    std::vector<std::string> unseenAdmins_;
    bool membersModified_ = false;
};

// The add-users-by-department dialog over a copy of the members list.
class AddByDepartmentLogic {
  public:
    AddByDepartmentLogic(const ConsoleSession& session, std::string_view groupName,
                         std::vector<std::shared_ptr<TCrvAdObject>> members);

    std::string Caption() const;
    // Every department of the users, sorted and unique ignoring letter case.
    const std::vector<std::string>& Departments() const noexcept { return departments_; }
    // -1: none chosen (every user takes part).
    void SelectDepartment(int index);
    int SelectedDepartment() const noexcept { return department_; }
    // The users of the department in the group and outside it, by name.
    const std::vector<std::shared_ptr<TCRVUserObject>>& InGroup() const noexcept {
        return inGroup_;
    }
    const std::vector<std::shared_ptr<TCRVUserObject>>& Others() const noexcept { return others_; }
    // "<": the chosen rows of Others join the list (from the last chosen to
    // the first); ">": the chosen rows of InGroup leave it.
    void Add(std::span<const std::size_t> otherRows);
    void Remove(std::span<const std::size_t> inGroupRows);
    // The list OK hands back: groups and other departments' users stay.
    const std::vector<std::shared_ptr<TCrvAdObject>>& Members() const noexcept { return members_; }

  private:
    void Fill();
    bool IsMember(const TCRVUserObject& user) const;

    const ConsoleSession& session_;
    std::string groupName_;
    std::vector<std::shared_ptr<TCrvAdObject>> members_;
    std::vector<std::string> departments_;
    int department_ = -1;
    std::vector<std::shared_ptr<TCRVUserObject>> inGroup_;
    std::vector<std::shared_ptr<TCRVUserObject>> others_;
};

}  // namespace cv
