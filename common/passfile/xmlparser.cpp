/*
 * Reads a document leniently into a tree of nodes, and writes a tree back as escaped text. A load
 * clears the old state, puts the document in text_ and scans it once: ParseNodes cuts it into tags
 * and runs of text, HandleStartTag builds nodes, and EndElement steps back to the parent. These
 * share the innermost open node and its depth by reference. A sink, when given, hears of elements
 * as they start and end and may have finished ones removed, so the whole tree need not be kept.
 * Texts and attribute values are zeroed when they are dropped.
 */
#include "common/passfile/xmlparser.h"

#include <utility>

#include "common/passfile/encodings.h"
#include "common/passfile/utils.h"
#include "platform/text.h"
#include "platform/utf8.h"

namespace cv {

namespace {

// The getters return references, so a missing child or attribute needs an object that outlives the
// call.
const std::string kEmpty;

// The zeros must go in before clear(), which only sets the length to 0 and would leave the
// characters in the buffer.
void WipeText(std::string& text) noexcept {
    SecureZero(text.data(), text.size());
    text.clear();
}

bool StartsWithText(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && SameText(text.substr(0, prefix.size()), prefix);
}

// Trimmed, then the five entities decoded with "&amp;" last. Entities cannot
// overlap and only the last one yields "&", so one pass gives the same result
// as replacing them one after the other; "&amp;lt;" stays "&lt;".
std::string UnescapeXML(std::string_view text) {
    static constexpr struct {
        std::string_view entity;
        char plain;
    } kEntities[] = {
        {"&quot;", '"'}, {"&apos;", '\''}, {"&gt;", '>'}, {"&lt;", '<'}, {"&amp;", '&'}};
    const std::string_view trimmed = TrimText(text);
    std::string out;
    out.reserve(trimmed.size());
    for (std::size_t i = 0; i < trimmed.size();) {
        // Plain runs are copied whole: attachment data is long and has none.
        const std::size_t amp = std::min(trimmed.find('&', i), trimmed.size());
        out.append(trimmed.substr(i, amp - i));
        i = amp;
        if (i == trimmed.size()) {
            break;
        }
        bool replaced = false;
        for (const auto& e : kEntities) {
            if (trimmed.substr(i, e.entity.size()) == e.entity) {
                out += e.plain;
                i += e.entity.size();
                replaced = true;
                break;
            }
        }
        // An ampersand that starts none of the five entities is copied as it is, and i still moves
        // on by one so the loop ends. "&#65;" therefore stays "&#65;".
        if (!replaced) {
            out += trimmed[i++];
        }
    }
    return out;
}

// UTF-16 (after its byte-order mark) to UTF-8; false on an odd byte count or
// an unpaired surrogate.
bool DecodeUTF16(std::span<const std::uint8_t> bytes, bool bigEndian, SecureString& out) {
    if (bytes.size() % 2 != 0) {
        return false;
    }
    const auto unit = [&](std::size_t i) -> char32_t {
        return bigEndian ? char32_t(bytes[i] << 8 | bytes[i + 1])
                         : char32_t(bytes[i] | bytes[i + 1] << 8);
    };
    // A two-byte unit gives at most three UTF-8 bytes and a four-byte surrogate pair gives four,
    // so one and a half times the input is enough and the buffer never has to grow.
    out.reserve(bytes.size() + bytes.size() / 2);
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        char32_t cp = unit(i);
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i + 2 >= bytes.size()) {
                return false;
            }
            const char32_t low = unit(i + 2);
            if (low < 0xDC00 || low > 0xDFFF) {
                return false;
            }
            // Each surrogate carries ten bits. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600. The extra step of i skips the low half, which would otherwise be rejected
            // as unpaired.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return false;
        }
        AppendUTF8(out, cp);
    }
    return true;
}

// Writes an element's text before all its children, wherever it stood in the source, then
// recurses. Escaping turns a double quote inside an attribute value into an entity, so the value
// cannot end early.
void WriteNode(const TXmlNode& node, std::string& out) {
    out += '<';
    out += node.NodeName();
    for (const auto& attribute : node.Attributes()) {
        out += ' ';
        out += attribute.Name;
        out += "=\"";
        out += EscapeXML(attribute.Value);
        out += '"';
    }
    out += '>';
    out += EscapeXML(node.Text());
    for (const auto& child : node.ChildNodes()) {
        WriteNode(child, out);
    }
    out += "</";
    out += node.NodeName();
    out += '>';
}

}  // namespace

// ---- TXmlAttributeList ----

TXmlAttributeList::~TXmlAttributeList() {
    Clear();
}

TXmlAttribute& TXmlAttributeList::Add(std::string name, std::string value) {
    // Duplicates are not checked: a second attribute of the same name is kept but Find returns the
    // first. The reference holds only until the next Add, which may move the vector's items.
    return items_.emplace_back(TXmlAttribute{std::move(name), std::move(value)});
}

TXmlAttribute* TXmlAttributeList::Find(std::string_view attrName) noexcept {
    for (auto& item : items_) {
        if (SameText(item.Name, attrName)) {
            return &item;
        }
    }
    return nullptr;
}

const TXmlAttribute* TXmlAttributeList::Find(std::string_view attrName) const noexcept {
    return const_cast<TXmlAttributeList*>(this)->Find(attrName);
}

void TXmlAttributeList::Clear() noexcept {
    for (auto& item : items_) {
        WipeText(item.Value);
    }
    items_.clear();
}

// ---- TXmlNodeList ----

TXmlNodeList::~TXmlNodeList() = default;

TXmlNode& TXmlNodeList::Add(std::string_view nodeName) {
    return *items_.emplace_back(std::make_unique<TXmlNode>(owner_, nodeName));
}

TXmlNode& TXmlNodeList::Adopt(std::unique_ptr<TXmlNode> node) {
    // The parser builds a node without a parent and links it here. EndElement climbs through this
    // pointer, so a node without it would look like the root. The node itself stays at its address
    // when the vector grows, which keeps the parser's current pointer valid.
    node->parent_ = owner_;
    return *items_.emplace_back(std::move(node));
}

TXmlNode* TXmlNodeList::Find(std::string_view nodeName) noexcept {
    for (auto& item : items_) {
        if (SameText(item->NodeName(), nodeName)) {
            return item.get();
        }
    }
    return nullptr;
}

const TXmlNode* TXmlNodeList::Find(std::string_view nodeName) const noexcept {
    return const_cast<TXmlNodeList*>(this)->Find(nodeName);
}

void TXmlNodeList::Clear() noexcept {
    // Destroying the nodes runs their destructors, which wipe the texts and attribute values of
    // the whole subtree.
    items_.clear();
}

// ---- TXmlNode ----

TXmlNode::TXmlNode(TXmlNode* parent, std::string_view nodeName)
    : parent_(parent), name_(nodeName), children_(this) {}

TXmlNode::~TXmlNode() {
    WipeText(text_);
}

void TXmlNode::SetText(std::string_view text) {
    // The old text is zeroed first because the assignment may free its buffer. For the same reason
    // the argument must not be a view of this node's own text.
    WipeText(text_);
    text_ = text;
}

void TXmlNode::SetText(std::string&& text) {
    WipeText(text_);
    text_ = std::move(text);
}

TXmlNode* TXmlNode::GetChildNode(std::string_view childName) noexcept {
    return children_.Find(childName);
}

const TXmlNode* TXmlNode::GetChildNode(std::string_view childName) const noexcept {
    return children_.Find(childName);
}

const std::string& TXmlNode::GetChildValue(std::string_view childName) const noexcept {
    // A missing child and a child without text give the same result; use GetChildNode where the
    // difference matters.
    const TXmlNode* child = GetChildNode(childName);
    return child ? child->Text() : kEmpty;
}

const std::string& TXmlNode::GetAttribute(std::string_view attrName) const noexcept {
    const TXmlAttribute* attribute = attributes_.Find(attrName);
    return attribute ? attribute->Value : kEmpty;
}

bool TXmlNode::HasAttribute(std::string_view name) const noexcept {
    return attributes_.Find(name) != nullptr;
}

TXmlNode& TXmlNode::SetAttribute(std::string_view attrName, std::string_view value) {
    if (TXmlAttribute* attribute = attributes_.Find(attrName)) {
        attribute->Name = attrName;
        WipeText(attribute->Value);
        attribute->Value = value;
    } else {
        attributes_.Add(std::string(attrName), std::string(value));
    }
    return *this;
}

void TXmlNode::Reset() noexcept {
    // Clears the node in place: its parent link stays, and so do references to the node itself.
    children_.Clear();
    attributes_.Clear();
    WipeText(text_);
    name_.clear();
}

// ---- TXmlParser ----

TXmlParser::TXmlParser(TXmlParserMode mode)
    : mode_(mode), root_(std::make_unique<TXmlNode>()), header_(std::make_unique<TXmlNode>()) {
    ResetHeader();
}

TXmlParser::~TXmlParser() {
    SecureClear();
}

void TXmlParser::ResetHeader() {
    header_->Reset();
    header_->SetNodeName("?xml");
    header_->SetAttribute("version", "1.0");
}

void TXmlParser::Clear() noexcept {
    // A parser used for a second document must not keep the first one's root
    // name or attributes: callers judge a document by what Root holds.
    root_->Reset();
    try {
        ResetHeader();
    } catch (...) {
        header_->Reset();  // out of memory for a few bytes: leave it nameless
    }
    if (mode_ == TXmlParserMode::Full) {
        SecureClear();
    }
}

void TXmlParser::LoadFromStream(Stream& stream, std::int64_t size) {
    const std::int64_t remaining = std::max<std::int64_t>(stream.Remaining(), 0);
    // With 100 bytes left, a size of 40 reads 40, while 0, -1 or 150 read all 100. A stream
    // positioned past its end counts as having nothing left.
    const std::int64_t count = (size <= 0 || size > remaining) ? remaining : size;
    SecureString bytes;
    ResizePrefaulted(bytes, static_cast<std::size_t>(count));
    stream.ReadBuffer({reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()});
    LoadBytes(std::move(bytes));
}

void TXmlParser::LoadBytes(SecureString&& bytes, TXmlElementSink* sink) {
    Clear();
    // Clear wipes the loaded text in full mode only, so this call is what removes the previous
    // text in reduced mode.
    SecureClear();
    const std::span<const std::uint8_t> all(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                            bytes.size());
    bool decoded = false;
    // The mark picks the byte order: after FF FE the bytes 3C 00 are "<", after FE FF it is 00 3C.
    // Without a UTF-16 mark the bytes must be valid UTF-8.
    if (mode_ == TXmlParserMode::Full && all.size() >= 2 && all[0] == 0xFF && all[1] == 0xFE) {
        decoded = DecodeUTF16(all.subspan(2), false, text_);
    } else if (mode_ == TXmlParserMode::Full && all.size() >= 2 && all[0] == 0xFE &&
               all[1] == 0xFF) {
        decoded = DecodeUTF16(all.subspan(2), true, text_);
    } else {
        const bool mark = mode_ == TXmlParserMode::Full && all.size() >= 3 && all[0] == 0xEF &&
                          all[1] == 0xBB && all[2] == 0xBF;
        decoded = IsValidUTF8(std::string_view(bytes).substr(mark ? 3 : 0));
        if (decoded) {
            if (mark) {
                // The mark has to go, since ParseNodes accepts only text whose first character is
                // "<".
                bytes.erase(0, 3);
            }
            // Takes the storage; short text lives inside the string object
            // and is copied, which the wipe below covers.
            text_ = std::move(bytes);
        }
    }
    // After UTF-16 or undecodable input this buffer still holds the complete document, so it is
    // wiped on every path before the outcome is looked at.
    SecureZero(bytes.data(), bytes.size());
    bytes.clear();
    if (!decoded) {
        // A failed UTF-16 decode may have left the part before the error in text_. Root was
        // already emptied by Clear, so callers see a document without elements.
        SecureClear();
        return;
    }
    Parse(sink);
}

void TXmlParser::LoadFromFile(const std::filesystem::path& fileName) {
    FileStream file(fileName, FileStream::Mode::OpenRead);
    LoadFromStream(file, 0);
}

void TXmlParser::LoadText(std::string_view text) {
    Clear();
    SecureClear();
    // Unlike LoadBytes, this takes the text as it stands, with no check of its encoding and no
    // removal of a byte-order mark. It must not be a view of this parser's own text, which has
    // just been wiped.
    text_.assign(text);
    Parse(nullptr);
}

std::string TXmlParser::GetText() const {
    try {
        // The declaration is fixed text; the Header node has no influence on it.
        std::string out = "<?xml version=\"1.0\"?>\r\n";
        WriteNode(*root_, out);
        return out;
    } catch (const std::exception&) {
        return {};
    }
}

void TXmlParser::SaveToStream(Stream& stream) const {
    stream.WriteText(text_);
}

void TXmlParser::SaveToFile(const std::filesystem::path& fileName) const {
    FileStream file(fileName, FileStream::Mode::Create);
    SaveToStream(file);
}

void TXmlParser::SecureClear() noexcept {
    SecureZero(text_.data(), text_.size());
    text_.clear();
}

// One pass over the text. Tags are collected up to a ">" outside double
// quotes; an element's text is what lies between its start tag and the next
// tag. The current node is the innermost open element.
void TXmlParser::Parse(TXmlElementSink* sink) {
    TXmlNode* current = nullptr;  // the innermost open element
    int depth = 0;                // of the current node; 0 when there is none
    ParseNodes(sink, current, depth);
    // Gives every started element its end call even when the text breaks off. For "<a><b>x" the
    // sink is told that b ends at depth 2, then a at depth 1. Without a sink the tree is already
    // complete.
    if (sink != nullptr) {
        while (current != nullptr) {
            EndElement(current, depth, sink);
        }
    }
}

void TXmlParser::ParseNodes(TXmlElementSink* sink, TXmlNode*& current, int& depth) {
    const std::string_view s = text_;
    // Nothing may precede the first "<": even a leading blank gives an empty document.
    if (s.empty() || s.front() != '<') {
        return;
    }
    const bool reduced = mode_ == TXmlParserMode::Reduced;
    bool inTag = false;
    bool inText = false;
    bool inQuotes = false;
    bool rootTaken = false;
    std::size_t i = 0;
    while (i < s.size()) {
        // Reached at the start, after a run of text, after an end tag and after the declaration.
        // Skipping to the next "<" is what discards text that follows an end tag.
        if (!inTag && !inText) {
            const std::size_t open = s.find('<', i);
            if (open == std::string_view::npos) {
                return;
            }
            i = open + 1;
            inTag = true;
        }
        if (inTag) {
            std::size_t j = i;
            for (; j < s.size(); ++j) {
                // A quoted ">" belongs to the tag, so <a b="x>y"> is read whole. Single quotes do
                // not hide it.
                if (s[j] == '"') {
                    inQuotes = !inQuotes;
                } else if (s[j] == '>' && !inQuotes) {
                    break;
                }
            }
            if (j == s.size()) {
                return;  // unfinished tag
            }
            const std::string_view tag = s.substr(i, j - i);
            i = j + 1;
            inTag = false;
            // An end tag closes whatever is innermost: in "<a><b></a>" it ends b and leaves a
            // open. With nothing open it ends the parse.
            if (!tag.empty() && tag.front() == '/') {
                // End tags are not matched against the open element's name.
                if (current == nullptr) {
                    return;
                }
                EndElement(current, depth, sink);
            } else if (!HandleStartTag(tag, current, depth, rootTaken, inText, sink)) {
                return;
            }
            inQuotes = false;
            continue;
        }
        if (inText) {
            std::size_t j = i;
            if (reduced) {
                for (; j < s.size(); ++j) {
                    if (s[j] == '"') {
                        inQuotes = !inQuotes;
                    } else if (s[j] == '<' && !inQuotes) {
                        break;
                    }
                }
            } else {
                j = std::min(s.find('<', i), s.size());
            }
            if (j == s.size()) {
                return;  // text without a following tag is dropped
            }
            // After an empty top-level element there is no node to take the text.
            if (current != nullptr) {
                const std::string_view run = s.substr(i, j - i);
                if (sink == nullptr || !sink->TakeText(*current, run)) {
                    current->SetText(UnescapeXML(run));
                }
            }
            i = j;
            inText = false;
        }
    }
}

// Builds the node for one start tag, given without its angle brackets, and makes it current. False
// tells ParseNodes to stop; the nodes built so far stay.
bool TXmlParser::HandleStartTag(std::string_view tag, TXmlNode*& current, int& depth,
                                bool& rootTaken, bool& inText, TXmlElementSink* sink) {
    const bool reduced = mode_ == TXmlParserMode::Reduced;
    TXmlNode* const parent = current;
    inText = true;
    const bool declaration = StartsWithText(tag, "?xml");
    // For "<b/>" the tag is "b/"; the slash is cut off so that it does not become part of the
    // name.
    const bool empty = !tag.empty() && tag.back() == '/';
    if (empty) {
        tag.remove_suffix(1);
    }
    // The root has depth 1, so an element at depth 256 is still accepted and a child of it ends
    // the parse. The bound also limits the recursion when a parsed tree is written or destroyed.
    if (parent != nullptr && depth >= kMaxXmlDepth) {
        return false;
    }

    auto node = std::make_unique<TXmlNode>();
    // Attributes: from each space, a name up to the next "=" and a value between
    // the next two double quotes. Single-quoted values are not understood.
    std::size_t space = tag.find(' ');
    // For the tag a x="1" y="2" the first space is at 1, "=" at 3 and the quotes at 4 and 6, which
    // gives x with the value 1. The search resumes after the closing quote, so spaces inside a
    // value do not start an attribute.
    while (space != std::string_view::npos) {
        const std::size_t eq = tag.find('=', space + 1);
        if (eq == std::string_view::npos) {
            break;  // no further "=": no further attribute
        }
        const std::size_t open = tag.find('"', eq + 1);
        const std::size_t close = open == std::string_view::npos ? open : tag.find('"', open + 1);
        if (close == std::string_view::npos) {
            break;
        }
        const std::string_view name = TrimText(tag.substr(space + 1, eq - space - 1));
        node->Attributes().Add(reduced ? UnescapeXML(name) : std::string(name),
                               UnescapeXML(tag.substr(open + 1, close - open - 1)));
        space = tag.find(' ', close + 1);
    }
    node->SetNodeName(TrimText(tag.substr(0, tag.find(' '))));

    if (parent != nullptr) {
        // A declaration inside an element is an ordinary child element.
        current = &parent->ChildNodes().Adopt(std::move(node));
        ++depth;
    } else if (declaration) {
        // A top-level declaration opens no element: it replaces Header, takes no text and is not
        // reported to the sink.
        header_ = std::move(node);
        inText = false;
        current = nullptr;
        return true;
    } else {
        if (rootTaken && !reduced) {
            return false;  // a second top-level element ends the document
        }
        // The previous root is destroyed here, so references obtained from Root() before a load do
        // not survive it. In reduced mode this also happens at each further top-level element.
        root_ = std::move(node);
        rootTaken = true;
        current = root_.get();
        depth = 1;
    }
    // Called once the node is linked into the tree, so the sink can already follow Parent().
    if (sink != nullptr) {
        sink->ElementStarted(*current, depth);
    }
    // An empty element ends at once, at the depth it started with, and its parent becomes current
    // again.
    if (empty) {
        EndElement(current, depth, sink);
    }
    return true;
}

void TXmlParser::EndElement(TXmlNode*& current, int& depth, TXmlElementSink* sink) {
    // There must be an open element; the callers make sure of it. For the root, current becomes
    // null and depth 0, and the null check below keeps the root even if the sink answers true.
    TXmlNode* const ended = current;
    current = ended->Parent();
    const int endedDepth = depth--;
    // The element that ends is always the last child of its parent: children
    // are only ever added to the innermost open element.
    if (sink != nullptr && sink->ElementEnded(*ended, endedDepth) && current != nullptr) {
        // Destroys the ended node and wipes its subtree, so neither the parser nor the sink may
        // use that node afterwards.
        current->ChildNodes().items_.pop_back();
    }
}

}  // namespace cv
