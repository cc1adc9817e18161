#pragma once
// The rights rows the permission screens share: the 16 database rights in the
// order of the editor's matrix, the view's columns, the effective rights
// dialog and the reports; the 8 rights an entry or folder can carry; and the
// texts they show.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace cv {

class ConsoleRights;
class TCRVAccessRights;
struct ConsoleSession;
struct EntryNode;
class TCRVPolicyObject;

inline constexpr std::array<std::uint32_t, 16> kDatabaseRightBits = {
    0x2000, 0x1,   0x2,   0x4,     0x8,     0x20,    0x40,    0x80,
    0x100,  0x200, 0x400, 0x10000, 0x20000, 0x40000, 0x80000, 0x1000};
inline constexpr int kGrantRow = 15;

inline constexpr std::array<std::uint32_t, 8> kEntryRightBits = {0x2000, 0x1,     0x2,     0x4,
                                                                 0x8,    0x20000, 0x40000, 0x80000};

// The OR of the bits of a table: what its matrix decides.
constexpr std::uint32_t RowMask(const auto& bits) noexcept {
    std::uint32_t mask = 0;
    for (const std::uint32_t bit : bits) {
        mask |= bit;
    }
    return mask;
}

// The editor's captions of the database rows and of the entry rows.
std::vector<std::string> DatabaseRightCaptions();
std::vector<std::string> EntryRightCaptions();

// What differs between two copies of a permission, in the editor's words:
// each database right whose allow or deny changed with the editor's caption
// and its column, then the entries, the dates and the seal.
std::vector<std::string> PermissionChanges(const TCRVAccessRights& before,
                                           const TCRVAccessRights& now);

// Eight characters in the entry rows' order, each the row's letter
// (X R M I D H L N) when its bit is set, a dash otherwise.
std::string EntryRightsText(std::uint32_t rights);

// Copies the default policy as the session holds it into policy (which keeps
// a new policy's values when the session holds none): asking the session's
// collection for its default would add one.
void CopyDefaultPolicy(const ConsoleSession& session, TCRVPolicyObject& policy);

// The rights on an entry or folder of the console's entry tree, through the
// folders above it.
std::uint32_t RightsOnNode(const ConsoleRights& rights, const EntryNode& entry);

}  // namespace cv
