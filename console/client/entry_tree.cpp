/*
 * Builds the entry tree from a reply's XML and looks nodes up by fingerprint. EntryTree::Read
 * checks the root element, then a TreeReader walks the groups and items recursively, counting
 * nodes straight into the tree it fills. A broken bound throws, so the caller never gets a partial
 * tree.
 */
#include "console/client/entry_tree.h"

#include <pugixml.hpp>

#include "console/client/client_texts.h"
#include "console/client/reply_loaders.h"
#include "platform/exceptions.h"
#include "platform/numformat.h"
#include "platform/text.h"

namespace cv {

namespace {

class TreeReader {
  public:
    explicit TreeReader(std::size_t& count) : count_(count) {}

    void Read(const pugi::xml_node& parent, std::vector<std::unique_ptr<EntryNode>>& into,
              const EntryNode* owner, int depth) {
        // Top-level nodes are read at depth 0 and the 64th nested group's children at 64; a 65th
        // nested group throws even when empty.
        if (depth > EntryTree::kMaxDepth) {
            throw EInvalidFileFormat(ClientText("ClientTreeTooDeep"));
        }
        for (const pugi::xml_node& child : parent.children()) {
            const std::string_view tag = child.name();
            if (tag != "group" && tag != "item") {
                continue;
            }
            // The count runs across the whole tree, not per folder: node 500000 is accepted and
            // the next one throws.
            if (++count_ > EntryTree::kMaxNodes) {
                throw EInvalidFileFormat(ClientText("ClientTreeTooLarge"));
            }
            auto node = std::make_unique<EntryNode>();
            // The raw parent pointer stays valid while the vectors grow, because they move the
            // owning pointers and not the nodes.
            node->parent = owner;
            if (tag == "group") {
                node->folder = true;
                node->name = child.attribute("name").value();
                node->fingerPrint = child.attribute("fingerprint").value();
                Read(child, node->children, node.get(), depth + 1);
            } else {
                node->name = child.child_value("description");
                node->user = child.child_value("username");
                node->url = child.child_value("url");
                node->fingerPrint = child.child_value("fingerprint");
                std::int64_t kind = 0;
                // Text that is no number, or one outside 0 to 999, leaves the kind at 0: "1000"
                // does not reject the entry.
                if (TryStrToInt64(child.child_value("type"), kind) && kind >= 0 && kind < 1000) {
                    node->kind = static_cast<int>(kind);
                }
            }
            into.push_back(std::move(node));
        }
    }

  private:
    std::size_t& count_;
};

const EntryNode* FindIn(const std::vector<std::unique_ptr<EntryNode>>& nodes,
                        std::string_view fingerPrint) {
    for (const auto& node : nodes) {
        if (SameText(node->fingerPrint, fingerPrint)) {
            return node.get();
        }
        if (const EntryNode* found = FindIn(node->children, fingerPrint)) {
            return found;
        }
    }
    return nullptr;
}

}  // namespace

EntryTree EntryTree::Read(std::string_view text) {
    EntryTree tree;
    const auto document = GetXmlDocument(text);
    // A missing element yields a null node with no children, so the right root without this path
    // gives an empty tree.
    const pugi::xml_node passwords = document->document_element().child("data").child("passwords");
    if (std::string_view(document->document_element().name()) != "passwordfile") {
        throw EInvalidFileFormat(ClientText("ClientNoTree"));
    }
    TreeReader reader(tree.count_);
    reader.Read(passwords, tree.top_, nullptr, 0);
    return tree;
}

const EntryNode* EntryTree::Find(std::string_view fingerPrint) const {
    // Nodes without a fingerprint hold an empty one, so an empty search would otherwise match the
    // first of them.
    return fingerPrint.empty() ? nullptr : FindIn(top_, fingerPrint);
}

}  // namespace cv
