#pragma once
// Permissions: what one user or group may and may not do on one database,
// database-wide and per entry or group, for an optional period, and the seal
// state of sealed entries with their approvers. Two exchange forms: an element
// of the XML document object (the server's object XML and the console's
// requests) and a JSON object (the console's permission editor). The database
// file keeps permissions in an element form of its own, written by the file
// body code.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/passfile/properties.h"
#include "platform/datetime.h"
#include "platform/owned_collection.h"

namespace pugi {
class xml_node;
}

namespace cv {

// Bits of a rights word. Bits not named here carry no meaning and pass
// through every operation unchanged.
enum TAccessRight : std::uint32_t {
    arRead = 0x1,
    arModify = 0x2,
    arInsert = 0x4,
    arDelete = 0x8,
    arDictionaryCheck = 0x10,
    arAutoComplete = 0x20,
    arAddonFill = 0x40,
    arAddonSuggest = 0x80,
    arPrint = 0x100,
    arExport = 0x200,
    arSaveAs = 0x400,
    arPolicy = 0x800,
    arGrant = 0x1000,
    // The right to use the database at all; on an entry or group, to use that one.
    arOpenDatabase = 0x2000,
    arSynchronize = 0x10000,
    arShare = 0x20000,
    arSeal = 0x40000,
    arSecondPass = 0x80000,
};

// What a permission added to a collection grants: everything but printing,
// exporting, granting, sharing, sealing and setting a second password.
inline constexpr std::uint32_t kNewPermissionRights = 0xFFF1ECFF;

// The identifier of the built-in administrator account.
inline constexpr std::string_view AdminUserID = "E42CE4C5-6444-420D-B078-19F2ECFF1542";

// Seal states of a permission.
enum TSealStatus : std::uint8_t {
    ssNone = 0,
    ssSealed = 1,
    ssWaitingApproval = 2,
    ssApprovalGranted = 3,
    ssBroken = 4,
};
// Sealed, waiting for approval and approved seals are in force.
constexpr bool IsSealActive(std::uint8_t status) noexcept {
    return status >= ssSealed && status <= ssApprovalGranted;
}

class TCRVAccessUsers;

class TCRVAccessRights : public TCollectionItem<TCRVAccessUsers>, public TPersistent {
  public:
    // A new identity (GUID), issued by the built-in administrator, nothing granted.
    TCRVAccessRights();

    static const TClassInfo& StaticClassInfo();
    const TClassInfo& ClassInfo() const noexcept override { return StaticClassInfo(); }

    // Copies every property, the identity included, when dest is a permission;
    // any other destination is left alone.
    void AssignTo(TPersistent& dest) const;

    // False once t is past an expiry date or before a start date; dates of 1.0
    // or less set no limit, and the limits themselves lie inside.
    bool IsActive(TDateTime t) const noexcept;

    // The element is created and named by the caller. The issuer is always
    // written, an empty one too.
    void SaveToXML(pugi::xml_node element) const;
    // Values that are missing or unreadable get the reader's defaults; an
    // absent issuer is the built-in administrator, an empty one stays empty.
    void LoadFromXML(pugi::xml_node element);
    void SaveToJSON(nlohmann::ordered_json& object) const;
    // Changes only what the object carries; texts of another kind are passed
    // over. A number field whose value is not a whole decimal number in its
    // field's range (hexadecimal, a fraction or exponent, a seal status past
    // 255, a rights word past 32 bits) raises EOSError 13 and changes nothing.
    void LoadFromJSON(const nlohmann::ordered_json& object);

    std::string ID;
    // The user or group the permission is for.
    std::string UserID;
    std::uint32_t Attr = 0;
    std::uint32_t AttrDeny = 0;
    // Lines "fingerprint=rights word in decimal".
    std::vector<std::string> ItemAllowRights;
    std::vector<std::string> ItemDenyRights;
    // The user who issued the permission.
    std::string Issuer;
    TDateTime ValidFrom = 0;
    TDateTime ExpiryDate = 0;
    std::uint8_t SealStatus = ssNone;
    // Users who may approve opening a sealed entry.
    std::vector<std::string> Approvers;
};

// The permissions of one database, in order.
class TCRVAccessUsers {
  public:
    TCRVAccessUsers() = default;
    TCRVAccessUsers(const TCRVAccessUsers&) = delete;
    TCRVAccessUsers& operator=(const TCRVAccessUsers&) = delete;

    // A new permission at the end, granting kNewPermissionRights.
    TCRVAccessRights& Add();
    std::size_t Count() const noexcept { return items_.Count(); }
    bool Empty() const noexcept { return items_.Empty(); }
    TCRVAccessRights& operator[](std::size_t index) { return items_[index]; }
    const TCRVAccessRights& operator[](std::size_t index) const { return items_[index]; }
    TCRVAccessRights& GetItem(std::size_t index) { return items_[index]; }
    // Assigns value to the permission at index.
    void SetItem(std::size_t index, const TCRVAccessRights& value);
    void Delete(std::size_t index) { items_.Delete(index); }
    void Remove(TCRVAccessRights* item) { items_.Remove(item); }
    void Clear() noexcept { items_.Clear(); }

    // The first permission for that user or group (ASCII letters in any case).
    TCRVAccessRights* FindByID(std::string_view userID) noexcept;
    const TCRVAccessRights* FindByID(std::string_view userID) const noexcept;
    // The permission with that identity (ASCII letters in any case).
    TCRVAccessRights* FindByFingerPrint(std::string_view id) noexcept;
    const TCRVAccessRights* FindByFingerPrint(std::string_view id) const noexcept;

    auto begin() noexcept { return items_.begin(); }
    auto end() noexcept { return items_.end(); }
    auto begin() const noexcept { return items_.begin(); }
    auto end() const noexcept { return items_.end(); }

  private:
    TOwnedCollection<TCRVAccessUsers, TCRVAccessRights> items_{this};
};

}  // namespace cv
