#pragma once
// The attribute forms shared by the object XML of the server's objects (a
// document object model, pugixml): typed reading of attributes that may be
// absent, and the writing rules for dates, Booleans and numbers.

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "common/passfile/utils.h"
#include "platform/datetime.h"

namespace cv {

// The attribute's text, or nothing when the node has no such attribute.
TOptionalValue XmlAttr(const pugi::xml_node& node, const char* name);

// The attributes of a fixed list of names, taken in one pass over an
// element's attributes: values[i] is what XmlAttr(node, names[i]) gives (the
// first attribute of the name). The loaders of long lists read each element
// this way rather than searching its attributes once per name.
template <std::size_t N>
class XmlAttrValues {
  public:
    XmlAttrValues(const pugi::xml_node& node, const std::array<std::string_view, N>& names) {
        for (pugi::xml_attribute attr = node.first_attribute(); attr;
             attr = attr.next_attribute()) {
            const std::string_view name = attr.name();
            for (std::size_t i = 0; i < N; ++i) {
                if (name == names[i]) {
                    if (!values_[i]) {
                        values_[i] = std::string_view(attr.value());
                    }
                    break;
                }
            }
        }
    }
    const TOptionalValue& operator[](std::size_t index) const { return values_[index]; }

  private:
    std::array<TOptionalValue, N> values_{};
};

// A decimal 64-bit number (blanks around it allowed); other text raises
// EConvertError.
std::int64_t XmlInt64(std::string_view text);

// Removes every attribute and every child of the node.
void ClearXmlNode(pugi::xml_node& node);

// Sets (adds or replaces) an attribute.
void SetXmlAttr(pugi::xml_node& node, const char* name, std::string_view value);
// Only when the text is not empty.
void SetXmlText(pugi::xml_node& node, const char* name, std::string_view value);
// "1" when true; left out when false.
void SetXmlFlag(pugi::xml_node& node, const char* name, bool value);
// "true" or "false".
void SetXmlBool(pugi::xml_node& node, const char* name, bool value);
// The day number in the general format with "," as decimal separator; only
// when the value is greater than 1.
void SetXmlDate(pugi::xml_node& node, const char* name, TDateTime value);

// Adds the child listName with one child itemName per line (per non-empty
// line with skipEmpty), each holding the line in the attribute attrName.
void WriteXmlLines(pugi::xml_node& node, const char* listName, const char* itemName,
                   const char* attrName, const std::vector<std::string>& lines, bool skipEmpty);
// The attribute attrName of each element below the child listName, whatever
// the elements' names; an element without it adds the empty line with
// emptyWhenMissing and nothing otherwise. No child listName: no lines.
std::vector<std::string> ReadXmlLines(const pugi::xml_node& node, const char* listName,
                                      const char* attrName, bool emptyWhenMissing);
// Calls add with the attribute attrName of each element below the child
// listName, whatever the elements' names, or with nothing for an element
// without it; no child listName: no calls.
template <class Add>
void ForEachXmlLine(const pugi::xml_node& node, const char* listName, const char* attrName,
                    Add add) {
    for (const pugi::xml_node& child : node.child(listName).children()) {
        if (child.type() != pugi::node_element) {
            continue;
        }
        if (const pugi::xml_attribute attr = child.attribute(attrName)) {
            add(TOptionalValue(attr.value()));
        } else {
            add(TOptionalValue());
        }
    }
}
// The element children of a node, walked in place: text and other nodes are
// skipped, and no list is made, so reading a long list costs no copy of it.
class XmlElementRange {
  public:
    class iterator {
      public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = pugi::xml_node;
        using difference_type = std::ptrdiff_t;
        using pointer = const pugi::xml_node*;
        using reference = const pugi::xml_node&;

        iterator() = default;
        explicit iterator(pugi::xml_node node) : node_(SkipOthers(node)) {}
        reference operator*() const noexcept { return node_; }
        pointer operator->() const noexcept { return &node_; }
        iterator& operator++() {
            node_ = SkipOthers(node_.next_sibling());
            return *this;
        }
        iterator operator++(int) {
            iterator before = *this;
            ++*this;
            return before;
        }
        friend bool operator==(const iterator& a, const iterator& b) noexcept {
            return a.node_ == b.node_;
        }

      private:
        static pugi::xml_node SkipOthers(pugi::xml_node node) {
            while (node && node.type() != pugi::node_element) {
                node = node.next_sibling();
            }
            return node;
        }
        pugi::xml_node node_;
    };

    explicit XmlElementRange(const pugi::xml_node& parent) : parent_(parent) {}
    iterator begin() const { return iterator(parent_.first_child()); }
    iterator end() const { return iterator(); }

  private:
    pugi::xml_node parent_;
};

// The element children of the node (text and other nodes left out).
inline XmlElementRange XmlElements(const pugi::xml_node& node) {
    return XmlElementRange(node);
}

// A text list kept sorted without regard to the case of ASCII letters, with
// each text once: adds the text in its place unless it is there already.
void AddSortedUnique(std::vector<std::string>& list, std::string_view text);

}  // namespace cv
