/*
 * Turns an EntryTree into its XML text and back. Encoding walks the tree and appends text as it
 * goes. Decoding has pugixml parse the whole text first, then copies folders and entries into a
 * new EntryTree through Add, which owns the nodes and links them to their parents. Both walks go
 * depth first and keep the order of siblings. The count and depth bounds are checked only while
 * decoding, and a refusal throws, so a caller gets a complete tree or none.
 */
#include "common/wire/database_tree.h"

#include <pugixml.hpp>

#include <cstdint>

#include "common/passfile/utils.h"
#include "platform/exceptions.h"
#include "platform/numformat.h"
#include "platform/text.h"

namespace cv {

namespace {

// The namespace of the database format's XML form.
constexpr std::string_view kTreeStart =
    "<passwordfile xmlns=\"https://www.corvane.com/schemas/passwordfile/17.0/"
    "passwordfile.xsd\"><data><passwords>";
constexpr std::string_view kTreeEnd = "</passwords></data></passwordfile>";
// Kinds above this are no kind the format knows.
constexpr std::int64_t kTreeKindLimit = 1000;

// Kind, user name and URL are left out when unset; ReadTreeEntry arrives at the same defaults from
// the missing elements.
void WriteTreeEntry(std::string& out, const EntryNode& entry) {
    // Names come from clients: escaped like every other value.
    out += "<item><description>" + EscapeXML(entry.name) + "</description>";
    if (entry.kind != 0) {
        out += "<type>" + std::to_string(entry.kind) + "</type>";
    }
    if (!entry.user.empty()) {
        out += "<username>" + EscapeXML(entry.user) + "</username>";
    }
    if (!entry.url.empty()) {
        out += "<url>" + EscapeXML(entry.url) + "</url>";
    }
    out += "<fingerprint>" + EscapeXMLEntities(entry.fingerPrint) + "</fingerprint></item>";
}

// child_value gives an empty string for a missing child, so the optional values need no test of
// their own.
void ReadTreeEntry(const pugi::xml_node& element, EntryNode& entry) {
    entry.name = element.child_value("description");
    entry.user = element.child_value("username");
    entry.url = element.child_value("url");
    entry.fingerPrint = element.child_value("fingerprint");
    std::int64_t kind = 0;
    // An empty, malformed or out-of-range type leaves the kind at its default: 999 is kept, 1000
    // and -1 are not. The range also keeps the cast to int lossless.
    if (TryStrToInt64(element.child_value("type"), kind) && kind >= 0 && kind < kTreeKindLimit) {
        entry.kind = static_cast<int>(kind);
    }
}

// Compares a node before its children, so the first match in document order wins when fingerprints
// repeat. The recursion goes one call deeper per folder level.
const EntryNode* FindTreeNode(const std::vector<std::unique_ptr<EntryNode>>& nodes,
                              std::string_view fingerPrint) {
    for (const auto& node : nodes) {
        if (SameText(node->fingerPrint, fingerPrint)) {
            return node.get();
        }
        if (const EntryNode* found = FindTreeNode(node->children, fingerPrint)) {
            return found;
        }
    }
    return nullptr;
}

}  // namespace

// parent must belong to this tree, because count_ rises here whichever vector takes the node.
// Nodes sit behind unique_ptr, so the returned reference and the parent pointers survive a
// reallocation of the sibling vector; the decoder's folder stack relies on that.
EntryNode& EntryTree::Add(EntryNode* parent) {
    auto& into = parent != nullptr ? parent->children : top_;
    auto& node = into.emplace_back(std::make_unique<EntryNode>());
    node->parent = parent;
    ++count_;
    return *node;
}

// An empty fingerprint would otherwise match the first node that has none, such as a folder read
// without the attribute.
const EntryNode* EntryTree::Find(std::string_view fingerPrint) const {
    return fingerPrint.empty() ? nullptr : FindTreeNode(top_, fingerPrint);
}

std::string EncodeDatabaseTree(const EntryTree& tree) {
    std::string out(kTreeStart);
    // The server's folders nest as deep as the database format lets them,
    // beyond the reader's bound, so the walk keeps a stack of its own.
    struct Level {
        const std::vector<std::unique_ptr<EntryNode>>* nodes;
        std::size_t next;
    };
    std::vector<Level> levels{{&tree.Top(), 0}};
    while (!levels.empty()) {
        Level& level = levels.back();
        if (level.next == level.nodes->size()) {
            levels.pop_back();
            // The bottom level is the tree's top and has no group element, so only the levels
            // above it write a closing tag.
            if (!levels.empty()) {
                out += "</group>";
            }
            continue;
        }
        // next moves on before the push below, which may reallocate levels and leave the level
        // reference dangling. node lives on the heap and is not affected.
        const EntryNode& node = *(*level.nodes)[level.next++];
        if (!node.folder) {
            WriteTreeEntry(out, node);
            continue;
        }
        out += "<group name=\"" + EscapeXML(node.name) + "\" fingerprint=\"" +
               EscapeXMLEntities(node.fingerPrint) + "\">";
        levels.push_back({&node.children, 0});
    }
    out += kTreeEnd;
    return out;
}

EntryTree DecodeDatabaseTree(std::string_view text) {
    pugi::xml_document document;
    const pugi::xml_parse_result parsed = document.load_buffer(text.data(), text.size());
    const pugi::xml_node root = document.document_element();
    if (!parsed || !root) {
        throw EInvalidFileFormat(std::string("The document is not valid XML: ") +
                                 parsed.description());
    }
    if (std::string_view(root.name()) != "passwordfile") {
        throw EInvalidFileFormat("The reply holds no database tree.");
    }
    EntryTree tree;
    // The folders being read, outermost first, with their elements: the walk
    // climbs through this stack instead of the call stack, so a peer's
    // nesting costs no more than the depth bound lets it.
    std::vector<EntryNode*> folders;
    // elements holds one more item than folders: its first is the passwords element, which has no
    // node. If data or passwords is missing, pugixml hands back null nodes and the loop ends at
    // once with an empty tree.
    std::vector<pugi::xml_node> elements{root.child("data").child("passwords")};
    pugi::xml_node element = elements.back().first_child();
    while (true) {
        if (!element) {
            if (folders.empty()) {
                break;
            }
            // The element on top is the folder just finished. Its next sibling continues the
            // parent's level, so it has to be read before the pop.
            element = elements.back().next_sibling();
            elements.pop_back();
            folders.pop_back();
            continue;
        }
        const std::string_view tag = element.name();
        if (tag != "group" && tag != "item") {
            element = element.next_sibling();
            continue;
        }
        // Folders count as well as entries. The 500000th node is still accepted; the next one
        // throws before it is allocated.
        if (tree.Count() >= EntryTree::kMaxNodes) {
            throw EInvalidFileFormat("The database tree has too many entries.");
        }
        EntryNode& node = tree.Add(folders.empty() ? nullptr : folders.back());
        if (tag == "item") {
            ReadTreeEntry(element, node);
            element = element.next_sibling();
            continue;
        }
        // folders.size() is the number of open ancestors: with 64 open, one more nested group
        // throws, while items inside the 64th folder still pass.
        if (folders.size() >= static_cast<std::size_t>(EntryTree::kMaxDepth)) {
            throw EInvalidFileFormat("The database tree is nested too deeply.");
        }
        node.folder = true;
        node.name = element.attribute("name").value();
        node.fingerPrint = element.attribute("fingerprint").value();
        folders.push_back(&node);
        elements.push_back(element);
        element = element.first_child();
    }
    return tree;
}

}  // namespace cv
