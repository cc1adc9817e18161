#include "common/model/object_index.h"

#include <gtest/gtest.h>

#include <string>

#include "common/model/groups.h"

namespace cv::object_index_test {
namespace {

// The index must find what the collection finds: a name equal but for ASCII
// case before one that is the same name in another form, and the first of
// several in order; one that only passes for a name finds nothing.
TEST(AdObjectIndex, FindsWhatTheCollectionFinds) {
    TCRVGroupObjects groups;
    for (const auto& [id, name] : {std::pair{"G1", "Sales"},
                                   {"G2", "sales"},
                                   {"G3", "\u00C5 Team"},
                                   {"G4", "A\u030A team"},
                                   {"G5", "Stra\u00DFe"},
                                   {"GC", "ceo"}}) {
        TCRVGroupObject& group = groups.Add();
        group.SetID(id);
        group.SetName(name);
    }
    const AdObjectIndex index(groups);
    struct Case {
        std::string name;
        std::string id;
    };
    const Case cases[] = {
        {"SALES", "G1"},
        {"sales", "G1"},
        {"\u00E5 team", "G3"},
        {"A\u030A TEAM", "G4"},
        {"a\u030A Team", "G4"},
        {"\u00E5 TEAM", "G3"},
        {"STRASSE", "G5"},
        {"stra\u00DFe", "G5"},
        {"\u0441\u0435\u043E", ""},  // passes for "ceo", but is another name
        {"\uFF23\uFF25\uFF2F", "GC"},
        {"Sales ", ""},
        {"nobody", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto found = index.FindByName(c.name);
        EXPECT_EQ(found != nullptr ? found->ID() : "", c.id);
        EXPECT_EQ(found, groups.FindByName(c.name));
    }
    EXPECT_EQ(index.FindByID("g4"), groups.FindByID("G4"));
    EXPECT_EQ(index.FindByID("G6"), nullptr);
    EXPECT_EQ(index.FindLookAlike("\u0441\u0435\u043E"), groups.FindByID("GC"));
    EXPECT_EQ(index.FindLookAlike("CEO"), nullptr);
    EXPECT_EQ(index.FindLookAlike("ceo2"), nullptr);
    EXPECT_EQ(index.AllNamed("SALES").size(), 2u);
    EXPECT_EQ(index.AllNamed("sales").size(), 1u);
    EXPECT_EQ(index.AllNamed("\u00E5 TEAM").size(), 2u);

    // Through the index a name that is no one group's is told, not skipped.
    const auto found = TCRVGroupObjects::MemberOfNamesToUuids("Sales,\"\u00E5 team\",x", 5, index);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->ids, (std::vector<std::string>{"G1"}));
    EXPECT_EQ(found->unresolved, "\u00E5 team");  // two groups from before the rule
    EXPECT_EQ(TCRVGroupObjects::MemberOfNamesToUuids("x,SALES", 5, index)->unresolved, "x");
    EXPECT_EQ(TCRVGroupObjects::MemberOfNamesToUuids("SALES", 5, index)->unresolved, "SALES");
    const auto known = TCRVGroupObjects::MemberOfNamesToUuids("Sales,\"A\u030A team\"", 5, index);
    ASSERT_TRUE(known.has_value());
    EXPECT_EQ(known->ids, (std::vector<std::string>{"G1", "G4"}));
    EXPECT_EQ(known->unresolved, "");
}

}  // namespace
}  // namespace cv::object_index_test
