// The entry skeleton of the database tree reply: what the server writes, what
// the console reads back, and what it refuses before the permission screens
// walk it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/wire/database_tree.h"
#include "platform/exceptions.h"

namespace cv::database_tree_test {
namespace {

// Every node of the tree, depth first, as one line each: its depth, whether
// it is a folder, its values and its parent's fingerprint.
std::vector<std::string> Rows(const EntryTree& tree) {
    // The walk emits a folder's row before those of its children and keeps their order, so two
    // trees give equal rows only if shape, order and values all agree.
    std::vector<std::string> rows;
    // The lambda receives itself as self because it cannot name itself in its own body. The
    // written return type is needed too: the call to itself is compiled before a type could be
    // deduced.
    const auto add = [&rows](auto& self, const EntryNode& node, int depth) -> void {
        // The last part comes from the node's own parent pointer, not from the walk, so a wrong
        // link changes the row even where the nesting is right. Card in the first test gives depth
        // 2, then {C}, an empty user and url, kind 1 and {I}.
        rows.push_back(std::to_string(depth) + (node.folder ? " folder " : " entry ") + node.name +
                       "|" + node.fingerPrint + "|" + node.user + "|" + node.url + "|" +
                       std::to_string(node.kind) + "|" +
                       (node.parent != nullptr ? node.parent->fingerPrint : "-"));
        for (const auto& child : node.children) {
            self(self, *child, depth + 1);
        }
    };
    for (const auto& node : tree.Top()) {
        add(add, *node, 0);
    }
    return rows;
}

TEST(EntryTree, WhatTheServerWritesTheConsoleReadsBackWhole) {
    // Top: Mail; Team { Empty {}, Inner { Card }, Router }; a lone empty folder.
    EntryTree sent;
    // Add returns references that are used again after more nodes were added, team as a parent up
    // to Router, so a node must keep its address while the tree grows.
    EntryNode& mail = sent.Add(nullptr);
    mail.name = "Mail & <co> \"x\" 'y'";
    mail.fingerPrint = "{M}";
    mail.user = "ann";
    mail.url = "https://mail.example/?a=1&b=2";
    EntryNode& team = sent.Add(nullptr);
    team.folder = true;
    team.name = "Team \"A\" & <B>";
    // Written raw, this value would close its attribute and its tag. It comes back whole only if
    // the writer escapes quotes and angle brackets in attributes.
    team.fingerPrint = "\"><x y=\"";
    EntryNode& empty = sent.Add(&team);
    empty.folder = true;
    empty.name = "Empty";
    empty.fingerPrint = "{E}";
    EntryNode& inner = sent.Add(&team);
    inner.folder = true;
    inner.name = "Inner";
    inner.fingerPrint = "{I}";
    EntryNode& card = sent.Add(&inner);
    card.name = "Card";
    card.kind = 1;
    card.fingerPrint = "{C}";
    EntryNode& router = sent.Add(&team);
    router.name = "Router";
    router.kind = 999;
    router.user = "root";
    router.fingerPrint = "{R}";
    EntryNode& lone = sent.Add(nullptr);
    lone.folder = true;
    lone.name = "Lone";
    lone.fingerPrint = "{L}";
    ASSERT_EQ(sent.Count(), 7u);

    const std::string text = EncodeDatabaseTree(sent);
    const EntryTree back = DecodeDatabaseTree(text);
    EXPECT_EQ(Rows(back), Rows(sent));
    EXPECT_EQ(back.Count(), sent.Count());
    // What the console reads it writes again to the byte.
    EXPECT_EQ(EncodeDatabaseTree(back), text);

    // A tree without nodes still gets the full frame around an empty passwords element, and that
    // text must decode to an empty tree instead of being refused.
    EXPECT_EQ(EncodeDatabaseTree(EntryTree()),
              "<passwordfile xmlns=\"https://www.corvane.com/schemas/passwordfile/17.0/"
              "passwordfile.xsd\"><data><passwords></passwords></data></passwordfile>");
    EXPECT_TRUE(DecodeDatabaseTree(EncodeDatabaseTree(EntryTree())).Empty());
}

// The deepest folder a database may hold is read; one level more is refused.
TEST(EntryTree, TakesTheDeepestTreeItAllowsAndNoDeeper) {
    const auto nested = [](int levels) {
        std::string text = "<passwordfile><data><passwords>";
        for (int i = 0; i < levels; ++i) {
            text += "<group name=\"g\" fingerprint=\"f\">";
        }
        text += "<item><description>leaf</description></item>";
        for (int i = 0; i < levels; ++i) {
            text += "</group>";
        }
        return text + "</passwords></data></passwordfile>";
    };
    const EntryTree deepest = DecodeDatabaseTree(nested(EntryTree::kMaxDepth));
    // Only folders use up depth: the leaf inside the last allowed folder is still read, which
    // gives the one extra node.
    EXPECT_EQ(deepest.Count(), static_cast<std::size_t>(EntryTree::kMaxDepth) + 1);
    EXPECT_THROW(DecodeDatabaseTree(nested(EntryTree::kMaxDepth + 1)), EInvalidFileFormat);
}

TEST(EntryTree, ReadsFoldersAndEntriesAndRefusesWhatIsNoTree) {
    const EntryTree tree = DecodeDatabaseTree(
        "<passwordfile xmlns=\"x\"><data><passwords>"
        "<group name=\"Team &amp; Co\" fingerprint=\"F1\"><item><description>Router"
        "</description><type>3</type><username>root</username><url>https://r</url>"
        "<fingerprint>E1</fingerprint></item></group>"
        "<item><description>Bank</description><type>x</type><fingerprint>E2</fingerprint></item>"
        "</passwords></data></passwordfile>");
    ASSERT_EQ(tree.Top().size(), 2u);
    EXPECT_EQ(tree.Count(), 3u);
    // Stored as E1 and found as e1: the lookup ignores case.
    const EntryNode* router = tree.Find("e1");
    ASSERT_NE(router, nullptr);
    EXPECT_EQ(router->name, "Router");
    EXPECT_EQ(router->kind, 3);
    EXPECT_EQ(router->user, "root");
    ASSERT_NE(router->parent, nullptr);
    EXPECT_EQ(router->parent->name, "Team & Co");
    EXPECT_TRUE(router->parent->folder);
    EXPECT_EQ(tree.Find("E2")->kind, 0);  // no number
    // An empty fingerprint is answered with null, not with some node.
    EXPECT_EQ(tree.Find(""), nullptr);

    std::string deep;
    // Counting from 0 through kMaxDepth + 1 opens kMaxDepth + 2 folders, two more than allowed.
    // The second loop closes just as many, so the text is well formed and its depth alone is the
    // reason for the refusal.
    for (int i = 0; i <= EntryTree::kMaxDepth + 1; ++i) {
        deep += "<group name=\"g\" fingerprint=\"f\">";
    }
    for (int i = 0; i <= EntryTree::kMaxDepth + 1; ++i) {
        deep += "</group>";
    }
    for (const std::string& text :
         {std::string("not xml"), std::string("<ROZazavaInfo/>"),
          "<passwordfile><data><passwords>" + deep + "</passwords></data></passwordfile>"}) {
        EXPECT_THROW(DecodeDatabaseTree(text), EInvalidFileFormat) << text.substr(0, 40);
    }
}

}  // namespace
}  // namespace cv::database_tree_test
