#pragma once
// Groups of the server and their collection: the transitive membership that
// rights and administration rely on, and the conversion between group names
// and identifiers for text imports and exports.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/model/crv_items.h"

namespace cv {

class AdObjectIndex;
class TCRVUserObjects;
struct TGroupMembersSource;

// The identifier of the administrators group of older versions; that group
// becomes the server-administrator role when the settings are loaded.
inline constexpr std::string_view kOldAdminGroupID = "39C51023-0FCB-45C9-A621-487BADD56D65";

class TCRVGroupObject : public TCrvAdObject {
  public:
    static const TClassInfo& StaticClassInfo();
    const TClassInfo& ClassInfo() const noexcept override { return StaticClassInfo(); }

    static constexpr std::string_view kSchemaId = "urn:ietf:params:scim:schemas:core:2.0:Group";
    static nlohmann::ordered_json ResourceType();
    static nlohmann::ordered_json Schema();

    TCRVGroupObject() = default;
    explicit TCRVGroupObject(TIdFromXml tag) : TCrvAdObject(tag) {}

    // The directory-object copy, then Members and Admins.
    void AssignTo(TCRVItem& dest) const override;
    // Adds the child "Admins" (one "Group" with "Id" per non-empty line) when
    // there are administrators.
    void SaveToXML(pugi::xml_node node) const override;
    void LoadFromXML(const pugi::xml_node& node) override;
    void ResetForReload() override;

    nlohmann::ordered_json GetResourceType() const override { return ResourceType(); }
    std::string GetSchemaId() const override { return std::string(kSchemaId); }
    nlohmann::ordered_json GetSchema() const override { return Schema(); }
    // "id", "externalId", "displayName", "schemas"; members are not listed.
    nlohmann::ordered_json GetScimObject() const override;
    // Groups are not changed through SCIM.
    void SetScimObject(const nlohmann::json& object) override;

    // Member identifiers kept by the console's dialogs; not persisted. After
    // TCRVGroupObjects::DeriveMembersOnRead they are worked out on the first
    // read of any group's members, so that a load nobody asks about pays
    // nothing for them; reading them is then not thread-safe, which the
    // console's single-threaded model does not need.
    const std::vector<std::string>& Members() const {
        SettleMembers();
        return FMembers;
    }
    std::vector<std::string>& Members() {
        SettleMembers();
        return FMembers;
    }
    void AddMember(std::string_view id);
    // Empties the members without working them out first, for a caller that
    // works them out itself.
    void ClearMembers() noexcept {
        FMembers.clear();
        FMembersSource.reset();
    }
    // Identifiers of the users who administer the group.
    const std::vector<std::string>& Admins() const noexcept { return FAdmins; }
    std::vector<std::string>& Admins() noexcept { return FAdmins; }

    bool IsAdminGroup() const noexcept;

  private:
    friend class TCRVGroupObjects;
    void SettleMembers() const {
        if (!FMembersSource.expired()) {
            DeriveMembersNow();
        }
    }
    void DeriveMembersNow() const;

    mutable std::vector<std::string> FMembers;
    std::vector<std::string> FAdmins;
    // Where the members are still to be worked out from; empty once they are.
    mutable std::weak_ptr<const TGroupMembersSource> FMembersSource;
};

// The groups' list elements, in the settings file and in the server's replies.
inline constexpr char kGroupListElement[] = "Groups";
inline constexpr char kGroupElement[] = "Group";

class TCRVGroupObjects : public TCRVItemsOf<TCRVGroupObject, TCrvAdObjects> {
  public:
    TCRVGroupObjects() = default;
    ~TCRVGroupObjects() override;

    // Adds the child "Groups" with one "Group" per group.
    void SaveToXML(pugi::xml_node node) const;
    // Empties the collection and reads one group per element below "Groups".
    void LoadFromXML(const pugi::xml_node& node);

    // Makes every group's members what the users and the groups then in this
    // collection say, worked out when one group's members are first read:
    // the users that name the group (in the users' order), then the groups
    // that name it (in the groups' order), each once and never the group
    // itself. The users must outlive this collection. A group of the
    // collection still held elsewhere when it is loaded again or destroyed
    // gets its members worked out then.
    void DeriveMembersOnRead(const TCRVUserObjects& users);
    // Works out the members of the groups held outside the collection that
    // are still to be worked out, and ends what they were worked out from:
    // for a reader about to load a new list into the groups.
    void SettleMembers();

    // The groups reached from the identifiers: depth first, each group once,
    // disabled groups neither listed nor followed, unknown identifiers
    // skipped. Cycles end because a group already reached is not followed
    // again.
    std::vector<std::shared_ptr<TCRVGroupObject>> GetMemberOfAll(
        const std::vector<std::string>& memberOf) const;
    // The names of the object's direct groups joined by ","; a name holding
    // a blank, a control character, "," or '"' is quoted with '"' (inner
    // quotes doubled). Unknown identifiers are skipped.
    std::string GetMemberOfNames(const TCrvAdObject& object) const;
    // The identifiers of the groups named in such a text, each once and in
    // the order AddMemberOf keeps: names end at "," and, outside quotes, at
    // blanks and control characters. Unknown and empty names are skipped.
    // Nothing when the text lists more than maxNames names.
    std::optional<std::vector<std::string>> MemberOfNamesToUuids(std::string_view text,
                                                                 std::size_t maxNames) const;
    // What a text of group names comes to through an index of the groups.
    struct MemberOfLookUp {
        // The identifiers, each once and in the order AddMemberOf keeps.
        std::vector<std::string> ids;
        // The first name, in the text's order, that is the name of no group
        // or of more than one (names kept from before the rule that made
        // them one); empty when every name is one group's.
        std::string unresolved;
    };
    // The same through an index of the groups, for many texts in a row, but
    // telling of a name that is no one group's rather than skipping it.
    static std::optional<MemberOfLookUp> MemberOfNamesToUuids(std::string_view text,
                                                              std::size_t maxNames,
                                                              const AdObjectIndex& groups);

  private:
    friend class TCRVGroupObject;
    // Works out the members of the groups (of this collection's pending
    // ones, or of any held after it) from the source.
    static void DeriveMembers(const TGroupMembersSource& source,
                              const std::vector<const TCRVGroupObject*>& targets);
    // Works out the members of the pending groups held outside the
    // collection, whose source is about to go.
    void SettleHeldGroups() const;

    std::shared_ptr<const TGroupMembersSource> FMembersSource;
};

}  // namespace cv
