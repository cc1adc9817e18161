#include "common/model/object_names.h"

#include <gtest/gtest.h>

#include <string>

#include "common/model/groups.h"
#include "common/model/users.h"

namespace cv::object_names_test {
namespace {

const char* RelationName(NameRelation relation) {
    switch (relation) {
        case NameRelation::One:
            return "one name";
        case NameRelation::LookAlike:
            return "refused";
        case NameRelation::Two:
            return "two names";
    }
    return "?";
}

// Whether a name held by an account or a group is the same as, is passed
// for by, or is just other than a name given later; each pair is tried in
// both orders, and through the collections that look names up.
TEST(ObjectNames, AreOneNameRefusedOrTwoNames) {
    using enum NameRelation;
    const struct {
        std::string held, given;
        NameRelation relation;
    } cases[] = {
        // Case, widths, compatibility letters, small capitals and blanks.
        {"ann", "ANN", One},
        {"Stra\u00DFe", "STRASSE", One},
        {"\u00C9mile-x", "\u00E9mile-x", One},
        {"ADMIN", "\u1D00\u1D05\u1D0D\u026A\u0274", One},                      // small capitals
        {"admin", "\uFF41\uFF44\uFF4D\uFF49\uFF4E", One},                      // fullwidth
        {"admin", "\U0001D5BA\U0001D5BD\U0001D5C6\U0001D5C2\U0001D5C7", One},  // mathematical
        {"john smith", "john\u00A0smith", One},
        {"john smith", "john\u3000smith", One},
        {"john smith", "john\u2800smith", One},  // the blank Braille pattern
        // Another script whose letters pass for the held name's.
        {"ceo", "\u0441\u0435\u043E", LookAlike},                // Cyrillic
        {"admin", "\uA4EE\uA4D3\uA4DF\uA4F2\uA4E0", LookAlike},  // Lisu capitals
        {"HELLO", "\u13BB\u13AC\u13DE\u13DE\u13BE", LookAlike},  // Cherokee
        {"hello", "\u13BB\u13AC\u13DE\u13DE\u13BE", LookAlike},
        {"ABE", "\u0391\u0392\u0395", LookAlike},  // Greek capitals
        // One script: names that only resemble each other are two.
        {"Ian", "Lan", Two},
        {"Iona", "Lona", Two},
        {"IT", "LT", Two},
        {"IP", "LP", Two},
        {"Tiernan", "Tieman", Two},
        {"Marni", "Mami", Two},
        {"Kim", "Kirn", Two},
        {"admin", "adrnin", Two},
        {"\u0141ukasz", "Lukasz", Two},
        {"Pawe\u0142", "Pawel", Two},
        {"S\u00F8ren", "Soren", Two},
        {"user1", "userl", Two},
        {"bill", "bi11", Two},
        {"123", "l23", Two},  // digits are written in every script
        {"\u738B\u9E42", "\u738B\u9E43", Two},
        {"\u571F\u5C4B", "\u58EB\u5C4B", Two},
        // Plainly other names.
        {"ceo", "cfo", Two},
        {"john smith", "johnsmith", Two},
        {"Zoe", "Zo\u00EB", Two},
        {"ceo", "\u0434\u0430", Two},
    };
    for (const auto& c : cases) {
        for (const auto& [held, given] : {std::pair{c.held, c.given}, std::pair{c.given, c.held}}) {
            SCOPED_TRACE(held + " held, " + given + " given: " + RelationName(c.relation));
            EXPECT_STREQ(RelationName(RelationOfNames(held, given)), RelationName(c.relation));
            EXPECT_EQ(SameObjectName(held, given), c.relation == One);

            TCRVUserObjects users;
            users.Add().SetName("first");
            TCRVUserObject& holder = users.Add();
            holder.SetName(held);
            // A new name, or another's rename, is refused for both kinds.
            EXPECT_EQ(users.FindNameTaken(given, "") != nullptr, c.relation != Two);
            // The holder may keep its name in any form.
            EXPECT_EQ(users.FindNameTaken(given, holder.ID()), nullptr);
            // A look-up (sign-in, filters, imports) finds the same name only.
            EXPECT_EQ(users.FindByName(given) == users.Item(1), c.relation == One);
            // A name made up for a copy or a directory object passes for
            // none held.
            const std::string unique = users.GetUniqueName(given);
            EXPECT_EQ(users.FindNameTaken(unique, ""), nullptr) << unique;

            TCRVGroupObjects groups;
            groups.Add().SetName(held);
            EXPECT_EQ(groups.FindNameTaken(given, "") != nullptr, c.relation != Two);
            EXPECT_EQ(groups.FindByName(given) != nullptr, c.relation == One);
            EXPECT_EQ(holder.Name(), held);
        }
    }
}

}  // namespace
}  // namespace cv::object_names_test
