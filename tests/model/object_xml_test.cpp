/*
 * Checks the helpers that walk the child elements of an XML node and pick out its attributes by
 * name. Attribute names are joined into one table at compile time, and the values read from an
 * element are then found by their position in that table.
 */
#include "common/model/object_xml.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cv::object_xml_test {
namespace {

std::vector<std::string> ElementNames(const char* xml) {
    pugi::xml_document document;
    // The parser drops comments by default; without the extra flag there would be no comment nodes
    // for XmlElements to skip.
    EXPECT_TRUE(document.load_string(xml, pugi::parse_default | pugi::parse_comments));
    std::vector<std::string> names;
    for (const pugi::xml_node& element : XmlElements(document.document_element())) {
        names.emplace_back(element.name());
    }
    return names;
}

TEST(ObjectXml, ElementsSkipTextCommentsAndOtherNodes) {
    const struct {
        const char* xml;
        std::vector<std::string> names;
    } cases[] = {
        {"<a/>", {}},
        {"<a>text only</a>", {}},
        {"<a><b/></a>", {"b"}},
        {"<a>lead<b/><!--c--><d><e/></d>tail<f/><?pi x?></a>", {"b", "d", "f"}},
        {"<a><!--first--><![CDATA[x]]><b/></a>", {"b"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ElementNames(c.xml), c.names) << c.xml;
    }
    // A node that is not there has no elements.
    EXPECT_EQ(XmlElements(pugi::xml_node()).begin(), XmlElements(pugi::xml_node()).end());
}

TEST(ObjectXml, AttrValuesTakeTheFirstOfEachNameInOnePass) {
    // Names of one length that differ only after the first letter, one that
    // differs only in the first, and a name twice: the first entry gets it.
    static constexpr XmlAttrNames kNames(
        JoinXmlAttrNames(std::array<std::string_view, 4>{"Name", "Note", "Id", "IP"},
                         std::array<std::string_view, 2>{"Id", "TenantIdentifier"}));
    // The joined table has six entries, so 6 means not found. Id stands at 2 and again at 4, and
    // Find gives the first.
    static_assert(kNames.Find("Id") == 2 && kNames.Find("Nope") == 6 && kNames.Find("") == 6);
    pugi::xml_document document;
    ASSERT_TRUE(
        document.load_string(R"(<e IP="1" Name="n" Other="x" Id="a" Id="b" TenantIdentifier="t" )"
                             R"(AVeryLongAttributeNameOfNoInterestAtAll="y"/>)"));
    const XmlAttrValues values(document.document_element(), kNames);
    // Follows the table: Note (1) is not in the element, and the second Id (4) stays empty because
    // entry 2 took the value. Of the two Id attributes the first, "a", wins.
    const char* const expected[] = {"n", nullptr, "a", "1", nullptr, "t"};
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        if (expected[i] == nullptr) {
            EXPECT_FALSE(values[i]) << i;
        } else {
            EXPECT_EQ(values[i].value_or("(none)"), expected[i]) << i;
        }
    }
    EXPECT_EQ(FindXmlAttr(document.document_element(), "Id").value_or(""), "a");
    // A name that is only the beginning of another must not match it.
    EXPECT_FALSE(FindXmlAttr(document.document_element(), "I"));
}

}  // namespace
}  // namespace cv::object_xml_test
