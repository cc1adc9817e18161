/*
 * Converts between pugixml nodes and text, so that the object-model tests can load objects from
 * literal XML and compare what they save.
 */
#include "support/model_test_util.h"

#include <sstream>

namespace cv::testing_model {

std::string XmlText(const pugi::xml_node& node) {
    std::ostringstream out;
    node.print(out, "", pugi::format_raw);
    return out.str();
}

pugi::xml_document ParseXml(std::string_view text) {
    pugi::xml_document doc;
    doc.load_buffer(text.data(), text.size());
    return doc;
}

}  // namespace cv::testing_model
