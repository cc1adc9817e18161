/*
 * Turns membership round: each user or group stores the groups it belongs to, and the code here
 * works out from that who the members of a group are. DeriveMembersOnRead leaves every group in
 * the collection with a weak link to one shared source, and the first read of a member list fills
 * all groups still linked to it in a single pass. The collection keeps that source alive, so
 * dropping it ends what is pending; groups held elsewhere must therefore be settled first. The
 * rest follows member-of lists upwards and converts between group identifiers and delimited texts
 * of names.
 */
#include "common/model/groups.h"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "common/model/object_index.h"
#include "common/model/object_xml.h"
#include "common/model/users.h"
#include "platform/text.h"

namespace cv {

// What a load's group members are worked out from.
struct TGroupMembersSource {
    // References, not copies: the derivation sees the users and groups as they stand when a member
    // list is first read, not when the source was made.
    const TCRVUserObjects& users;
    const TCRVGroupObjects& groups;
};

namespace {

// Whether the group's members are still to be worked out from this source.
bool MembersPendingOn(const std::weak_ptr<const TGroupMembersSource>& pending,
                      const std::shared_ptr<const TGroupMembersSource>& source) noexcept {
    // Two pointers share an owner when neither orders before the other, so this compares without
    // locking. An empty pointer matches an empty source, which is why both callers rule out a null
    // source first.
    return !pending.owner_before(source) && !source.owner_before(pending);
}

// The characters that end an unquoted name: blanks and control characters.
bool IsBlank(char c) noexcept {
    // Without the cast, a platform with signed char would see the bytes of a UTF-8 letter as
    // negative and end the name there.
    return static_cast<unsigned char>(c) <= ' ';
}

// Tests for the characters that SplitNames would not read back as part of a plain name. An empty
// name needs no quotes and is written as nothing.
bool NeedsQuotes(std::string_view name) noexcept {
    for (const char c : name) {
        if (IsBlank(c) || c == '"' || c == ',') {
            return true;
        }
    }
    return false;
}

// Doubles inner quotes so that SplitNames restores the name: a"b becomes "a""b".
std::string Quoted(std::string_view name) {
    std::string out = "\"";
    for (const char c : name) {
        out += c;
        if (c == '"') {
            out += '"';
        }
    }
    out += '"';
    return out;
}

// Splits a delimited text into names: "," ends a name, and so does a blank or
// a control character outside quotes; a quoted part is one name in which a
// doubled quote stands for one. Nothing when it holds more than maxNames.
std::optional<std::vector<std::string>> SplitNames(std::string_view text, std::size_t maxNames) {
    std::vector<std::string> names;
    std::size_t pos = 0;
    const auto skipBlanks = [&] {
        while (pos < text.size() && IsBlank(text[pos])) {
            ++pos;
        }
    };
    skipBlanks();
    // At the top of each round pos stands on a character that is not blank, and each round moves
    // it on, even for a lone comma, which yields an empty name. For example, Sales, "East ""A"""
    // Ops gives Sales, then East "A", then Ops.
    while (pos < text.size()) {
        std::string name;
        if (text[pos] == '"') {
            ++pos;
            // A quoted part that is never closed runs to the end of the text and still counts as a
            // name.
            while (pos < text.size()) {
                if (text[pos] == '"') {
                    if (pos + 1 < text.size() && text[pos + 1] == '"') {
                        name += '"';
                        pos += 2;
                        continue;
                    }
                    ++pos;
                    break;
                }
                name += text[pos++];
            }
        } else {
            const std::size_t start = pos;
            // A quote inside an unquoted name is an ordinary character here: ab"c stays one name.
            while (pos < text.size() && !IsBlank(text[pos]) && text[pos] != ',') {
                ++pos;
            }
            name = text.substr(start, pos - start);
        }
        // Tested before the name is added, so exactly maxNames names are still accepted. Empty and
        // repeated names count as well: a,,b needs room for three.
        if (names.size() == maxNames) {
            return std::nullopt;
        }
        names.push_back(std::move(name));
        skipBlanks();
        // One comma at most is taken per name, so a second one in a row gives an empty name. A
        // comma at the very end adds none.
        if (pos < text.size() && text[pos] == ',') {
            ++pos;
            skipBlanks();
        }
    }
    return names;
}

nlohmann::ordered_json MemberSubAttribute(std::string_view name, std::string_view description) {
    return ScimSchemaAttribute(name, "string", false, description, true, false, "readOnly",
                               "default", "none");
}

}  // namespace

// ---- TCRVGroupObject ----

const TClassInfo& TCRVGroupObject::StaticClassInfo() {
    static const TClassInfo info =
        TClassBuilder<TCRVGroupObject>("TCRVGroupObject", TCrvAdObject::StaticClassInfo())
            .Strings("Admins", &TCRVGroupObject::FAdmins)
            .Build();
    return info;
}

nlohmann::ordered_json TCRVGroupObject::ResourceType() {
    return ScimResourceType("Group", "/Groups", "Group object", kSchemaId);
}

nlohmann::ordered_json TCRVGroupObject::Schema() {
    nlohmann::ordered_json members =
        ScimSchemaAttribute("members", "complex", true, "A list of direct members of the Group.",
                            false, std::nullopt, "readOnly", "default", "none");
    members["subAttributes"] = nlohmann::ordered_json::array(
        {MemberSubAttribute("value", "Identifier of the member of this Group."),
         MemberSubAttribute("displayName", "The name of the user or sub-group.")});

    nlohmann::ordered_json schema;
    schema["id"] = kSchemaId;
    schema["name"] = "Group";
    schema["description"] = "Group schema";
    schema["attributes"] = nlohmann::ordered_json::array(
        {ScimSchemaAttribute("id", "string", false,
                             "Global UUID of the object used internally by the Corvane Server.",
                             true, false, "immutable", "always", "server"),
         ScimSchemaAttribute("displayName", "string", false, "A human-readable name for the Group.",
                             true, false, "readWrite", "default", "none"),
         std::move(members)});
    return schema;
}

void TCRVGroupObject::AssignTo(TCRVItem& dest) const {
    TCrvAdObject::AssignTo(dest);
    // A destination of another class gets just the base part, and a copy onto itself stops here.
    auto* group = dynamic_cast<TCRVGroupObject*>(&dest);
    if (group == nullptr || group == this) {
        return;
    }
    // Members() works out this group's list first if it is still pending. The destination's own
    // link is then dropped, or its next read would replace the copied list with a derived one.
    group->FMembers = Members();
    group->FMembersSource.reset();
    group->FAdmins = FAdmins;
}

void TCRVGroupObject::SaveToXML(pugi::xml_node node) const {
    TCrvAdObject::SaveToXML(node);
    if (!FAdmins.empty()) {
        WriteXmlLines(node, "Admins", "Group", "Id", FAdmins, true);
    }
}

void TCRVGroupObject::LoadFromXML(const pugi::xml_node& node) {
    TCrvAdObject::LoadFromXML(node);
    FAdmins = ReadXmlLines(node, "Admins", "Id", false);
}

void TCRVGroupObject::ResetForReload() {
    TCrvAdObject::ResetForReload();
    // Going through Members() would work the list out just to throw it away. This also cuts the
    // link to the source, so an old derivation cannot fill the reloaded group.
    ClearMembers();
    FAdmins.clear();
}

nlohmann::ordered_json TCRVGroupObject::GetScimObject() const {
    nlohmann::ordered_json object;
    object["id"] = ID();
    object["externalId"] = AzureId();
    object["displayName"] = Name();
    object["schemas"] = nlohmann::ordered_json::array({kSchemaId});
    return object;
}

void TCRVGroupObject::SetScimObject(const nlohmann::json& /*object*/) {}

void TCRVGroupObject::AddMember(std::string_view id) {
    // Members() settles a pending list before the identifier goes in. Added to the raw field, it
    // would be lost when DeriveMembers clears the list.
    AddSortedUnique(Members(), id);
}

// Const because the list and its link are mutable and act as a cache. The locked pointer keeps the
// source alive until the pass is over.
void TCRVGroupObject::DeriveMembersNow() const {
    const std::shared_ptr<const TGroupMembersSource> source = FMembersSource.lock();
    if (source == nullptr) {
        FMembersSource.reset();
        return;
    }
    // Every pending group of the load at once: one walk of the users serves
    // them all, where one per group would walk them a thousand times.
    std::vector<const TCRVGroupObject*> targets;
    bool asking = false;
    for (const TCRVGroupObject& group : source->groups) {
        if (MembersPendingOn(group.FMembersSource, source)) {
            targets.push_back(&group);
            asking = asking || &group == this;
        }
    }
    // A group taken out of the collection but held elsewhere can still be linked to the live
    // source. The loop above does not meet it, so it is added by hand.
    if (!asking) {
        targets.push_back(this);
    }
    TCRVGroupObjects::DeriveMembers(*source, targets);
}

bool TCRVGroupObject::IsAdminGroup() const noexcept {
    return SameText(ID(), kOldAdminGroupID);
}

// ---- TCRVGroupObjects ----

void TCRVGroupObjects::SaveToXML(pugi::xml_node node) const {
    // The list element is written even when there are no groups.
    pugi::xml_node groups = node.append_child(kGroupListElement);
    for (const TCRVGroupObject& group : *this) {
        group.SaveToXML(groups.append_child(kGroupElement));
    }
}

// The body runs before the items and the source are destroyed, so held groups can still be worked
// out. An exception must not leave a destructor, as that would end the program.
TCRVGroupObjects::~TCRVGroupObjects() {
    try {
        SettleHeldGroups();
    } catch (const std::exception&) {
        // Out of memory: a group held past its collection shows no members.
    }
}

void TCRVGroupObjects::LoadFromXML(const pugi::xml_node& node) {
    // Must come before Clear(), while the old groups are still there to be walked. Afterwards no
    // source is left, so DeriveMembersOnRead has to be called again once the new users and groups
    // are in place.
    SettleMembers();
    Clear();
    for (const pugi::xml_node& child : XmlElements(node.child(kGroupListElement))) {
        AddFromXml().LoadFromXML(child);
    }
}

void TCRVGroupObjects::SettleMembers() {
    // Resetting first would leave nothing to derive from: SettleHeldGroups returns at once without
    // a source.
    SettleHeldGroups();
    FMembersSource.reset();
}

void TCRVGroupObjects::DeriveMembersOnRead(const TCRVUserObjects& users) {
    // Each call makes a new source and links every group to it again, so a list already worked out
    // or edited is replaced at its next read.
    FMembersSource = std::make_shared<const TGroupMembersSource>(TGroupMembersSource{users, *this});
    for (const TCRVGroupObject& group : *this) {
        group.FMembersSource = FMembersSource;
    }
}

void TCRVGroupObjects::DeriveMembers(const TGroupMembersSource& source,
                                     const std::vector<const TCRVGroupObject*>& targets) {
    // One pass over the users and one over the groups, each appending to the
    // members of the groups it names: the same order as asking every group
    // about every object, without the product of the two counts.
    std::unordered_map<std::string_view, std::vector<std::string>*> members;
    // The keys are views of the groups' identifiers, which must not change during the pass.
    members.reserve(targets.size());
    for (const TCRVGroupObject* group : targets) {
        group->FMembers.clear();
        // Dropping the link marks the list as done; otherwise each read would start another pass.
        group->FMembersSource.reset();
        // With two targets of the same identifier, emplace keeps the first, and the second ends up
        // with an empty list.
        members.emplace(group->ID(), &group->FMembers);
    }
    const auto append = [&](const TCrvAdObject& object, bool isGroup) {
        for (const std::string& groupId : object.MemberOfGroups()) {
            const auto found = members.find(groupId);
            if (found == members.end() || (isGroup && groupId == object.ID())) {
                continue;
            }
            std::vector<std::string>& list = *found->second;
            // Looking at the last entry is enough, because one object's entries are added in a
            // row. If U1 names G1, G2, G1, the second G1 finds U1 at the end of its list and adds
            // nothing.
            if (list.empty() || list.back() != object.ID()) {
                list.push_back(object.ID());
            }
        }
    };
    for (const TCRVUserObject& user : source.users) {
        append(user, false);
    }
    for (const TCRVGroupObject& group : source.groups) {
        append(group, true);
    }
}

void TCRVGroupObjects::SettleHeldGroups() const {
    if (FMembersSource == nullptr) {
        return;
    }
    std::vector<const TCRVGroupObject*> held;
    for (const auto& item : SharedItems()) {
        const auto* group = static_cast<const TCRVGroupObject*>(item.get());
        // A count above one means that someone besides the collection holds the group. The others
        // are about to go or be reloaded, so their lists are not worth a pass.
        if (item.use_count() > 1 && MembersPendingOn(group->FMembersSource, FMembersSource)) {
            held.push_back(group);
        }
    }
    if (!held.empty()) {
        DeriveMembers(*FMembersSource, held);
    }
}

std::vector<std::shared_ptr<TCRVGroupObject>> TCRVGroupObjects::GetMemberOfAll(
    const std::vector<std::string>& memberOf) const {
    std::vector<std::shared_ptr<TCRVGroupObject>> result;
    std::unordered_set<const TCRVGroupObject*> reached;
    // Depth first without recursion, so a long chain of groups cannot
    // exhaust the stack: each frame walks one member-of list.
    struct Frame {
        // Points into a group's own list, which stays valid because result already holds the group
        // when its frame is pushed.
        const std::vector<std::string>* ids;
        std::size_t next;
    };
    std::vector<Frame> stack{{&memberOf, 0}};
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next == frame.ids->size()) {
            stack.pop_back();
            continue;
        }
        // next moves on before anything is pushed, since push_back may reallocate the stack and
        // leave frame dangling.
        const std::string& id = (*frame.ids)[frame.next++];
        std::shared_ptr<TCRVGroupObject> group = FindByID(id);
        // If G1 belongs to G2 and G3, and G2 to G3, starting from G1 gives G1, G2, G3; the second
        // way to G3 ends here. A group reachable solely through a disabled one is not found.
        if (group == nullptr || group->Disabled() || !reached.insert(group.get()).second) {
            continue;
        }
        result.push_back(group);
        if (!group->MemberOfGroups().empty()) {
            stack.push_back({&group->MemberOfGroups(), 0});
        }
    }
    return result;
}

std::string TCRVGroupObjects::GetMemberOfNames(const TCrvAdObject& object) const {
    std::string text;
    // A flag rather than a test for empty text, since the first group may have an empty name: that
    // one followed by A gives ,A.
    bool first = true;
    for (const std::string& id : object.MemberOfGroups()) {
        const std::shared_ptr<TCRVGroupObject> group = FindByID(id);
        if (group == nullptr) {
            continue;
        }
        if (!first) {
            text += ',';
        }
        first = false;
        text += NeedsQuotes(group->Name()) ? Quoted(group->Name()) : group->Name();
    }
    return text;
}

namespace {

// Finds each named group once through find(name).
template <class Find>
std::optional<std::vector<std::string>> NamesToUuids(std::string_view text, std::size_t maxNames,
                                                     const Find& find) {
    std::optional<std::vector<std::string>> names = SplitNames(text, maxNames);
    if (!names) {
        return std::nullopt;
    }
    // A name listed again is looked up once.
    std::sort(names->begin(), names->end());
    names->erase(std::unique(names->begin(), names->end()), names->end());
    std::vector<std::string> ids;
    for (const std::string& name : *names) {
        if (name.empty()) {
            continue;
        }
        // A name that finds no group is dropped without notice; the overload with an index reports
        // it instead.
        if (const std::shared_ptr<TCRVItem> group = find(name)) {
            AddSortedUnique(ids, group->ID());
        }
    }
    return ids;
}

}  // namespace

std::optional<std::vector<std::string>> TCRVGroupObjects::MemberOfNamesToUuids(
    std::string_view text, std::size_t maxNames) const {
    return NamesToUuids(text, maxNames, [this](std::string_view name) { return FindByName(name); });
}

std::optional<TCRVGroupObjects::MemberOfLookUp> TCRVGroupObjects::MemberOfNamesToUuids(
    std::string_view text, std::size_t maxNames, const AdObjectIndex& groups) {
    const std::optional<std::vector<std::string>> names = SplitNames(text, maxNames);
    if (!names) {
        return std::nullopt;
    }
    MemberOfLookUp found;
    // A name listed again is looked up once.
    std::unordered_set<std::string_view> seen;
    // The names are left unsorted, because the first unresolved one in the text's order is
    // reported. They must also stay unchanged, as seen holds views of them.
    for (const std::string& name : *names) {
        if (name.empty() || !seen.insert(name).second) {
            continue;
        }
        const std::vector<std::shared_ptr<TCRVItem>> named = groups.AllNamed(name);
        // No match and several matches are treated alike. The walk goes on after a failure:
        // A,X,B,Y with just A and B known gives both identifiers and X as unresolved.
        if (named.size() == 1) {
            AddSortedUnique(found.ids, named.front()->ID());
        } else if (found.unresolved.empty()) {
            found.unresolved = name;
        }
    }
    return found;
}

}  // namespace cv
