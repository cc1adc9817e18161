#pragma once
// Small helpers of the object-model tests: XML text in and out.

#include <pugixml.hpp>
#include <string>
#include <string_view>

namespace cv::testing_model {

// The element without indentation or declaration.
std::string XmlText(const pugi::xml_node& node);

// Parses a text whose first element the test reads; fails the test on a
// malformed text by leaving the document empty.
pugi::xml_document ParseXml(std::string_view text);

// Saves an object into a fresh element and gives the element's text.
template <class T>
std::string SavedXml(const T& object, const char* elementName = "Item") {
    pugi::xml_document doc;
    pugi::xml_node node = doc.append_child(elementName);
    object.SaveToXML(node);
    return XmlText(node);
}

// Reads the first element of the text into the object.
template <class T>
void LoadXml(T& object, std::string_view text) {
    const pugi::xml_document doc = ParseXml(text);
    object.LoadFromXML(doc.first_child());
}

}  // namespace cv::testing_model
