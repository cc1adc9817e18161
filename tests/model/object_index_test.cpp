#include "common/model/object_index.h"

#include <gtest/gtest.h>

#include <string>

#include "common/model/groups.h"

namespace cv::object_index_test {
namespace {

// The index must find what the collection finds: a name equal but for ASCII
// case before one that only reads alike, and the first of several in order.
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
        {"\u0441\u0435\u043E", "GC"},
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

    const auto ids = TCRVGroupObjects::MemberOfNamesToUuids("SALES,\"\u00E5 team\",x", 5, index);
    ASSERT_TRUE(ids.has_value());
    EXPECT_EQ(*ids, (std::vector<std::string>{"G1", "G3"}));
    EXPECT_EQ(*ids, groups.MemberOfNamesToUuids("SALES,\"\u00E5 team\",x", 5));
}

}  // namespace
}  // namespace cv::object_index_test
