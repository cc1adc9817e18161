#pragma once
// The lenient XML reader of the system's own documents. It finds elements,
// double-quoted attributes and the first run of text of each element, decodes
// the five predefined entities and ignores everything else. It never reports
// syntax errors: callers judge a document by the elements they find. Because
// documents hold secrets, the loaded text can be wiped.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/secure.h"
#include "platform/stream.h"

namespace cv {

class TXmlNode;

// Elements nested deeper than this end the parse; what was read before stays.
inline constexpr int kMaxXmlDepth = 256;

struct TXmlAttribute {
    std::string Name;
    std::string Value;
};

// Names are matched without regard to the case of A to Z; the first match wins.
class TXmlAttributeList {
  public:
    TXmlAttributeList() = default;
    TXmlAttributeList(const TXmlAttributeList&) = delete;
    TXmlAttributeList& operator=(const TXmlAttributeList&) = delete;
    ~TXmlAttributeList();

    TXmlAttribute& Add(std::string name, std::string value);
    TXmlAttribute* Find(std::string_view attrName) noexcept;
    const TXmlAttribute* Find(std::string_view attrName) const noexcept;
    void Clear() noexcept;

    std::size_t Count() const noexcept { return items_.size(); }
    TXmlAttribute& operator[](std::size_t index) { return items_.at(index); }
    const TXmlAttribute& operator[](std::size_t index) const { return items_.at(index); }
    auto begin() const noexcept { return items_.begin(); }
    auto end() const noexcept { return items_.end(); }

  private:
    std::vector<TXmlAttribute> items_;
};

// The children of one node, in document order. The list owns them.
class TXmlNodeList {
  public:
    template <class Node, class Base>
    class Iterator {
      public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = TXmlNode;
        using difference_type = std::ptrdiff_t;
        using pointer = Node*;
        using reference = Node&;
        Iterator() = default;
        explicit Iterator(Base it) : it_(it) {}
        reference operator*() const { return **it_; }
        pointer operator->() const { return it_->get(); }
        Iterator& operator++() {
            ++it_;
            return *this;
        }
        Iterator operator++(int) {
            Iterator old = *this;
            ++it_;
            return old;
        }
        bool operator==(const Iterator&) const = default;

      private:
        Base it_{};
    };
    using Items = std::vector<std::unique_ptr<TXmlNode>>;
    using iterator = Iterator<TXmlNode, Items::iterator>;
    using const_iterator = Iterator<const TXmlNode, Items::const_iterator>;

    explicit TXmlNodeList(TXmlNode* owner) noexcept : owner_(owner) {}
    TXmlNodeList(const TXmlNodeList&) = delete;
    TXmlNodeList& operator=(const TXmlNodeList&) = delete;
    ~TXmlNodeList();

    // A new last child of the owner.
    TXmlNode& Add(std::string_view nodeName);
    TXmlNode* Find(std::string_view nodeName) noexcept;
    const TXmlNode* Find(std::string_view nodeName) const noexcept;
    void Clear() noexcept;

    std::size_t Count() const noexcept { return items_.size(); }
    TXmlNode& operator[](std::size_t index) { return *items_.at(index); }
    const TXmlNode& operator[](std::size_t index) const { return *items_.at(index); }
    iterator begin() noexcept { return iterator(items_.begin()); }
    iterator end() noexcept { return iterator(items_.end()); }
    const_iterator begin() const noexcept { return const_iterator(items_.begin()); }
    const_iterator end() const noexcept { return const_iterator(items_.end()); }

  private:
    friend class TXmlParser;
    TXmlNode& Adopt(std::unique_ptr<TXmlNode> node);

    TXmlNode* owner_;
    Items items_;
};

class TXmlNode {
  public:
    explicit TXmlNode(TXmlNode* parent = nullptr, std::string_view nodeName = {});
    TXmlNode(const TXmlNode&) = delete;
    TXmlNode& operator=(const TXmlNode&) = delete;
    // Wipes the node's text and attribute values; the subtree goes with it.
    ~TXmlNode();

    TXmlNode* Parent() const noexcept { return parent_; }
    const std::string& NodeName() const noexcept { return name_; }
    void SetNodeName(std::string_view name) { name_ = name; }
    const std::string& Text() const noexcept { return text_; }
    void SetText(std::string_view text);
    // Takes the text's storage, so no unwiped copy of it is left behind.
    void SetText(std::string&& text);
    void SetText(const char* text) { SetText(std::string_view(text)); }

    TXmlAttributeList& Attributes() noexcept { return attributes_; }
    const TXmlAttributeList& Attributes() const noexcept { return attributes_; }
    TXmlNodeList& ChildNodes() noexcept { return children_; }
    const TXmlNodeList& ChildNodes() const noexcept { return children_; }

    // The first child whose name matches, or none.
    TXmlNode* GetChildNode(std::string_view childName) noexcept;
    const TXmlNode* GetChildNode(std::string_view childName) const noexcept;
    TXmlNode* Find(std::string_view name) noexcept { return GetChildNode(name); }
    const TXmlNode* Find(std::string_view name) const noexcept { return GetChildNode(name); }
    // That child's text, or the empty text.
    const std::string& GetChildValue(std::string_view childName) const noexcept;
    // The value of the first matching attribute, or the empty text.
    const std::string& GetAttribute(std::string_view attrName) const noexcept;
    bool HasAttribute(std::string_view name) const noexcept;
    bool HasChildNodes() const noexcept { return children_.Count() > 0; }

    TXmlNode& AddChild(std::string_view name) { return children_.Add(name); }
    // Sets the matching attribute (taking the name as given) or appends one.
    TXmlNode& SetAttribute(std::string_view attrName, std::string_view value);
    void SetAttr(std::string_view attrName, std::string_view value) {
        SetAttribute(attrName, value);
    }

  private:
    friend class TXmlParser;
    friend class TXmlNodeList;
    // Back to a nameless, empty node without attributes or children.
    void Reset() noexcept;

    TXmlNode* parent_;
    std::string name_;
    std::string text_;
    TXmlAttributeList attributes_;
    TXmlNodeList children_;
};

// Told about each element of a document as the parser builds it, so that a
// reader can use the elements as they come instead of keeping them all.
class TXmlElementSink {
  public:
    // The element's name and attributes are read, its text and children not
    // yet. depth is 1 for the root.
    virtual void ElementStarted(TXmlNode& node, int depth) = 0;
    // The element is complete, or the parse ended inside it (then the
    // elements still open end innermost first). Answering true removes it,
    // with everything below it, from the document; the root always stays.
    virtual bool ElementEnded(TXmlNode& node, int depth) = 0;
    // A run of text that is about to become the element's text, as it stands
    // in the loaded text (neither trimmed nor decoded). Answering true leaves
    // the element's text as it was: the sink then keeps the run itself, as a
    // view that is valid while the parser holds the loaded text.
    virtual bool TakeText(TXmlNode& /*node*/, std::string_view /*run*/) { return false; }

  protected:
    ~TXmlElementSink() = default;
};

// Full: the system's documents (byte-order marks, size-bounded loads, a
// second top-level element ends the parse). Reduced: the update description
// read by the console's update check (UTF-8 only with any byte-order mark
// kept, quotes in element text hide "<", attribute names unescaped, the last
// top-level element is the root).
enum class TXmlParserMode { Full, Reduced };

class TXmlParser {
  public:
    explicit TXmlParser(TXmlParserMode mode = TXmlParserMode::Full);
    TXmlParser(const TXmlParser&) = delete;
    TXmlParser& operator=(const TXmlParser&) = delete;
    // Wipes the loaded text.
    ~TXmlParser();

    TXmlParserMode Mode() const noexcept { return mode_; }

    // Root back to an empty nameless node, Header back to the declaration
    // with version="1.0", and (in full mode) the loaded text wiped.
    void Clear() noexcept;
    // Reads size bytes from the position, or the rest when size is 0 or less or
    // more than what is left, decodes them by their byte-order mark and parses.
    // Undecodable bytes give an empty document. The bytes are wiped afterwards.
    void LoadFromStream(Stream& stream, std::int64_t size = 0);
    void LoadFromFile(const std::filesystem::path& fileName);
    void LoadText(std::string_view text);
    // As LoadFromStream, from bytes whose storage the parser takes over (so
    // that no unwiped copy stays behind), telling the sink about each element.
    void LoadBytes(SecureString&& bytes, TXmlElementSink* sink = nullptr);

    // The declaration line and the tree, escaped, without indentation.
    std::string GetText() const;
    // Write the text as loaded (UTF-8, no byte-order mark), not the tree.
    void SaveToStream(Stream& stream) const;
    void SaveToFile(const std::filesystem::path& fileName) const;
    // Overwrites the loaded text with zeros and empties it.
    void SecureClear() noexcept;

    std::string_view Text() const noexcept { return text_; }
    TXmlNode& Root() noexcept { return *root_; }
    const TXmlNode& Root() const noexcept { return *root_; }
    TXmlNode& Header() noexcept { return *header_; }
    const TXmlNode& Header() const noexcept { return *header_; }

  private:
    void Parse(TXmlElementSink* sink);
    void ParseNodes(TXmlElementSink* sink, TXmlNode*& current, int& depth);
    bool HandleStartTag(std::string_view tag, TXmlNode*& current, int& depth, bool& rootTaken,
                        bool& inText, TXmlElementSink* sink);
    // The current element ends: back to its parent, which drops it when the
    // sink asks so.
    static void EndElement(TXmlNode*& current, int& depth, TXmlElementSink* sink);
    void ResetHeader();

    TXmlParserMode mode_;
    SecureString text_;
    std::unique_ptr<TXmlNode> root_;
    std::unique_ptr<TXmlNode> header_;
};

}  // namespace cv
