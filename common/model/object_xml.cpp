/*
 * Reads and writes the attributes of pugixml nodes: readers give an empty optional for an absent
 * attribute, while most writers go through SetXmlAttr, which replaces an attribute or appends it.
 * Lists of lines are stored as a child element with one item per line and read back through
 * ForEachXmlLine. No state is kept between calls; everything lives in the nodes and lists passed
 * in.
 */
#include "common/model/object_xml.h"

#include <algorithm>
#include <charconv>

#include "platform/numformat.h"
#include "platform/text.h"

namespace cv {

TOptionalValue XmlAttr(const pugi::xml_node& node, const char* name) {
    const pugi::xml_attribute attr = node.attribute(name);
    // Tests the attribute itself, not its text: an attribute written as "" still gives a value,
    // the empty text.
    if (!attr) {
        return std::nullopt;
    }
    return std::string_view(attr.value());
}

TOptionalValue FindXmlAttr(const pugi::xml_node& node, std::string_view name) noexcept {
    for (pugi::xml_attribute attr = node.first_attribute(); attr; attr = attr.next_attribute()) {
        if (XmlNameIs(attr.name(), name)) {
            return std::string_view(attr.value());
        }
    }
    return std::nullopt;
}

pugi::xml_node FindXmlChild(const pugi::xml_node& node, std::string_view name) noexcept {
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
        if (XmlNameIs(child.name(), name)) {
            return child;
        }
    }
    return {};
}

std::int64_t XmlInt64(std::string_view text) {
    const std::string_view digits = TrimText(text);
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // from_chars stops at the first character that is no digit, so "12a" parses as 12 and only the
    // end check refuses it. A number beyond 64 bits fails through ec, and a leading "+" is not
    // accepted.
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
        throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
    }
    return value;
}

void ClearXmlNode(pugi::xml_node& node) {
    node.remove_attributes();
    node.remove_children();
}

void SetXmlAttr(pugi::xml_node& node, const char* name, std::string_view value) {
    pugi::xml_attribute attr = node.attribute(name);
    if (!attr) {
        attr = node.append_attribute(name);
    }
    attr.set_value(value.data(), value.size());
}

void SetXmlText(pugi::xml_node& node, const char* name, std::string_view value) {
    // An empty value leaves an attribute already on the node as it was; clear the node first when
    // rewriting it.
    if (!value.empty()) {
        SetXmlAttr(node, name, value);
    }
}

void SetXmlFlag(pugi::xml_node& node, const char* name, bool value) {
    if (value) {
        SetXmlAttr(node, name, "1");
    }
}

void SetXmlBool(pugi::xml_node& node, const char* name, bool value) {
    SetXmlAttr(node, name, value ? "true" : "false");
}

void SetXmlDate(pugi::xml_node& node, const char* name, TDateTime value) {
    if (value > 1) {
        SetXmlAttr(node, name, FloatToStr(value));
    }
}

void WriteXmlLines(pugi::xml_node& node, const char* listName, const char* itemName,
                   const char* attrName, const std::vector<std::string>& lines, bool skipEmpty) {
    // Added even when no line follows. A second call with the same listName appends another list,
    // of which ReadXmlLines sees only the first.
    pugi::xml_node list = node.append_child(listName);
    for (const std::string& line : lines) {
        if (!skipEmpty || !line.empty()) {
            pugi::xml_node item = list.append_child(itemName);
            SetXmlAttr(item, attrName, line);
        }
    }
}

std::vector<std::string> ReadXmlLines(const pugi::xml_node& node, const char* listName,
                                      const char* attrName, bool emptyWhenMissing) {
    std::vector<std::string> lines;
    ForEachXmlLine(node, listName, attrName, [&](const TOptionalValue& value) {
        if (value) {
            lines.emplace_back(*value);
        } else if (emptyWhenMissing) {
            lines.emplace_back();
        }
    });
    return lines;
}

void AddSortedUnique(std::vector<std::string>& list, std::string_view text) {
    // The binary search relies on the list already being in CompareText order.
    const auto at = std::lower_bound(
        list.begin(), list.end(), text,
        [](const std::string& a, std::string_view b) { return CompareText(a, b) < 0; });
    // The spelling stored first stays: adding "BOB" to a list with "Bob" changes nothing.
    if (at != list.end() && SameText(*at, text)) {
        return;
    }
    list.insert(at, std::string(text));
}

bool XmlNestsTooDeep(const pugi::xml_document& document) noexcept {
    std::size_t depth = 0;
    pugi::xml_node node = document.first_child();
    while (node) {
        if (const pugi::xml_node child = node.first_child()) {
            // Top-level nodes have depth 0, so with a limit of 64 the walk stops on reaching the
            // 64th level below them.
            if (++depth >= kXmlDocumentDepthLimit) {
                return true;
            }
            node = child;
            continue;
        }
        // Climbs to the nearest ancestor with a sibling left to visit. Without the depth check the
        // climb would pass the top and loop forever on a null node.
        while (!node.next_sibling() && depth > 0) {
            node = node.parent();
            --depth;
        }
        node = node.next_sibling();
    }
    return false;
}

}  // namespace cv
