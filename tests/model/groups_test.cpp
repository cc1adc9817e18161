/*
 * Checks groups: their XML form, the closure of their memberships, their member lists, the lists
 * of names shown for them and their SCIM output. A membership is stored on the side of the member,
 * through AddMemberOf; the opposite list, Members(), is worked out from users and groups after
 * DeriveMembersOnRead and is not saved. The two fixtures build a small graph of groups anew for
 * each test, so a test may change it freely. Results are compared in order, since the order of
 * groups, members and JSON keys is part of what is pinned.
 */
#include "common/model/groups.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/model/users.h"
#include "platform/text.h"
#include "support/model_test_util.h"

namespace cv::groups_test {
namespace {

using testing_model::LoadXml;
using testing_model::SavedXml;

TEST(GroupObject, XmlFormIsPinned) {
    TCRVGroupObject group;
    group.SetName("Sales");
    group.SetID("G-1");
    group.SetDescription("team");
    // P-2 is added before P-1, yet the XML lists P-1 first: memberships come out sorted, not in
    // the order they were added.
    group.AddMemberOf("P-2");
    group.AddMemberOf("P-1");
    group.SetEmail("sales@corp.example");
    group.SetAdsSync(true);
    group.SetAdsPath("LDAP://dc1/CN=Sales,DC=corp");
    group.SetDepartment("North");
    // The flags are combined into one number, which the XML holds as 6.
    group.SetAuthMode(amWindows | amSingleSignOn);
    // The empty entry is dropped on writing, so two administrators remain in the XML.
    group.Admins() = {"U-1", "", "U-2"};
    group.AddMember("M-1");  // run-time only
    const std::string golden =
        R"(<Group Name="Sales" Id="G-1" Description="team" AdsPath="LDAP://dc1/CN=Sales,DC=corp" )"
        R"(Email="sales@corp.example" AdsSync="1" DN="CN=Sales,DC=corp" Department="North" )"
        R"(AuthMode="6"><MemberOfGroups><Group Id="P-1"/><Group Id="P-2"/></MemberOfGroups>)"
        R"(<Admins><Group Id="U-1"/><Group Id="U-2"/></Admins></Group>)";
    EXPECT_EQ(SavedXml(group, "Group"), golden);

    TCRVGroupObject copy;
    LoadXml(copy, golden);
    EXPECT_EQ(SavedXml(copy, "Group"), golden);
    EXPECT_TRUE(copy.Members().empty());

    TCRVGroupObject bare;
    bare.SetID("G-2");
    EXPECT_EQ(SavedXml(bare, "Group"), R"(<Group Name="" Id="G-2"/>)");
    // Loading an element without Admins empties the list that the copy had from the golden text,
    // so old administrators do not survive a reload.
    LoadXml(copy, R"(<Group Name="x"/>)");
    EXPECT_TRUE(copy.Admins().empty());
}

TEST(GroupObjects, CollectionXmlRoundTrip) {
    TCRVGroupObjects groups;
    groups.Add().SetName("A");
    groups.Add().SetName("B");
    pugi::xml_document doc;
    pugi::xml_node root = doc.append_child("ROZazavaInfo");
    groups.SaveToXML(root);
    ASSERT_EQ(std::string(root.first_child().name()), "Groups");

    TCRVGroupObjects read;
    // An entry that is there before the load must go: the count afterwards is 2, not 3.
    read.Add();
    read.LoadFromXML(root);
    ASSERT_EQ(read.Count(), 2u);
    EXPECT_EQ(read[0].ID(), groups[0].ID());
    EXPECT_EQ(read[1].Name(), "B");

    // A node without a Groups element counts as an empty list and clears the collection.
    read.LoadFromXML(doc.append_child("Empty"));
    EXPECT_EQ(read.Count(), 0u);
}

TEST(GroupObject, IsAdminGroupMatchesTheOldIdInAnyCase) {
    TCRVGroupObject group;
    EXPECT_FALSE(group.IsAdminGroup());
    group.SetID(LowerCaseAscii(kOldAdminGroupID));
    EXPECT_TRUE(group.IsAdminGroup());
}

// A: member of B, B: member of A (a cycle); C disabled, member of D;
// E: member of C and F; X: member of A and F.
class GroupClosure : public ::testing::Test {
  protected:
    void SetUp() override {
        Make("A", {"B"});
        Make("B", {"A"});
        Make("C", {"D"}).SetDisabled(true);
        Make("D", {});
        Make("E", {"C", "F"});
        Make("F", {});
        Make("X", {"A", "F"});
    }
    // Returns the group so that the caller can go on setting it up, as SetUp does to disable C.
    // The groups named in memberOf need not exist yet, because only their identifiers are stored.
    TCRVGroupObject& Make(const std::string& id, const std::vector<std::string>& memberOf) {
        TCRVGroupObject& g = groups.Add();
        g.SetID(id);
        g.SetName("Group " + id);
        for (const std::string& m : memberOf) {
            g.AddMemberOf(m);
        }
        return g;
    }
    // Keeps the order in which GetMemberOfAll lists the groups, so the table checks the path taken
    // as well as the set reached.
    std::vector<std::string> Closure(const std::vector<std::string>& memberOf) const {
        std::vector<std::string> ids;
        for (const auto& g : groups.GetMemberOfAll(memberOf)) {
            ids.push_back(g->ID());
        }
        return ids;
    }

    TCRVGroupObjects groups;
};

// The starting groups are part of the result. For X the walk lists X, goes down to A and on to B,
// finds A already listed, and only then returns for F. For E it stops at the disabled C, so D is
// not reached.
TEST_F(GroupClosure, Table) {
    const struct {
        std::vector<std::string> memberOf;
        std::vector<std::string> expected;
    } cases[] = {
        {{"A"}, {"A", "B"}},            // the cycle ends
        {{"b"}, {"B", "A"}},            // identifiers in any case
        {{"C"}, {}},                    // disabled: neither listed nor followed
        {{"E"}, {"E", "F"}},            // through C nothing; through F
        {{"A", "A"}, {"A", "B"}},       // each once
        {{"X"}, {"X", "A", "B", "F"}},  // depth first
        {{"nope", "D", "C"}, {"D"}},    // unknown skipped
        {{}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Closure(c.memberOf), c.expected) << ::testing::PrintToString(c.memberOf);
    }
}

// Users U1 (in G1 and G2), U2 (in G2) and U3 (in none); G1 names itself,
// G2 is in G1, G3 in G1 and G2, G4 is empty.
class GroupMembers : public testing::Test {
  protected:
    GroupMembers() {
        for (const char* id : {"G1", "G2", "G3", "G4"}) {
            groups_.Add().SetID(id);
        }
        groups_[0].AddMemberOf("G1");
        groups_[1].AddMemberOf("G1");
        groups_[2].AddMemberOf("G1");
        groups_[2].AddMemberOf("G2");
        // Entry i holds the memberships of user i + 1, so U3 gets the empty one.
        const std::vector<std::vector<std::string>> memberOf = {{"G1", "G2"}, {"G2"}, {}};
        for (std::size_t i = 0; i < memberOf.size(); ++i) {
            TCRVUserObject& user = users_.Add();
            user.SetID("U" + std::to_string(i + 1));
            for (const std::string& id : memberOf[i]) {
                user.AddMemberOf(id);
            }
        }
        // Comes after users and groups have their memberships. The lists themselves are worked out
        // when Members() is first read.
        groups_.DeriveMembersOnRead(users_);
    }
    std::vector<std::string> MembersOf(std::string_view id) const {
        // Returns a copy, so an edit made later through the group does not alter a list already
        // fetched. The identifier must exist, as the result is used without a null check.
        return groups_.FindByID(id)->Members();
    }

    // Declared before the groups and so destroyed after them, which keeps the users alive as long
    // as the groups that derive members from them.
    TCRVUserObjects users_;
    TCRVGroupObjects groups_;
};

using Ids = std::vector<std::string>;

TEST_F(GroupMembers, WorkedOutOnFirstReadAndKeptUntilTheNextLoad) {
    // Asked in any order: users first, then nested groups, never itself.
    EXPECT_EQ(MembersOf("G3"), Ids{});
    EXPECT_EQ(MembersOf("G1"), (Ids{"U1", "G2", "G3"}));
    EXPECT_EQ(MembersOf("G2"), (Ids{"U1", "U2", "G3"}));
    EXPECT_EQ(MembersOf("G4"), Ids{});

    // Once read they are the groups' own: neither a later change of the
    // users nor a second read undoes a dialog's edit.
    users_[2].AddMemberOf("G4");
    // Members() on a group that can be changed gives access to the stored list itself, so U3 lands
    // behind the three derived entries and is still there on the next read.
    groups_[1].Members().push_back("U3");
    EXPECT_EQ(MembersOf("G4"), Ids{});
    EXPECT_EQ(MembersOf("G2"), (Ids{"U1", "U2", "G3", "U3"}));
}

TEST_F(GroupMembers, GroupsHeldOrCopiedKeepTheirMembers) {
    // A group removed from the collection, asked while the load is current.
    const auto removed = groups_.FindByID("G2");
    const auto held = groups_.FindByID("G1");
    ASSERT_TRUE(groups_.Remove(removed.get()));
    TCRVGroupObject copy;
    groups_.FindByID("G3")->AssignTo(copy);
    EXPECT_EQ(copy.Members(), Ids{});

    // Nesting is what the collection holds when asked.
    EXPECT_EQ(removed->Members(), (Ids{"U1", "U2", "G3"}));
    EXPECT_EQ(MembersOf("G4"), Ids{});

    // Loading the collection again works out what a held group still needs.
    users_[1].AddMemberOf("G5");
    groups_.Add().SetID("G5");
    groups_.DeriveMembersOnRead(users_);
    const auto held5 = groups_.FindByID("G5");
    pugi::xml_document doc;
    groups_.SaveToXML(doc.append_child("ROZazavaInfo"));
    // Reading its own saved form replaces the groups in the collection by new objects. The
    // pointers held from before still refer to the old ones.
    groups_.LoadFromXML(doc.document_element());
    // G1 is asked for the first time after G2 has left the collection, so G2 is missing here
    // although it still names G1.
    EXPECT_EQ(held->Members(), (Ids{"U1", "G3"}));
    EXPECT_EQ(held5->Members(), Ids{"U2"});
    // This G5 is the newly loaded object, for which no members were derived, while the held one
    // above still has U2.
    EXPECT_EQ(MembersOf("G5"), Ids{});
}

TEST(GroupNames, NamesAndIdentifiers) {
    TCRVGroupObjects groups;
    const auto add = [&](const char* id, const char* name) {
        TCRVGroupObject& g = groups.Add();
        g.SetID(id);
        g.SetName(name);
    };
    add("1", "Sales");
    add("2", "Key Accounts");
    add("3", "Key");
    add("4", "Accounts");
    add("5", "Say \"Hi\"");
    add("6", "a,b");

    TCRVGroupObject member;
    for (const char* id : {"1", "2", "unknown", "5", "6"}) {
        member.AddMemberOf(id);
    }
    const std::string names = groups.GetMemberOfNames(member);
    // The unknown identifier adds nothing. Sales stands bare, but a space, a quote or a comma in a
    // name brings quotes around it, and a quote inside is doubled.
    EXPECT_EQ(names, R"(Sales,"Key Accounts","Say ""Hi""","a,b")");
    EXPECT_EQ(groups.MemberOfNamesToUuids(names, 4),
              (std::vector<std::string>{"1", "2", "5", "6"}));

    const struct {
        const char* text;
        std::vector<std::string> ids;
    } cases[] = {
        {"Key Accounts", {"3", "4"}},  // unquoted: two names
        {"  sales ,  \"key accounts\"", {"1", "2"}},
        {"Sales,,Nobody,\tKey", {"1", "3"}},
        {"\"Sales", {"1"}},  // an unended quote runs to the end
        {"", {}},
        // A group named again, in another case or quoted, is listed once.
        {"Sales,Key,sales,\"SALES\",Key", {"1", "3"}},
    };
    for (const auto& c : cases) {
        // Five is just enough: the last case lists five names, though only two groups come out of
        // it.
        EXPECT_EQ(groups.MemberOfNamesToUuids(c.text, 5), c.ids) << c.text;
    }
    // Names count as listed, known or not, repeated or not.
    EXPECT_EQ(groups.MemberOfNamesToUuids("a,b,Sales,Sales", 4), (std::vector<std::string>{"1"}));
    // One name over the limit gives no result at all, not a shortened list.
    EXPECT_EQ(groups.MemberOfNamesToUuids("a,b,Sales,Sales,c", 4), std::nullopt);
    EXPECT_EQ(groups.GetMemberOfNames(TCRVGroupObject()), "");
}

TEST(GroupScim, ResourceTypeMemberForMember) {
    EXPECT_EQ(TCRVGroupObject::ResourceType().dump(),
              R"({"schemas":["urn:ietf:params:scim:schemas:core:2.0:ResourceType"],)"
              R"("id":"Group","name":"Group","endpoint":"/Groups","description":"Group object",)"
              R"("schema":"urn:ietf:params:scim:schemas:core:2.0:Group"})");
    TCRVGroupObject group;
    EXPECT_EQ(group.GetSchemaId(), "urn:ietf:params:scim:schemas:core:2.0:Group");
    EXPECT_EQ(group.GetResourceType(), TCRVGroupObject::ResourceType());
}

TEST(GroupScim, SchemaMemberForMember) {
    // The text is compared character for character. Flags such as "required" are strings here, not
    // JSON booleans, and "members" has no "caseExact".
    const std::string expected =
        R"({"id":"urn:ietf:params:scim:schemas:core:2.0:Group","name":"Group",)"
        R"("description":"Group schema","attributes":[)"
        R"({"name":"id","type":"string","multiValued":"false",)"
        R"("description":"Global UUID of the object used internally by the Corvane Server.",)"
        R"("required":"true","caseExact":"false","mutability":"immutable","returned":"always",)"
        R"("uniqueness":"server"},)"
        R"({"name":"displayName","type":"string","multiValued":"false",)"
        R"("description":"A human-readable name for the Group.","required":"true",)"
        R"("caseExact":"false","mutability":"readWrite","returned":"default","uniqueness":"none"},)"
        R"({"name":"members","type":"complex","multiValued":"true",)"
        R"("description":"A list of direct members of the Group.","required":"false",)"
        R"("mutability":"readOnly","returned":"default","uniqueness":"none","subAttributes":[)"
        R"({"name":"value","type":"string","multiValued":"false",)"
        R"("description":"Identifier of the member of this Group.","required":"true",)"
        R"("caseExact":"false","mutability":"readOnly","returned":"default","uniqueness":"none"},)"
        R"({"name":"displayName","type":"string","multiValued":"false",)"
        R"("description":"The name of the user or sub-group.","required":"true",)"
        R"("caseExact":"false","mutability":"readOnly","returned":"default","uniqueness":"none"})"
        R"(]}]})";
    EXPECT_EQ(TCRVGroupObject::Schema().dump(), expected);
}

TEST(GroupScim, ObjectAndList) {
    TCRVGroupObjects groups;
    TCRVGroupObject& oidc = groups.Add();
    oidc.SetID("G-1");
    oidc.SetName("Sales");
    oidc.SetAzureId("ext-1");
    oidc.SetAuthMode(amOidc | amEntraId);
    oidc.AddMember("U-1");
    // With amEntraId alone this group is left out of the SCIM list; the first one also has amOidc
    // and is listed.
    groups.Add().SetAuthMode(amEntraId);

    const std::string object = R"({"id":"G-1","externalId":"ext-1","displayName":"Sales",)"
                               R"("schemas":["urn:ietf:params:scim:schemas:core:2.0:Group"]})";
    // The member added above does not appear in the resource, although the schema describes
    // "members".
    EXPECT_EQ(oidc.GetScimObject().dump(), object);
    EXPECT_EQ(groups.GetScimList().dump(), "[" + object + "]");

    // Setting from JSON changes nothing: both the name and the identifier stay as they were.
    oidc.SetScimObject(nlohmann::json{{"displayName", "Other"}, {"id", "x"}});
    EXPECT_EQ(oidc.GetScimObject().dump(), object);
}

}  // namespace
}  // namespace cv::groups_test
