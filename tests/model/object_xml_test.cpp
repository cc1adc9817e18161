#include "common/model/object_xml.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cv::object_xml_test {
namespace {

std::vector<std::string> ElementNames(const char* xml) {
    pugi::xml_document document;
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

}  // namespace
}  // namespace cv::object_xml_test
