#pragma once
// A small Active Directory domain (CORP, DC=corp,DC=test) for the directory
// tests: users, computers and groups with stored memberOf, a deleted-objects
// container and the crossRef of the NetBIOS name. The same objects go into
// a FakeDirectory or, as LDIF, into a TestSlapd.

#include <string>
#include <string_view>
#include <vector>

#include "common/directory/fake_directory.h"

namespace cv::test {

inline constexpr std::string_view kAdDomainDn = "DC=corp,DC=test";

// Sixteen bytes in stored order: 01 ab ff 00, then n in four bytes (big
// end first), then 0x10 .. 0x17. Its hex is "01abff00" + ...
std::string AdTestGuid(unsigned n);

class AdWorld {
  public:
    AdWorld();

    // CN=name,CN=Users,DC=corp,DC=test with sAMAccountName name and
    // userPrincipalName name@corp.test.
    DirectoryEntry& AddUser(std::string_view name, unsigned guid, int userAccountControl = 512);
    DirectoryEntry& AddComputer(std::string_view name, unsigned guid);
    DirectoryEntry& AddGroup(std::string_view name, unsigned guid);
    // Adds member to group and group to the member's stored memberOf.
    void AddMember(std::string_view group, std::string_view member);
    // A tombstone in the deleted-objects container.
    DirectoryEntry& AddDeleted(std::string_view name, unsigned guid, bool isGroup = false);

    // Replaces the values of one attribute of the object (none: removes it).
    void Set(std::string_view name, std::string_view attribute, std::vector<std::string> values);

    // users "user<n>" in groups "group<n>" (user n in group n % groups).
    static AdWorld UsersInGroups(unsigned users, unsigned groups);

    static std::string UserDn(std::string_view name);
    DirectoryEntry* Find(std::string_view name);

    const std::vector<DirectoryEntry>& Entries() const noexcept { return entries_; }
    void LoadInto(FakeDirectory& directory) const;
    std::string Ldif() const;

  private:
    std::vector<DirectoryEntry> entries_;
};

}  // namespace cv::test
