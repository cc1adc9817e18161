#pragma once
// The attribute forms shared by the object XML of the server's objects (a
// document object model, pugixml): typed reading of attributes that may be
// absent, and the writing rules for dates, Booleans and numbers.

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "common/passfile/utils.h"
#include "platform/datetime.h"

namespace cv {

// The element of every document the console and the server exchange, whatever
// it holds: the list views, the options and the request documents.
inline constexpr char kInfoDocumentElement[] = "ROZazavaInfo";

// The attribute's text, or nothing when the node has no such attribute.
TOptionalValue XmlAttr(const pugi::xml_node& node, const char* name);

// Whether a node's or an attribute's name is the text, compared in place:
// the loaders of long lists ask this of every element.
inline bool XmlNameIs(const char* name, std::string_view text) noexcept {
    for (const char c : text) {
        if (*name++ != c) {
            return false;
        }
    }
    return *name == '\0';
}

// XmlAttr and pugi's child for the loaders of long lists: the first attribute
// or child of the name, or nothing.
TOptionalValue FindXmlAttr(const pugi::xml_node& node, std::string_view name) noexcept;
pugi::xml_node FindXmlChild(const pugi::xml_node& node, std::string_view name) noexcept;

// A fixed list of attribute names with a look-up that compares a name only
// with those of its length: the readers of long lists look up every
// attribute of every element, most of them against a few dozen names.
template <std::size_t N>
class XmlAttrNames {
  public:
    static constexpr std::size_t kMaxLength = 31;

    constexpr explicit XmlAttrNames(const std::array<std::string_view, N>& names) : names_(names) {
        static_assert(N < 256, "indexes are kept in bytes");
        std::array<std::size_t, kMaxLength + 2> count{};
        for (const std::string_view name : names) {
            if (name.empty() || name.size() > kMaxLength) {
                throw "attribute name empty or too long";  // a constant expression no more
            }
            ++count[name.size() + 1];
        }
        for (std::size_t length = 1; length < count.size(); ++length) {
            count[length] += count[length - 1];
            first_[length] = static_cast<std::uint8_t>(count[length]);
        }
        std::array<std::size_t, kMaxLength + 2> next = count;
        for (std::size_t i = 0; i < N; ++i) {
            order_[next[names[i].size()]++] = static_cast<std::uint8_t>(i);
        }
    }

    // The index of the first entry equal to the name, or N.
    constexpr std::size_t Find(std::string_view name) const noexcept {
        if (name.size() > kMaxLength) {
            return N;
        }
        for (std::size_t k = first_[name.size()]; k < first_[name.size() + 1]; ++k) {
            const std::string_view candidate = names_[order_[k]];
            // The first letter tells most names of a length apart.
            if (candidate[0] == name[0] && candidate == name) {
                return order_[k];
            }
        }
        return N;
    }

  private:
    std::array<std::string_view, N> names_;
    std::array<std::uint8_t, N> order_{};               // indexes sorted by name length
    std::array<std::uint8_t, kMaxLength + 2> first_{};  // where each length starts in order_
};

// The names of a base class's attributes followed by those of a derived one,
// so that an element of the derived class is read in one pass.
template <std::size_t A, std::size_t B>
constexpr std::array<std::string_view, A + B> JoinXmlAttrNames(
    const std::array<std::string_view, A>& first, const std::array<std::string_view, B>& second) {
    std::array<std::string_view, A + B> joined{};
    for (std::size_t i = 0; i < A; ++i) {
        joined[i] = first[i];
    }
    for (std::size_t i = 0; i < B; ++i) {
        joined[A + i] = second[i];
    }
    return joined;
}

// The attributes of a fixed list of names, taken in one pass over an
// element's attributes: values[i] is what XmlAttr(node, names[i]) gives (the
// first attribute of the name). The loaders of long lists read each element
// this way rather than searching its attributes once per name.
template <std::size_t N>
class XmlAttrValues {
  public:
    XmlAttrValues(const pugi::xml_node& node, const XmlAttrNames<N>& names) {
        for (pugi::xml_attribute attr = node.first_attribute(); attr;
             attr = attr.next_attribute()) {
            const std::size_t i = names.Find(attr.name());
            if (i < N && !values_[i]) {
                values_[i] = std::string_view(attr.value());
            }
        }
    }
    const TOptionalValue& operator[](std::size_t index) const { return values_[index]; }
    // The values of the Count names from Offset on: a class's own part of a
    // list joined with JoinXmlAttrNames.
    template <std::size_t Offset, std::size_t Count>
    std::span<const TOptionalValue, Count> Part() const noexcept {
        static_assert(Offset + Count <= N);
        return std::span<const TOptionalValue, Count>(values_.data() + Offset, Count);
    }

  private:
    // Each value constructed empty, with no zeroing of the room around it.
    std::array<TOptionalValue, N> values_;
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
    for (const pugi::xml_node& child : FindXmlChild(node, listName).children()) {
        if (child.type() == pugi::node_element) {
            add(FindXmlAttr(child, attrName));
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

// Elements inside each other in a document a peer sends; none we read
// comes near.
inline constexpr std::size_t kXmlDocumentDepthLimit = 64;

// Whether a node of the parsed document lies kXmlDocumentDepthLimit levels
// or more below the top. The readers of the objects walk a tree recursively;
// this walk does not, so a deep document is refused before any of them sees
// it.
bool XmlNestsTooDeep(const pugi::xml_document& document) noexcept;

}  // namespace cv
